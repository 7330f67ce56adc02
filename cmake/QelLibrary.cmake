# qel_add_library(name FOLDER dir DEPENDS targets...)
# One static library per subsystem folder. Sources are every .cpp below the folder, so a new
# file needs no edit here; the dependencies name only what the layer may use.
function(qel_add_library name)
  cmake_parse_arguments(ARG "" "FOLDER" "DEPENDS;PRIVATE_DEPENDS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${ARG_FOLDER}/*.cpp")
  if(NOT sources)
    # A layer whose first sources have not landed yet still exists as a target.
    set(sources "${CMAKE_CURRENT_BINARY_DIR}/${name}_empty.cpp")
    file(WRITE "${sources}" "")
  endif()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}")
  target_link_libraries(${name} PUBLIC ${ARG_DEPENDS} qel_options PRIVATE ${ARG_PRIVATE_DEPENDS} qel_warnings)
  qel_speed_up_build(${name} UNITY)
endfunction()

# qel_add_test_suite(name FOLDER dir LIBS targets... [OPTIONS compile options...])
# One GoogleTest executable per subsystem test folder.
function(qel_add_test_suite name)
  cmake_parse_arguments(ARG "" "FOLDER" "LIBS;OPTIONS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${ARG_FOLDER}/*.cpp")
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  target_include_directories(${name} PRIVATE "${PROJECT_SOURCE_DIR}/tests")
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} qel_test_support GTest::gmock GTest::gtest qel_warnings)
  if(ARG_OPTIONS)
    target_compile_options(${name} PRIVATE ${ARG_OPTIONS})
  endif()
  # Test files are batched too; the few whose file-local helpers share a name with another
  # file's are compiled alone (QEL_TESTS_COMPILED_ALONE, listed in tests/CMakeLists.txt).
  foreach(source IN LISTS sources)
    file(RELATIVE_PATH relative "${PROJECT_SOURCE_DIR}/tests" "${source}")
    if(relative IN_LIST QEL_TESTS_COMPILED_ALONE)
      set_source_files_properties("${source}" PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endforeach()
  qel_speed_up_build(${name} UNITY TESTS HEADERS <gtest/gtest.h>)
  qel_add_test_shards(${name})
endfunction()

# How ctest runs a test program. A sanitized test process takes about a second to start, which
# one ctest test per test case would pay some two thousand times; so by default each program runs
# as QEL_TEST_SHARDS ctest tests, each taking its share of the cases through GoogleTest's sharding
# (a failure names its cases in the output). 0 gives one ctest test per case, for ctest -R.
set(QEL_TEST_SHARDS 4 CACHE STRING "ctest tests per test program (0: one per test case)")

# qel_test_cost(seconds tests...)
# What a test (or each shard of a test program) takes under the sanitizers, for ctest to start the
# longest first: a fresh clone has no timings of its own, and on two cores a minute-long test
# started last is a minute of one idle core.
function(qel_test_cost seconds)
  foreach(name IN LISTS ARGN)
    if(TEST ${name})
      set_tests_properties(${name} PROPERTIES COST ${seconds})
    elseif(QEL_TEST_SHARDS GREATER 0)
      math(EXPR last "${QEL_TEST_SHARDS} - 1")
      foreach(shard RANGE ${last})
        set_tests_properties(${name}.shard${shard} PROPERTIES COST ${seconds})
      endforeach()
    endif()
  endforeach()
endfunction()

# qel_split_test_shards(program name FILTER pattern)
# The program's cases that match the GoogleTest filter pattern run as ctest tests of their own,
# name.shard0 and on (as many as the program has), and the program's own shards leave them out:
# heavy cases spread over ctest's jobs beside the other programs instead of lengthening the
# program's shards. Nothing to do with QEL_TEST_SHARDS 0, where every case is a test already.
function(qel_split_test_shards program name)
  cmake_parse_arguments(ARG "" "FILTER" "" ${ARGN})
  if(NOT QEL_TEST_SHARDS GREATER 0 OR NOT TARGET ${program})
    return()
  endif()
  math(EXPR last "${QEL_TEST_SHARDS} - 1")
  foreach(shard RANGE ${last})
    set_property(TEST ${program}.shard${shard} APPEND PROPERTY ENVIRONMENT "GTEST_FILTER=-${ARG_FILTER}")
    add_test(NAME ${name}.shard${shard} COMMAND ${program} --gtest_brief=1)
    set_tests_properties(${name}.shard${shard} PROPERTIES LABELS ${name}
      ENVIRONMENT "GTEST_FILTER=${ARG_FILTER};GTEST_TOTAL_SHARDS=${QEL_TEST_SHARDS};GTEST_SHARD_INDEX=${shard}")
  endforeach()
endfunction()

function(qel_add_test_shards name)
  if(QEL_TEST_SHARDS GREATER 0)
    math(EXPR last "${QEL_TEST_SHARDS} - 1")
    foreach(shard RANGE ${last})
      add_test(NAME ${name}.shard${shard} COMMAND ${name} --gtest_brief=1)
      set_tests_properties(${name}.shard${shard} PROPERTIES LABELS ${name}
        ENVIRONMENT "GTEST_TOTAL_SHARDS=${QEL_TEST_SHARDS};GTEST_SHARD_INDEX=${shard}")
    endforeach()
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS ${name})
  endif()
endfunction()
