#!/usr/bin/env bash
# Every C and C++ source keeps the checked-in .clang-format: a file that
# clang-format would rewrite is named, with the first lines it would change.
set -uo pipefail
root=${1:?source root}
cd "$root" || exit 2
command -v clang-format >/dev/null || { echo "clang-format is not installed"; exit 1; }
bad=0
while IFS= read -r -d '' f; do
  if ! clang-format --dry-run --Werror "$f" >/dev/null 2>&1; then
    echo "not formatted: $f"
    clang-format "$f" | diff "$f" - | head -n 8
    bad=$((bad + 1))
  fi
done < <(find app haptics vrlib tools tests bench fuzz \( -name '*.cpp' -o -name '*.h' \) -print0 | sort -z)
echo "$bad files not formatted"
[ "$bad" -eq 0 ]
