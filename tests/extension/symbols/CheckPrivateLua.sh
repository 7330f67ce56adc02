#!/usr/bin/env bash
# Checks that each plug-in binary given carries a Lua no other code in the host's process can
# replace or reach: its dynamic symbol table names no Lua function (neither one it needs, which
# the dynamic linker would bind to the host's Lua first, nor one it offers), and it needs no
# shared Lua library. The table must hold the plug-in's entry point, so a table that could not
# be read never passes.
set -uo pipefail

status=0
for binary in "$@"; do
  if ! table=$(nm -D "$binary" 2>&1); then
    echo "FAIL: $binary: $table"
    status=1
    continue
  fi
  if ! grep -qE ' T (lv2_descriptor|GetPluginFactory)$' <<< "$table"; then
    echo "FAIL: $binary: no plug-in entry point in its dynamic symbol table"
    status=1
  fi
  symbols=$(grep -E ' (lua_|luaL_|luaopen_)' <<< "$table")
  if [ -n "$symbols" ]; then
    echo "FAIL: $binary: $(wc -l <<< "$symbols") Lua symbols in its dynamic symbol table, such as:"
    head -5 <<< "$symbols"
    status=1
  fi
  needed=$(readelf -d "$binary" | grep -F '(NEEDED)' | grep -i 'lua')
  if [ -n "$needed" ]; then
    echo "FAIL: $binary needs a shared Lua:"
    echo "$needed"
    status=1
  fi
done
((status == 0)) && echo "ok: no Lua symbol and no shared Lua in $*"
exit $status
