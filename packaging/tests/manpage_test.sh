#!/usr/bin/env bash
# manpage_test.sh VEXLOAD PAGE.gz
# The manual page renders without a warning, lists every option --help lists
# with its value placeholder, and has the sections a user looks for.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
vexload=$1
page=$2

warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
[ -z "$warnings" ] || fail "man --warnings: $warnings"

rendered=$(MANWIDTH=200 man -l "$page" 2>/dev/null | col -b)
options=$(help_options "$vexload")
[ "$(wc -l <<<"$options")" -gt 30 ] || fail "only $(wc -l <<<"$options") options read from --help"
for option in $options; do
  grep -qE -- "(^|[ ,])$option([ ,=]|$)" <<<"$rendered" || fail "$option is not in the manual page"
done

# Each option with its placeholder, as --help shows it: "--bundle <PATH>".
while read -r line; do
  grep -qF -- "$line" <<<"$rendered" || fail "the manual page has no \"$line\""
done < <("$vexload" --help | sed -nE 's/^(  -[[:alnum:]], |      )(--[^ ]+ [<[][^ ]+).*/\2/p')

# Hidden from --help, so hidden from the page.
grep -q -- '--sysfs' <<<"$rendered" && fail "--sysfs is in the manual page"

for section in NAME SYNOPSIS DESCRIPTION OPTIONS MODES 'EXIT STATUS' PERMISSIONS ENVIRONMENT FILES EXAMPLES; do
  grep -qx "$section" <<<"$rendered" || fail "no section $section"
done
for text in VEXLOAD_BUNDLE /usr/share/vexload uaccess ID_MM_DEVICE_IGNORE 'sudo vexload' '--yes'; do
  grep -qF -- "$text" <<<"$rendered" || fail "the manual page never says $text"
done
finish
