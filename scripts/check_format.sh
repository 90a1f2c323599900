#!/usr/bin/env bash
# Fails when a C++ file deviates from the checked-in .clang-format. Checks the files given as
# arguments, else every C++ file of the tree (about half a minute on two cores).
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"

if (($#)); then
  files=("$@")
else
  mapfile -t files < <(find src tests bench \( -name '*.cpp' -o -name '*.hpp' -o -name '*.h' \) \
                         -not -path '*/node_modules/*' | sort)
fi

bad=()
for f in "${files[@]}"; do
  [[ -f "$f" ]] || continue
  clang-format --dry-run --Werror "$f" >/dev/null 2>&1 || bad+=("$f")
done
if ((${#bad[@]})); then
  echo "Not formatted with .clang-format (run: clang-format -i FILE):" >&2
  printf '  %s\n' "${bad[@]}" >&2
  exit 1
fi
