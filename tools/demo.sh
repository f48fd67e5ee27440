#!/bin/sh
# Builds the service and runs it in the foreground against a demo device tree
# in ./demo-run: two daemons (one alive, one dead), a dead GUI wrapper and a
# few old log files. Stand-in "sudo" and "hwclock" print what they would run,
# so the demo never restarts anything on this machine. Ctrl-C or SIGTERM ends it.
#
# DEMO_SPEED (default 10) speeds up time with faketime: at 10 the first GUI
# check comes after 30 s instead of 5 min. DEMO_SPEED=1 runs at the real pace.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
. "$top/tools/deps.sh"
tendwell_install_deps
build="${BUILD_DIR:-$top/build}"
cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)" --target tendwell tendwellctl tendwell_translations

demo="$top/demo-run"
rm -rf "$demo"
mkdir -p "$demo/work/run/daemons" "$demo/log" "$demo/versions" "$demo/bin"
# The service's catalogues from the build, Qt's from qttranslations5-l10n when installed.
translations="$demo/translations"
mkdir -p "$translations"
for qm in "$build"/translations/*.qm /usr/share/qt5/translations/qt_*.qm /usr/share/qt5/translations/qtbase_*.qm; do
    [ -f "$qm" ] && ln -sf "$qm" "$translations/"
done

cat > "$demo/orvaneV4.conf" <<CONF
workDir=$demo/work
loggerPath=$demo/log
versionsPath=$demo/versions
translationsPath=$translations
; Change to de_DE for German messages.
locale=en_US
keepLogs=20

[IgnoredLogs]
; tendwell=console would silence standard error.
CONF

# A live daemon (this shell's own sleep, renamed by its command line) and a dead one.
sleep 100000 &
alive=$!
trap 'kill $alive 2>/dev/null || true' EXIT
printf '%s\n' "$alive" > "$demo/work/run/daemons/sleep.pid"
printf '999999\n' > "$demo/work/run/daemons/brokenbox.pid"
printf '999998\n' > "$demo/work/run/orvaneguiwrapper.pid"
printf 'old line\n' > "$demo/log/previous.log"
printf 'older line\n' > "$demo/log/Other.log.1"

cat > "$demo/bin/sudo" <<'STANDIN'
#!/bin/sh
echo "[demo sudo] would run: $*" >&2
STANDIN
chmod 755 "$demo/bin/sudo"

speed="${DEMO_SPEED:-10}"
ctl="$build/tendwellctl/tendwellctl"
# The status on the demo's clock: the service's time is its start plus
# DEMO_SPEED times the real time since, so tendwellctl is shown that time.
cat > "$demo/status" <<STATUS
#!/bin/sh
# tendwellctl status on the clock of the demo's service (arguments go to it).
export KELTO_CONFIG='$demo/orvaneV4.conf'
start=\$(cat '$demo/clock-start' 2>/dev/null) || { echo "the demo's service is not running" >&2; exit 4; }
[ '$speed' = 1 ] && exec '$ctl' status "\$@"
now=\$(awk -v start="\$start" -v real="\$(date +%s.%N)" 'BEGIN { printf "%d", start + $speed * (real - start) }')
exec faketime -f "@\$(date -d "@\$now" '+%Y-%m-%d %H:%M:%S')" '$ctl' status "\$@"
STATUS
chmod 755 "$demo/status"

echo "Demo tree: $demo (configuration $demo/orvaneV4.conf)"
echo "Logs: $demo/log  Versions: $demo/versions  State: $demo/work/run/watcher.dat"
echo "Time runs ${speed}x: nothing is logged until the first GUI check after $((300 / speed)) s;"
echo "the first daemon pass comes after $((360 / speed)) s, and the status is shown after each pass."
echo "Status on the demo's clock, from another terminal: $demo/status"
export KELTO_CONFIG="$demo/orvaneV4.conf"
export PATH="$demo/bin:$PATH"
date +%s.%N > "$demo/clock-start"
# In the background, so that Ctrl-C reaches this script alone: it stops the
# service with SIGTERM, and faketime, seeing it end, removes its shared
# memory and semaphore as it does at every normal end.
if [ "$speed" = 1 ]; then
    "$build/service/tendwell" &
else
    faketime -f "+0 x$speed" "$build/service/tendwell" &
fi
runner=$!

# The status after each daemon pass, as the live daemon's check time changes.
(
    last=""
    while kill -0 "$runner" 2>/dev/null; do
        pass=$(sed -n '/^\[sleep\]/,/^\[/s/^lastCheckDt=//p' "$demo/work/run/watcher.dat" 2>/dev/null || true)
        if [ -n "$pass" ] && [ "$pass" != "$last" ]; then
            last=$pass
            sleep 1
            echo "--- status after the daemon pass of $pass (service clock)"
            "$demo/status" --no-color || true
        fi
        sleep 1
    done
) &
watcher=$!

stop() {
    service=$runner
    [ "$speed" = 1 ] || service=$(ps -o pid= --ppid "$runner" | head -n 1)
    [ -n "$service" ] && kill -TERM $service 2>/dev/null || true
}
trap stop INT TERM
status=0
while :; do
    wait "$runner" && status=0 || status=$?
    kill -0 "$runner" 2>/dev/null || break
done
kill "$alive" "$watcher" 2>/dev/null || true
rm -f "$demo/clock-start"
# The service's single-instance guard keeps its lock file in the user's
# shared lock directory, named after the executable: its name, then the
# first 16 hex digits of the SHA-1 of its canonical path. The service never
# removes it itself (a start that opened it meanwhile would lock a file no
# later start finds); the demo, whose copy no one else starts, does.
exe=$(realpath "$build/service/tendwell")
rm -f "/tmp/qtsingleapp-$(id -u)/tendwell-$(printf %s "$exe" | sha1sum | cut -c1-16).lock"
echo "tendwell ended with status $status"
