#!/bin/sh
# nvram_provision: a station's provisioning command over nvram_helper.
#
#   nvram_provision [--tool PATH] [--log FILE] [--tag TEXT]
#                   [--verify-only | --replace] PRODUCT CONFIG|-
#
# Checks CONFIG's bytes (one line of six fields), then with
# "nvram_helper -c PRODUCT -" (every check of a write, no write); reads the
# serial number the device holds ("nvram_helper -r") and writes nothing
# over another identity (not with --replace); writes CONFIG with
# "nvram_helper -w PRODUCT -" (not with --verify-only), reads the identity
# back with "nvram_helper -r", compares every field of the read report with
# CONFIG's, and answers with one verdict line on standard output and an
# exit status (man nvram_provision):
#
#   0 provisioned (or verified)    5 tool missing, no status line, no pipe
#                                    in TMPDIR, no lock
#   1 the store failed the write   6 passed, but the log failed
#   2 usage error, nothing run     7 refused: CONFIG is at fault
#   3 read failed                  8 interrupted (INT, TERM or HUP)
#   4 read back, a field differs   9 occupied: the device holds another
#                                    identity
#
# Verdict: "result=WORD product=WORD serial=WORD" and, for some results,
# "step=check|write|read", "field=NAME[,NAME...]", "reason=WORD",
# "held=WORD" or "bt-address=ADDRESS wifi-address=ADDRESS", then
# "log=failed" when the log could not be appended to; single spaces
# between; values hold only letters, digits and "._:-" (any other character
# shows as "?"). serial= stays empty until the tool has accepted CONFIG:
# nothing of a refused string is echoed but the product word.
#
# One run at a time per store: from the check to the verdict a run holds
# the provisioning lock of its store, and a second run waits for it.
#
# The key: CONFIG "-" is one line read from standard input, so that the key
# is on no command line; the tool always gets CONFIG on its standard input.
# The key's value is never printed and never in a file but the store and
# the log, where every occurrence is replaced by as many "*" once the tool
# has accepted CONFIG. The tool's output comes back through a pipe.
#
# POSIX sh: runs under busybox sh, dash and bash.

nl='
'
product='' serial='' tool='' log='' tag='' verify_only='' replace=''
log_ready='' log_failed='' running='' done_pid='' step='' key_checked=''
lock='' lock_held=''

# The verdict's values and the tag: characters that could break the line's
# form are shown as "?".
clean() {
  printf '%s' "$1" | tr -c 'A-Za-z0-9._:-' '?'
}

# log_entry TEXT: appends "TIME nvram_provision[ tag=TAG]: TEXT" to the
# log, TIME in UTC (ISO 8601); TEXT ends with a line end. A failed append
# is told once on standard error and marks the verdict "log=failed"; the
# run goes on.
log_entry() {
  [ -n "$log_ready" ] || return 0
  l_time=$(date -u +%Y-%m-%dT%H:%M:%SZ)
  # (In a subshell: a failed redirection would end this shell.)
  if ! (printf '%s nvram_provision%s: %s' "$l_time" "${tag:+ tag=$tag}" \
    "$1" >>"$log") 2>/dev/null; then
    [ -n "$log_failed" ] || echo "nvram_provision: cannot append to $log" >&2
    log_failed=1
  fi
}

# verdict STATUS RESULT [EXTRA]: logs and prints the verdict line, releases
# the lock, exits STATUS (6 instead of 0 when the log failed).
verdict() {
  # The run is over: a signal now changes nothing.
  trap '' INT TERM HUP
  line="result=$2 product=$(clean "$product") serial=$(clean "$serial")"
  [ -z "${3-}" ] || line="$line $3"
  log_entry "$line$nl"
  [ -z "$lock_held" ] || rm -f "$lock"
  v_status=$1
  if [ -n "$log_failed" ]; then
    line="$line log=failed"
    [ "$v_status" -ne 0 ] || v_status=6
  fi
  printf '%s\n' "$line"
  exit "$v_status"
}

# On INT, TERM and HUP: the tool that runs, if any, is stopped and waited
# for (it never outlives the command), and the verdict is "interrupted".
# What the stopped run printed is not logged: it may hold a part of the key.
# shellcheck disable=SC2317  # called by the trap
interrupted() {
  trap '' INT TERM HUP
  # $! is the running tool once it has started; until then it is the one
  # already waited for.
  i_step=''
  if [ -n "$running" ]; then
    i_step="step=$step"
    if [ "$!" != "$done_pid" ]; then
      kill -TERM "$!" 2>/dev/null
      # (dash and busybox sh tell of the signal on standard error.)
      wait "$!" 2>/dev/null
      collect
      log_entry "nvram_helper $label: stopped$nl"
    fi
  fi
  verdict 8 interrupted "$i_step"
}
trap interrupted INT TERM HUP

usage_text="usage: nvram_provision [--tool PATH] [--log FILE] [--tag TEXT] \
[--verify-only | --replace] PRODUCT CONFIG_STRING|-"

# usage_error MESSAGE: the message on standard error, the verdict on
# standard output, status 2. Nothing has run, nothing is logged.
usage_error() {
  echo "nvram_provision: $1" >&2
  echo "$usage_text" >&2
  log_ready=''
  verdict 2 usage-error
}

while [ $# -gt 0 ]; do
  case $1 in
    --tool)
      [ $# -ge 2 ] || usage_error "--tool needs a path"
      tool=$2
      [ -n "$tool" ] || usage_error "--tool needs a path"
      shift 2
      ;;
    --log)
      [ $# -ge 2 ] || usage_error "--log needs a file"
      log=$2
      [ -n "$log" ] || usage_error "--log needs a file"
      shift 2
      ;;
    --tag)
      [ $# -ge 2 ] || usage_error "--tag needs a text"
      tag=$2
      case $tag in
        "" | *[!A-Za-z0-9._:-]*)
          usage_error "the tag \"$tag\" is not one: a tag holds letters, digits and ._:- only, and at least one"
          ;;
      esac
      shift 2
      ;;
    --verify-only)
      [ -z "$replace" ] || usage_error "--verify-only writes nothing: not with --replace"
      verify_only=1
      shift
      ;;
    --replace)
      [ -z "$verify_only" ] || usage_error "--verify-only writes nothing: not with --replace"
      replace=1
      shift
      ;;
    --help)
      echo "$usage_text"
      exit 0
      ;;
    --)
      shift
      break
      ;;
    -?*)
      usage_error "unknown option: $1"
      ;;
    *) break ;;
  esac
done

[ $# -eq 2 ] || usage_error "expected PRODUCT and CONFIG_STRING, got $# arguments"
product=$1
config=$2

# The log must take our lines before anything runs. A log this creates is
# readable by the owner's group at most, whatever the umask: 027 is added
# to it.
l_mask=$(umask)
l_mask=$(printf '%o' $((l_mask | 027)))
if [ -n "$log" ] && ! (umask "$l_mask" && : >>"$log") 2>/dev/null; then
  usage_error "cannot append to the log $log"
fi
[ -z "$log" ] || log_ready=1
start="start product=$(clean "$product")"
[ -z "$verify_only" ] || start="$start verify-only"
[ -z "$replace" ] || start="$start replace"
log_entry "$start$nl"

# CONFIG's bytes, as the tool's "-c" checks them before any rule of the
# product: one line (LF or CR LF ends it; a last line may lack it) of at
# most 4096 bytes, no other control byte, six comma-separated fields.
# "-" is read from standard input, no more than 4099 bytes of it, so that a
# line of any length is answered at once. The bytes go through od and awk
# as numbers (a shell variable cannot hold a NUL); the answer is the first
# fault's reason word, or "ok " and the line.
# shellcheck disable=SC2016  # awk's program
line_rules='
{ for (i = 1; i <= NF; i++) b[n++] = $i + 0 }
END {
  if (n == 0) { print "lines"; exit }
  end = n
  for (i = 0; i < n; i++) if (b[i] == 10) { end = i; break }
  len = end
  if (len > 0 && b[len - 1] == 13) len--
  if (len > 4096) { print "too-long"; exit }
  if (end < n - 1) { print "lines"; exit }
  commas = 0
  for (i = 0; i < len; i++) {
    if (b[i] < 32 || b[i] == 127) { print "bad-byte"; exit }
    if (b[i] == 44) commas++
  }
  if (commas != 5) { print "field-count"; exit }
  printf "ok "
  for (i = 0; i < len; i++) printf "%c", b[i]
}'
config_bytes() {
  if [ "$config" = - ]; then
    head -c 4099
  else
    printf '%s\n' "$config"
  fi
}
checked=$(config_bytes | od -An -v -tu1 | LC_ALL=C awk "$line_rules")
case $checked in
  "ok "*) config=${checked#ok } ;;
  too-long | lines | bad-byte | field-count) verdict 7 refused "reason=$checked" ;;
  *)
    log_entry "cannot read the configuration string$nl"
    verdict 5 no-tool
    ;;
esac
want_sn=${config%%,*}
rest=${config#*,}
want_ver=${rest%%,*}
rest=${rest#*,}
want_bt=${rest%%,*}
rest=${rest#*,}
want_wifi=${rest%%,*}
rest=${rest#*,}
want_flag=${rest%%,*}
want_key=${rest#*,}

# The tool: --tool, else the nvram_helper beside this script, else the
# first on PATH.
if [ -z "$tool" ]; then
  case $0 in
    */*) beside=${0%/*}/nvram_helper ;;
    *) beside=./nvram_helper ;;
  esac
  if [ -f "$beside" ] && [ -x "$beside" ]; then
    tool=$beside
  else
    tool=$(command -v nvram_helper) || tool=''
  fi
  missing="no nvram_helper beside $0 or on PATH"
else
  # A path without a slash names a file here, not a command on PATH.
  case $tool in
    */*) ;;
    *) tool=./$tool ;;
  esac
  missing="no tool at $tool"
fi
if [ -z "$tool" ] || ! [ -f "$tool" ] || ! [ -x "$tool" ]; then
  log_entry "$missing$nl"
  verdict 5 no-tool
fi

# The tool's output comes back through a pipe on descriptor 3, a FIFO
# opened for reading and writing and unlinked at once: the shell waits for
# the tool with "wait", which a signal interrupts, and reads the output
# afterwards. The output must fit in the pipe's buffer (64 KiB on Linux;
# the tool prints under 1 KiB).
# (Descriptor 3 may come open from the caller: only this says it is ours.)
pipe_dir=$(mktemp -d "${TMPDIR:-/tmp}/nvram_provision.XXXXXX" 2>/dev/null) ||
  pipe_dir=''
pipe_open=''
if [ -n "$pipe_dir" ] && mkfifo -m 600 "$pipe_dir/out" 2>/dev/null; then
  exec 3<>"$pipe_dir/out"
  pipe_open=1
fi
[ -z "$pipe_dir" ] || rm -rf "$pipe_dir"
if [ -z "$pipe_open" ]; then
  log_entry "cannot make a pipe in ${TMPDIR:-/tmp}$nl"
  verdict 5 no-tmpdir
fi
end_mark="@@nvram_provision: end of output $$@@"

# collect: the tool's whole output from the pipe into $out, trailing line
# ends kept; its last line in $last.
collect() {
  printf '%s\n' "$end_mark" >&3
  out=''
  while IFS= read -r c_line <&3; do
    case $c_line in
      *"$end_mark")
        out=$out${c_line%"$end_mark"}
        break
        ;;
    esac
    out=$out$c_line$nl
  done
  c_trimmed=${out%"$nl"}
  last=${c_trimmed##*"$nl"}
}

# report LABEL: the value of the line "LABEL: value" of the tool's output.
report() {
  r_rest=$nl$out
  case $r_rest in
    *"$nl$1: "*)
      r_rest=${r_rest#*"$nl$1: "}
      printf '%s' "${r_rest%%"$nl"*}"
      ;;
  esac
}

# mask SECRET: replaces every occurrence of SECRET in $masked with as many
# "*" as it has characters.
mask() {
  [ -n "$1" ] || return 0
  m_stars='' m_rest=$masked masked=''
  while [ "${#m_stars}" -lt "${#1}" ]; do m_stars="$m_stars*"; done
  while :; do
    case $m_rest in
      *"$1"*)
        masked=$masked${m_rest%%"$1"*}$m_stars
        m_rest=${m_rest#*"$1"}
        ;;
      *) break ;;
    esac
  done
  masked=$masked$m_rest
}

# run STEP ARGS...: runs the tool, CONFIG on its standard input for "-c"
# and "-w", and waits for it; its whole output (standard error with it) in
# $out, its exit status in $tool_status, its last line in $last. The log
# gets an entry with the output, the key masked: the one given, once the
# tool has accepted it, and the one a read reports, if another.
run() {
  step=$1
  shift
  label="$1 ${2-}"
  label=${label% }
  running=1
  case $1 in
    -c | -w) printf '%s\n' "$config" | "$tool" "$@" >&3 2>&1 3>&- & ;;
    *) "$tool" "$@" </dev/null >&3 2>&1 3>&- & ;;
  esac
  # (A tool that a signal ends is told of on standard error by dash and
  # busybox sh: a TERM to the process group, as timeout(1) sends, ends it
  # at the same time as this shell's trap runs.)
  wait "$!" 2>/dev/null
  tool_status=$?
  done_pid=$!
  running=''
  collect
  masked=$out
  got_key=$(report KEY)
  given_key=''
  [ -z "$key_checked" ] || given_key=$want_key
  # The longer first, so that neither leaves a part of the other.
  if [ "${#got_key}" -gt "${#given_key}" ]; then
    mask "$got_key"
    mask "$given_key"
  else
    mask "$given_key"
    mask "$got_key"
  fi
  case $masked in
    "" | *"$nl") ;;
    *) masked=$masked$nl ;;
  esac
  log_entry "nvram_helper $label$nl$masked"
}

# answered: unless the tool exited 0 after its status line, the verdict is
# no-status.
answered() {
  [ "$tool_status" = 0 ] || verdict 5 no-status "step=$step"
  case $last in
    *"Write NVRAM Success" | *"Write NVRAM Failed") ;;
    "Read NVRAM Success" | "Read NVRAM Failed") ;;
    *) verdict 5 no-status "step=$step" ;;
  esac
}

# The provisioning lock: a symbolic link whose target names the run that
# holds it, "nvram_provision:PID:START" (START: the process's start time,
# so that a process id used again is not taken for the holder). Made with
# ln -s, which fails when the link is there: one run holds it. A run that
# finds the lock held by a process that is gone (killed with SIGKILL, or a
# lock left by a power cut) removes it, under a second lock ("LOCK.break")
# so that two runs that find it so cannot remove the lock one of them has
# just taken. One lock per store: NVRAM_STORE_DIR's (by its path), or the
# device's own NVRAM; in /tmp, which every run of a device shares.

# start_time PID: the start time of process PID (field 22 of
# /proc/PID/stat), nothing when there is no such process.
start_time() {
  s_stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 0
  s_stat=${s_stat##*) }
  # shellcheck disable=SC2086  # the fields, split at spaces
  set -- $s_stat
  [ $# -lt 20 ] || printf '%s' "${20}"
}

# holder_alive TARGET: whether the run a lock's target names still runs;
# its process id in $h_pid.
holder_alive() {
  h_rest=${1#nvram_provision:}
  h_pid=${h_rest%%:*}
  h_start=''
  case $h_rest in *:*) h_start=${h_rest#*:} ;; esac
  case $h_pid in "" | *[!0-9]*) return 1 ;; esac
  if [ -n "$h_start" ]; then
    [ "$(start_time "$h_pid")" = "$h_start" ]
  else
    kill -0 "$h_pid" 2>/dev/null
  fi
}

# pause: a tenth of a second where sleep takes fractions, else a second.
pause() {
  sleep 0.1 2>/dev/null || sleep 1
}

# take_lock: waits for the lock and takes it. False when it cannot be
# made at all.
take_lock() {
  me="nvram_provision:$$:$(start_time $$)"
  t_missing=0 t_told=''
  while ! ln -s "$me" "$lock" 2>/dev/null; do
    if ! [ -L "$lock" ]; then
      # Not there, and not made: released meanwhile, or no lock can be
      # made in that place.
      t_missing=$((t_missing + 1))
      [ "$t_missing" -lt 5 ] || return 1
      continue
    fi
    t_missing=0
    holder=$(readlink "$lock" 2>/dev/null) || continue
    if holder_alive "$holder"; then
      if [ -z "$t_told" ]; then
        log_entry "waits for the run of process $h_pid$nl"
        t_told=1
      fi
      pause
    elif ln -s "$me" "$lock.break" 2>/dev/null; then
      [ "$(readlink "$lock" 2>/dev/null)" != "$holder" ] || rm -f "$lock"
      rm -f "$lock.break"
    else
      breaker=$(readlink "$lock.break" 2>/dev/null) &&
        ! holder_alive "$breaker" && rm -f "$lock.break"
      pause
    fi
  done
  lock_held=1
}

if [ -n "${NVRAM_STORE_DIR-}" ]; then
  l_store=$(cd "$NVRAM_STORE_DIR" 2>/dev/null && pwd -P) ||
    l_store=$NVRAM_STORE_DIR
  l_sum=$(printf '%s' "$l_store" | cksum)
  lock=/tmp/nvram_provision.${l_sum%% *}.lock
else
  lock=/tmp/nvram_provision.lock
fi
if ! take_lock; then
  log_entry "cannot make the lock $lock$nl"
  verdict 5 no-lock
fi

# The tool's own checks, with no write: the bytes again, the product word,
# every field's rule and the version. It exits 1 when it refuses, with the
# reason word before ": " on its line.
run check -c "$product" -
case $tool_status:$last in
  "0:Check NVRAM Success") ;;
  "1:"*": "*", Check NVRAM Failed")
    case ${last%%: *} in
      serial | version | bt-address | wifi-address | flag | key | \
        field-count | lines | too-long | bad-byte | product)
        verdict 7 refused "reason=${last%%: *}"
        ;;
    esac
    verdict 5 no-status "step=check"
    ;;
  *) verdict 5 no-status "step=check" ;;
esac
key_checked=1
serial=$want_sn

# info_text: the product-information text of the read report ("product
# info:TEXT", printed once the record was read), with "info=" before it;
# nothing when the record was not read.
info_text() {
  i_rest=$nl$out
  case $i_rest in
    *"${nl}product info:"*)
      i_rest=${i_rest#*"${nl}product info:"}
      printf 'info=%s' "${i_rest%%"$nl"*}"
      ;;
  esac
}

# A device that holds another identity is not written over: its stored
# serial number (the text before the first ":" of the product information)
# is not empty and is not CONFIG's. The same identity again is written, as
# a retry needs. Not with --replace.
if [ -z "$verify_only" ] && [ -z "$replace" ]; then
  run check -r
  answered
  info=$(info_text)
  [ -n "$info" ] || verdict 3 read-failed "step=check"
  info=${info#info=}
  held=${info%%:*}
  if [ -n "$held" ] && [ "$held" != "$want_sn" ]; then
    verdict 9 occupied "held=$(clean "$held")"
  fi
fi

if [ -z "$verify_only" ]; then
  run write -w "$product" -
  answered
  case $last in
    *"Write NVRAM Success") ;;
    # A refusal of the string that the check passed: the tool does not
    # answer as it checks.
    *"Regex Not Match, Write NVRAM Failed" | *"Parse Regex Error, Write NVRAM Failed")
      verdict 5 no-status "step=write"
      ;;
    "Write NVRAM Failed")
      case $out in
        *"Parse Error$nl$last"*) verdict 5 no-status "step=write" ;;
      esac
      verdict 1 write-failed
      ;;
    *) verdict 1 write-failed ;;
  esac
fi

run read -r
answered
[ "$last" = "Read NVRAM Success" ] || verdict 3 read-failed

lower() {
  printf '%s' "$1" | tr '[:upper:]' '[:lower:]'
}
# The version as a number: leading zeros dropped.
number() {
  n=$1
  while [ "${#n}" -gt 1 ] && [ "${n#0}" != "$n" ]; do n=${n#0}; done
  printf '%s' "$n"
}

differs=''
differ() { differs=${differs:+$differs,}$1; }
[ "$(report SN)" = "$want_sn" ] || differ serial
[ "$(report ver)" = "$(number "$want_ver")" ] || differ version
[ "$(report BTMAC)" = "$(lower "$want_bt")" ] || differ bt-address
[ "$(report WIFIMAC)" = "$(lower "$want_wifi")" ] || differ wifi-address
[ "$(report FLAG)" = "$want_flag" ] || differ flag
# The key is compared here, in the shell, and never passed on.
[ "$(report KEY)" = "$want_key" ] || differ key
[ -z "$differs" ] || verdict 4 mismatch "field=$differs"

# The addresses as read back, for the station's records.
addresses="bt-address=$(clean "$(report BTMAC)") wifi-address=$(clean "$(report WIFIMAC)")"
if [ -n "$verify_only" ]; then
  verdict 0 verified "$addresses"
fi
verdict 0 provisioned "$addresses"
