/*
 * Turns a path given by a script into up to five candidate paths and tries them in a fixed order.
 * Normalise tidies the path or refuses it, GetCandidates joins it to each base folder, and the
 * loaders walk the result, passing over empty entries. The image, drawing and font loaders go on
 * to the next place when a candidate yields nothing usable, while ResolveScriptPath looks only at
 * existence. A failed image or drawing search is logged with the places tried.
 */
#include "scriptui/ScriptResources.h"

#include <fstream>
#include <string>
#include <vector>

#include "engine/synth/Program.h"
#include "script/LuaManager.h"
#include "script/ScriptProcessor.h"
#include "ui/widgets/UiResources.h"

namespace qel::ScriptUI
{

namespace
{
// The element properties that name the base of search places 2, 4 and 5.
constexpr const char* kPropertyPlaces[3] = { "ScriptPath", "PerformancePath", "OriginalProgramPath" };
} // namespace

// Rebuilds the path from its parts: "a\.\b//c.png" becomes "a/b/c.png" and "/x/" becomes "/x". A
// ".." part refuses the whole path even where it would not climb out, as in "a/../b".
std::optional<String> ScriptResources::Normalise(const String& path)
{
    std::string text = path.ToStdString();
    for (char& c : text)
        if (c == '\\')
            c = '/';
    // Keep a leading "/" or "$Volume" / "C:" head as it is; normalise the parts after it.
    std::string head;
    std::size_t start = 0;
    if (! text.empty() && text[0] == '/')
    {
        head = "/";
        start = 1;
    }
    std::vector<std::string> parts;
    std::size_t i = start;
    // The bound includes text.size() because after a trailing slash i equals the size; that pass
    // yields an empty part, which is dropped, and ends the loop.
    while (i <= text.size())
    {
        const std::size_t slash = text.find('/', i);
        const std::size_t end = slash == std::string::npos ? text.size() : slash;
        std::string part = text.substr(i, end - i);
        if (part == "..")
            return std::nullopt;
        if (! part.empty() && part != ".")
            parts.push_back(std::move(part));
        if (slash == std::string::npos)
            break;
        i = slash + 1;
    }
    std::string result = head;
    for (std::size_t p = 0; p < parts.size(); ++p)
        result += (p == 0 ? "" : "/") + parts[p];
    return String(result);
}

std::array<Path, ScriptResources::kPlaces> ScriptResources::GetCandidates(const String& path) const
{
    std::array<Path, kPlaces> candidates;
    const std::optional<String> normal = Normalise(path);
    // A refused or empty path leaves all five entries empty, and the loaders skip empty entries.
    if (! normal || normal->IsEmpty())
        return candidates;
    const Path relative(*normal);
    candidates[0] = relative;
    const auto fromProperty = [&](const char* name) -> Path {
        if (! processor.HasProperty(String(name)))
            return {};
        const String base = processor.GetProperty(String(name)).value.ValueOr(String::Empty);
        // The property names a file, so that file's folder is the base: "/lib/main.lua" and
        // "img/a.png" give "/lib/img/a.png".
        return Path(base).GetParent() / relative;
    };
    candidates[1] = fromProperty(kPropertyPlaces[0]);
    for (const Element* e = processor.GetParent(); e != nullptr; e = e->GetParent())
        if (const auto* program = dynamic_cast<const Program*>(e))
        {
            if (! program->GetProgramPath().IsEmpty())
                candidates[2] = Path(program->GetProgramPath()).GetParent() / relative;
            // Stops at the nearest program even if it has no path, so an outer program never
            // supplies this place.
            break;
        }
    candidates[3] = fromProperty(kPropertyPlaces[1]);
    candidates[4] = fromProperty(kPropertyPlaces[2]);
    return candidates;
}

String ScriptResources::ResolveScriptPath(const String& path) const
{
    for (const Path& candidate : GetCandidates(path))
        if (! candidate.IsEmpty() && candidate.GetInfo().exists)
            return candidate.GetString();
    return path;
}

juce::Image ScriptResources::LoadScriptImage(const String& path) const
{
    if (path.IsEmpty())
        return {};
    for (const Path& candidate : GetCandidates(path))
    {
        if (candidate.IsEmpty())
            continue;
        juce::Image image = GetResourceImage(candidate.GetString(), true);
        // Validity decides here, not existence, so a file that is present but gives no image falls
        // through to the next place.
        if (image.isValid())
            return image;
    }
    LogMissing("Cannot find image: ", "Cannot find image: ", path);
    return {};
}

std::shared_ptr<juce::Drawable> ScriptResources::LoadScriptSVG(const String& path) const
{
    if (path.IsEmpty())
        return {};
    for (const Path& candidate : GetCandidates(path))
    {
        if (candidate.IsEmpty())
            continue;
        if (std::unique_ptr<juce::Drawable> drawing = DrawableCache::Get(candidate.GetString()))
            return std::shared_ptr<juce::Drawable>(std::move(drawing));
    }
    LogMissing("Cannot find SVG: ", "Cannot findSVGimage: ", path);
    return {};
}

juce::Typeface::Ptr ScriptResources::LoadScriptFont(const String& path) const
{
    if (path.IsEmpty())
        return nullptr;
    for (const Path& candidate : GetCandidates(path))
        if (! candidate.IsEmpty() && candidate.GetInfo().exists)
            if (juce::Typeface::Ptr typeface = TTFonts::Get(candidate.GetString()))
                return typeface;
    return nullptr;
}

void ScriptResources::LogMissing(const char* what, const char* scriptLogWhat, const String& path) const
{
    const juce::String time = juce::Time::getCurrentTime().formatted("%Y-%m-%d %H:%M:%S");
    // If the log file cannot be opened, the script's own log below still gets its line.
    if (std::ofstream log(LuaManager::GetLogFile(), std::ios::app); log)
    {
        log << time.toStdString() << ": " << what << path.CStr() << "\n";
        for (const Path& candidate : GetCandidates(path))
            log << time.toStdString() << ": in: " << candidate.GetString().CStr() << "\n";
    }
    const std::string line = std::string(scriptLogWhat) + path.CStr() + "\n";
    processor.Log(line.c_str());
}

} // namespace qel::ScriptUI
