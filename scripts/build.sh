#!/usr/bin/env bash
# Configures and builds one build tree: scripts/build.sh <dir> [extra cmake args...]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
dir=$1
shift
cmake -S "$here" -B "$dir" -G Ninja -DCMAKE_COMPILE_WARNING_AS_ERROR=ON "$@" >/dev/null
ninja -C "$dir" -j "$(nproc)"
