#!/bin/sh
# with-jack.sh [--private] [--period FRAMES] COMMAND [ARG...]
#
# Runs COMMAND with a JACK server available. A server that already answers is
# used and left alone. Otherwise starts one that needs neither a sound card
# nor real-time privileges (the dummy backend, 48 kHz, 256 frames a period),
# under a name of its own that COMMAND finds through JACK_DEFAULT_SERVER (so
# that wrappers running side by side do not share or stop each other's
# server), waits until it answers, runs COMMAND and stops that server again.
# Exits with COMMAND's status.
#
#   --private        always start a server of our own, even when one answers
#   --period FRAMES  a server of our own with FRAMES frames a period (the
#                    period of a server that already runs is not ours to
#                    choose); implies --private
#
# A server of our own is described to COMMAND by WITH_JACK_PERIOD (its frames
# a period) and WITH_JACK_RATE (its frames a second).
#
# Wrappers running side by side take turns (a lock in TMPDIR, held until the
# server is stopped): clients of the same name on two servers at once break
# libjack. It names a client's notification socket after the client alone
# (/dev/shm/jack_<client>_<uid>_0), so an opening client can be answered by
# the other server, and the process this happens to can be left unable to
# open any client again: every later jack_client_open in it fails after
# libjack's 2 s notification time-out. Every test's clients carry the
# library's names. COMMAND is told by WITH_JACK_HOLDS_LOCK=1, and
# a server it starts itself (PrivateJackServer) does not wait for the lock.
# When COMMAND fails, the end of our server's log goes to stderr.
# Needs jackd2 (jackd, jack_lsp) and flock.

set -u
usage() {
    echo "usage: $0 [--private] [--period FRAMES] COMMAND [ARG...]" >&2
    exit 2
}

private=no
period=256
rate=48000
while [ "$#" -gt 0 ]; do
    case "$1" in
    --private)
        private=yes
        shift
        ;;
    --period)
        [ "$#" -ge 2 ] || usage
        case "$2" in
        '' | *[!0-9]*) usage ;;
        esac
        period=$2
        private=yes
        shift 2
        ;;
    --)
        shift
        break
        ;;
    -*) usage ;;
    *) break ;;
    esac
done
if [ "$#" -eq 0 ]; then
    usage
fi

# No client of ours may start a server behind our back.
JACK_NO_START_SERVER=1
export JACK_NO_START_SERVER

if [ -z "${WITH_JACK_HOLDS_LOCK:-}" ]; then
    exec 9>>"${TMPDIR:-/tmp}/tessaloop-jack-servers.lock" || exit 1
    flock 9 || exit 1
    WITH_JACK_HOLDS_LOCK=1
    export WITH_JACK_HOLDS_LOCK
fi

if [ "$private" = no ] && jack_lsp >/dev/null 2>&1; then
    "$@" 9>&-
    exit $?
fi

JACK_DEFAULT_SERVER="with-jack-$$"
WITH_JACK_PERIOD=$period
WITH_JACK_RATE=$rate
export JACK_DEFAULT_SERVER WITH_JACK_PERIOD WITH_JACK_RATE
log=$(mktemp "${TMPDIR:-/tmp}/with-jack.XXXXXX") || exit 1
jackd_pid=""

start_jackd() {
    jackd -n "$JACK_DEFAULT_SERVER" --no-realtime -d dummy -r "$rate" -p "$period" >"$log" 2>&1 9>&- &
    jackd_pid=$!
}

stop_jackd() {
    if [ -n "$jackd_pid" ] && kill -0 "$jackd_pid" 2>/dev/null; then
        kill -TERM "$jackd_pid" 2>/dev/null
        wait "$jackd_pid" 2>/dev/null
    fi
    rm -f "$log"
}
trap stop_jackd EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# Up to 30 s for the server to answer. JACK keeps room for eight servers at
# a time, and servers of other users or programs may take them all: wait (up
# to 60 s more) for one to stop.
tries=0
full_tries=0
start_jackd
until jack_lsp >/dev/null 2>&1; do
    if ! kill -0 "$jackd_pid" 2>/dev/null; then
        wait "$jackd_pid" 2>/dev/null
        if grep -q "Too many servers already active" "$log" && [ "$full_tries" -lt 200 ]; then
            full_tries=$((full_tries + 1))
            sleep 0.3
            start_jackd
            continue
        fi
        echo "with-jack.sh: jackd did not start:" >&2
        cat "$log" >&2
        exit 1
    fi
    tries=$((tries + 1))
    if [ "$tries" -gt 300 ]; then
        echo "with-jack.sh: jackd did not answer within 30 s:" >&2
        cat "$log" >&2
        exit 1
    fi
    sleep 0.1
done

"$@" 9>&-
status=$?
if [ "$status" -ne 0 ]; then
    echo "with-jack.sh: $1 exited with $status; the end of the JACK server's log:" >&2
    tail -n 40 "$log" >&2
fi
exit "$status"
