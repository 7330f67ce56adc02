# The app's panels: preset bar and keyboard logic, the audio settings panel.
# Included from app/CMakeLists.txt. Explicit sources, so a library that globs app/ui can take
# these files over and this one be dropped.
add_library(qel_app_panels STATIC
  "${CMAKE_CURRENT_LIST_DIR}/PresetNavigator.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/SustainPedal.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/IOSAudioSettingsDisplay.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/OptionRows.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/KeyboardView.cpp")
target_include_directories(qel_app_panels PUBLIC "${PROJECT_SOURCE_DIR}")
target_link_libraries(qel_app_panels PUBLIC qel_ui_widgets qel_ui_views qel_vfs qel_foundation qel_options PRIVATE PkgConfig::JUCE_LINUX_DEPS qel_warnings)
