#!/usr/bin/env python3
"""Plants faults in a small throw-away source tree and expects scripts/check_layers.py to name
them (and to pass the same tree without them)."""

import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts",
                      "check_layers.py")

# A tree that keeps every rule: each folder includes only its own layer or lower ones.
CLEAN = {
    "djcore/common/x.hpp": '#pragma once\n#include <string>\n',
    "djcore/process/run.hpp": '#include "djcore/common/x.hpp"\n',
    "djcore/platform/os.cpp": '#include "djcore/process/run.hpp"\n',
    "djcore/net/http.hpp": '#include "djcore/common/x.hpp"\n',
    "djcore/tools/web.cpp": '#include "djcore/net/http.hpp"\n#include "djcore/platform/os.hpp"\n',
    "djcore/tags/y.hpp": '#include "djcore/tools/web.hpp"\n#include <taglib/tag.h>\n',
    "djcore/mixxxdb/db.cpp": '#include "djcore/tags/y.hpp"\n',
    "korvel/app.cpp": '#include "djcore/tags/y.hpp"\n#include <string>\n',
    "main/prog.cpp": '#include "korvel/app.hpp"\n',
}


def run_check(extra):
    with tempfile.TemporaryDirectory() as root:
        # A planted line goes below the clean file's own lines.
        for rel in CLEAN.keys() | extra.keys():
            path = os.path.join(root, rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w", encoding="utf-8") as f:
                f.write(CLEAN.get(rel, "") + extra.get(rel, ""))
        r = subprocess.run([sys.executable, SCRIPT, root], capture_output=True, text=True)
        return r.returncode, r.stderr


class CheckLayersTest(unittest.TestCase):
    def test_clean_tree_passes(self):
        code, err = run_check({})
        self.assertEqual(code, 0, err)

    def test_planted_faults_are_named_with_file_line_and_include(self):
        cases = [
            ("upward include",
             {"djcore/common/x.hpp": '#include "djcore/tags/y.hpp"\n'},
             ["djcore/common/x.hpp:3:", '"djcore/tags/y.hpp"', "higher layer"]),
            ("platform reaching up to tools",
             {"djcore/platform/os.cpp": '\n#include "djcore/tools/web.hpp"\n'},
             ["djcore/platform/os.cpp:3:", "djcore/tools"]),
            ("feature folders in a circle",
             {"djcore/tags/y.hpp": '#include "djcore/mixxxdb/db.hpp"\n'},
             ["circle", "djcore/mixxxdb -> djcore/tags", "djcore/tags -> djcore/mixxxdb",
              "djcore/tags/y.hpp:3:"]),
            ("engine including the shell",
             {"djcore/mixxxdb/db.cpp": '#include "korvel/app.hpp"\n'},
             ["djcore/mixxxdb/db.cpp:2:", '"korvel/app.hpp"', "application shell"]),
            ("shell including FFTW",
             {"korvel/app.cpp": "#include <fftw3.h>\n"},
             ["korvel/app.cpp:3:", "<fftw3.h>", "private to the engine"]),
            ("program including ICU",
             {"main/prog.cpp": "#include <unicode/regex.h>\n"},
             ["main/prog.cpp:2:", "<unicode/regex.h>"]),
            ("shell including SQLite",
             {"korvel/db.cpp": "#include <sqlite3.h>\n"},
             ["korvel/db.cpp:1:", "<sqlite3.h>"]),
        ]
        for name, extra, expected in cases:
            with self.subTest(name):
                code, err = run_check(extra)
                self.assertEqual(code, 1, err)
                for text in expected:
                    self.assertIn(text, err)


if __name__ == "__main__":
    unittest.main()
