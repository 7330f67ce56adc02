# Lua 5.1, compiled here from Debian's lua5.1 source package with Debian's patches applied
# (scripts/fetch-lua-source, run by scripts/setup, puts it below .cache/lua5.1/). Built as Debian
# builds liblua5.1 (the C library, not liblua5.1-c++: errors unwind with longjmp), but static,
# position-independent and with hidden symbols: a plug-in carries a Lua of its own that no other
# code in the host's process can replace or reach. A host with its own Lua (Ardour exports its
# Lua 5.3 from its executable) would otherwise be handed every Lua call the plug-in makes.
set(QEL_LUA_SOURCE "${PROJECT_SOURCE_DIR}/.cache/lua5.1/source" CACHE PATH
  "Debian's lua5.1 source package, unpacked with its patches (scripts/fetch-lua-source)")

if(NOT EXISTS "${QEL_LUA_SOURCE}/src/lapi.c" OR NOT EXISTS "${QEL_LUA_SOURCE}/etc/lua.hpp")
  message(FATAL_ERROR "Lua's source is missing from ${QEL_LUA_SOURCE}. The build compiles Lua 5.1 "
    "from Debian's lua5.1 source package: run scripts/setup (or scripts/fetch-lua-source), which "
    "fetches it once and needs network access, or point QEL_LUA_SOURCE at an unpacked copy.")
endif()

# The core and the standard libraries, as in Debian's liblua5.1; not the interpreter or compiler.
set(lua_sources lapi lcode ldebug ldo ldump lfunc lgc llex lmem lobject lopcodes lparser lstate
  lstring ltable ltm lundump lvm lzio
  lauxlib lbaselib ldblib liolib lmathlib loslib ltablib lstrlib loadlib linit)
list(TRANSFORM lua_sources PREPEND "${QEL_LUA_SOURCE}/src/")
list(TRANSFORM lua_sources APPEND ".c")

# Seven of Lua's files are compiled from patched copies in the build folder (Debian's source stays as it
# is): their string work, table chain walks, metatable chains and call-level walks count against
# a script's instruction budget, and strings compare by their bytes and numbers read and write as
# in the C locale in every host (cmake/lua/).
find_program(QEL_PATCH patch REQUIRED)
set(lua_patch "${CMAKE_CURRENT_LIST_DIR}/lua/string-work.patch")
set(lua_table_patch "${CMAKE_CURRENT_LIST_DIR}/lua/table-work.patch")
set(lua_walk_patch "${CMAKE_CURRENT_LIST_DIR}/lua/walk-work.patch")
set(lua_locale_patch "${CMAKE_CURRENT_LIST_DIR}/lua/c-locale.patch")
set(lua_patched_dir "${CMAKE_BINARY_DIR}/lua/src")
set(lua_patched_names lapi ldebug lobject lstring lstrlib ltable lvm)
set(lua_originals ${lua_patched_names})
list(TRANSFORM lua_originals PREPEND "${QEL_LUA_SOURCE}/src/")
list(TRANSFORM lua_originals APPEND ".c")
set(lua_patched ${lua_patched_names})
list(TRANSFORM lua_patched PREPEND "${lua_patched_dir}/")
list(TRANSFORM lua_patched APPEND ".c")
add_custom_command(OUTPUT ${lua_patched}
  COMMAND ${CMAKE_COMMAND} -E make_directory "${lua_patched_dir}"
  COMMAND ${CMAKE_COMMAND} -E copy ${lua_originals} "${lua_patched_dir}"
  COMMAND "${QEL_PATCH}" --quiet --batch -p1 -d "${lua_patched_dir}" -i "${lua_patch}"
  COMMAND "${QEL_PATCH}" --quiet --batch -p1 -d "${lua_patched_dir}" -i "${lua_table_patch}"
  COMMAND "${QEL_PATCH}" --quiet --batch -p1 -d "${lua_patched_dir}" -i "${lua_walk_patch}"
  COMMAND "${QEL_PATCH}" --quiet --batch -p1 -d "${lua_patched_dir}" -i "${lua_locale_patch}"
  DEPENDS ${lua_originals} "${lua_patch}" "${lua_table_patch}" "${lua_walk_patch}" "${lua_locale_patch}"
  COMMENT "Patching Lua's core to charge its string, table and walking work and to convert numbers in the C locale"
  VERBATIM)
list(REMOVE_ITEM lua_sources ${lua_originals})
list(APPEND lua_sources ${lua_patched} "${CMAKE_CURRENT_LIST_DIR}/lua/qel_luawork.c")

# Debian's luaconf.h takes the C module folders' multiarch name from a header its build writes.
set(lua_generated "${CMAKE_BINARY_DIR}/lua")
file(CONFIGURE OUTPUT "${lua_generated}/lua5.1-deb-multiarch.h" CONTENT
  "#ifndef _LUA_DEB_MULTIARCH_\n#define _LUA_DEB_MULTIARCH_\n#define DEB_HOST_MULTIARCH \"${CMAKE_LIBRARY_ARCHITECTURE}\"\n#endif\n")

add_library(qel_lua STATIC ${lua_sources})
set_target_properties(qel_lua PROPERTIES POSITION_INDEPENDENT_CODE ON C_VISIBILITY_PRESET hidden)
target_compile_definitions(qel_lua PRIVATE LUA_USE_LINUX)
# Lua converts numbers to integers with a plain cast (luaconf.h's lua_number2int), relying on the
# platform's result for numbers out of range, which it then compares back; clang's sanitizer
# reports each (any script with a large number constant), GCC's does not check casts at all.
target_compile_options(qel_lua PRIVATE -fno-sanitize=float-cast-overflow)
# Lua tests some results for overflow after computing them, relying on signed wrap-around
# (unpack's count e - i + 1 <= 0, before it checks the stack): a compiler that takes signed
# overflow for impossible drops those tests. -fwrapv makes wrap-around the defined result, so the
# tests hold, and the sanitizer has no overflow to report in Lua (it stopped on the key -2^31).
target_compile_options(qel_lua PRIVATE -fwrapv)
# lua.hpp, the C++ code's header, is in etc/; Lua's headers are not ours to warn about.
target_include_directories(qel_lua SYSTEM PUBLIC "${QEL_LUA_SOURCE}/src" "${QEL_LUA_SOURCE}/etc" "${lua_generated}"
  "${CMAKE_CURRENT_LIST_DIR}/lua")
target_link_libraries(qel_lua PRIVATE m ${CMAKE_DL_LIBS})
