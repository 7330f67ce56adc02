#include "vfs/StoredPathRule.h"

#include "vfs/Volume.h"

#include <array>
#include <climits>
#include <cstdlib>
#include <string>
#include <string_view>

#include <sys/stat.h>

namespace qel
{

namespace
{

// The device text of a path served by the native root volume; nothing for other volumes.
std::optional<std::string> StoredRuleNativeText(const Path& path)
{
    const Volume* const volume = path.GetVolume();
    if (volume == nullptr || volume->GetKind() != Volume::Kind::NativeRoot)
        return std::nullopt;
    const Path native = path.GetNativePath();
    if (native.IsEmpty())
        return std::nullopt;
    return std::string(native.GetString().CStr());
}

// The path with every link and "." or ".." resolved; nothing when it does not exist.
std::optional<std::string> StoredRuleRealPath(const std::string& text)
{
    std::array<char, PATH_MAX> buffer {};
    if (::realpath(text.c_str(), buffer.data()) == nullptr)
        return std::nullopt;
    return std::string(buffer.data());
}

bool StoredRuleIsInside(std::string_view text, std::string_view folder)
{
    if (folder == "/")
        return true;
    return text.size() > folder.size() && text.starts_with(folder) && text[folder.size()] == '/';
}

bool StoredRuleIsSystemFolder(std::string_view real)
{
    constexpr std::array<std::string_view, 3> refused { "/dev", "/proc", "/sys" };
    for (const std::string_view folder : refused)
        if (real == folder || StoredRuleIsInside(real, folder))
            return true;
    return false;
}

} // namespace

bool StoredPathRule::Allows(const Path& stored, const Path& resolved, const Path& baseFolder)
{
    const bool relative = ! stored.IsEmpty() && ! stored.IsAbsolute() && ! baseFolder.IsEmpty();
    if (relative && stored.ClimbsAboveStart())
        return false;

    const std::optional<std::string> native = StoredRuleNativeText(resolved);
    if (! native)
        return true; // on a volume that confines its own paths
    const std::optional<std::string> real = StoredRuleRealPath(*native);
    if (! real)
        return true; // missing: reported when it fails to load

    struct stat status {};
    if (::stat(real->c_str(), &status) != 0 || ! (S_ISREG(status.st_mode) || S_ISDIR(status.st_mode)))
        return false;
    if (StoredRuleIsSystemFolder(*real))
        return false;

    if (relative)
    {
        const std::optional<std::string> baseNative = StoredRuleNativeText(baseFolder);
        const std::optional<std::string> baseReal = baseNative ? StoredRuleRealPath(*baseNative) : std::nullopt;
        if (baseReal && ! StoredRuleIsInside(*real, *baseReal))
            return false; // a link inside the folder leads out of it
    }
    return true;
}

std::optional<FileIdentity> StoredPathRule::GetIdentity(const Path& path)
{
    const std::optional<std::string> native = StoredRuleNativeText(path);
    struct stat status {};
    if (! native || ::stat(native->c_str(), &status) != 0)
        return std::nullopt;
    return FileIdentity { static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino) };
}

} // namespace qel
