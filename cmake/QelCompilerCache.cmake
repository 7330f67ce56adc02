# Uses ccache when it is installed. Paths below the source tree are hashed relative to it,
# so several build folders and fresh clones share one cache.
# Precompiled headers are cached too: ccache must be told that the prefix header's macros and the
# headers' timestamps do not matter (the prefix header is hashed by content), and GCC must name
# the precompiled header in its preprocessed output (-fpch-preprocess).
find_program(QEL_CCACHE ccache)
if(QEL_CCACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  set(qel_ccache_launcher
    "${CMAKE_COMMAND};-E;env;CCACHE_BASEDIR=${CMAKE_SOURCE_DIR};CCACHE_NOHASHDIR=1"
    "CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime"
    "${QEL_CCACHE}")
  set(CMAKE_C_COMPILER_LAUNCHER "${qel_ccache_launcher}")
  set(CMAKE_CXX_COMPILER_LAUNCHER "${qel_ccache_launcher}")
  add_compile_options($<$<COMPILE_LANG_AND_ID:CXX,GNU>:-fpch-preprocess>)
endif()
