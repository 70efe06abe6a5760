#!/usr/bin/env bash
# install_layout_test.sh BUILD_DIR EXPECTED
# Installs the build tree under a scratch directory with the prefix the
# package uses and compares every file installed with the list in EXPECTED:
# nothing missing, and nothing a test or benchmark built.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
build=$1
expected=$2

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
DESTDIR=$tmp/root cmake --install "$build" --prefix /usr >/dev/null
got=$(cd "$tmp/root/usr" && find . -type f -o -type l | sed 's|^\./||' | sort)
if ! diff <(sort "$expected") <(printf '%s\n' "$got") >"$tmp/diff"; then
  fail "installed files differ from $expected (< expected, > installed):"
  cat "$tmp/diff" >&2
fi
outside=$(cd "$tmp/root" && find . -mindepth 1 -maxdepth 1 ! -name usr)
[ -z "$outside" ] || fail "installed outside the prefix: $outside"
[ -x "$tmp/root/usr/bin/vexload" ] || fail "bin/vexload is not executable"
finish
