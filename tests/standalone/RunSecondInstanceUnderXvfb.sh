#!/bin/sh
# One instance of the program runs at a time. With one running, a second start with the test
# switch plays no note: it must end at once with a non-zero status and say that another instance
# is running (not 0 with nothing printed, which reads as a note heard). Both run under one
# xvfb-run with a private home folder; the first is ended once the second has.
set -eu

app="$1"
if [ "${2:-}" != inside ]; then
    app="$(cd "$(dirname "$app")" && pwd)/$(basename "$app")"
    self="$(cd "$(dirname "$0")" && pwd)/$(basename "$0")"
    work="$(mktemp -d)"
    trap 'rm -rf "$work"' EXIT
    cd "$work"
    status=0
    HOME="$work" timeout 150 xvfb-run -a sh "$self" "$app" inside > run.log 2>&1 || status=$?
    cat run.log
    [ "$status" -eq 0 ] || { echo "failed (exit $status)"; exit 1; }
    echo "passed"
    exit 0
fi

# Inside the X server. The first instance holds the lock from before its window's first line.
QEL_STANDALONE_TRACE=1 "$app" > first.log 2> first.err &
first=$!
trap 'kill "$first" 2>/dev/null || true; wait "$first" 2>/dev/null || true' EXIT
polls=0
until grep -q "^Status: " first.log; do
    if ! kill -0 "$first" 2>/dev/null; then
        echo "the first instance ended before the second started"; cat first.log first.err; exit 1
    fi
    polls=$((polls + 1))
    [ "$polls" -lt 1200 ] || { echo "the first instance did not start within two minutes"; exit 1; }
    sleep 0.1
done

status=0
QEL_STANDALONE_TRACE=1 QEL_STANDALONE_TEST_NOTE=60 "$app" > second.log 2> second.err || status=$?
cat second.log second.err
[ "$status" -ne 0 ] || { echo "the second start exited 0 without playing a note"; exit 1; }
grep -q "another instance is running" second.err || { echo "the second start did not say why it played no note"; exit 1; }
if grep -q "^Test note: audio rendered" second.log; then
    echo "the second start claims a note"; exit 1
fi
echo "the second start ended with status $status"
