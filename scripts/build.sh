#!/bin/sh
# build.sh <build-dir> [extra cmake options...]: configures and builds.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-$root/build}
shift || true
jobs=$(nproc 2>/dev/null || echo 2)
cmake -S "$root" -B "$dir" -DORVENK_WERROR=ON "$@" >/dev/null
cmake --build "$dir" -j "$jobs"
