#!/usr/bin/env bash
# The tree's C++ sources in the project's clang-format style.
#   scripts/format.sh check   lists every file clang-format would change and fails if there is one
#   scripts/format.sh apply   formats them in place
set -euo pipefail
cd "$(dirname "$0")/.."
mode=${1:-check}
clang_format=$(command -v clang-format-14 || command -v clang-format)
mapfile -t files < <(git ls-files '*.cpp' '*.h')
case "$mode" in
  apply)
    "$clang_format" -i "${files[@]}"
    ;;
  check)
    unformatted=()
    for f in "${files[@]}"; do
      if ! "$clang_format" --dry-run --Werror "$f" >/dev/null 2>&1; then
        unformatted+=("$f")
      fi
    done
    if [ ${#unformatted[@]} -ne 0 ]; then
      echo "Not formatted (run: make format):" >&2
      printf '  %s\n' "${unformatted[@]}" >&2
      exit 1
    fi
    echo "All ${#files[@]} C++ files formatted."
    ;;
  *)
    echo "usage: $0 check|apply" >&2
    exit 2
    ;;
esac
