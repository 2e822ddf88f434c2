#!/bin/sh
# Sets up, builds and starts the program beside the controller emulator.
# Without a display the program runs under Xvfb and a screenshot is saved.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh" "$root/build"
bin="$root/build"
rundir=$(mktemp -d /tmp/orvenk-run.XXXXXX)
port="$rundir/ttyORVENK0"

"$bin/tools/sim/orvenk-sim" --link "$port" --lights 24 --groups 4 --bindings 2 --demo "$@" &
sim=$!
trap 'kill $sim 2>/dev/null || true' EXIT INT TERM
for _ in $(seq 50); do [ -e "$port" ] && break; sleep 0.1; done
echo "run: emulator port $port"

export ORVENK_EXTRA_PORTS="$port"
if [ -x "$bin/app/tarvik" ]; then
    if [ -n "${DISPLAY:-}" ]; then
        "$bin/app/tarvik"
    else
        shot="$root/out/screenshot.png"
        mkdir -p "$root/out"
        xvfb-run -a -s "-screen 0 1600x1000x24" sh -c "
            '$bin/app/tarvik' & app=\$!
            sleep \${ORVENK_SHOT_DELAY:-5}
            import -window root '$shot'
            echo 'run: screenshot saved to $shot'
            wait \$app" 
    fi
else
    echo "run: the main window is not built yet; the emulator runs until Ctrl+C"
    wait $sim
fi
