#!/bin/sh
# nvram_provision: a station's provisioning command over nvram_helper.
#
#   nvram_provision [--tool PATH] [--log FILE] [--verify-only] PRODUCT CONFIG
#
# Writes CONFIG with "nvram_helper -w PRODUCT CONFIG" (not with
# --verify-only), reads the identity back with "nvram_helper -r", compares
# every field of the read report with CONFIG's, and answers with one
# verdict line on standard output and an exit status (man nvram_provision):
#
#   0 provisioned (or verified)    3 read failed
#   1 write failed                 4 read back, a field differs
#   2 usage error, nothing run     5 tool missing, or no status line
#   6 the log could not be appended
#
# Verdict: "result=WORD product=WORD serial=WORD" and, for some results,
# "step=write|read" or "field=NAME[,NAME...]", single spaces between; values
# hold only letters, digits and "._:-" (any other character shows as "?").
# The key's value is never printed; --log FILE appends both runs' output
# with every occurrence of the key replaced by as many "*". The key is
# handled by shell built-ins only, never on another command's command line
# (the tool's own "-w" excepted).
#
# POSIX sh: runs under busybox sh, dash and bash.

nl='
'
usage_text="usage: nvram_provision [--tool PATH] [--log FILE] [--verify-only] \
PRODUCT CONFIG_STRING"

# The verdict's values: characters that could break the line's form are
# shown as "?".
clean() {
  printf '%s' "$1" | tr -c 'A-Za-z0-9._:-' '?'
}

product='' serial=''
# verdict STATUS RESULT [EXTRA]: prints the verdict line, exits STATUS.
verdict() {
  line="result=$2 product=$(clean "$product") serial=$(clean "$serial")"
  [ -z "${3-}" ] || line="$line $3"
  if [ -n "$log" ] && [ "$2" != usage-error ]; then
    if ! (printf '%s%s\n' "$log_text" "$line" >>"$log") 2>/dev/null; then
      echo "nvram_provision: cannot append to $log" >&2
      line="result=log-failed product=$(clean "$product") serial=$(clean "$serial")"
      printf '%s\n' "$line"
      exit 6
    fi
  fi
  printf '%s\n' "$line"
  exit "$1"
}

# usage_error MESSAGE: the message on standard error, the verdict on
# standard output, status 2. Nothing has run.
usage_error() {
  echo "nvram_provision: $1" >&2
  echo "$usage_text" >&2
  log=
  verdict 2 usage-error
}

tool='' log='' log_text='' verify_only=''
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
    --verify-only)
      verify_only=1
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

# The configuration string: one line of exactly six comma-separated fields.
case $config in
  "") usage_error "the configuration string is empty" ;;
  *"$nl"*) usage_error "the configuration string holds a line break" ;;
esac
rest=$config commas=0
while :; do
  case $rest in
    *,*) rest=${rest#*,}; commas=$((commas + 1)) ;;
    *) break ;;
  esac
done
serial=${config%%,*}
[ "$commas" -eq 5 ] ||
  usage_error "the configuration string has $((commas + 1)) fields, not 6 (serial,version,bt-address,wifi-address,flag,key)"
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

# The log must take our lines before anything runs.
# (In a subshell: a failed redirection of ":" would end this shell.)
if [ -n "$log" ] && ! (: >>"$log") 2>/dev/null; then
  usage_error "cannot append to the log $log"
fi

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
  log_text="nvram_provision: $missing$nl"
  verdict 5 no-tool
fi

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

# run LABEL ARGS...: runs the tool; its whole output (standard error with
# it) in $out, trailing line ends kept, its exit status in $tool_status and
# its last line in $last. The log text gets a header and the output with
# the key masked: the one given and the one a read reports, if another.
run() {
  label=$1
  shift
  out=$("$tool" "$@" 2>&1; echo ".$?")
  tool_status=${out##*.}
  out=${out%.*}
  trimmed=${out%"$nl"}
  last=${trimmed##*"$nl"}
  masked=$out
  got_key=$(report KEY)
  # The longer first, so that neither leaves a part of the other.
  if [ "${#got_key}" -gt "${#want_key}" ]; then
    mask "$got_key"
    mask "$want_key"
  else
    mask "$want_key"
    mask "$got_key"
  fi
  log_text="${log_text}nvram_provision: nvram_helper $label$nl$masked"
  case $out in
    "" | *"$nl") ;;
    *) log_text=$log_text$nl ;;
  esac
}

# answered STEP: unless the tool exited 0 after its status line, the
# verdict is no-status.
answered() {
  [ "$tool_status" = 0 ] || verdict 5 no-status "step=$1"
  case $last in
    *"Write NVRAM Success" | *"Write NVRAM Failed") ;;
    "Read NVRAM Success" | "Read NVRAM Failed") ;;
    *) verdict 5 no-status "step=$1" ;;
  esac
}

if [ -z "$verify_only" ]; then
  run "-w $product" -w "$product" "$config"
  answered write
  case $last in
    *"Write NVRAM Success") ;;
    *) verdict 1 write-failed ;;
  esac
fi

run -r -r
answered read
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

if [ -n "$verify_only" ]; then
  verdict 0 verified
fi
verdict 0 provisioned
