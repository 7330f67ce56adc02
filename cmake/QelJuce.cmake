# JUCE's modules are compiled once, into the static library qel_juce, which every target that
# needs the toolkit links. Debian's JUCE uses the system codecs and zlib instead of its copies.
find_package(JUCE 7.0.5 CONFIG REQUIRED)

pkg_check_modules(JUCE_LINUX_DEPS REQUIRED IMPORTED_TARGET alsa freetype2 fontconfig x11 xext gl)

add_library(qel_juce STATIC)
target_link_libraries(qel_juce
  PRIVATE
    juce::juce_core juce::juce_events juce::juce_data_structures
    juce::juce_audio_basics juce::juce_audio_formats juce::juce_audio_devices
    juce::juce_audio_processors juce::juce_audio_utils
    juce::juce_graphics juce::juce_gui_basics juce::juce_gui_extra
    juce::juce_cryptography
  PUBLIC
    PkgConfig::JUCE_SYSTEM_LIBS PkgConfig::JUCE_LINUX_DEPS Threads::Threads ${CMAKE_DL_LIBS})

target_compile_definitions(qel_juce
  PUBLIC
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=0
    JUCE_JACK=1
    JUCE_ALSA=1
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_REPORT_APP_USAGE=0
    JUCE_MODAL_LOOPS_PERMITTED=1
    JUCE_STRICT_REFCOUNTEDPOINTER=1
    JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1
  INTERFACE
    $<TARGET_PROPERTY:qel_juce,COMPILE_DEFINITIONS>)

target_include_directories(qel_juce SYSTEM INTERFACE
  $<TARGET_PROPERTY:qel_juce,INCLUDE_DIRECTORIES>)

# JUCE's own sources are not ours to warn about.
set_target_properties(qel_juce PROPERTIES COMPILE_WARNING_AS_ERROR OFF)
target_compile_options(qel_juce PRIVATE -w)
