#pragma once

#include <array>
#include <memory>
#include <optional>

#include <juce_gui_basics/juce_gui_basics.h>

#include "foundation/String.h"
#include "vfs/Path.h"

namespace qel
{
class ScriptProcessor;
} // namespace qel

namespace qel::ScriptUI
{

/** Finds the files a script names (images, drawings, fonts, paths) relative to the script.

    Five search places, in order: the path itself; the folder of the processor's "ScriptPath"
    property; the folder of the nearest enclosing program's file; the folders of the
    "PerformancePath" and "OriginalProgramPath" properties. The first candidate that exists wins.

    Paths are normalised first (backslashes, "." and repeated separators) and a path that climbs
    with ".." is refused: every candidate stays inside its search place.

    Thread safety: the loaders touch the toolkit's image and typeface caches and the file system:
    message thread. */
class ScriptResources
{
public:
    static constexpr std::size_t kPlaces = 5;

    explicit ScriptResources(ScriptProcessor& processor) : processor(processor) {}

    /** The normalised path, or none for a path that climbs out of its folder. */
    [[nodiscard]] static std::optional<String> Normalise(const String& path);

    /** The candidate of every search place (an empty path for a place that has no base). */
    [[nodiscard]] std::array<Path, kPlaces> GetCandidates(const String& path) const;

    /** The first candidate that exists, else the path unchanged. */
    [[nodiscard]] String ResolveScriptPath(const String& path) const;

    /** The image from the first place that gives one (display-scale variants allowed); the null
        image and log lines when none does. */
    [[nodiscard]] juce::Image LoadScriptImage(const String& path) const;

    /** A drawing from the first place that gives one; none and log lines when none does. */
    [[nodiscard]] std::shared_ptr<juce::Drawable> LoadScriptSVG(const String& path) const;

    /** The typeface of the first candidate that exists; null (silently) when none. */
    [[nodiscard]] juce::Typeface::Ptr LoadScriptFont(const String& path) const;

private:
    void LogMissing(const char* what, const char* scriptLogWhat, const String& path) const;

    ScriptProcessor& processor;
};

} // namespace qel::ScriptUI
