#!/usr/bin/env bash
# The manual pages, man/nvram_helper.1 and man/nvram_provision.1: fails on
# any message of mandoc's lint at level warning or above, on any warning of
# groff (as man --warnings gives them), and on any line of a page as man
# renders it for an 80-column terminal (MANWIDTH=80) that is wider than 80
# columns.
#   --installed PREFIX  also checks that PREFIX/share/man/man1/<page> is
#                       each page, installed uncompressed, and renders that.
# Installs what it needs (mandoc, man-db, groff-base).
set -euo pipefail
. "$(dirname "$0")/lib.sh"
ci_begin man

pages=(man/nvram_helper.1 man/nvram_provision.1)
installed_prefix=
while (($#)); do
  case $1 in
    --installed)
      installed_prefix=$2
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

export LC_ALL=C.UTF-8
# check_page PAGE RENDERED: lint PAGE, render RENDERED (the same page, or
# its installed copy).
check_page() {
  local page=$1 rendered=$2 before=$status lint warnings text line lines=0
  status=0
  # mandoc exits 0 when it has nothing to say at or above the level asked
  # for; its messages go to standard output with -T lint.
  if ! lint=$(mandoc -T lint -W warning "$page" 2>&1) || [[ -n $lint ]]; then
    finding "mandoc -T lint -W warning:"
    echo "$lint"
  fi

  # groff, as man-db runs it, with every warning on.
  warnings=$(MANWIDTH=80 man --warnings=all -E UTF-8 -l "$rendered" 2>&1 >/dev/null) || true
  if [[ -n $warnings ]]; then
    finding "groff warnings:"
    echo "$warnings"
  fi

  # The page as an 80-column terminal shows it. Widths are counted in
  # characters (UTF-8 locale), with the formatter's overstriking removed.
  text=$(MANWIDTH=80 MAN_KEEP_FORMATTING='' man -l "$rendered" | col -bx)
  [[ -n $text ]] || finding "man -l rendered nothing"
  while IFS= read -r line; do
    lines=$((lines + 1))
    ((${#line} <= 80)) || finding "$page: line $lines is ${#line} columns wide: $line"
  done <<<"$text"

  ((status == 0)) && echo "man: $page is clean and renders in 80 columns ($lines lines, $((SECONDS - ci_start)) s)"
  ((before == 0)) || status=1
}

for page in "${pages[@]}"; do
  rendered=$page
  if [[ -n $installed_prefix ]]; then
    rendered=$installed_prefix/share/man/man1/${page##*/}
    cmp "$page" "$rendered" || { echo "man: $rendered is not $page"; exit 1; }
  fi
  check_page "$page" "$rendered"
done
exit "$status"
