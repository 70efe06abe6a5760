#!/bin/sh
# make-manpage.sh BINARY INCLUDE OUT
# Writes the manual page vexload(1) to OUT, and OUT.gz beside it, from what
# the built binary prints for --help and --version plus the sections in the
# help2man include file INCLUDE.
set -eu
binary=$1
include=$2
out=$3

help2man --no-info --locale=C.UTF-8 --section=1 --manual="User Commands" --source=vexload \
  --name="flash and configure Orvel boards over USB" --include="$include" \
  --output="$out.tmp" "$binary"
# Each option as a tagged paragraph with its value in italics (help2man
# writes the deprecated .HP for an option on a line of its own), and
# characters outside ASCII as groff escapes, so the page renders alike in
# every locale.
perl -CSD -0pe '
  s{^\.HP\n(.*)\n\.IP\n}{my $o = $1; $o =~ s/(<[^>]+>|\[[A-Z][^\]]*\])/\\fI$1\\fR/g; ".TP\n$o\n"}mge;
  s/([^\x00-\x7f])/sprintf("\\[u%04X]", ord $1)/ge;
' "$out.tmp" >"$out"
rm -f "$out.tmp"
gzip -9n -c "$out" >"$out.gz"
