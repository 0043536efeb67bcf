#!/usr/bin/env bash
# Measures what one run of nvram_helper costs next to its floors and its
# general-purpose peer, and prints the measurements and one table of ratios.
#
#   bash bench/run.sh [--tool PATH] [--build-dir DIR] [--runs N] [--quick]
#                     [--check] [--no-install] [--compare PATH]
#
# Side by side, in one run:
#   nvram_helper -r          read report from a store in a temporary directory
#   nvram_helper -w          a full write of a valid "cadmira" string, same store
#   nvram_provision          a provisioning run of the same string with a log
#                            (check, read, write, read back, log), same store;
#                            on fresh stores its instructions are compared with
#                            those of -w and -r together, its processes
#                            counted (strace -f), and the CPU time of a run
#                            that waits 2 s for a lock another process holds
#                            is compared with that of one that does not wait
#   nvram_helper -c          on fresh stores, the check of the same string and
#                            of one refused for its key; these, -w and the
#                            provisioning run each have an instruction bound
#   pattern floor            bench/pattern_floor.cc: compiles the type-7 pattern
#                            with the standard engine (ECMAScript) on the
#                            tool's traits (tool/byte_regex_traits.h) and
#                            searches the same string, nothing else
#   process floor            bench/hello_static.cc: a static C++ hello-world
#                            Both floors are built the way the tool is: when
#                            the tool is static-pie (the hardened default),
#                            with its hardening flags and -static-pie;
#                            otherwise plain static. The targets compare the
#                            tool with these.
#   plain-static floors      the same two programs built -O2 -static, for
#                            reference (only when the tool is static-pie)
#   fw_printenv, fw_setenv   the general-purpose peer, on a file-backed
#                            environment of comparable size (4 KiB)
#
# Tools, all public: valgrind's callgrind (instructions; repeatable on a busy
# machine), /usr/bin/time -v (peak resident memory, median of several runs),
# strace -c (system calls), hyperfine (wall time, median). Missing ones are
# installed with apt-get when running as root (unless --no-install).
#
# --tool PATH   measure this nvram_helper instead of building one
# --build-dir   where to build the tool (default: build-bench in the project)
# --runs N      hyperfine runs per command (default 30; --quick: 10)
# --check       exit 1 when an instruction-count target is missed, when a
#               provisioning run starts another process, or when a run that
#               waits for the lock spends CPU time waiting. Peak memory and
#               wall time are reported but never checked: they depend on the
#               kernel and the machine's load.
# --compare PATH  also measure -r and -w of a second nvram_helper (say, one
#               built -DNVRAM_STATIC_TOOL=OFF), in the same run; reported only
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
TOOL=""
BUILD_DIR="$ROOT/build-bench"
RUNS=30
RSS_RUNS=5
CHECK=0
INSTALL=1
COMPARE=""
while [ $# -gt 0 ]; do
  case "$1" in
    --tool) TOOL="$2"; shift 2 ;;
    --build-dir) BUILD_DIR="$2"; shift 2 ;;
    --runs) RUNS="$2"; shift 2 ;;
    --quick) RUNS=10; RSS_RUNS=3; shift ;;
    --check) CHECK=1; shift ;;
    --no-install) INSTALL=0; shift ;;
    --compare) COMPARE="$2"; shift 2 ;;
    *) echo "unknown option: $1" >&2; exit 2 ;;
  esac
done

# ---------------------------------------------------------------- tools
need_packages=()
command -v valgrind >/dev/null || need_packages+=(valgrind)
command -v hyperfine >/dev/null || need_packages+=(hyperfine)
command -v strace >/dev/null || need_packages+=(strace)
[ -x /usr/bin/time ] || need_packages+=(time)
command -v flock >/dev/null || need_packages+=(util-linux)
command -v fw_printenv >/dev/null || need_packages+=(libubootenv-tool)
command -v cmake >/dev/null || need_packages+=(cmake make)
command -v "${CXX:-g++}" >/dev/null || need_packages+=(g++)
if [ ${#need_packages[@]} -gt 0 ]; then
  if [ "$INSTALL" = 1 ] && [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null; then
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq "${need_packages[@]}" >/dev/null
  else
    echo "missing: ${need_packages[*]} (install them, e.g. apt-get install ${need_packages[*]})" >&2
    exit 1
  fi
fi

WORK="$(mktemp -d "${TMPDIR:-/tmp}/nvram_bench.XXXXXX")"
trap 'rm -rf "$WORK"' EXIT
BIN="$WORK/bin"
mkdir -p "$BIN"

# ---------------------------------------------------------------- builds
if [ -z "$TOOL" ]; then
  cmake -S "$ROOT" -B "$BUILD_DIR" -DBUILD_TESTING=OFF >/dev/null
  cmake --build "$BUILD_DIR" -j2 --target nvram_helper >/dev/null
  TOOL="$BUILD_DIR/tool/nvram_helper"
fi
CXX_BIN="${CXX:-g++}"
# How the tool is linked: static-pie (no program interpreter, type DYN),
# static, or dynamic.
linkage() {
  if readelf -l "$1" 2>/dev/null | grep -q 'program interpreter'; then
    echo dynamic
  elif readelf -h "$1" 2>/dev/null | grep -q 'Type: *DYN'; then
    echo static-pie
  else
    echo static
  fi
}
TOOL_LINKAGE="$(linkage "$TOOL")"
# The floors, built the way the tool is (cmake/Hardening.cmake and
# cmake/StaticTool.cmake), so that every ratio compares like with like;
# static-pie costs a process some memory (address randomisation) that is no
# part of the tool's own work.
PLAIN_FLOOR=(-std=c++17 -O2 -static)
if [ "$TOOL_LINKAGE" = static-pie ]; then
  FLOOR=(-std=c++17 -O2 -fstack-protector-strong -U_FORTIFY_SOURCE
         -D_FORTIFY_SOURCE=2 -Wformat -Werror=format-security -fPIE -static-pie
         "-Wl,-z,relro,-z,now" "-Wl,-z,noexecstack")
  FLOOR_HOW="hardened, static-pie"
else
  FLOOR=("${PLAIN_FLOOR[@]}")
  FLOOR_HOW="plain static"
fi
"$CXX_BIN" "${FLOOR[@]}" -I"$ROOT/tool" -o "$WORK/pattern_floor" "$ROOT/bench/pattern_floor.cc"
"$CXX_BIN" "${FLOOR[@]}" -o "$WORK/hello_static" "$ROOT/bench/hello_static.cc"
if [ "$TOOL_LINKAGE" = static-pie ]; then
  "$CXX_BIN" "${PLAIN_FLOOR[@]}" -I"$ROOT/tool" -o "$WORK/pattern_plain" "$ROOT/bench/pattern_floor.cc"
  "$CXX_BIN" "${PLAIN_FLOOR[@]}" -o "$WORK/hello_plain" "$ROOT/bench/hello_static.cc"
fi

# Every measured program runs from a fresh copy in one directory: how much of
# a program's image the kernel maps on a fault depends on how its file came
# into the page cache, and fresh copies put all of them on the same footing.
cp "$TOOL" "$BIN/nvram_helper"
# The station's command: the same executable under its other name.
ln -s nvram_helper "$BIN/nvram_provision"
cp "$WORK/pattern_floor" "$WORK/hello_static" "$BIN/"
[ "$TOOL_LINKAGE" != static-pie ] || cp "$WORK/pattern_plain" "$WORK/hello_plain" "$BIN/"
[ -z "$COMPARE" ] || cp "$COMPARE" "$BIN/nvram_compare"
cp "$(command -v fw_printenv)" "$BIN/fw_printenv"
cp "$(command -v fw_setenv)" "$BIN/fw_setenv"

# ---------------------------------------------------------------- data
SN="CDM123456789012"
VER="123456"
BT="aa:bb:cc:dd:ee:ff"
WIFI="11:22:33:44:55:66"
FLAG="0123456789abcdef-0123456789ABCDEF-01"
KEY="0123456789abcdef0123456789abcdef0123456789ABCDEF0123456789ABCDEF-1234567"
CFG="$SN,$VER,$BT,$WIFI,$FLAG,$KEY"
# The same string with a key that holds a byte no key may hold.
CFG_BAD_KEY="${CFG%?}g"

# A fresh record store: custom1, which the tool never writes, holds its
# shipped content, and nothing else is there.
fresh_store() {
  mkdir -m 0700 "$1"
  printf '555555\0' > "$1/62.bin"
  chmod 0600 "$1/62.bin"
}
# The record store: the three identity records and the backup come from one
# write.
export NVRAM_STORE_DIR="$WORK/store"
fresh_store "$NVRAM_STORE_DIR"
first_write="$("$BIN/nvram_helper" -w cadmira "$CFG")"
case "$first_write" in
  *"Write NVRAM Success") ;;
  *) echo "the write run failed: $first_write" >&2; exit 1 ;;
esac
case "$("$BIN/nvram_helper" -r)" in
  *"KEY: $KEY"$'\n'"Read NVRAM Success") ;;
  *) echo "the read run failed" >&2; exit 1 ;;
esac
# The type-7 pattern exactly as the tool builds and prints it.
PATTERN="$("$BIN/nvram_helper" -w cadmira x)"
PATTERN="${PATTERN%%unsigned int size *}"
"$BIN/pattern_floor" "$PATTERN" "$CFG" || { echo "pattern floor: no match" >&2; exit 1; }

# The peer's environment: one 4 KiB copy (the store holds 1607 bytes of
# records and a 1655-byte backup), holding the same identity.
FW="$WORK/fw"
mkdir "$FW"
head -c 4096 /dev/zero > "$FW/uboot.env"
echo "$FW/uboot.env 0x0 0x1000" > "$FW/fw_env.config"
printf '%s\n' "serial#=$SN" "ver=$VER" "bdaddr=$BT" "ethaddr=$WIFI" \
  "flag=$FLAG" "key=$KEY" > "$FW/initial.env"
"$BIN/fw_setenv" -c "$FW/fw_env.config" -f "$FW/initial.env" ethaddr "$WIFI" 2>/dev/null
[ "$("$BIN/fw_printenv" -c "$FW/fw_env.config" | wc -l)" = 6 ] ||
  { echo "could not set up the fw_printenv environment" >&2; exit 1; }

# ---------------------------------------------------------------- runs
declare -A LABEL CMD
LABEL[read]='nvram_helper -r';            CMD[read]="$BIN/nvram_helper -r"
LABEL[write]='nvram_helper -w cadmira';   CMD[write]="$BIN/nvram_helper -w cadmira $CFG"
NAMES=(read write provision pattern hello fwprint fwset)
LABEL[provision]='nvram_provision --log cadmira'
CMD[provision]="$BIN/nvram_provision --log $WORK/station.log cadmira $CFG"
LABEL[pattern]='pattern floor';           CMD[pattern]="$BIN/pattern_floor $PATTERN $CFG"
LABEL[hello]='process floor (static hello)'; CMD[hello]="$BIN/hello_static"
LABEL[fwprint]='fw_printenv';             CMD[fwprint]="$BIN/fw_printenv -c $FW/fw_env.config"
LABEL[fwset]='fw_setenv';                 CMD[fwset]="$BIN/fw_setenv -c $FW/fw_env.config ethaddr $WIFI"
if [ "$TOOL_LINKAGE" = static-pie ]; then
  LABEL[pattern]='pattern floor (hardened, static-pie)'
  LABEL[hello]='process floor (static-pie hello)'
  NAMES+=(pattern_plain hello_plain)
  LABEL[pattern_plain]='pattern floor (plain static)'
  CMD[pattern_plain]="$BIN/pattern_plain $PATTERN $CFG"
  LABEL[hello_plain]='process floor (plain static hello)'
  CMD[hello_plain]="$BIN/hello_plain"
fi
if [ -n "$COMPARE" ]; then
  COMPARE_LINKAGE="$(linkage "$COMPARE")"
  NAMES+=(cread cwrite)
  LABEL[cread]="nvram_helper -r ($COMPARE_LINKAGE, compared)"
  CMD[cread]="$BIN/nvram_compare -r"
  LABEL[cwrite]="nvram_helper -w cadmira ($COMPARE_LINKAGE, compared)"
  CMD[cwrite]="$BIN/nvram_compare -w cadmira $CFG"
fi

# The pattern contains no blank, quote or backslash, so every command splits
# on blanks, here and in hyperfine.
declare -A INSTR RSS SYSCALLS FSYNCS WALL
# instructions STORE COMMAND...: the instructions that one run of COMMAND
# on the record store STORE takes; its standard output in $WORK/vg.out.
# The environment is the store's variable alone, so that the counts do not
# move with the caller's environment.
VALGRIND="$(command -v valgrind)"
instructions() {
  local store=$1
  shift
  env -i NVRAM_STORE_DIR="$store" "$VALGRIND" --tool=callgrind \
    --callgrind-out-file=/dev/null --log-file="$WORK/vg.log" "$@" \
    >"$WORK/vg.out" 2>/dev/null || true
  sed -n 's/.*Collected : \([0-9]*\).*/\1/p' "$WORK/vg.log"
}
for name in "${NAMES[@]}"; do
  read -r -a words <<<"${CMD[$name]}"

  INSTR[$name]="$(instructions "$NVRAM_STORE_DIR" "${words[@]}")"

  samples=()
  for _ in $(seq "$RSS_RUNS"); do
    /usr/bin/time -v -o "$WORK/time.log" "${words[@]}" >/dev/null 2>&1 || true
    samples+=("$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$WORK/time.log")")
  done
  RSS[$name]="$(printf '%s\n' "${samples[@]}" | sort -n | sed -n "$(( (RSS_RUNS + 1) / 2 ))p")"

  strace -f -c -o "$WORK/strace.log" "${words[@]}" >/dev/null 2>&1 || true
  SYSCALLS[$name]="$(awk '$NF == "total" { print $4 }' "$WORK/strace.log")"
  FSYNCS[$name]="$(awk '$NF == "fsync" { print $4 }' "$WORK/strace.log")"
  FSYNCS[$name]="${FSYNCS[$name]:-0}"

  hyperfine -N -i --style none --warmup 3 --runs "$RUNS" \
    --export-json "$WORK/hf.json" "${CMD[$name]}" >/dev/null 2>&1
  WALL[$name]="$(grep -o '"median": *[0-9.e+-]*' "$WORK/hf.json" | head -1 |
                 sed 's/.*: *//' | awk '{ printf "%.3f", $1 * 1000 }')"
done

# ---------------------------------------------------------- provisioning
# A provisioning run and a -w followed by a -r, each on a fresh store.
PROVISIONED="result=provisioned product=cadmira serial=$SN bt-address=$BT wifi-address=$WIFI"
fresh_store "$WORK/fresh-provision"
PROVISION_FRESH="$(instructions "$WORK/fresh-provision" \
  "$BIN/nvram_provision" --log "$WORK/fresh.log" cadmira "$CFG")"
[ "$(cat "$WORK/vg.out")" = "$PROVISIONED" ] ||
  { echo "the provisioning run failed: $(cat "$WORK/vg.out")" >&2; exit 1; }
fresh_store "$WORK/fresh-tool"
WRITE_FRESH="$(instructions "$WORK/fresh-tool" "$BIN/nvram_helper" -w cadmira "$CFG")"
READ_AFTER="$(instructions "$WORK/fresh-tool" "$BIN/nvram_helper" -r)"
# The check alone on a fresh store: a valid string, and one refused for its
# key, the last field (finding the failing field builds each field's rule).
fresh_store "$WORK/fresh-check"
CHECK_VALID="$(instructions "$WORK/fresh-check" "$BIN/nvram_helper" -c cadmira "$CFG")"
[ "$(cat "$WORK/vg.out")" = "Check NVRAM Success" ] ||
  { echo "the check of a valid string answered: $(cat "$WORK/vg.out")" >&2; exit 1; }
CHECK_KEY="$(instructions "$WORK/fresh-check" "$BIN/nvram_helper" -c cadmira "$CFG_BAD_KEY")"
[ "$(cat "$WORK/vg.out")" = "key: Regex Not Match, Check NVRAM Failed" ] ||
  { echo "the check of a bad key answered: $(cat "$WORK/vg.out")" >&2; exit 1; }
# The processes a provisioning run starts: itself, and any it forks.
fresh_store "$WORK/fresh-strace"
NVRAM_STORE_DIR="$WORK/fresh-strace" strace -f -qq -e trace=execve,fork,vfork,clone,clone3 \
  -o "$WORK/procs.log" "$BIN/nvram_provision" cadmira "$CFG" >/dev/null 2>&1 || true
EXECS="$(grep -c 'execve(' "$WORK/procs.log" || true)"
FORKS="$(grep -cE '(v?fork|clone3?)\(' "$WORK/procs.log" || true)"
PROCESSES=$(( 1 + FORKS ))

# The CPU time (user + system, ms) of a run that finds the lock held by
# another process (this script, with the store's directory on descriptor 9)
# and gives up after --wait SECONDS: its answer "busy" names the holder, as
# the holder's note tells it.
fresh_store "$WORK/locked"
exec 9<"$WORK/locked"
flock 9
printf '%s\n' "$$" > "$WORK/locked/.provision.pid"
waiting_cpu() {  # seconds
  local TIMEFORMAT='%3U %3S' times
  times="$( { time NVRAM_STORE_DIR="$WORK/locked" "$BIN/nvram_provision" \
    --wait "$1" cadmira "$CFG" >"$WORK/busy.out" 2>/dev/null || true; } 2>&1 )"
  [ "$(cat "$WORK/busy.out")" = "result=busy product=cadmira serial= holder=$$" ] ||
    { echo "the waiting run answered: $(cat "$WORK/busy.out")" >&2; exit 1; }
  echo "$times" | awk '{ printf "%d", ($1 + $2) * 1000 + 0.5 }'
}
WAIT_SECONDS=2
CPU_NO_WAIT="$(waiting_cpu 0)"
CPU_WAIT="$(waiting_cpu "$WAIT_SECONDS")"
flock -u 9
exec 9>&-

# ---------------------------------------------------------------- report
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
group() { echo "$1" | sed -e ':a' -e 's/\([0-9]\)\([0-9]\{3\}\)\($\|,\)/\1,\2\3/' -e 'ta'; }
verdict() {  # value, comparison, limit
  awk -v v="$1" -v op="$2" -v l="$3" 'BEGIN {
    ok = (op == "<") ? (v < l) : (v <= l); print ok ? "met" : "MISSED" }'
}

echo "nvram_helper bench: $(date -u +%Y-%m-%d), $(uname -sr), $(uname -m)," \
     "$("$CXX_BIN" --version | head -1), glibc $(ldd --version | head -1 | awk '{ print $NF }')"
echo "tool: $TOOL ($TOOL_LINKAGE); floors: $FLOOR_HOW"
[ -z "$COMPARE" ] || echo "compared: $COMPARE ($COMPARE_LINKAGE)"
echo "string: $CFG"
echo
echo "| run | instructions | peak RSS (KiB) | wall, median (ms) | system calls | fsync |"
echo "|---|--:|--:|--:|--:|--:|"
for name in "${NAMES[@]}"; do
  echo "| ${LABEL[$name]} | $(group "${INSTR[$name]}") |" \
       "${RSS[$name]} | ${WALL[$name]} | ${SYSCALLS[$name]} | ${FSYNCS[$name]} |"
done

FLOORS_INSTR=$(( INSTR[pattern] + INSTR[hello] ))
FLOORS_WALL="$(awk -v a="${WALL[pattern]}" -v b="${WALL[hello]}" 'BEGIN { print a + b }')"
r_instr="$(ratio "${INSTR[read]}" "${INSTR[fwprint]}")"
w_instr="$(ratio "${INSTR[write]}" "$FLOORS_INSTR")"
r_rss="$(ratio "${RSS[read]}" "${RSS[hello]}")"
w_rss="$(ratio "${RSS[write]}" "${RSS[hello]}")"
r_verdict="$(verdict "$r_instr" '<' 1)"
w_verdict="$(verdict "$w_instr" '<=' 1.15)"
echo
echo "| ratio | value | target |"
echo "|---|--:|---|"
echo "| -r instructions / fw_printenv instructions | $r_instr | < 1: $r_verdict |"
echo "| -w instructions / (pattern floor + process floor) | $w_instr | <= 1.15: $w_verdict |"
echo "| -r peak RSS / static hello | $r_rss | <= 1.1: $(verdict "$r_rss" '<=' 1.1) |"
echo "| -w peak RSS / static hello | $w_rss | <= 1.1: $(verdict "$w_rss" '<=' 1.1) |"
echo "| -w instructions / fw_setenv instructions | $(ratio "${INSTR[write]}" "${INSTR[fwset]}") | |"
echo "| -r wall / fw_printenv wall | $(ratio "${WALL[read]}" "${WALL[fwprint]}") | |"
echo "| -w wall / fw_setenv wall | $(ratio "${WALL[write]}" "${WALL[fwset]}") | |"
echo "| -w wall / (pattern floor + process floor) wall | $(ratio "${WALL[write]}" "$FLOORS_WALL") | |"
echo "| -r system calls / fw_printenv | $(ratio "${SYSCALLS[read]}" "${SYSCALLS[fwprint]}") | |"
echo "| -w system calls / fw_setenv | $(ratio "${SYSCALLS[write]}" "${SYSCALLS[fwset]}") | |"
if [ "$TOOL_LINKAGE" = static-pie ]; then
  PLAIN_INSTR=$(( INSTR[pattern_plain] + INSTR[hello_plain] ))
  echo "| -w instructions / plain-static floors | $(ratio "${INSTR[write]}" "$PLAIN_INSTR") | |"
  echo "| -r peak RSS / plain static hello | $(ratio "${RSS[read]}" "${RSS[hello_plain]}") | |"
  echo "| -w peak RSS / plain static hello | $(ratio "${RSS[write]}" "${RSS[hello_plain]}") | |"
fi
if [ -n "$COMPARE" ]; then
  echo "| compared -r instructions / -r instructions | $(ratio "${INSTR[cread]}" "${INSTR[read]}") | |"
  echo "| compared -w instructions / -w instructions | $(ratio "${INSTR[cwrite]}" "${INSTR[write]}") | |"
fi

TOOL_RUNS=$(( WRITE_FRESH + READ_AFTER ))
p_instr="$(ratio "$PROVISION_FRESH" "$TOOL_RUNS")"
# Compared as counts, not as the ratio shown: a run over by less than the
# ratio's rounding is over all the same.
p_verdict="$(verdict "$PROVISION_FRESH" '<=' "$TOOL_RUNS")"
n_verdict="$(verdict "$PROCESSES" '<=' 1)"
# What a wait costs beyond the run itself: no more than the timer's
# resolution, whatever the wait's length.
WAIT_CPU=$(( CPU_WAIT - CPU_NO_WAIT ))
c_verdict="$(verdict "$WAIT_CPU" '<=' 10)"
echo "| provisioning instructions / (-w + -r), fresh stores | $p_instr | <= 1: $p_verdict |"
echo "| processes a provisioning run starts (itself included) | $PROCESSES | 1: $n_verdict |"
echo "| CPU ms of a ${WAIT_SECONDS} s wait for the lock, beyond a run that does not wait | $WAIT_CPU | <= 10: $c_verdict |"
echo
# Each run's instructions on a fresh store, against a bound of its own.
echo "| instructions, fresh store | value | target |"
echo "|---|--:|---|"
bound_verdicts=()
bound() {  # label, instructions, limit
  local v
  v="$(verdict "$2" '<=' "$3")"
  bound_verdicts+=("$v")
  echo "| $1 | $(group "$2") | <= $(group "$3"): $v |"
}
bound 'nvram_helper -c cadmira, valid string' "$CHECK_VALID" 900000
bound 'nvram_helper -c cadmira, string refused for its key' "$CHECK_KEY" 1800000
bound 'nvram_helper -w cadmira' "$WRITE_FRESH" 1100000
bound 'nvram_provision --log cadmira' "$PROVISION_FRESH" 1200000
echo
echo "On fresh stores: nvram_provision --log $(group "$PROVISION_FRESH") instructions;" \
     "nvram_helper -w $(group "$WRITE_FRESH") and then -r $(group "$READ_AFTER")," \
     "together $(group "$TOOL_RUNS"); -c of a valid string $(group "$CHECK_VALID")," \
     "of one refused for its key $(group "$CHECK_KEY"). A provisioning run made $EXECS execve and" \
     "$FORKS fork or clone. A run that does not wait took $CPU_NO_WAIT ms of CPU," \
     "one that waited ${WAIT_SECONDS} s for the lock $CPU_WAIT ms."

if [ "$CHECK" = 1 ] && { [ "$r_verdict" != met ] || [ "$w_verdict" != met ] ||
                         [ "$p_verdict" != met ] ||
                         [[ " ${bound_verdicts[*]} " == *" MISSED "* ]]; }; then
  echo "instruction-count target missed" >&2
  exit 1
fi
if [ "$CHECK" = 1 ] && { [ "$n_verdict" != met ] || [ "$c_verdict" != met ]; }; then
  echo "a provisioning run started another process or spent CPU time waiting" >&2
  exit 1
fi
