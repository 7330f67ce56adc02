# How the project's own targets are compiled quickly: unity batches and precompiled headers.
# Under the sanitizers most of a translation unit's time goes to the toolkit's and the standard
# library's headers and to the inline code they bring, compiled again in every file. Batching a
# folder's files into a few translation units and precompiling the common headers cuts that to
# once per batch (figures in docs/ci-build.md).
#
# Sources must be unity-safe: no `using namespace` at file scope in a .cpp file, and file-local
# helpers named so that they cannot clash with another file of the same target. A file that
# cannot be made so is kept out of its batch with
#   set_source_files_properties(file.cpp PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
# Test programs are batched the same way; a test file whose helpers clash with another file's is
# listed in QEL_TESTS_COMPILED_ALONE (tests/CMakeLists.txt). Turn both off for one build folder
# with -DQEL_UNITY_BUILD=OFF -DQEL_PRECOMPILE_HEADERS=OFF.

option(QEL_UNITY_BUILD "Compile the project's libraries in batches of files" ON)
option(QEL_PRECOMPILE_HEADERS "Precompile the headers most of the tree includes" ON)
set(QEL_UNITY_BATCH_SIZE 8 CACHE STRING "Source files per unity batch")
# Test programs are compiled without optimisation, where a batch's own cost is small against the
# headers and inline code it compiles again: larger batches pay that less often.
set(QEL_TEST_UNITY_BATCH_SIZE 32 CACHE STRING "Test source files per unity batch")

# Headers most of the tree includes. Only system headers: the generated prefix header then holds
# no path of this checkout, so a fresh clone elsewhere still hits the compiler cache.
set(QEL_PCH_COMMON
  <algorithm> <array> <atomic> <cmath> <cstddef> <cstdint> <cstring> <functional> <limits>
  <map> <memory> <mutex> <optional> <span> <string> <thread> <vector>
  <juce_core/juce_core.h>)

# qel_speed_up_build(target [UNITY] [TESTS] [HEADERS headers...])
# A precompiled header of QEL_PCH_COMMON plus HEADERS, and with UNITY, unity batches (of
# QEL_TEST_UNITY_BATCH_SIZE files for a test program, TESTS).
function(qel_speed_up_build target)
  cmake_parse_arguments(ARG "UNITY;TESTS" "" "HEADERS" ${ARGN})
  if(QEL_UNITY_BUILD AND ARG_UNITY)
    set(batch ${QEL_UNITY_BATCH_SIZE})
    if(ARG_TESTS)
      set(batch ${QEL_TEST_UNITY_BATCH_SIZE})
    endif()
    set_target_properties(${target} PROPERTIES
      UNITY_BUILD ON
      UNITY_BUILD_BATCH_SIZE ${batch})
    # In a batch every file but the first is an included file, so GCC takes a class of one .cpp
    # file that holds a type of that file's anonymous namespace for a header's class.
    target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
  endif()
  if(QEL_PRECOMPILE_HEADERS)
    # One precompiled header per kind of target and list of headers, shared by every target of
    # that kind: a sanitized one is some 140 MB, and compiling it again for each library and test
    # program cost minutes and gigabytes. Libraries and programs keep apart because they are
    # compiled as position-independent code of different kinds (-fPIC, -fPIE), and a target
    # compiled at another optimisation level than its folder's cannot use the folder's header.
    get_target_property(type ${target} TYPE)
    if(NOT type STREQUAL "EXECUTABLE")
      set(type "LIBRARY")
    endif()
    get_target_property(levels ${target} COMPILE_OPTIONS)
    if(levels)
      list(FILTER levels INCLUDE REGEX "-O")
    endif()
    string(MD5 key "${type};${QEL_PCH_COMMON};${ARG_HEADERS};${levels}")
    get_property(owner GLOBAL PROPERTY "QEL_PCH_OWNER_${key}")
    if(owner)
      target_precompile_headers(${target} REUSE_FROM ${owner})
    else()
      target_precompile_headers(${target} PRIVATE ${QEL_PCH_COMMON} ${ARG_HEADERS})
      set_property(GLOBAL PROPERTY "QEL_PCH_OWNER_${key}" ${target})
    endif()
  endif()
endfunction()
