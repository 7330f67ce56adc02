# Every third-party dependency comes from Debian's packages (see scripts/setup); Lua and tinyxml2
# from their source packages.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(Boost 1.74 REQUIRED)

pkg_check_modules(SQLITE3 REQUIRED IMPORTED_TARGET sqlite3)
pkg_check_modules(FREETYPE REQUIRED IMPORTED_TARGET freetype2)
pkg_check_modules(PCRE REQUIRED IMPORTED_TARGET libpcre)
pkg_check_modules(FLAC REQUIRED IMPORTED_TARGET flac)
pkg_check_modules(FFTW3F REQUIRED IMPORTED_TARGET fftw3f)
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
# The image decoder's own codecs (the toolkit links the same ones).
pkg_check_modules(IMAGE_CODECS REQUIRED IMPORTED_TARGET libpng libjpeg)
pkg_check_modules(JUCE_SYSTEM_LIBS REQUIRED IMPORTED_TARGET
  libpng libjpeg flac vorbis vorbisfile vorbisenc ogg zlib)

include(QelJuce)
include(QelLua)
include(QelTinyxml2)

# The plug-in host tests include a host with a Lua of its own: Debian's Lua 5.3, linked whole
# from its static library.
if(QEL_BUILD_PLUGINS AND QEL_BUILD_TESTS)
  pkg_check_modules(LUA53 REQUIRED lua5.3)
  find_library(QEL_HOST_LUA53_ARCHIVE NAMES liblua5.3.a HINTS ${LUA53_LIBRARY_DIRS} REQUIRED)
endif()
