#!/usr/bin/env bash
# Checks the hardening of built artefacts from their ELF (readelf, nm):
#
#   bash .ci/elf_check.sh [--cross <triple>] [--binary FILE]... [--objects DIR]...
#
# Each --binary (the installed tool, the installed shared library) must be
# position-independent (ELF type DYN), have a GNU_RELRO segment, be bound
# now (BIND_NOW: with RELRO, the relocated data is read-only for the whole
# run), and have a GNU_STACK segment that is not executable. The object
# files under each --objects directory (the project's own, compiled by the
# build) must, among them, reference __stack_chk_fail (stack protector) and
# at least one fortified __*_chk libc function (_FORTIFY_SOURCE).
# --cross <triple> uses <triple>-readelf and <triple>-nm.
#
# Prints one line per artefact; every missing property is named. Exit
# status 1 when any is missing.
set -euo pipefail

readelf='readelf'
nm='nm'
binaries=()
object_dirs=()
while [ $# -gt 0 ]; do
  case "$1" in
    --cross) readelf="$2-readelf"; nm="$2-nm"; shift 2 ;;
    --binary) binaries+=("$2"); shift 2 ;;
    --objects) object_dirs+=("$2"); shift 2 ;;
    *) echo "elf check: unknown argument: $1"; exit 2 ;;
  esac
done

failed=0
report() {  # what, missing properties...
  local what="$1"
  shift
  if [ $# -eq 0 ]; then
    echo "elf check: $what: ok"
  else
    local list
    list=$(printf '%s, ' "$@")
    echo "elf check: $what: MISSING: ${list%, }"
    failed=1
  fi
}

for binary in "${binaries[@]}"; do
  if [ ! -f "$binary" ]; then
    report "$binary" "the file itself"
    continue
  fi
  missing=()
  header=$("$readelf" -hW "$binary")
  segments=$("$readelf" -lW "$binary")
  dynamic=$("$readelf" -dW "$binary")
  grep -q '^ *Type: *DYN ' <<<"$header" || missing+=("PIE (ELF type DYN)")
  grep -q '^ *GNU_RELRO ' <<<"$segments" || missing+=("GNU_RELRO segment")
  grep -qE '\(FLAGS\).*BIND_NOW|\(FLAGS_1\).* NOW' <<<"$dynamic" ||
    missing+=("BIND_NOW")
  stack=$(grep '^ *GNU_STACK ' <<<"$segments" || true)
  if [ -z "$stack" ]; then
    missing+=("GNU_STACK segment (the stack would be executable)")
  elif [[ "$(awk '{ print $(NF - 1) $(NF) }' <<<"$stack")" == *E* ]]; then
    missing+=("non-executable stack (GNU_STACK is RWE)")
  fi
  report "$binary" "${missing[@]}"
done

for dir in "${object_dirs[@]}"; do
  mapfile -t objects < <(find "$dir" -name '*.o' | sort)
  if [ ${#objects[@]} -eq 0 ]; then
    report "$dir" "object files"
    continue
  fi
  undefined=$(for object in "${objects[@]}"; do "$nm" -u "$object"; done |
    awk '{ print $NF }' | sort -u)
  missing=()
  grep -qx '__stack_chk_fail' <<<"$undefined" ||
    missing+=("__stack_chk_fail (stack protector)")
  fortified=$(grep -x '__[a-z0-9_]*_chk' <<<"$undefined" |
    grep -vx '__stack_chk_fail' | tr '\n' ' ' || true)
  [ -n "$fortified" ] || missing+=("a fortified __*_chk call (_FORTIFY_SOURCE)")
  report "$dir (${#objects[@]} objects${fortified:+; ${fortified% }})" "${missing[@]}"
done
exit "$failed"
