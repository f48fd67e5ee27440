#!/bin/sh
# Runs a command and fails when it left something behind in the places it
# shares with the rest of the machine: a file, directory or shared-memory
# name that is new in /tmp, /var/tmp, /dev/shm or $HOME afterwards.
#
#   tools/leftovers.sh [--allow PATH]... [--allow-dir PATH]... -- COMMAND [ARGUMENT...]
#
# --allow names a path (and what lies below it) that the command may create,
# such as a build directory beside the clone. The clone itself is always
# allowed. --allow-dir names a shared directory that may be new afterwards
# while anything in it still counts, such as the per-user lock directory
# of the single-instance guard, which stays for the guards of other
# programs once the command's own lock files are gone. Exit status: the command's when it failed, else 1 when it left
# something behind, else 0. Three levels deep in each place, which holds
# every per-user directory of the kind a program makes there.
#
# As root the command runs in a mount namespace of its own with empty
# tmpfs mounts on /tmp, /var/tmp and /dev/shm (except one that holds the
# clone), so that what other programs of the machine create there meanwhile
# is neither seen nor blamed on the command, and whatever is found there
# afterwards is the command's. Elsewhere, and for $HOME, entries new after
# the command count; entries that went away do not.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
if [ -z "${TENDWELL_LEFTOVERS_PRIVATE:-}" ] && [ "$(id -u)" -eq 0 ] && command -v unshare >/dev/null 2>&1 \
        && unshare --mount --propagation private true 2>/dev/null; then
    TENDWELL_LEFTOVERS_PRIVATE=1 exec unshare --mount --propagation private -- "$0" "$@"
fi
if [ "${TENDWELL_LEFTOVERS_PRIVATE:-}" = 1 ]; then
    TENDWELL_LEFTOVERS_PRIVATE=done
    export TENDWELL_LEFTOVERS_PRIVATE
    for place in /tmp /var/tmp /dev/shm; do
        case "$top/" in "$place"/*) continue ;; esac
        [ -d "$place" ] || continue
        mount -t tmpfs -o mode=1777 tendwell-leftovers "$place" ||
            { echo "leftovers: cannot mount a tmpfs on $place" >&2; exit 2; }
    done
fi
allowed="$top"
allowed_dirs=""
while [ $# -gt 0 ]; do
    case "$1" in
        --allow) allowed="$allowed
$(realpath -m "$2")"; shift 2 ;;
        --allow-dir) allowed_dirs="$allowed_dirs
$(realpath -m "$2")"; shift 2 ;;
        --) shift; break ;;
        *) break ;;
    esac
done
[ $# -gt 0 ] || { echo "usage: $0 [--allow PATH]... [--allow-dir PATH]... -- COMMAND [ARGUMENT...]" >&2; exit 2; }

places="/tmp /var/tmp /dev/shm"
[ -n "${HOME:-}" ] && [ -d "$HOME" ] && places="$places $(realpath "$HOME")"

snapshots=$(mktemp -d "$top/.leftovers.XXXXXX")
trap 'rm -rf "$snapshots"' EXIT
trap 'exit 130' INT TERM

snapshot() {
    for place in $places; do
        [ -d "$place" ] && find "$place" -xdev -mindepth 1 -maxdepth 3 -print 2>/dev/null || true
    done | LC_ALL=C sort -u
}

# Paths not under an allowed one, read from standard input.
outside_allowed() {
    awk -v allowed="$allowed" -v dirs="$allowed_dirs" '
        BEGIN { n = split(allowed, a, "\n"); m = split(dirs, d, "\n") }
        { for (i = 1; i <= n; i++) if (a[i] != "" && ($0 == a[i] || index($0, a[i] "/") == 1)) next
          for (i = 1; i <= m; i++) if (d[i] != "" && $0 == d[i]) next
          print }'
}

snapshot > "$snapshots/before"
status=0
"$@" || status=$?
snapshot > "$snapshots/after"
LC_ALL=C comm -13 "$snapshots/before" "$snapshots/after" | outside_allowed > "$snapshots/new"
if [ -s "$snapshots/new" ]; then
    echo "leftovers: $* left these behind:" >&2
    sed 's/^/    /' "$snapshots/new" >&2
    [ "$status" -ne 0 ] || status=1
else
    echo "leftovers: $* left nothing behind"
fi
exit "$status"
