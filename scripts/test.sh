#!/bin/sh
# Sets up the machine, then builds and runs the whole suite twice: in the
# normal build and in the AddressSanitizer + UndefinedBehaviorSanitizer build.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
jobs=$(nproc 2>/dev/null || echo 2)
status=0
for variant in normal sanitize; do
    dir="$root/build"
    opts=""
    if [ "$variant" = sanitize ]; then
        dir="$root/build-asan"
        opts="-DORVENK_SANITIZE=ON"
    fi
    echo "== $variant build in $dir"
    "$root/scripts/build.sh" "$dir" $opts
    echo "== $variant tests"
    if ! (cd "$dir" && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j "$jobs"); then
        status=1
    fi
done
exit $status
