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

# Options added after the build type's for the toolkit's own sources only: the sanitizer build
# compiles them unoptimised and without line tables (the tests exercise our code; the toolkit's
# frames still show their function names), which halves their share of its time.
set(QEL_TOOLKIT_COMPILE_OPTIONS "" CACHE STRING "Extra compile options for the toolkit's sources (qel_juce)")
if(QEL_TOOLKIT_COMPILE_OPTIONS)
  separate_arguments(qel_toolkit_options UNIX_COMMAND "${QEL_TOOLKIT_COMPILE_OPTIONS}")
  target_compile_options(qel_juce PRIVATE ${qel_toolkit_options})
endif()

# With the plug-ins, the toolkit also hosts LV2 and VST3 plug-ins, for the test program that loads
# the built bundles. Only the plug-in processing module's own sources are compiled so; the
# declarations of the two format classes come with qel_juce_hosting, which that test program and
# the plug-ins link (the VST3 client then takes the VST3 SDK's code from this library instead of
# compiling a second copy).
if(QEL_BUILD_PLUGINS)
  set(qel_juce_hosting_definitions JUCE_PLUGINHOST_LV2=1 JUCE_PLUGINHOST_VST3=1)
  get_target_property(qel_juce_processor_sources juce::juce_audio_processors INTERFACE_SOURCES)
  foreach(source IN LISTS qel_juce_processor_sources)
    if(source MATCHES "juce_audio_processors(_lv2_libs)?\\.cpp$")
      set_property(SOURCE "${source}" APPEND PROPERTY COMPILE_DEFINITIONS ${qel_juce_hosting_definitions})
    endif()
  endforeach()
  add_library(qel_juce_hosting INTERFACE)
  target_link_libraries(qel_juce_hosting INTERFACE qel_juce)
  target_compile_definitions(qel_juce_hosting INTERFACE ${qel_juce_hosting_definitions})
endif()
