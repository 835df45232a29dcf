#!/usr/bin/env bash
# Checks the manual page: it renders with no warning, and it names exactly the options that
# `vozeraz --help` names. usage: scripts/check-manual.sh MANUAL_PAGE VOZERAZ_BINARY
set -euo pipefail
page=${1:?usage: check-manual.sh MANUAL_PAGE VOZERAZ_BINARY}
binary=${2:?usage: check-manual.sh MANUAL_PAGE VOZERAZ_BINARY}
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME=$home  # man's and vozeraz's own settings of the user stay out
warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 > /dev/null)
[ -z "$warnings" ] || { echo "man -l warns about $page:"; echo "$warnings"; exit 1; }
options() { grep -o -- '--[a-z][a-z-]*' | sort -u; }
in_page=$(LC_ALL=C MANWIDTH=80 man -7 -l "$page" 2> /dev/null | options)
in_help=$("$binary" --help | options)
[ "$in_page" = "$in_help" ] || {
  echo "the manual page and --help name different options:"
  diff <(echo "$in_page") <(echo "$in_help") | sed 's/^</  manual page only:/; s/^>/  --help only:/' | grep only
  exit 1
}
echo "manual page: renders without warnings; options as in --help:" $in_help
