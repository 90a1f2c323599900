#!/usr/bin/env python3
"""Separates the vocals of one track with a UVR model through audio-separator.

Usage: uvr_worker.py AUDIO OUT_DIR MODEL_FILE MODELS_DIR

Prints "VOCALS=<path>" for the vocals WAV it wrote; every other line is progress.
"""

import sys
from pathlib import Path


def main(argv):
    if len(argv) != 4:
        print(__doc__, file=sys.stderr)
        return 64
    audio, out_dir, model, models = argv
    from audio_separator.separator import Separator

    sep = Separator(model_file_dir=models, output_dir=out_dir, output_format="WAV")
    sep.load_model(model_filename=model)
    written = sep.separate(audio) or []
    for name in written:
        path = Path(name)
        if not path.is_absolute():
            path = Path(out_dir) / path
        if "vocals" in path.name.lower() and "instrumental" not in path.name.lower():
            print(f"VOCALS={path}", flush=True)
            return 0
    print("the vocal model wrote no vocals file", file=sys.stderr)
    return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
