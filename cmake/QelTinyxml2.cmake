# tinyxml2, compiled here from Debian's tinyxml2 source package with Debian's patches applied
# (scripts/fetch-tinyxml2-source, run by scripts/setup, puts it below .cache/tinyxml2/), static,
# position-independent and with hidden symbols, like Lua: a plug-in's tinyxml2 is its own.
# Debian's library refuses documents nested 100 deep, and nesting is bounded before tinyxml2
# reads outside text (foundation/OutsideXml.h): the copy of the header the build compiles with
# takes the depth that bound needs, so what the bound lets through tinyxml2 reads.
set(QEL_TINYXML2_SOURCE "${PROJECT_SOURCE_DIR}/.cache/tinyxml2/source" CACHE PATH
  "Debian's tinyxml2 source package, unpacked with its patches (scripts/fetch-tinyxml2-source)")

if(NOT EXISTS "${QEL_TINYXML2_SOURCE}/tinyxml2.cpp" OR NOT EXISTS "${QEL_TINYXML2_SOURCE}/tinyxml2.h")
  message(FATAL_ERROR "tinyxml2's source is missing from ${QEL_TINYXML2_SOURCE}. The build compiles "
    "tinyxml2 from Debian's tinyxml2 source package: run scripts/setup (or scripts/fetch-tinyxml2-source), "
    "which fetches it once and needs network access, or point QEL_TINYXML2_SOURCE at an unpacked copy.")
endif()

# Elements open at once past the document itself, plus the level tinyxml2 refuses: 256 + 2.
set(qel_tinyxml2_depth 258)
set(qel_tinyxml2_header "${QEL_TINYXML2_SOURCE}/tinyxml2.h")
set_property(DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${qel_tinyxml2_header}")
file(READ "${qel_tinyxml2_header}" qel_tinyxml2_text)
# Each line is changed once or the configuration stops: a header that differs is not built blind.
function(qel_tinyxml2_edit from to)
  string(FIND "${qel_tinyxml2_text}" "${from}" found)
  if(found LESS 0)
    message(FATAL_ERROR "tinyxml2's header in ${QEL_TINYXML2_SOURCE} has no line '${from}' to change")
  endif()
  string(REPLACE "${from}" "${to}" changed "${qel_tinyxml2_text}")
  set(qel_tinyxml2_text "${changed}" PARENT_SCOPE)
endfunction()
qel_tinyxml2_edit("TINYXML2_MAX_ELEMENT_DEPTH = 100" "TINYXML2_MAX_ELEMENT_DEPTH = ${qel_tinyxml2_depth}")
qel_tinyxml2_edit("#   define TINYXML2_LIB __attribute__((visibility(\"default\")))" "#   define TINYXML2_LIB")
set(qel_tinyxml2_include "${CMAKE_BINARY_DIR}/tinyxml2/include")
# Written only when it changes, so a new configuration does not rebuild every user of the header.
set(qel_tinyxml2_copy "${qel_tinyxml2_include}/tinyxml2.h")
set(qel_tinyxml2_written "")
if(EXISTS "${qel_tinyxml2_copy}")
  file(READ "${qel_tinyxml2_copy}" qel_tinyxml2_written)
endif()
if(NOT qel_tinyxml2_written STREQUAL qel_tinyxml2_text)
  file(WRITE "${qel_tinyxml2_copy}" "${qel_tinyxml2_text}")
endif()

# The source file includes "tinyxml2.h": the copy beside it in the build folder.
set(qel_tinyxml2_cpp "${CMAKE_BINARY_DIR}/tinyxml2/tinyxml2.cpp")
configure_file("${QEL_TINYXML2_SOURCE}/tinyxml2.cpp" "${qel_tinyxml2_cpp}" COPYONLY)

add_library(qel_tinyxml2 STATIC "${qel_tinyxml2_cpp}")
set_target_properties(qel_tinyxml2 PROPERTIES POSITION_INDEPENDENT_CODE ON CXX_VISIBILITY_PRESET hidden)
# tinyxml2's code is not ours to warn about; its header is read as a system header for the same reason.
target_compile_options(qel_tinyxml2 PRIVATE -w)
target_include_directories(qel_tinyxml2 SYSTEM BEFORE PUBLIC "${qel_tinyxml2_include}")
