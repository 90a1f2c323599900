#!/usr/bin/env python3
"""Muxes the five warped streams a tempo lock wrote back into one stem file.

Usage: stem_remux_worker.py MANIFEST.json OUT.stem.mp4

The manifest's "streams" lists master, drums, bass, other and vocals in that order.
"""

import json
import os
import sys


def main(argv):
    if len(argv) != 2:
        print(__doc__, file=sys.stderr)
        return 64
    manifest, out = argv
    with open(manifest, encoding="utf-8") as f:
        streams = json.load(f).get("streams", [])
    if len(streams) != 5:
        print(f"the manifest names {len(streams)} streams, not 5", file=sys.stderr)
        return 1
    korvel = os.environ.get("KORVEL_CLI", "korvel")
    try:
        os.execvp(korvel, [korvel, "stemfile", "mux", *streams, out, "--splitter", "tempo lock"])
    except OSError as e:
        print(f"cannot start {korvel}: {e}", file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
