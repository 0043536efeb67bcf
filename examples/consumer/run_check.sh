#!/usr/bin/env bash
# Runs a built nvram_consumer on a record store prepared here, through the
# host stand-in's store directory (NVRAM_STORE_DIR), and checks its whole
# output, with the library's lines and silenced; then checks that it fails
# on a value that does not match.
#
#   run_check.sh <nvram_consumer> [launcher words, e.g. qemu-aarch64 -L ...]
set -euo pipefail
consumer=$1
shift

store=$(mktemp -d)
trap 'rm -rf "$store"' EXIT

# record <file> <size>: a record of 0xff filler bytes.
record() { head -c "$2" /dev/zero | tr '\0' '\377' >"$store/$1"; chmod 600 "$store/$1"; }
# put <file> <offset> <bytes as \xHH escapes>: overwrites bytes in place.
put() { printf '%b' "$3" | dd of="$store/$1" bs=1 seek="$2" conv=notrunc status=none; }

# Wi-Fi configuration record (LID 42, 512 bytes): the MAC address at 4.
record 42.bin 512
put 42.bin 4 '\x02\xa7\x3c\xf0\x4d\x5e'
# Product-information record (LID 48, 1024 bytes): the information version,
# 32-bit little-endian, at 104; 654321 is 0x0009fbf1.
record 48.bin 1024
put 48.bin 104 '\xf1\xfb\x09\x00'

export NVRAM_STORE_DIR=$store
out=$("$@" "$consumer" 02:a7:3c:f0:4d:5e 654321)
expected='info ver:654321
consumer: wifi mac 02:a7:3c:f0:4d:5e, information version 654321
consumer: match'
if [[ "$out" != "$expected" ]]; then
  printf 'consumer output:\n%s\nexpected:\n%s\n' "$out" "$expected"
  exit 1
fi

# Silenced, the library prints nothing: only the program's own lines.
out=$("$@" "$consumer" --quiet 02:a7:3c:f0:4d:5e 654321)
expected='consumer: wifi mac 02:a7:3c:f0:4d:5e, information version 654321
consumer: match'
if [[ "$out" != "$expected" ]]; then
  printf 'consumer --quiet output:\n%s\nexpected:\n%s\n' "$out" "$expected"
  exit 1
fi

# A store that cannot be opened (a file, not a directory): the library's
# diagnostic line by default, nothing of the library's when silenced.
touch "$store/not-a-directory"
for quiet in "" --quiet; do
  out=$(NVRAM_STORE_DIR=$store/not-a-directory "$@" "$consumer" ${quiet:+"$quiet"} \
    02:a7:3c:f0:4d:5e 654321) && {
    echo "consumer $quiet succeeded on a store that cannot be opened"
    exit 1
  }
  expected='consumer: ReadWifiMac failed'
  [[ -n $quiet ]] || expected="ReadWifi,293
$expected"
  if [[ "$out" != "$expected" ]]; then
    printf 'consumer %s output:\n%s\nexpected:\n%s\n' "$quiet" "$out" "$expected"
    exit 1
  fi
done

# The check itself must bite: a different MAC or version is a mismatch.
for wrong in "02:a7:3c:f0:4d:5f 654321" "02:a7:3c:f0:4d:5e 654322"; do
  read -r -a wrong_args <<<"$wrong"
  if "$@" "$consumer" "${wrong_args[@]}" >/dev/null; then
    echo "consumer accepted a wrong value: $wrong"
    exit 1
  fi
done
echo "consumer check passed: $consumer"
