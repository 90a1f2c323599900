#!/usr/bin/env python3
"""Makes the club edit of one stem file.

Usage: groove_worker.py STEM.stem.mp4 CLUB.stem.mp4 --ffmpeg PATH

The edit itself is `korvel stemfile club` ($KORVEL_CLI); this script only hands over.
"""

import os
import sys


def main(argv):
    korvel = os.environ.get("KORVEL_CLI", "korvel")
    try:
        os.execvp(korvel, [korvel, "stemfile", "club", *argv])
    except OSError as e:
        print(f"cannot start {korvel}: {e}", file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
