#!/bin/sh
# scripts/run builds one target before it starts the piano; that target brings the program, its
# presets and its soundbank, and no test program (those are scripts/test's to build).
set -eu

source_dir="$1"
build_dir="$2"

grep -Eq '^cmake --build --preset dev --target piano_program( |$)' "$source_dir/scripts/run" \
    || { echo "scripts/run does not build the piano_program target alone"; exit 1; }

# Every command the target runs, built or not.
commands="$(ninja -C "$build_dir" -t commands piano_program)" || { echo "no piano_program target"; exit 1; }
echo "$commands" | grep -q -- "-o app/KestrovaZell " || { echo "piano_program does not build the program"; exit 1; }
echo "$commands" | grep -q "pianocontent presets" || { echo "piano_program does not write the presets"; exit 1; }
if ninja -C "$build_dir" -t targets all | grep -q "^piano_soundbank:"; then
    echo "$commands" | grep -q "pianocontent bank" || { echo "piano_program does not pack the soundbank"; exit 1; }
fi
test_code="$(echo "$commands" | grep -E "(^|[ /])tests/|gtest|gmock|benchmark" || true)"
if [ -n "$test_code" ]; then
    echo "$test_code" | cut -c1-200
    echo "piano_program builds test code (listed above)"; exit 1
fi
echo "passed"
