#!/usr/bin/env bash
# The manual page, man/nvram_helper.1: fails on any message of mandoc's lint
# at level warning or above, on any warning of groff (as man --warnings
# gives them), and on any line of the page as man renders it for an
# 80-column terminal (MANWIDTH=80) that is wider than 80 columns.
#   --installed PREFIX  also checks that PREFIX/share/man/man1/nvram_helper.1
#                       is the page, installed uncompressed, and renders that.
# Installs what it needs (mandoc, man-db, groff-base).
set -euo pipefail
. "$(dirname "$0")/lib.sh"
ci_begin man

page=man/nvram_helper.1
rendered=$page
while (($#)); do
  case $1 in
    --installed)
      installed=$2/share/man/man1/nvram_helper.1
      cmp "$page" "$installed" || { echo "man: $installed is not $page"; exit 1; }
      rendered=$installed
      shift 2
      ;;
    *) echo "usage: $0 [--installed PREFIX]"; exit 2 ;;
  esac
done

for command in mandoc man groff; do
  apt_install_for "$command" mandoc man-db groff-base
done

# Every finding is reported; the script fails at the end if there was one.
status=0
finding() { echo "man: $*"; status=1; }

# mandoc exits 0 when it has nothing to say at or above the level asked for;
# its messages go to standard output with -T lint.
if ! lint=$(mandoc -T lint -W warning "$page" 2>&1) || [[ -n $lint ]]; then
  finding "mandoc -T lint -W warning:"
  echo "$lint"
fi

# groff, as man-db runs it, with every warning on.
export LC_ALL=C.UTF-8
warnings=$(MANWIDTH=80 man --warnings=all -E UTF-8 -l "$rendered" 2>&1 >/dev/null) || true
if [[ -n $warnings ]]; then
  finding "groff warnings:"
  echo "$warnings"
fi

# The page as an 80-column terminal shows it. Widths are counted in
# characters (UTF-8 locale), with the formatter's overstriking removed.
text=$(MANWIDTH=80 MAN_KEEP_FORMATTING='' man -l "$rendered" | col -bx)
[[ -n $text ]] || finding "man -l rendered nothing"
lines=0
while IFS= read -r line; do
  lines=$((lines + 1))
  ((${#line} <= 80)) || finding "line $lines is ${#line} columns wide: $line"
done <<<"$text"

((status == 0)) && echo "man: $page is clean and renders in 80 columns ($lines lines, $((SECONDS - ci_start)) s)"
exit "$status"
