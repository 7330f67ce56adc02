#include "script/ScriptFileAccess.h"

#include <atomic>
#include <filesystem>
#include <memory>
#include <system_error>

#include <juce_core/juce_core.h>

#include "foundation/InputStream.h"
#include "foundation/OutputStream.h"
#include "engine/element/Engine.h"
#include "engine/synth/Program.h"
#include "script/ScriptAncestors.h"
#include "script/ScriptCommandHooks.h"
#include "script/ScriptProcessor.h"
#include "vfs/Volume.h"
#include "vfs/StoredPathRule.h"

namespace qel
{

namespace scriptfileaccess
{
bool IsNative(const Path& path) noexcept
{
    return path.GetString().StartsWith("/");
}

// Whether path lies inside root (both normalised native texts) and nothing on the way leads out.
bool InsideRoot(const Path& path, const Path& root)
{
    const String& rootText = root.GetString();
    const String& text = path.GetString();
    if (rootText.IsEmpty() || ! text.StartsWith(rootText))
        return false;
    const bool rootEndsWithSlash = rootText.EndsWith("/");
    if (text.GetLength() != rootText.GetLength() && ! rootEndsWithSlash && text[rootText.GetLength()] != '/')
        return false; // "/a/bc" is not inside "/a/b"
    const std::size_t start = std::min(text.GetLength(), rootText.GetLength() + (rootEndsWithSlash ? 0 : 1));
    const Path relative(text.Mid(start));
    if (relative.IsEmpty())
        return StoredPathRule::Allows(Path(), path, root);
    // The entry and its folder: a file about to be written does not exist yet, its folder does.
    if (! StoredPathRule::Allows(relative, path, root))
        return false;
    const Path folder = relative.GetParent();
    return folder.IsEmpty() || StoredPathRule::Allows(folder, path.GetParent(), root);
}

std::atomic<std::uint32_t> temporaryCounter { 0 };

Path PropertyPath(const Element& element, const char* key)
{
    if (! element.HasProperty(key))
        return {};
    const ElementProperty property = element.GetProperty(key);
    return property.value.IsValid() ? Path(property.value.Get()) : Path();
}

void AddContainerOf(std::vector<const Volume*>& containers, const Path& path)
{
    const Volume* volume = path.IsEmpty() ? nullptr : path.GetVolume();
    if (volume != nullptr && volume->GetKind() == Volume::Kind::Container)
        containers.push_back(volume);
}

bool InsideAnyRoot(const Path& normalisedNative, const std::vector<Path>& roots)
{
    for (Path root : roots)
    {
        root.Normalize(true);
        if (IsNative(root) && InsideRoot(normalisedNative, root))
            return true;
    }
    return false;
}

bool IsAllowedContainer(const Volume& volume, const ScriptFileAccess::Places& places)
{
    for (const Volume* own : places.ownContainers)
        if (own == &volume)
            return true;
    // A container the user keeps among the documents.
    Path location = volume.GetLocation();
    location.NormalizeVolumePrefix();
    location.Normalize(true);
    return IsNative(location) && InsideAnyRoot(location, places.roots);
}
} // namespace scriptfileaccess

ScriptFileAccess::Places ScriptFileAccess::AllowedPlaces(const ScriptProcessor* processor)
{
    Places places;
    places.roots = ScriptCommandHooks::Get().allowedRoots;
    if (processor == nullptr)
        return places;
    const Path scriptPath = scriptfileaccess::PropertyPath(*processor, "ScriptPath");
    if (const Path folder = scriptPath.GetParent(); ! folder.IsEmpty())
        places.roots.push_back(folder);

    std::vector<const Volume*>& containers = places.ownContainers;
    scriptfileaccess::AddContainerOf(containers, scriptPath);
    if (const Program* program = FindNearestAncestor<Program>(*processor))
        scriptfileaccess::AddContainerOf(containers, Path(program->GetProgramPath()));
    if (const Engine* engine = FindNearestAncestor<Engine>(*processor))
        scriptfileaccess::AddContainerOf(containers, scriptfileaccess::PropertyPath(*engine, "PerformancePath"));
    scriptfileaccess::AddContainerOf(containers, scriptfileaccess::PropertyPath(*processor, "OriginalProgramPath"));
    return places;
}

std::optional<Path> ScriptFileAccess::Confine(const Path& path, const Places& places, Access access)
{
    if (path.IsEmpty() || ! path.IsAbsolute())
        return std::nullopt;
    Path normalised = path;
    normalised.Normalize(true);
    if (scriptfileaccess::IsNative(normalised))
        return scriptfileaccess::InsideAnyRoot(normalised, places.roots) ? std::optional<Path>(normalised)
                                                                         : std::nullopt;
    if (! normalised.GetString().StartsWith("$"))
        return std::nullopt;

    const Volume* volume = normalised.GetVolume();
    if (volume == nullptr)
        return std::nullopt;
    switch (volume->GetKind())
    {
    case Volume::Kind::Resources:
        if (access == Access::read)
            return normalised;
        return std::nullopt;
    case Volume::Kind::Container:
        if (scriptfileaccess::IsAllowedContainer(*volume, places))
            return normalised;
        return std::nullopt;
    case Volume::Kind::Favorite:
    {
        // Confined as the place it stands for (Resolve follows favourites to a final path).
        const Path target = normalised.Resolve();
        if (target.IsEmpty() || target == normalised)
            return std::nullopt;
        const Volume* targetVolume = target.GetVolume();
        if (targetVolume != nullptr && targetVolume->GetKind() == Volume::Kind::Favorite)
            return std::nullopt;
        return Confine(target, places, access);
    }
    case Volume::Kind::NativeRoot: // "$/...": the whole device, never a volume for scripts
        break;
    }
    return std::nullopt;
}

std::optional<Path> ScriptFileAccess::Confine(const ScriptProcessor* processor, const Path& path, Access access)
{
    return Confine(path, AllowedPlaces(processor), access);
}

std::optional<Path> ScriptFileAccess::ResolveForReading(ScriptProcessor& processor, const Path& path)
{
    if (path.IsEmpty())
        return std::nullopt;
    const ScriptCommandHooks& hooks = ScriptCommandHooks::Get();
    Path resolved = path;
    if (hooks.resolveScriptRelativePath)
        resolved = hooks.resolveScriptRelativePath(processor, path);
    else if (! path.IsAbsolute() && processor.HasProperty("ScriptPath"))
    {
        const ElementProperty property = processor.GetProperty("ScriptPath");
        if (property.value.IsValid())
            resolved = Path(property.value.Get()).GetParent() / path;
    }
    return Confine(&processor, resolved, Access::read);
}

std::optional<std::vector<char>> ScriptFileAccess::ReadAll(const Path& path, std::size_t maxBytes)
{
    const Path::Info info = path.GetInfo();
    if (! info.exists || info.isDirectory)
        return std::nullopt;
    const std::unique_ptr<InputStream> stream = path.CreateInputStream();
    if (stream == nullptr)
        return std::nullopt;
    const std::int64_t length = stream->GetTotalLength();
    if (length < 0 || static_cast<std::uint64_t>(length) > maxBytes)
        return std::nullopt;
    std::vector<char> bytes(static_cast<std::size_t>(length));
    std::size_t done = 0;
    while (done < bytes.size())
    {
        const auto piece = static_cast<std::int32_t>(std::min<std::size_t>(bytes.size() - done, 1 << 20));
        const std::int32_t got = stream->Read(bytes.data() + done, piece);
        if (got <= 0)
            return std::nullopt;
        done += static_cast<std::size_t>(got);
    }
    return bytes;
}

bool ScriptFileAccess::WriteReplacing(const Path& target, const void* bytes, std::size_t size)
{
    if (target.GetInfo().isDirectory)
        return false;
    const std::uint32_t serial = scriptfileaccess::temporaryCounter.fetch_add(1, std::memory_order_relaxed);
    const Path temporary(target.GetString() + ".tmp" + String(std::to_string(serial)));
    const std::string temporaryNative = temporary.GetNativePath().GetString().ToStdString();
    const std::string targetNative = target.GetNativePath().GetString().ToStdString();
    // Only device paths are written as device files: a volume path goes through its volume, whose
    // native path may only look like one (a container's names inside its file).
    const bool canRename = scriptfileaccess::IsNative(target) && ! temporaryNative.empty() && temporaryNative[0] == '/'
                           && ! targetNative.empty() && targetNative[0] == '/';

    bool written = false;
    if (canRename)
    {
        // A device file: written through the toolkit's stream, whose status tells whether the
        // final flush reached the disk (a full disk, a file size limit).
        // Unbuffered: each write reports whether all of its bytes reached the file.
        juce::FileOutputStream stream { juce::File(juce::String(temporaryNative)), 0 };
        written = stream.openedOk() && stream.write(bytes, size);
        stream.flush();
        written = written && stream.getStatus().wasOk();
    }
    else if (std::unique_ptr<OutputStream> stream = target.CreateOutputStream(0))
    {
        written = true;
        const auto* data = static_cast<const char*>(bytes);
        for (std::size_t done = 0; written && done < size;)
        {
            const auto piece = static_cast<std::int32_t>(std::min<std::size_t>(size - done, 1 << 20));
            written = stream->Write(data + done, piece);
            done += static_cast<std::size_t>(piece);
        }
        stream->Flush();
    }
    if (! canRename)
        return written;
    std::error_code error;
    if (written)
        std::filesystem::rename(temporaryNative, targetNative, error);
    if (! written || error)
    {
        std::filesystem::remove(temporaryNative, error);
        return false;
    }
    return true;
}

} // namespace qel
