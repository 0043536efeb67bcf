#!/usr/bin/env bash
# The analysers of the scripts: shellcheck (settings in .shellcheckrc) over
# every tracked shell script and flake8, with its defaults (lines of at most
# 79 columns), over every tracked Python file. The scripts are found among the
# tracked files by name (*.sh, *.bash; *.py) and by their first line (a
# "#!" naming sh, bash, dash, ash or ksh, directly, through env or busybox,
# or a "# shellcheck shell=" directive; a "#!" naming python), so that a new
# script is checked without a list to keep. Prints every finding and fails
# on any.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
ci_begin lint
apt_install_for shellcheck shellcheck
apt_install_for flake8 flake8

# The interpreter that a first line names: "#!/bin/sh" and
# "#!/usr/bin/env bash" give sh and bash, "#!/bin/busybox sh" gives sh;
# a shellcheck shell directive gives its shell.
interpreter() {
  local first=$1 words
  if [[ $first =~ ^#[[:space:]]*shellcheck[[:space:]]+shell=([a-z]+) ]]; then
    echo "${BASH_REMATCH[1]}"
    return
  fi
  [[ $first == '#!'* ]] || return 0
  read -r -a words <<<"${first#'#!'}"
  ((${#words[@]} > 0)) || return 0
  local name=${words[0]##*/}
  if [[ $name == env || $name == busybox ]] && ((${#words[@]} > 1)); then
    name=${words[1]}
  fi
  echo "$name"
}

shell_files=() python_files=()
while IFS= read -r -d '' file; do
  [[ -f $file && ! -L $file ]] || continue
  case $file in
    *.sh | *.bash) shell_files+=("$file"); continue ;;
    *.py) python_files+=("$file"); continue ;;
  esac
  first=''
  IFS= read -r first <"$file" || true
  case $(interpreter "$first") in
    sh | bash | dash | ash | ksh) shell_files+=("$file") ;;
    python*) python_files+=("$file") ;;
  esac
done < <(git ls-files -z)

status=0
step "shellcheck: ${#shell_files[@]} shell scripts"
if ((${#shell_files[@]} > 0)); then
  shellcheck "${shell_files[@]}" || status=1
fi
step "flake8: ${#python_files[@]} Python files"
if ((${#python_files[@]} > 0)); then
  flake8 "${python_files[@]}" || status=1
fi
((status == 0)) || fail "findings above"
echo "shellcheck and flake8: no finding"
