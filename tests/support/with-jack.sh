#!/bin/sh
# with-jack.sh COMMAND [ARG...]
#
# Runs COMMAND with a JACK server available. A server that already answers is
# used and left alone. Otherwise starts one that needs neither a sound card
# nor real-time privileges (the dummy backend), under a name of its own that
# COMMAND finds through JACK_DEFAULT_SERVER (so that wrappers running side by
# side do not share or stop each other's server), waits until it answers,
# runs COMMAND and stops that server again. Exits with COMMAND's status.
# Needs jackd2 (jackd, jack_lsp).

set -u
if [ "$#" -eq 0 ]; then
    echo "usage: $0 COMMAND [ARG...]" >&2
    exit 2
fi

# No client of ours may start a server behind our back.
JACK_NO_START_SERVER=1
export JACK_NO_START_SERVER

if jack_lsp >/dev/null 2>&1; then
    "$@"
    exit $?
fi

JACK_DEFAULT_SERVER="with-jack-$$"
export JACK_DEFAULT_SERVER
log=$(mktemp "${TMPDIR:-/tmp}/with-jack.XXXXXX") || exit 1
jackd -n "$JACK_DEFAULT_SERVER" --no-realtime -d dummy -r 48000 -p 256 >"$log" 2>&1 &
jackd_pid=$!

stop_jackd() {
    if kill -0 "$jackd_pid" 2>/dev/null; then
        kill -TERM "$jackd_pid" 2>/dev/null
        wait "$jackd_pid" 2>/dev/null
    fi
    rm -f "$log"
}
trap stop_jackd EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# Up to 30 s for the server to answer.
tries=0
until jack_lsp >/dev/null 2>&1; do
    if ! kill -0 "$jackd_pid" 2>/dev/null; then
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

"$@"
status=$?
exit "$status"
