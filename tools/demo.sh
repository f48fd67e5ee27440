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
trap 'kill $alive 2>/dev/null || true' EXIT INT TERM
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
echo "Demo tree: $demo (configuration $demo/orvaneV4.conf)"
echo "Logs: $demo/log  Versions: $demo/versions  State: $demo/work/run/watcher.dat"
echo "Time runs ${speed}x: first GUI check after $((300 / speed)) s, first daemon pass after $((360 / speed)) s."
echo "Status from another terminal:"
echo "    KELTO_CONFIG=$demo/orvaneV4.conf $build/tendwellctl/tendwellctl status"
export KELTO_CONFIG="$demo/orvaneV4.conf"
export PATH="$demo/bin:$PATH"
if [ "$speed" = 1 ]; then
    "$build/service/tendwell" || status=$?
else
    faketime -f "+0 x$speed" "$build/service/tendwell" || status=$?
fi
echo "tendwell ended with status ${status:-0}"
