#!/usr/bin/env bash
# The LV2 bundle in hosts written by others: lv2_validate and lv2info read its description (the
# factory presets among it), then jalv plays it under a dummy JACK server while jack_midiseq sends
# it notes and jack_rec records what comes out, lists the presets and applies one.
# Usage: RunInJalv.sh <folder holding KestrovaZell.lv2> <plug-in URI> <work folder> [runtime
# libraries to preload into the hosts, for a sanitizer build of the bundle].
set -euo pipefail

bundles=$1 uri=$2 work=$3 preload=${4:-}
for tool in lv2_validate lv2info jalv jackd jack_midiseq jack_rec jack_lsp jack_connect jack_wait; do
  command -v "$tool" >/dev/null || { echo "missing $tool (scripts/setup installs it)"; exit 1; }
done

rm -rf "$work" && mkdir -p "$work/home"
export LV2_PATH="$bundles:/usr/lib/lv2"
export HOME="$work/home" XDG_DATA_HOME="$work/home/data" XDG_CONFIG_HOME="$work/home/config"
# One server name for every run: JACK keeps a small table of servers in shared memory, and a
# server that did not end cleanly keeps its entry until one of the same name replaces it.
export JACK_DEFAULT_SERVER="qel-jalv-test" JACK_NO_AUDIO_RESERVATION=1
pids=()
# Stops what is left: politely first, then for good, so nothing outlives the test.
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for _ in $(seq 50); do
    alive=0
    for p in "${pids[@]}"; do kill -0 "$p" 2>/dev/null && alive=1; done
    ((alive)) || break
    sleep 0.1
  done
  for p in "${pids[@]}"; do kill -9 "$p" 2>/dev/null || true; done
  rm -f /dev/shm/jack_sem.*_"$JACK_DEFAULT_SERVER"_* 2>/dev/null || true
}
trap cleanup EXIT

echo "== lv2_validate"
lv2_validate "$bundles"/KestrovaZell.lv2/*.ttl
echo "== lv2info"
lv2info "$uri" | tee "$work/lv2info.txt"
grep -q "Kestrova Zell Zezud" "$work/lv2info.txt"
grep -q "ext/atom#AtomPort" "$work/lv2info.txt"
grep -q "midi:MidiEvent" "$bundles/KestrovaZell.lv2/dsp.ttl"
# The factory presets are the bundle's presets, in their order.
presets=(1-Classic 2-Bright 3-Soft 4-Hall)
for name in "${presets[@]}"; do
  grep -q "^[[:space:]]*$name\$" "$work/lv2info.txt" || { echo "lv2info lists no preset $name"; exit 1; }
done

echo "== jalv"
jackd --no-realtime -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 256 >"$work/jackd.log" 2>&1 &
pids+=($!)
jack_wait -w -t 60 >/dev/null || { cat "$work/jackd.log"; echo "the JACK server did not start"; exit 1; }

# jalv keeps reading commands while stdin is open: a fifo held open by a sleeping writer.
mkfifo "$work/stdin"
sleep 600 >"$work/stdin" 2>/dev/null &
stdin_holder=$!
pids+=($stdin_holder)
# The trace tells when the preset is applied.
QEL_STANDALONE_TRACE=1 LD_PRELOAD="$preload" ASAN_OPTIONS="detect_leaks=0:abort_on_error=1" \
  stdbuf -oL jalv -n piano "$uri" <"$work/stdin" >"$work/jalv.log" 2>&1 &
jalv_pid=$!
pids+=($jalv_pid)

# One line per port: name, properties, type.
port_of() { jack_lsp -p -t 2>/dev/null | paste - - - | grep "^piano:" | grep "$1" | grep "$2" | cut -f1 | head -1 || true; }
midi_in="" audio_out=""
for _ in $(seq 600); do
  midi_in=$(port_of "input," "midi") audio_out=$(port_of "output," "audio")
  [[ -n "$midi_in" && -n "$audio_out" ]] && break
  kill -0 "$jalv_pid" 2>/dev/null || { cat "$work/jalv.log"; echo "jalv quit"; exit 1; }
  sleep 0.1
done
[[ -n "$midi_in" && -n "$audio_out" ]] || { jack_lsp -p -t; cat "$work/jalv.log"; echo "no ports"; exit 1; }
echo "MIDI in: $midi_in, audio out: $audio_out"

# The program loads on the plug-in's own threads; once its preset is applied ("Load Preset" on
# its output) it plays: then a note every half second.
for _ in $(seq 900); do grep -q "Load Preset" "$work/jalv.log" && break; sleep 0.1; done
grep -q "Load Preset" "$work/jalv.log" || { cat "$work/jalv.log"; echo "the program did not load within 90 s"; exit 1; }
jack_midiseq seq 24000 0 60 12000 >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 50); do jack_lsp 2>/dev/null | grep -q '^seq:out' && break; sleep 0.1; done
jack_connect seq:out "$midi_in"
jack_rec -f "$work/out.wav" -d 3 "$audio_out" >/dev/null 2>&1

kill -0 "$jalv_pid" || { cat "$work/jalv.log"; echo "jalv quit while playing"; exit 1; }

# jalv lists the presets ("<URI> (<label>)") and applies one: the plug-in restores it.
echo "presets" >"$work/stdin"
for _ in $(seq 100); do (( $(grep -c "$uri:preset[0-9]* (" "$work/jalv.log") >= 4 )) && break; sleep 0.1; done
for index in "${!presets[@]}"; do
  grep -qF "$uri:preset$((index + 1)) (${presets[index]})" "$work/jalv.log" \
    || { cat "$work/jalv.log"; echo "jalv lists no preset ${presets[index]}"; exit 1; }
done
loads=$(grep -c "Load Preset" "$work/jalv.log")
echo "preset $uri:preset4" >"$work/stdin"
for _ in $(seq 300); do (( $(grep -c "Load Preset" "$work/jalv.log") > loads )) && break; sleep 0.1; done
(( $(grep -c "Load Preset" "$work/jalv.log") > loads )) || { cat "$work/jalv.log"; echo "the preset was not applied"; exit 1; }
echo "jalv listed the presets and applied ${presets[3]}"
# 16-bit samples after the 44-byte header: the loudest must be well above silence.
peak=$(tail -c +45 "$work/out.wav" | od -An -v -t d2 | awk '{for(i=1;i<=NF;i++){v=$i<0?-$i:$i; if(v>m)m=v}} END{print m+0}')
echo "peak of the recording: $peak / 32767"
(( peak > 300 )) || { cat "$work/jalv.log"; echo "jalv rendered silence"; exit 1; }
echo "jalv played the notes"

# jalv closes the plug-in and quits on a termination signal.
kill -TERM "$jalv_pid"
for _ in $(seq 100); do kill -0 "$jalv_pid" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$jalv_pid" 2>/dev/null; then
  cat "$work/jalv.log"; echo "jalv did not quit within 10 s of SIGTERM"; exit 1
fi
wait "$jalv_pid" || { cat "$work/jalv.log"; echo "jalv failed on quitting"; exit 1; }
echo "jalv quit"
