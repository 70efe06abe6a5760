#!/usr/bin/env bash
# Configures and builds one build tree: scripts/build.sh <dir> [extra cmake args...]
# Uses ccache when it is installed, so several trees of the same sources share
# their compiled objects.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
dir=$1
shift
. "$here/scripts/ccache.sh"
cmake -S "$here" -B "$dir" -G Ninja -DCMAKE_COMPILE_WARNING_AS_ERROR=ON "${launcher[@]}" "$@" >/dev/null
ninja -C "$dir" -j "$(nproc)"
