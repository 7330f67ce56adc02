#!/bin/sh
# Runs the standalone program three times under xvfb-run with a private home folder (its settings
# file lands there) and runtime folder (so that no other piano of the same user takes its starts
# over): the first run saves its plugin's state as a session at quit; the second starts
# with that session file on its command line and must hand it to the plugin, then quit cleanly;
# the third finds no plugin and must still run and say so. Each run stays five seconds, and longer
# while the piano is still loading its program (a slow, sanitized build on a busy machine).
set -eu

app="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"

run() {
    HOME="$work" XDG_RUNTIME_DIR="$work" QEL_STANDALONE_TRACE=1 QEL_STANDALONE_QUIT_AFTER_MS=5000 \
        QEL_STANDALONE_SAVE_SESSION_ON_QUIT="$1" \
        timeout 90 xvfb-run -a "$app" ${2:+"$2"} > "$1.log" 2> "$1.err" || {
            echo "the program failed (exit $?)"; cat "$1.log" "$1.err"; exit 1; }
    cat "$1.log"
}

run first.session
grep -q "^Plugin: created" first.session.log || { echo "no plugin was created"; exit 1; }
grep -q "^Shut down" first.session.log || { echo "no clean shut-down"; exit 1; }
# The native start-up steps when the plugin is built, in their order.
grep -E "^(Idle timer disabled|Status bar hidden|app not on a foreign platform|Analytics: configuring.*|Success excluding Library from backup)$" \
    first.session.log | tr '\n' '|' |
    grep -qE '^Idle timer disabled\|Status bar hidden\|app not on a foreign platform\|Analytics: configuring[^|]*\|Success excluding Library from backup\|$' ||
    { echo "the native start-up steps are missing or out of order"; exit 1; }
# The application delegate's steps, in the order of the life cycle.
grep -E "^(Application: did finish launching|Application: will quit|Shut down)$" first.session.log | tr '\n' '|' |
    grep -q "^Application: did finish launching|Application: will quit|Shut down|$" ||
    { echo "the delegate's start and quit steps are missing or out of order"; exit 1; }
test -s first.session || { echo "no session was saved"; exit 1; }

run second.session "first.session"
grep -q "^Session loaded into the plugin" second.session.log || { echo "the session did not reach the plugin"; exit 1; }
grep -q "^Shut down" second.session.log || { echo "no clean shut-down"; exit 1; }
cmp -s first.session second.session || { echo "the loaded session did not come back unchanged"; exit 1; }

# Without a plugin the window still runs, says why, and quits cleanly.
QEL_STANDALONE_FAIL_PLUGIN=1 run third.session
grep -q "^Plugin: none (plugin creation failed on request)" third.session.log || { echo "the failed plugin was not reported"; exit 1; }
grep -q "^Status: No plugin: plugin creation failed on request" third.session.log || { echo "the window did not say there is no plugin"; exit 1; }
grep -q "^Shut down" third.session.log || { echo "no clean shut-down without a plugin"; exit 1; }
echo "passed"
