#!/usr/bin/env bash
# The LV2 editor in Debian's jalv.gtk3, as a user sees it: opened, resized by the window system
# (xdotool), and captured from the screen at each size; the editor must paint every column and
# all but its few black rows (the keyboard bar's margins) at every size.
# Usage (under an X server): EditorInJalv.sh <folder holding KestrovaZell.lv2> <plug-in URI>
# <work folder> <paint probe> [runtime libraries a sanitizer build needs preloaded]. Exits 77
# (skipped) without jalv.gtk3, xdotool or a JACK server.
set -euo pipefail

bundles=$1 uri=$2 work=$3 probe=$4 preload=${5:-}
for tool in jalv.gtk3 xdotool jackd jack_wait; do
  command -v "$tool" >/dev/null || { echo "SKIP: missing $tool"; exit 77; }
done
rm -rf "$work" && mkdir -p "$work/home"
export LV2_PATH="$bundles:/usr/lib/lv2"
export HOME="$work/home" XDG_DATA_HOME="$work/home/data" XDG_CONFIG_HOME="$work/home/config"
export JACK_DEFAULT_SERVER="qel-jalv-editor" JACK_NO_AUDIO_RESERVATION=1
pids=()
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

jackd --no-realtime -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 256 >"$work/jackd.log" 2>&1 &
pids+=($!)
jack_wait -w -t 60 >/dev/null || { cat "$work/jackd.log"; echo "the JACK server did not start"; exit 1; }

# The trace tells when the preset is applied.
QEL_STANDALONE_TRACE=1 LD_PRELOAD="$preload" ASAN_OPTIONS="detect_leaks=0:abort_on_error=1" jalv.gtk3 -n piano "$uri" >"$work/jalv.log" 2>&1 &
jalv_pid=$!
pids+=($jalv_pid)

# jalv's top window with the plug-in's name (the largest of its windows: GTK keeps a small
# leader window of the same class).
editor_window() {
  local best="" best_area=0 w geometry area
  for w in $(xdotool search --pid "$jalv_pid" --name "Kestrova Zell Zezud" 2>/dev/null || true); do
    geometry=$(xdotool getwindowgeometry "$w" 2>/dev/null | sed -n 's/.*Geometry: \([0-9]*\)x\([0-9]*\).*/\1 \2/p')
    [[ -n "$geometry" ]] || continue
    area=$(( ${geometry% *} * ${geometry#* } ))
    if ((area > best_area)); then best=$w best_area=$area; fi
  done
  ((best_area > 10000)) && echo "$best"
  return 0
}
window=""
for _ in $(seq 900); do
  window=$(editor_window)
  [[ -n "$window" ]] && grep -q "^Load Preset" "$work/jalv.log" && break
  kill -0 "$jalv_pid" 2>/dev/null || { cat "$work/jalv.log"; echo "jalv quit"; exit 1; }
  sleep 0.1
done
[[ -n "$window" ]] || { cat "$work/jalv.log"; echo "no editor window within 90 s"; exit 1; }
sleep 2

status=0
check() {
  local result width height rows columns
  result=$("$probe" "$window") || { echo "the window could not be captured"; exit 1; }
  echo "$1: $result"
  read -r _ size _ rows _ columns <<<"$result"
  width=${size%x*} height=${size#*x}
  if ((columns > 0 || rows * 100 > height * 5)); then
    echo "FAIL: $1: $rows of $height rows and $columns of $width columns unpainted"
    status=1
  fi
}
check "as opened"
for size in "1400 900" "1500 980" "1024 768"; do
  xdotool windowsize "$window" $size
  sleep 2
  check "resized to ${size/ /x}"
done
exit $status
