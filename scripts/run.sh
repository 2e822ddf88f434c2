#!/bin/sh
# Sets up, builds and starts the program beside the controller emulator.
# Options go to the emulator. With a display the program runs in the
# foreground. Without one it runs under Xvfb: the run connects to the
# emulator as an operator would, saves screenshots to out/ and ends; its
# status is not 0 when a step did not happen.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
bin="$root/build"
# Only the two executables the run starts.
cmake -S "$root" -B "$bin" -DORVENK_WERROR=ON >/dev/null
cmake --build "$bin" -j "$(nproc 2>/dev/null || echo 2)" --target tarvik orvenk-sim
# A private folder; the port's path is short enough to show whole in the
# connection window's port box.
rundir=$(mktemp -d /tmp/orv.XXXX)
port="$rundir/tty0"
sim="" app="" xvfb=""

stop() {
    [ -n "$1" ] || return 0
    kill "$1" 2>/dev/null || true
    wait "$1" 2>/dev/null || true
}
cleanup() {
    stop "$app"
    stop "$sim"
    stop "$xvfb"
    rm -rf "$rundir"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

"$bin/tools/sim/orvenk-sim" --link "$port" --lights 24 --groups 4 --bindings 2 --demo "$@" &
sim=$!
for _ in $(seq 50); do
    [ -e "$port" ] && break
    kill -0 "$sim" 2>/dev/null || { echo "run: the emulator did not start" >&2; exit 1; }
    sleep 0.1
done
[ -e "$port" ] || { echo "run: the emulator published no port" >&2; exit 1; }
echo "run: emulator port $port"
export ORVENK_EXTRA_PORTS="$port"

if [ -n "${DISPLAY:-}" ]; then
    echo "run: close the program's window or press Ctrl+C to stop"
    "$bin/app/tarvik" || true
    exit 0
fi

# ---- without a display: what an operator at a screen would see ----
fail() {
    echo "run: $*" >&2
    [ -s "$rundir/tarvik.out" ] && sed 's/^/tarvik: /' "$rundir/tarvik.out" >&2
    exit 1
}
# A step that did not happen: the run goes on to show the rest, then fails.
missed=0
miss() {
    echo "run: $*" >&2
    missed=$((missed + 1))
}

Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$rundir/display" 2>"$rundir/xvfb.out" &
xvfb=$!
for _ in $(seq 100); do
    [ -s "$rundir/display" ] && break
    sleep 0.1
done
[ -s "$rundir/display" ] || fail "Xvfb did not start: $(cat "$rundir/xvfb.out")"
DISPLAY=:$(head -n 1 "$rundir/display")
export DISPLAY

"$bin/app/tarvik" >"$rundir/tarvik.out" 2>&1 &
app=$!

# window <title regex> <seconds>: the id of a visible window with that title.
window() {
    n=0
    while [ "$n" -lt $(($2 * 10)) ]; do
        kill -0 "$app" 2>/dev/null || fail "the program ended unexpectedly"
        w=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1)
        [ -n "$w" ] && { echo "$w"; return 0; }
        sleep 0.1
        n=$((n + 1))
    done
    return 1
}
# click <window> <x> <y>; negative coordinates count from the right or bottom edge.
click() {
    eval "$(xdotool getwindowgeometry --shell "$1")"
    x=$2 y=$3
    [ "$x" -lt 0 ] && x=$((WIDTH + x))
    [ "$y" -lt 0 ] && y=$((HEIGHT + y))
    xdotool mousemove --window "$1" "$x" "$y" click 1
}
# menu <keys>: opens the first menu by a click, moves by keys, takes the entry:
# "Down" is the first entry of the first menu, "Left" that of the last menu.
menu() {
    click "$main" 20 10
    sleep 0.4
    xdotool key "$@" Return
}
# The event log's lines since the connect click (time stamps sort as text).
events() {
    awk -F'|' -v since="$since" '($1 "|" $2) >= since' "$log"
}
# until_logged <pattern> <seconds>
until_logged() {
    n=0
    while [ "$n" -lt $(($2 * 10)) ]; do
        events | grep -qF -- "$1" && return 0
        kill -0 "$app" 2>/dev/null || fail "the program ended unexpectedly"
        sleep 0.1
        n=$((n + 1))
    done
    return 1
}
shot() {
    import -window "$1" "$rundir/$2" || fail "no screenshot of $2"
}
keep() {
    mkdir -p "$root/out"
    cp "$rundir/$1" "$root/out/$1"
    echo "run: screenshot $root/out/$1"
}

main=$(window '^ОРВЕН-К Тарвик' 30) || fail "the main window did not appear"
log=$(ls -t "$bin"/app/*-log.txt 2>/dev/null | head -n 1)
[ -n "$log" ] || fail "no event log next to the program"
sleep 1

# "Подключение → Настройки подключения"
settings=""
for _ in 1 2 3; do
    menu Down
    settings=$(window '^Настройки подключения$' 3) && break
done
[ -n "$settings" ] || fail "the connection window did not open"
sleep 0.5
# The port box: open its list, find the emulator's port by typing, take it.
# System ports are listed by name, so only the emulator's path starts with "/".
click "$settings" -90 38
sleep 0.5
xdotool type "/"
xdotool key Return
sleep 0.8
shot "$settings" connection.png

since=$(date '+%Y-%m-%d|%H:%M:%S')
click "$settings" -157 -22
until_logged "Нажата кнопка Подключиться" 10 || fail "the connect button did not take the click"
events | grep -qF "Порт: $port," || fail "another port was chosen: $(events | grep -F 'Порт:')"
n=0
until events | grep -qF "|Связь установлена|"; do
    if events | grep -qF "|Связь не установлена|"; then
        sleep 1
        shot root failed.png
        keep failed.png
        fail "no link (\"Связь не установлена\"), see $root/out/failed.png"
    fi
    [ "$n" -lt 600 ] || fail "the link did not come up in 60 s"
    kill -0 "$app" 2>/dev/null || fail "the program ended unexpectedly"
    sleep 0.1
    n=$((n + 1))
done
echo "run: connected"
# The connection window closes itself when it is the active window.
n=0
while [ -n "$(xdotool search --onlyvisible --name '^Настройки подключения$' 2>/dev/null)" ]; do
    if [ "$n" -ge 50 ]; then
        echo "run: the connection window stayed open; closing it by \"Отмена\"" >&2
        click "$settings" -40 -22
        break
    fi
    sleep 0.1
    n=$((n + 1))
done

# The table is read light by light; the inputs' first answer brings the
# alarm times, whose last bank ends the first reading.
until_logged "|Получено время тревожного освещения|гр121 " 60 \
    || miss "the first reading had not ended after 60 s"
rows=-1 still=0
for _ in $(seq 60); do
    now=$(events | grep -cF "|Получены данные светильника|" || true)
    if [ "$now" -eq "$rows" ]; then still=$((still + 1)); else still=0 rows=$now; fi
    [ "$still" -ge 4 ] && break
    sleep 0.5
done
echo "run: $rows lights read"
sleep 1
shot "$main" connected.png

# "Справка → Инструкция", the page on setting up the connection.
help=""
for _ in 1 2 3; do
    menu Left
    help=$(window '^Инструкция$' 3) && break
done
if [ -n "$help" ]; then
    sleep 0.5
    click "$help" 90 33
    sleep 1
    shot "$help" help.png
else
    miss "the help window did not open"
fi

kill "$app" 2>/dev/null || true
wait "$app" 2>/dev/null || true
app=""
for f in connection.png connected.png help.png; do
    if [ -f "$rundir/$f" ]; then keep "$f"; fi
done
echo "run: event log $log"
[ "$missed" -eq 0 ] || fail "$missed step(s) did not happen, see above"
