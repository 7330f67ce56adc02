#include "script/ScriptFileAccess.h"

#include <atomic>
#include <filesystem>
#include <memory>
#include <system_error>

#include <juce_core/juce_core.h>

#include "foundation/InputStream.h"
#include "foundation/OutputStream.h"
#include "script/ScriptCommandHooks.h"
#include "script/ScriptProcessor.h"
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
} // namespace scriptfileaccess

std::vector<Path> ScriptFileAccess::AllowedRoots(const ScriptProcessor* processor)
{
    std::vector<Path> roots = ScriptCommandHooks::Get().allowedRoots;
    if (processor != nullptr && processor->HasProperty("ScriptPath"))
    {
        const ElementProperty property = processor->GetProperty("ScriptPath");
        if (property.value.IsValid())
        {
            const Path folder = Path(property.value.Get()).GetParent();
            if (! folder.IsEmpty())
                roots.push_back(folder);
        }
    }
    return roots;
}

std::optional<Path> ScriptFileAccess::Confine(const Path& path, const std::vector<Path>& roots)
{
    if (path.IsEmpty() || ! path.IsAbsolute())
        return std::nullopt;
    Path normalised = path;
    normalised.Normalize(true);
    if (! scriptfileaccess::IsNative(normalised))
        return normalised.GetString().StartsWith("$") ? std::optional<Path>(normalised) : std::nullopt;
    for (Path root : roots)
    {
        root.Normalize(true);
        if (scriptfileaccess::IsNative(root) && scriptfileaccess::InsideRoot(normalised, root))
            return normalised;
    }
    return std::nullopt;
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
    return Confine(resolved, AllowedRoots(&processor));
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
    const bool canRename = ! temporaryNative.empty() && temporaryNative[0] == '/' && ! targetNative.empty()
                           && targetNative[0] == '/';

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
