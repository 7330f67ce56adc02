/*
 * Decides once, when the single instance is built, which device layout the editor imitates, and
 * derives the window size and picture folder from it. An override text is parsed into a window
 * size, or else the display supplies one; the longer side and a scale then go through Classify,
 * and the resulting code selects the folder and, in the extension form, the fixed editor size. The
 * static helpers hold no state, so they can be used without an instance. Image lookup depends on
 * the folder chosen here, so a new override takes effect only after Reset and the next Instance
 * call.
 */
#include "app/ui/DrawingUtilities.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>
#include <utility>

#include "app/FileLocations.h"
#include "app/ui/UiVariant.h"
#include "foundation/TraceLog.h"
#include "ui/widgets/UiResources.h"

namespace qel
{
namespace
{

std::unique_ptr<DrawingUtilities>& Holder()
{
    static std::unique_ptr<DrawingUtilities> instance;
    return instance;
}

// Kept apart from the instance, so an override survives Reset and is read by the next
// construction.
juce::String& OverrideText()
{
    static juce::String text;
    return text;
}

struct Layout
{
    // Must be lower case without spaces, underscores or hyphens, because ParseLayout strips those
    // from the text before comparing.
    const char* name;
    int type;
    int width;
    int height;
};

// The standard windows by layout, largest first: the devices' landscape screens in points.
constexpr std::array<Layout, 7> layouts { {
    { "ipad", DrawingUtilities::iPad, 1024, 768 },
    { "iphone896", DrawingUtilities::iPhone896, 896, 414 },
    { "iphone812", DrawingUtilities::iPhone812, 812, 375 },
    { "iphone736", DrawingUtilities::iPhone736, 736, 414 },
    { "iphone667", DrawingUtilities::iPhone667, 667, 375 },
    { "iphone568", DrawingUtilities::iPhone568, 568, 320 },
    { "iphone480", DrawingUtilities::iPhone480, 480, 320 },
} };

// The scale that goes with a layout window, so that an override by name gets its listed code.
double ScaleFor(int longerSide, double displayScale)
{
    // Classify accepts only exactly 2.0 or 3.0 for most phone sizes, while a desktop display may
    // report 1.0 or 1.5. A 667-point window on a display of scale 1.5 is therefore treated as 2.0
    // and gets iPhone667 instead of the fallback.
    switch (longerSide)
    {
        case 568: case 667: case 896: return displayScale >= 3.0 ? 3.0 : 2.0;
        case 736: case 812: return 3.0;
        default: return displayScale;
    }
}

} // namespace

// Sides and scales must match exactly. A longer side of 1920 gives iPadLarge in the standalone
// form and iPad in the extension; 667 with a scale of 2.5 also ends in the fallback. A 480 side
// ignores the scale.
int DrawingUtilities::Classify(int longerSide, double scale, bool extensionBuild) noexcept
{
    const int fallback = extensionBuild ? iPad : iPadLarge;
    switch (longerSide)
    {
        case 480: return iPhone480;
        case 568: return scale == 2.0 ? iPhone568 : scale == 3.0 ? iPhone568_3x : fallback;
        case 667: return scale == 2.0 ? iPhone667 : scale == 3.0 ? iPhone667_3x : fallback;
        case 736: return scale == 2.0 || scale == 3.0 ? iPhone736 : fallback;
        case 812: return scale == 3.0 ? iPhone812 : fallback;
        case 896: return scale == 2.0 ? iPhone896 : scale == 3.0 ? iPhone896_3x : fallback;
        case 1024: return scale == 2.0 ? iPadRetina : scale == 3.0 ? iPad3x : iPad;
        default: return fallback;
    }
}

// The 3x codes share the folder of their 2x sizes, and any code not listed, including all iPad
// ones, gets the iPad folder.
const char* DrawingUtilities::FolderFor(int deviceType) noexcept
{
    switch (deviceType)
    {
        case iPhone480: return "/resource/iphone_480";
        case iPhone568: case iPhone568_3x: return "/resource/iphone_568";
        case iPhone667: case iPhone667_3x: return "/resource/iphone_667";
        case iPhone736: return "/resource/iphone_736";
        case iPhone812: return "/resource/iphone_812";
        case iPhone896: case iPhone896_3x: return "/resource/iphone_896";
        default: return "/resource/ipad";
    }
}

juce::Rectangle<int> DrawingUtilities::WindowFor(int deviceType) noexcept
{
    for (const auto& layout : layouts)
        if (FolderFor(layout.type) == FolderFor(deviceType) && (deviceType < 530) == (layout.type < 530))
            return { layout.width, layout.height };
    return { 1024, 768 };
}

juce::Rectangle<int> DrawingUtilities::ExtensionBoundsFor(int deviceType) noexcept
{
    switch (deviceType)
    {
        case iPad: case iPadRetina: case iPad3x: return { 1024, 335 };
        case iPhone480: return { 480, 175 };
        case iPhone568: case iPhone568_3x: return { 568, 175 };
        case iPhone667: case iPhone667_3x: return { 667, 205 };
        case iPhone896: case iPhone896_3x: case iPhone812: return { 896, 339 };
        // The extension's classification never yields iPadLarge, so of its codes only iPhone736
        // arrives here.
        default: return { 736, 339 };
    }
}

std::optional<juce::Rectangle<int>> DrawingUtilities::ParseLayout(const juce::String& text)
{
    // "iPhone 667" and "iphone_667" both become "iphone667" and match the table. None of the
    // table's names contains an x, so they cannot be confused with the size form below.
    const juce::String name = text.trim().toLowerCase().removeCharacters(" _-");
    for (const auto& layout : layouts)
        if (name == layout.name)
            return juce::Rectangle<int>(layout.width, layout.height);

    const int x = name.indexOfChar('x');
    // An x must be present with something before it, and only digits may stand on either side.
    // Eleven characters is the length of "10000x10000", the largest size allowed, and the limit
    // also keeps the numbers within int.
    if (x <= 0 || ! name.substring(0, x).containsOnly("0123456789") || ! name.substring(x + 1).containsOnly("0123456789")
        || name.length() > 11)
        return std::nullopt;
    const int width = name.substring(0, x).getIntValue();
    const int height = name.substring(x + 1).getIntValue();
    // This also rejects "800x": its empty height passes the digit test but reads as 0.
    if (width < 100 || height < 100 || width > 10000 || height > 10000)
        return std::nullopt;
    return juce::Rectangle<int>(width, height);
}

juce::Rectangle<int> DrawingUtilities::LargestWindowWithin(juce::Rectangle<int> area) noexcept
{
    // Relies on the table running from largest to smallest, since the first fit wins. An area of
    // 800 x 600 is too narrow for the 1024, 896 and 812 windows and gets 736 x 414.
    for (const auto& layout : layouts)
        if (layout.width <= area.getWidth() && layout.height <= area.getHeight())
            return { layout.width, layout.height };
    return { layouts.back().width, layouts.back().height };
}

DrawingUtilities& DrawingUtilities::Instance()
{
    auto& instance = Holder();
    if (instance == nullptr)
        instance.reset(new DrawingUtilities());
    return *instance;
}

// References obtained from Instance before this call dangle afterwards, so callers must fetch the
// instance again.
void DrawingUtilities::Reset()
{
    Holder().reset();
}

void DrawingUtilities::SetLayoutOverride(const juce::String& layout)
{
    OverrideText() = layout;
}

DrawingUtilities::DrawingUtilities()
{
    // Set before anything else because the choice of branch, the classification and the folder
    // suffix below all depend on it.
    extension = UiVariant::Get() == UiVariant::Form::extension;

    const juce::String language = PreferredLanguage();
    TraceStream() << "Store will be displayed in " << language.substring(0, 2) << std::endl;
    mStoreLanguage = StoreLanguageFor(language);

    const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
    const double scale = display != nullptr ? display->scale : 1.0;
    if (display != nullptr)
        mDisplayArea = display->totalArea;

    juce::String overrideText = OverrideText();
    if (overrideText.isEmpty())
        if (const char* environment = std::getenv(layoutEnvironmentVariable))
            overrideText = environment;

    std::optional<juce::Rectangle<int>> chosen;
    if (overrideText.isNotEmpty())
    {
        chosen = ParseLayout(overrideText);
        // An unreadable override is only traced; the choice then goes on as if none had been
        // given.
        if (! chosen)
            TraceStream() << "DrawingUtilities: unknown layout \"" << overrideText << "\", choosing by the display" << std::endl;
    }

    // The extension with a valid override takes the other branch, so a named layout still gets an
    // extension size: "iphone667" on a display of scale 1.0 becomes iPhone667 with an editor of
    // 667 x 205.
    if (extension && ! chosen)
    {
        mDeviceType = ExtensionTypeFor(display);
        window = ExtensionBoundsFor(mDeviceType);
    }
    else
    {
        const juce::Rectangle<int> area = display != nullptr ? display->userArea : juce::Rectangle<int>(1024, 768);
        // A standalone override of "800x400" keeps that window size, but its longer side matches
        // no device, so the code is iPadLarge and views use their iPad layout.
        const juce::Rectangle<int> screen = chosen ? *chosen : LargestWindowWithin(area);
        const int longerSide = std::max(screen.getWidth(), screen.getHeight());
        mDeviceType = Classify(longerSide, ScaleFor(longerSide, scale), extension);
        window = extension ? ExtensionBoundsFor(mDeviceType) : screen;
    }
    // Comes last because the folder is built from the final device code.
    mResourceFolder = ResourceFolderFor(FileLocationsManager::ResourcePath().GetString(), mDeviceType, extension);
}

int DrawingUtilities::ExtensionTypeFor(const juce::Displays::Display* display) noexcept
{
    if (display == nullptr)
        return iPad;
    const auto& area = display->totalArea;
    // Uses the display's scale as it is, without ScaleFor. A 1920 x 1080 monitor matches no device
    // side and becomes iPad, whose editor is 1024 x 335. Taking the longer side makes portrait and
    // landscape equal.
    return Classify(std::max(area.getWidth(), area.getHeight()), display->scale, true);
}

String DrawingUtilities::ResourceFolderFor(const String& resourcePath, int deviceType, bool extensionForm)
{
    return String(resourcePath.ToJuce() + FolderFor(deviceType) + (extensionForm ? "_AU" : "") + "/");
}

String DrawingUtilities::StoreLanguageFor(const juce::String& preferredLanguage)
{
    // The languages the store page is written in, by the first two letters of the preferred one.
    static constexpr std::array<std::pair<const char*, const char*>, 5> storeLanguages { {
        { "EN", "EN" }, { "JA", "JP" }, { "ES", "ES" }, { "FR", "FR" }, { "DE", "DE" },
    } };
    // "ja_JP.UTF-8" is cut to "JA", matches the second pair and gives "jp"; the locale "C" matches
    // nothing and gives "en".
    const juce::String code = preferredLanguage.substring(0, 2).toUpperCase();
    for (const auto& [language, store] : storeLanguages)
        if (code == language)
            return String(juce::String(store).toLowerCase());
    return String("en");
}

juce::String DrawingUtilities::PreferredLanguage()
{
    // The toolkit names the locale's language in words on Linux ("German"), so the POSIX settings
    // come first: LANGUAGE is the user's list of preferred languages, then the message locale.
    for (const char* name : { "LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG" })
        if (const char* value = std::getenv(name); value != nullptr)
            for (const auto& entry : juce::StringArray::fromTokens(juce::String::fromUTF8(value), ":", {}))
                if (entry.isNotEmpty())
                    return entry;
    return juce::SystemStats::getDisplayLanguage();
}

juce::Image DrawingUtilities::getImage(const String& name) const
{
    // The lookups run from the most specific place to the most general, each only if the one
    // before gave no valid image, so a device folder needs to hold only the pictures that differ.
    juce::Image image = GetResourceImage(mResourceFolder + name, true);
    if (! image.isValid())
        image = GetResourceImage(name, true);
    if (! image.isValid())
        image = GetResourceImage(String("resource/ipad/") + name, true);
    if (! image.isValid())
        TraceStream() << "DrawingUtilities: CANNOT LOAD IMAGE: " << name.ToJuce() << std::endl;
    return image;
}

String DrawingUtilities::getCommonResourcePath(const String& name)
{
    return FileLocationsManager::ResourcePath().GetString() + "/resource/common/" + name;
}

juce::Image DrawingUtilities::getCommonImage(const String& name) const
{
    // A full path is passed on, which suits the second lookup in getImage, the one that takes the
    // name as given.
    return getImage(getCommonResourcePath(name));
}

void DrawingUtilities::drawTextLayout(juce::Graphics& g, const juce::String& text, int x, int y, int width, int height,
                                      juce::Justification justification, juce::Colour colour, const juce::Font& font)
{
    // Empty text returns before any layout is built.
    if (text.isEmpty())
        return;
    juce::AttributedString attributed;
    attributed.append(text, font, colour);
    attributed.setJustification(justification);
    // Lines break between words at the given width, and the justification places the finished text
    // within the rectangle.
    attributed.setWordWrap(juce::AttributedString::byWord);
    juce::TextLayout layout;
    layout.createLayout(attributed, static_cast<float>(width), static_cast<float>(height));
    layout.draw(g, juce::Rectangle<int>(x, y, width, height).toFloat());
}

juce::Rectangle<int> DrawingUtilities::getPluginBounds() const noexcept
{
    return window;
}

} // namespace qel
