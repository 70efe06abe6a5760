#!/usr/bin/env bash
# Builds the Debian package and checks it:
#   scripts/package.sh [BUILD_DIR [CMAKE_ARGS...]]      (default: build-pkgrel)
# A Release tree with Debian's build flags (its -O2 and hardening) and the
# /usr prefix, without tests or benchmarks unless CMAKE_ARGS turn them on
# (scripts/test.sh does, to test the very binary it packages; nothing a test
# builds is installed); `cpack -G DEB` in it; then the
# package's fields and file list, its maintainer scripts, the packaged binary
# run from an extracted copy, and lintian, which must report no error and no warning.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
dir=${1:-build-pkgrel}
shift $(($# > 0))

# The package's dates (changelog, manual page) are those of the last commit.
SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct 2>/dev/null || date +%s)}
export SOURCE_DATE_EPOCH

# Every hardening option, bind-now included.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
. "$here/scripts/ccache.sh"
cmake -S "$here" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DVEXLOAD_TESTS=OFF -DVEXLOAD_PERF=OFF -DCMAKE_COMPILE_WARNING_AS_ERROR=ON "${launcher[@]}" \
  -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)" \
  -DCMAKE_CXX_FLAGS_RELEASE=-DNDEBUG \
  -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" "$@" >/dev/null
ninja -C "$dir" -j "$(nproc)"
rm -f "$dir"/vexload_*.deb
(cd "$dir" && cpack -G DEB >/dev/null)

failures=0
fail() {
  printf 'FAIL: %s\n' "$*" >&2
  failures=$((failures + 1))
}

version=$(sed -nE 's/.*kVersion = "([^"]+)".*/\1/p' vexload/src/app/cli.hpp)
deb_version=${version//-/\~}
deb="$dir/vexload_${deb_version}_$(dpkg --print-architecture).deb"
[ -f "$deb" ] || { echo "no $deb; cpack made: $(ls "$dir"/*.deb 2>/dev/null)" >&2; exit 1; }
echo "package: $deb"

# Fields.
for field in Package Version Architecture Maintainer Section Priority Depends Description; do
  [ -n "$(dpkg-deb -f "$deb" "$field")" ] || fail "no $field field"
done
[ "$(dpkg-deb -f "$deb" Version)" = "$deb_version" ] || fail "Version is $(dpkg-deb -f "$deb" Version)"
depends=$(dpkg-deb -f "$deb" Depends)
# dpkg-shlibdeps names a package for every shared library the binary needs;
# the C library is always one.
grep -q '\blibc6\b' <<<"$depends" || fail "Depends lacks libc6: $depends"
echo "depends: $depends"

# Files: exactly the install layout, under /usr.
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sed 's|^\./usr/||' | sort >"$tmp/files"
if ! diff <(sort packaging/installed-files.txt) "$tmp/files" >"$tmp/diff"; then
  fail "the package's files differ from packaging/installed-files.txt (< expected, > packaged):"
  cat "$tmp/diff" >&2
fi
owners=$(dpkg-deb -c "$deb" | awk '{print $2}' | sort -u)
[ "$owners" = root/root ] || fail "files owned by $owners"

# Maintainer scripts: they parse, and where no udev daemon runs they succeed
# without calling udevadm.
dpkg-deb -e "$deb" "$tmp/control"
mkdir "$tmp/bin"
printf '#!/bin/sh\necho "$@" >>%q\n' "$tmp/udevadm.log" >"$tmp/bin/udevadm"
chmod +x "$tmp/bin/udevadm"
for script in postinst postrm; do
  [ -x "$tmp/control/$script" ] || { fail "no executable $script"; continue; }
  sh -n "$tmp/control/$script" || fail "$script does not parse"
  if [ ! -S /run/udev/control ]; then
    PATH="$tmp/bin:$PATH" sh "$tmp/control/$script" "$([ $script = postinst ] && echo configure || echo remove)" ||
      fail "$script fails without a udev daemon"
  fi
done
[ ! -e "$tmp/udevadm.log" ] || fail "udevadm called without a udev daemon: $(cat "$tmp/udevadm.log")"

# The packaged binary, run from an extracted copy.
dpkg-deb -x "$deb" "$tmp/root"
bin="$tmp/root/usr/bin/vexload"
[ "$("$bin" -V)" = "vexload $version" ] || fail "-V says $("$bin" -V)"
help=$("$bin" --help) || fail "--help exits with $?"
grep -q '^Usage: vexload' <<<"$help" || fail "--help shows no usage line"
page=$(zcat "$tmp/root/usr/share/man/man1/vexload.1.gz")
grep -q '^\.TH VEXLOAD "1"' <<<"$page" || fail "no manual page header"
rule=/usr/$(grep rules.d packaging/installed-files.txt)
grep -qF "$rule" <<<"$page" || fail "the manual page does not name $rule"

# lintian: no error and no warning. Its notes (info tags) are printed for the record.
lintian --fail-on error,warning --display-info --tag-display-limit 0 "$deb" >"$tmp/lintian" 2>&1 ||
  fail "lintian reports errors or warnings"
if [ -s "$tmp/lintian" ]; then
  echo "lintian:"
  sed 's/^/  /' "$tmp/lintian"
else
  echo "lintian: nothing to report"
fi

if [ "$failures" -ne 0 ]; then
  printf '%d package check(s) failed\n' "$failures" >&2
  exit 1
fi
echo "package checks passed"
