# Warnings for our own targets only; JUCE and other third-party code keep their own settings.
add_library(qel_warnings INTERFACE)
target_compile_options(qel_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wnon-virtual-dtor -Wcast-align
  -Wno-missing-field-initializers
  $<$<CXX_COMPILER_ID:GNU>:-Wshadow=local>)

# DSP code relies on IEEE semantics (infinities, NaN checks): never build with fast-math.
add_library(qel_options INTERFACE)
target_compile_options(qel_options INTERFACE -fno-fast-math)

# GCC vectorises loops with scalar tails only under the dynamic cost model, which -O2 does not use.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  target_compile_options(qel_options INTERFACE $<$<NOT:$<CONFIG:Debug>>:-fvect-cost-model=dynamic>)
endif()
