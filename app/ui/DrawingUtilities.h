#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <optional>

#include "foundation/String.h"

namespace qel
{

/** The app's device classification, its device-specific resource folder, image lookup and text
    drawing. Views branch on mDeviceType (iPad layouts below 530, iPhone layouts from 530 up) and
    build image paths from mResourceFolder.

    Standalone form: the "screen" that is classified is the editor window: without an override the
    largest standard layout window that fits the primary display's user area, with the display's
    scale.

    Extension form (UiVariant): the primary display itself is classified by its longer side and
    scale (no display, as in a headless host: the default iPad layout); the editor gets the fixed
    size of its type (ExtensionBoundsFor) and pictures come from the "_AU" folders.

    In both forms the override setting (SetLayoutOverride, or the environment variable named by
    layoutEnvironmentVariable) names a layout ("ipad", "iphone667", ...) or a window size
    ("800x400") to classify instead of the display. The choice is made once, when the instance is
    created.

    Thread safety: message thread only.
*/
class DrawingUtilities
{
public:
    enum DeviceType : int
    {
        iPad = 257,
        iPadRetina = 258,
        iPad3x = 259,
        iPadLarge = 274,
        iPhone480 = 530,
        iPhone568 = 546,
        iPhone568_3x = 547,
        iPhone667 = 562,
        iPhone667_3x = 563,
        iPhone736 = 579,
        iPhone896 = 594,
        iPhone896_3x = 595,
        iPhone812 = 611,
    };

    static constexpr const char* layoutEnvironmentVariable = "KESTROVA_ZELL_LAYOUT";

    /** The instance, created on first use. Never null. */
    static DrawingUtilities& Instance();
    /** Forgets the instance so the next Instance() classifies anew (tests, layout switches before
        an editor exists). */
    static void Reset();
    /** The layout or window size to use instead of the display's (empty: by the display). Read at
        the next creation of the instance; takes precedence over the environment variable. */
    static void SetLayoutOverride(const juce::String& layout);

    /** The device code of a screen by its longer side in points and display scale. */
    [[nodiscard]] static int Classify(int longerSide, double scale, bool extension) noexcept;
    /** The resource folder below the resource path for a code ("/resource/ipad", ...). */
    [[nodiscard]] static const char* FolderFor(int deviceType) noexcept;
    /** The landscape window of a layout: the device's screen in points (the iPad's 1024 x 768). */
    [[nodiscard]] static juce::Rectangle<int> WindowFor(int deviceType) noexcept;
    /** The extension's fixed editor size by code. */
    [[nodiscard]] static juce::Rectangle<int> ExtensionBoundsFor(int deviceType) noexcept;
    /** The extension's code for a display: its longer side and scale; iPad without one. */
    [[nodiscard]] static int ExtensionTypeFor(const juce::Displays::Display* display) noexcept;
    /** The picture folder of a code below the resource path, "_AU" added in the extension, always
        ending in "/". */
    [[nodiscard]] static String ResourceFolderFor(const String& resourcePath, int deviceType, bool extension);
    /** The store's language for a preferred language ("ja-JP", "de_DE.UTF-8", ...): "en", "jp",
        "es", "fr" or "de" by its first two letters; "en" for any other. */
    [[nodiscard]] static String StoreLanguageFor(const juce::String& preferredLanguage);
    /** The user's first preferred language: the first entry of LANGUAGE, else LC_ALL, LC_MESSAGES
        or LANG, else the toolkit's display language. */
    [[nodiscard]] static juce::String PreferredLanguage();
    /** A window size from an override text: a layout name or "WxH"; none when it reads as neither. */
    [[nodiscard]] static std::optional<juce::Rectangle<int>> ParseLayout(const juce::String& text);
    /** The largest standard layout window that fits an area (the iPhone 480 window when none fits). */
    [[nodiscard]] static juce::Rectangle<int> LargestWindowWithin(juce::Rectangle<int> area) noexcept;

    /** The image of a name: from the device folder, then as named, then from "resource/ipad/";
        invalid (and a line on standard output) when none loads. */
    [[nodiscard]] juce::Image getImage(const String& name) const;
    [[nodiscard]] static String getCommonResourcePath(const String& name);
    [[nodiscard]] juce::Image getCommonImage(const String& name) const;
    static void drawTextLayout(juce::Graphics& g, const juce::String& text, int x, int y, int width, int height,
                               juce::Justification justification, juce::Colour colour, const juce::Font& font);
    /** The editor's rectangle: the classified window (the fixed size per code in the extension). */
    [[nodiscard]] juce::Rectangle<int> getPluginBounds() const noexcept;

    [[nodiscard]] bool IsIpad() const noexcept { return mDeviceType < 530; }
    [[nodiscard]] bool IsExtension() const noexcept { return extension; }

    int mDeviceType = iPad;
    String mResourceFolder;
    /** Two lower-case letters (StoreLanguageFor). */
    String mStoreLanguage;
    /** The primary display's total area in points; empty without a display. */
    juce::Rectangle<int> mDisplayArea;

private:
    DrawingUtilities();

    bool extension = false;
    juce::Rectangle<int> window;
};

} // namespace qel
