#!/usr/bin/env python3
"""Splits one track with demucs and writes its stem file.

Usage: stem_worker.py AUDIO OUT.stem.mp4 --model M --device D [--shifts N] [--overlap X]
                      [--vocals VOCALS.wav]

demucs makes drums, bass, other and vocals; with --vocals the vocals come from that file (a
cleaner vocal model) instead. The five streams are muxed by `korvel stemfile mux`
($KORVEL_CLI). Progress goes to standard output; the last line of standard error says why a
run failed.
"""

import argparse
import os
import subprocess
import sys
import tempfile
from pathlib import Path

PARTS = ("drums", "bass", "other", "vocals")


def parse_args(argv):
    p = argparse.ArgumentParser()
    p.add_argument("audio")
    p.add_argument("out")
    p.add_argument("--model", default="htdemucs_ft")
    p.add_argument("--device", default="cpu")
    p.add_argument("--shifts", type=int, default=None)
    p.add_argument("--overlap", type=float, default=None)
    p.add_argument("--vocals", default=None)
    return p.parse_args(argv)


def demucs_command(args, out_dir):
    cmd = [sys.executable, "-m", "demucs.separate", "-n", args.model, "-d", args.device,
           "-o", str(out_dir)]
    if args.shifts is not None:
        cmd += ["--shifts", str(args.shifts)]
    if args.overlap is not None:
        cmd += ["--overlap", str(args.overlap)]
    return cmd + [args.audio]


def main(argv):
    args = parse_args(argv)
    with tempfile.TemporaryDirectory(prefix="djdemucs-") as tmp:
        run = subprocess.run(demucs_command(args, tmp))
        if run.returncode != 0:
            print(f"demucs failed with exit code {run.returncode}", file=sys.stderr)
            return 1
        track_dir = Path(tmp) / args.model / Path(args.audio).stem
        parts = [track_dir / f"{name}.wav" for name in PARTS]
        if args.vocals:
            parts[3] = Path(args.vocals)
        missing = [str(p) for p in parts if not p.is_file()]
        if missing:
            print("demucs left no stem: " + ", ".join(missing), file=sys.stderr)
            return 1
        korvel = os.environ.get("KORVEL_CLI", "korvel")
        cmd = [korvel, "stemfile", "mux", args.audio, *map(str, parts), args.out,
               "--splitter", f"demucs {args.model}" + (" + UVR vocals" if args.vocals else "")]
        mux = subprocess.run(cmd, capture_output=True, text=True)
        sys.stdout.write(mux.stdout)
        if mux.returncode != 0:
            print((mux.stderr.strip().splitlines() or ["muxing the stem file failed"])[-1],
                  file=sys.stderr)
            return 1
    print("stem file written")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
