#pragma once

#include "app/platform/AppVersion.h"
#include "plugin/framework/PluginDefinition.h"

namespace qel
{

/** The piano's description of itself: "KestrovaZell" by the maker "com.kestrova", MIDI in,
    no input and a stereo output, a 1024 x 768 editor in all four orientations, no virtual keyboard
    or session entries in the standalone's menus, a window that resizes down to 480 x 320 (the
    editor lays its view out to any size). Its version is the build's (AppVersion).

    Thread safety: constants; any thread. Installed once at start-up (Install).
*/
class MyPluginPluginDefinition final : public PluginDefinition
{
public:
    static constexpr const char* manufacturerDomain = "com.kestrova";
    static constexpr const char* productName = "KestrovaZell";
    /** The bundle identifier: the maker's domain, ".", the product name. */
    static constexpr const char* bundleIdentifier = "com.kestrova.KestrovaZell";

    [[nodiscard]] const char* GetManufacturerDomain() const override { return manufacturerDomain; }
    [[nodiscard]] const char* GetProductIdentifier() const override { return productName; }
    [[nodiscard]] const char* GetProductName() const override { return productName; }
    [[nodiscard]] const char* GetVersionString() const override { return AppVersion::Version(); }
    [[nodiscard]] bool AcceptsMidi() const override { return true; }
    [[nodiscard]] std::uint32_t GetNumChannelConfigurations() const override { return 1; }
    [[nodiscard]] const ChannelConfig* GetChannelConfigurations() const override;
    [[nodiscard]] int GetEditorWidth() const override { return 1024; }
    [[nodiscard]] int GetEditorHeight() const override { return 768; }
    /** The smallest editor of the standalone and the plug-in: the smallest layout's window (the
        480-point phone's), which every layout still fits. */
    static constexpr int minimumEditorWidth = 480;
    static constexpr int minimumEditorHeight = 320;
    [[nodiscard]] int GetMinimumEditorWidth() const override { return minimumEditorWidth; }
    [[nodiscard]] int GetMinimumEditorHeight() const override { return minimumEditorHeight; }
    [[nodiscard]] int GetSupportedOrientations() const override { return 15; }
    [[nodiscard]] bool HasVirtualKeyboard() const override { return false; }
    [[nodiscard]] bool HasSessionMenu() const override { return false; }
    [[nodiscard]] bool IsResizable() const override { return true; }
    [[nodiscard]] bool IsFullScreen() const override { return false; }

    /** The process-wide definition. */
    [[nodiscard]] static const MyPluginPluginDefinition& Instance() noexcept;
    /** Makes it the plugin framework's definition. Start-up, before any plugin exists. */
    static void Install() noexcept;
};

} // namespace qel
