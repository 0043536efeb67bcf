#!/usr/bin/env bash
# Runs clang-tidy (checks in .clang-tidy) over the .cc files of the helper
# library (helper/), the tool (tool/), the platform layer (platform/),
# against the compile commands of a build directory of its own, and the
# system test's programs for the device image (tests/system/). Prints every
# finding and fails on any.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
ci_begin tidy
apt_install_for clang-tidy clang-tidy

# Only the compile commands are needed, not a build: configure the project
# (no tests) and, for platform/device_standin, its own project.
build="build-tidy"
cmake -S . -B "$build" -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
cmake -S platform/device_standin -B "$build/device_standin" \
  -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null

# One clang-tidy per file, two at a time, each file against the compile
# commands of the project that builds it (or the flags of the builder that
# builds it); its output is kept in a file of its own and printed when it
# has findings.
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
tidy_one() {
  local file=$1 db=$2 out=$3 how
  case "$file" in
    platform/device_standin/*) how=(-p "$db/device_standin") ;;
    # Built for the device image by the system test's image builder: the
    # flags and headers it builds them with (the tests' CMake builds
    # close_record for the host too, with the same headers).
    tests/system/*) how=(-- -std=c++17 -Wall -Wextra -Iplatform/include) ;;
    *) how=(-p "$db") ;;
  esac
  if ! clang-tidy --quiet "$file" "${how[@]}" >"$out/${file//\//_}" 2>&1; then
    grep -v '^[0-9]* warnings\? generated\.$' "$out/${file//\//_}" || true
    echo "clang-tidy: $file has findings"
    return 1
  fi
}
export -f tidy_one

if ! git ls-files 'helper/*.cc' 'tool/*.cc' 'platform/*.cc' 'tests/system/*.cc' |
  xargs -P 2 -I{} bash -c 'tidy_one "$@"' _ {} "$build" "$out"; then
  echo "clang-tidy: findings above (checks and suppressions: .clang-tidy)"
  exit 1
fi
echo "clang-tidy: no findings"
