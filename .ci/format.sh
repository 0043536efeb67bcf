#!/usr/bin/env bash
# Fails when clang-format (with .clang-format) would change any tracked C++
# file, and names each such file with the change it wants.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
ci_begin format
apt_install_for clang-format clang-format

status=0
while IFS= read -r file; do
  if ! clang-format --dry-run --Werror "$file" 2>/dev/null; then
    echo "not formatted: $file"
    clang-format "$file" | diff -u "$file" - || true
    status=1
  fi
done < <(git ls-files '*.cc' '*.h' 'include/mw/utils/NVRamHelper')
if [ "$status" -ne 0 ]; then
  echo "run: git ls-files '*.cc' '*.h' include/mw/utils/NVRamHelper | xargs clang-format -i"
  exit 1
fi
echo "every tracked C++ file is formatted"
