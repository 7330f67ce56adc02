#!/bin/sh
# One instance of the program runs per user. With one running, a second start of the same user
# hands its command line to it and ends with status 0: a preset file it names (relative to the
# second start's own working folder, with a space in its name) is loaded by the first, and a plain
# start brings the first one's window to the front. A second start with the test switch plays no
# note: it ends at once with a non-zero status and says that another instance is running. Another
# user's start (another runtime folder) runs a piano of its own. All of them run under one
# xvfb-run, each user with a private home and runtime folder; the pianos are ended at the end.
set -eu

app="$1"
if [ "${2:-}" != inside ]; then
    app="$(cd "$(dirname "$app")" && pwd)/$(basename "$app")"
    self="$(cd "$(dirname "$0")" && pwd)/$(basename "$0")"
    work="$(mktemp -d)"
    trap 'rm -rf "$work"' EXIT
    cd "$work"
    status=0
    timeout 170 xvfb-run -a sh "$self" "$app" inside > run.log 2>&1 || status=$?
    cat run.log
    [ "$status" -eq 0 ] || { echo "failed (exit $status)"; exit 1; }
    echo "passed"
    exit 0
fi

# Inside the X server, in the work folder: one home and runtime folder per user.
work="$(pwd)"
mkdir -m 700 a b run-a run-b elsewhere
as_a() { HOME="$work/a" XDG_RUNTIME_DIR="$work/run-a" QEL_STANDALONE_TRACE=1 "$@"; }
as_b() { HOME="$work/b" XDG_RUNTIME_DIR="$work/run-b" QEL_STANDALONE_TRACE=1 "$@"; }

first=""
other=""
end_pianos() {
    for pid in $first $other; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
}
trap end_pianos EXIT

# Waits (two minutes at most) until the log has a line matching the pattern, while pid runs.
wait_for() {
    polls=0
    until grep -q "$2" "$1"; do
        if [ -n "${3:-}" ] && ! kill -0 "$3" 2>/dev/null; then
            echo "the piano of $1 ended early"; cat "$1"; return 1
        fi
        polls=$((polls + 1))
        [ "$polls" -lt 1200 ] || { echo "no \"$2\" in $1 within two minutes"; cat "$1"; return 1; }
        sleep 0.1
    done
}

as_a "$app" > first.log 2> first.err &
first=$!
wait_for first.log "^Status: " "$first"

# A second start naming a preset, from another working folder.
cp "$(dirname "$app")/resource/presets/3-Soft.kszpreset" "$work/Soft one.kszpreset"
status=0
(cd elsewhere && as_a "$app" "../Soft one.kszpreset") > second.log 2> second.err || status=$?
cat second.log second.err
[ "$status" -eq 0 ] || { echo "the second start ended with status $status"; exit 1; }
wait_for first.log "^Another instance started: $work/Soft one.kszpreset\$" "$first"
wait_for first.log "^Session loaded into the plugin" "$first"
grep -q "^Plugin: created" second.log && { echo "the second start made a piano of its own"; exit 1; }

# Another user's start runs its own piano beside the first.
as_b "$app" > other.log 2> other.err &
other=$!
wait_for other.log "^Status: " "$other"
grep -q "^Plugin: created" other.log || { echo "the other user's start made no piano"; cat other.log other.err; exit 1; }
[ "$(grep -c "^Another instance started" first.log)" -eq 1 ] || { echo "the other user's start reached the first"; exit 1; }

# A plain second start brings the first one's window to the front.
status=0
as_a "$app" > plain.log 2> plain.err || status=$?
[ "$status" -eq 0 ] || { echo "the plain second start ended with status $status"; cat plain.log plain.err; exit 1; }
wait_for first.log "^Window brought to the front" "$first"

# The test switch: no note, a non-zero status and the reason.
status=0
QEL_STANDALONE_TEST_NOTE=60 as_a "$app" > note.log 2> note.err || status=$?
cat note.log note.err
[ "$status" -ne 0 ] || { echo "the second start exited 0 without playing a note"; exit 1; }
grep -q "another instance is running" note.err || { echo "the second start did not say why it played no note"; exit 1; }
if grep -q "^Test note: audio rendered" note.log; then
    echo "the second start claims a note"; exit 1
fi

# What the running pianos keep in their runtime folders: the user's alone.
for run in run-a run-b; do
    folder="$work/$run/KestrovaZell"
    [ "$(stat -c %a "$folder")" = 700 ] || { echo "$folder is not private"; ls -ld "$folder"; exit 1; }
    [ "$(stat -c %a "$folder/instance.socket")" = 600 ] || { echo "the socket of $run is open to others"; ls -l "$folder"; exit 1; }
done
kill -0 "$first" && kill -0 "$other" || { echo "a piano ended"; exit 1; }
cat first.log
echo "the second starts handed over; the other user's piano ran beside the first"
