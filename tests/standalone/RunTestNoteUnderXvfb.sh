#!/bin/sh
# The program's test switch under xvfb-run with a private home and runtime folder: with no sound card it runs on
# the silent device, plays the note named by QEL_STANDALONE_TEST_NOTE through its own MIDI input,
# and quits by itself with status 0 when the note came out as audio. With no JACK server running
# (as here) it looks for one quietly: none of the JACK library's connection errors reach the
# terminal.
set -eu

app="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"

status=0
HOME="$work" XDG_RUNTIME_DIR="$work" QEL_STANDALONE_TRACE=1 QEL_STANDALONE_TEST_NOTE=60:100 \
    timeout 100 xvfb-run -a "$app" > note.log 2> note.err || status=$?
cat note.log
if [ "$status" -ne 0 ]; then
    echo "the program failed (exit $status)"; cat note.err; exit 1
fi
grep -q "^Status: No sound card" note.log || { echo "the program did not run on the silent device"; exit 1; }
grep -q "^Test note: audio rendered" note.log || { echo "the test note rendered no audio"; exit 1; }
grep -q "^Shut down" note.log || { echo "no clean shut-down"; exit 1; }
if grep -E "Cannot connect to server|jack server is not running|JackShmReadWritePtr" note.log note.err; then
    echo "the program printed JACK's connection errors (above)"; exit 1
fi
echo "passed"
