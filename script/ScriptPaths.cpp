// Where a script processor finds files: its module search path, the files a script names for its
// background requests (confined to the folders the script belongs to) and the module presets
// that replace a container's stored script by a newer one shipped with the program.

#include "script/ScriptProcessor.h"

#include <mutex>

#include <tinyxml2.h>

#include "engine/element/Engine.h"
#include "engine/synth/Program.h"
#include "script/ScriptAncestors.h"
#include "script/ModuleLoaders.h"
#include "script/ScriptLog.h"
#include "vfs/StoredPathRule.h"
#include "vfs/Volume.h"
#include "vfs/XmlDocumentFiles.h"

namespace qel
{

namespace scriptpaths
{

constexpr const char* kPresetFolder = "$Resource/resource/lua/patches";
constexpr const char* kResourceVolume = "Resource";

// A missing property and one without a valid value both give the empty path, which the callers
// read as "no such folder".
Path PropertyPath(const Element& element, const char* key)
{
    const ElementProperty property = element.GetProperty(key);
    return property.value.IsValid() ? Path(property.value.Get()) : Path();
}

// The performance path of the nearest Engine; no further Engine is asked.
Path PerformancePath(const Element& element)
{
    const Engine* engine = FindNearestAncestor<Engine>(element);
    return engine != nullptr ? PropertyPath(*engine, "PerformancePath") : Path();
}

Path ProgramPath(const Element& element)
{
    const Program* program = FindNearestAncestor<Program>(element);
    return program != nullptr ? Path(program->GetProgramPath()) : Path();
}

Volume* ContainerOf(const Path& path)
{
    Volume* volume = path.IsEmpty() ? nullptr : path.GetVolume();
    return volume != nullptr && volume->GetKind() == Volume::Kind::Container ? volume : nullptr;
}

// A relative text that stays below its start once "." and ".." are folded.
bool StaysBelow(const Path& relative)
{
    if (relative.IsAbsolute())
        return false;
    // Folds a copy, since the caller still joins the text it passed: "a/../b" becomes "b" and
    // passes, while "a/../../b" still climbs and is refused.
    Path folded = relative;
    folded.Normalize(false);
    return ! folded.ClimbsAboveStart();
}

// Adds one module template: the folder "/x/lib" appends ";/x/lib/?.lua". The separator is written
// even when result is still empty; Lua skips leading separators when it reads the templates.
void AppendEntry(String& result, const Path& folder)
{
    if (folder.IsEmpty())
        return; // joining onto nothing would name the device root
    result += ";";
    result += (folder / Path("?.lua")).GetString();
}

// The container's own module folder (metadata "Scripts"/"QELScript", relative to its root).
void AppendContainerEntry(String& result, const Path& path)
{
    Volume* volume = path.IsEmpty() ? nullptr : path.GetVolume();
    if (volume == nullptr)
        return;
    const String folder = volume->GetMetadata("Scripts", "QELScript", String());
    // The folder name comes from the container's metadata: one that is absolute or climbs, such as
    // "../x", adds no entry.
    if (! folder.IsEmpty() && StaysBelow(Path(folder)))
        AppendEntry(result, volume->GetRootPath() / Path(folder));
}

std::mutex& AppDataLock()
{
    static std::mutex lock;
    return lock;
}

// Hands out a reference, so AppDataLock must be held for as long as it is used. Until
// SetAppDataFolder replaces it, the value is the folder of the log file.
Path& AppDataFolder()
{
    static Path folder = Path(ScriptLog::GetLogFile()).GetParent();
    return folder;
}

// Normalises only the folder: path has to arrive normalised, or a ".." in it would pass the text
// comparison. The closing slash keeps siblings out: for "/a/lib" the prefix is "/a/lib/", so
// "/a/library/x" fails, and so does "/a/lib" itself.
bool IsInsideFolder(const Path& path, const Path& folder)
{
    if (folder.IsEmpty())
        return false;
    Path normalFolder = folder;
    normalFolder.Normalize(true);
    const String prefix = normalFolder.GetString().EndsWith("/") ? normalFolder.GetString()
                                                                  : normalFolder.GetString() + "/";
    return path.GetString().StartsWith(prefix);
}

bool Exists(const Path& path)
{
    return ! path.IsEmpty() && path.GetInfo().exists;
}

} // namespace scriptpaths

Path ScriptProcessor::GetScriptPath() const
{
    return scriptpaths::PropertyPath(*this, "ScriptPath");
}

void ScriptProcessor::SetAppDataFolder(const Path& folder)
{
    const std::lock_guard<std::mutex> lock(scriptpaths::AppDataLock());
    scriptpaths::AppDataFolder() = folder;
}

Path ScriptProcessor::GetAppDataFolder()
{
    const std::lock_guard<std::mutex> lock(scriptpaths::AppDataLock());
    return scriptpaths::AppDataFolder();
}

// The order is the priority, as Lua tries templates from left to right: an extra entry hides a
// module of the same name beside the script. Whether the folders exist is not checked here.
String ScriptProcessor::GetScriptSearchPath() const
{
    String result("");
    for (const std::string& extra : LuaSearchPaths())
    {
        if (! result.IsEmpty())
            result += ";";
        result += extra.c_str();
    }
    if (! searchPath.IsEmpty())
    {
        if (! result.IsEmpty())
            result += ";";
        result += searchPath;
    }

    if (HasProperty("ScriptPath"))
        scriptpaths::AppendEntry(result, GetScriptPath().GetParent());
    if (const Path program = scriptpaths::ProgramPath(*this); ! program.IsEmpty())
    {
        scriptpaths::AppendEntry(result, program.GetParent());
        scriptpaths::AppendContainerEntry(result, program);
    }
    if (const Path performance = scriptpaths::PerformancePath(*this); ! performance.IsEmpty())
        scriptpaths::AppendEntry(result, performance.GetParent());
    if (HasProperty("OriginalProgramPath"))
    {
        const Path original = scriptpaths::PropertyPath(*this, "OriginalProgramPath");
        scriptpaths::AppendEntry(result, original.GetParent());
        scriptpaths::AppendContainerEntry(result, original);
    }
    return result;
}

Path ScriptProcessor::ResolveScriptRelativePath(const Path& path, FileAccess access) const
{
    if (path.IsEmpty())
        return Path();

    std::vector<Path> folders;
    // A file without a parent folder is left out, so no relative name below is joined onto an
    // empty path.
    const auto addFolder = [&folders](const Path& file) {
        if (! file.IsEmpty() && ! file.GetParent().IsEmpty())
            folders.push_back(file.GetParent());
    };
    if (HasProperty("ScriptPath"))
        addFolder(GetScriptPath());
    addFolder(scriptpaths::ProgramPath(*this));
    addFolder(scriptpaths::PerformancePath(*this));
    if (HasProperty("OriginalProgramPath"))
        addFolder(scriptpaths::PropertyPath(*this, "OriginalProgramPath"));

    const bool writing = access == FileAccess::Write;
    // For a write the file may not exist yet: its folder must.
    const auto usable = [writing](const Path& candidate) {
        return scriptpaths::Exists(candidate) || (writing && scriptpaths::Exists(candidate.GetParent()));
    };

    if (path.IsAbsolute())
    {
        // Folding comes before the checks, and the folded path is also the one returned, so the
        // path compared and the path the caller opens are the same.
        Path normal = path;
        normal.Normalize(true);
        const String volumeName = normal.GetString().StartsWith("$") ? normal.GetVolumeName() : String();
        bool allowed = false;
        if (volumeName == scriptpaths::kResourceVolume)
            allowed = ! writing;
        else if (! volumeName.IsEmpty())
        {
            // Volumes confine their own paths; a script reaches only the containers it came from.
            const Volume* volume = normal.GetVolume();
            // Compares volume objects, not names. The null test matters because a folder on no
            // volume would otherwise equal a path whose volume was not found.
            for (const Path& folder : folders)
                allowed = allowed || (volume != nullptr && folder.GetVolume() == volume);
        }
        else
        {
            // The app data folder joins the list only here: a relative name is not searched for in
            // it.
            folders.push_back(GetAppDataFolder());
            for (const Path& folder : folders)
                allowed = allowed || (! folder.GetString().StartsWith("$") && scriptpaths::IsInsideFolder(normal, folder));
            allowed = allowed && StoredPathRule::Allows(normal, normal, Path());
        }
        // A refused path and a missing file give the same empty result.
        return allowed && usable(normal) ? normal : Path();
    }

    if (! scriptpaths::StaysBelow(path))
        return Path();
    Path relative = path;
    relative.Normalize(false);
    // The first usable folder wins. When writing, an existing target folder is enough, so "a.txt"
    // can land next to the script even if the program's folder already holds an "a.txt".
    for (const Path& folder : folders)
    {
        if (writing && folder.GetVolumeName() == scriptpaths::kResourceVolume && folder.GetString().StartsWith("$"))
            continue;
        const Path candidate = folder / relative;
        if (usable(candidate) && StoredPathRule::Allows(relative, candidate, folder))
            return candidate;
    }
    return Path();
}

// Each early return leaves root as it was; the stored script goes only once a complete replacement
// has been found. No version is compared: a matching preset that loads is enough.
void ScriptProcessor::LoadModulePreset(tinyxml2::XMLElement& root, const Path& basePath) const
{
    tinyxml2::XMLElement* script = root.FirstChildElement("script");
    const tinyxml2::XMLElement* properties = root.FirstChildElement("Properties");
    if (script == nullptr || properties == nullptr)
        return;

    const char* stored = properties->Attribute("ScriptPath");
    const Path scriptPath(stored != nullptr ? stored : "");

    const auto containerName = [](const Path& path) {
        const Volume* volume = scriptpaths::Exists(path) ? scriptpaths::ContainerOf(path) : nullptr;
        return volume != nullptr ? volume->GetName() : String();
    };
    // A relative script path names no volume, so the base path is asked next and the original
    // program path last; the first to give a container name wins.
    String volumeName = scriptPath.IsAbsolute() ? containerName(scriptPath) : String();
    if (volumeName.IsEmpty())
        volumeName = containerName(basePath);
    if (const char* original = properties->Attribute("OriginalProgramPath"); volumeName.IsEmpty() && original != nullptr)
        volumeName = containerName(Path(original));
    if (volumeName.IsEmpty())
        return;

    // The stored file name picks the preset: it must be a plain name inside the preset folder.
    const String stem = scriptPath.GetFileNameWithoutExtension();
    if (stem.IsEmpty() || stem == "." || stem == ".." || stem.IndexOf('/').has_value())
        return;
    // For a container named "Lib" and a ScriptPath ending in "arp.lua" this is
    // "$Resource/resource/lua/patches/Lib/arp.fxps".
    const Path presetPath = Path(scriptpaths::kPresetFolder) / Path(volumeName) / Path(stem + ".fxps");

    tinyxml2::XMLDocument preset;
    if (! scriptpaths::Exists(presetPath) || ! XmlLoadDocument(preset, presetPath) || preset.Error())
        return;
    const tinyxml2::XMLElement* presetRoot = preset.RootElement();
    if (presetRoot == nullptr || std::string_view(presetRoot->Name()) != "ModulePreset")
        return;
    const tinyxml2::XMLElement* processor = presetRoot->FirstChildElement("ScriptProcessor");
    const tinyxml2::XMLElement* newer = processor != nullptr ? processor->FirstChildElement("script") : nullptr;
    if (newer == nullptr)
        return;
    // The clone is made for root's own document, since tinyxml2 does not insert nodes of another
    // one and the preset document dies with this function. Pointers a caller kept to the old
    // script element dangle from here on.
    root.DeleteChild(script);
    root.InsertEndChild(newer->DeepClone(root.GetDocument()));
}

} // namespace qel
