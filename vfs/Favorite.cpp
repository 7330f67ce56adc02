#include "vfs/Favorite.h"

#include "foundation/Preferences.h"
#include "foundation/ToolkitXml.h"
#include "vfs/VFSHolder.h"

#include <juce_core/juce_core.h>

namespace qel
{

Favorite::Favorite(const String& favoriteName, const Path& target) : Volume(favoriteName, target, Kind::Favorite)
{
    readable = true;
    writable = true;
    valid = true;
}

Path Favorite::Target(const Path& relative) const
{
    const auto inside = ConfineRelativePath(relative);
    if (!inside)
        return {};
    Path target = location.Resolve();
    target /= *inside;
    return target;
}

void Favorite::GetChildren(const Path& relative, std::vector<Path>& children)
{
    const auto target = Target(relative);
    if (target.IsEmpty())
        return;
    const auto first = children.size();
    target.GetChildren(children);
    const Path folder = GetRootPath() / relative;
    for (auto i = first; i < children.size(); ++i)
        children[i] = folder / Path(children[i].GetFileName());
}

Path::Info Favorite::GetInfo(const Path& relative)
{
    const auto target = Target(relative);
    return target.IsEmpty() ? Path::Info {} : target.GetInfo();
}

Path Favorite::GetNativePath(const Path& relative)
{
    const auto target = Target(relative);
    return target.IsEmpty() ? Path() : target.GetNativePath();
}

std::unique_ptr<InputStream> Favorite::CreateInputStream(const Path& relative)
{
    const auto target = Target(relative);
    return target.IsEmpty() ? nullptr : target.CreateInputStream();
}

std::unique_ptr<OutputStream> Favorite::CreateOutputStream(const Path& relative, int flags)
{
    const auto target = Target(relative);
    return target.IsEmpty() ? nullptr : target.CreateOutputStream(flags);
}

bool Favorite::CreateDirectory(const Path& relative, int flag)
{
    const auto target = Target(relative);
    return !target.IsEmpty() && target.CreateDirectory(flag);
}

bool Favorite::Delete(const Path& relative, bool recursive)
{
    const auto target = Target(relative);
    return !target.IsEmpty() && target.Delete(recursive);
}

DummyFavorite::DummyFavorite(const String& favoriteName, const Path& target)
    : Volume(favoriteName, target, Kind::Favorite)
{
    valid = true;
}

void VFSHolder::LoadFavorites(const String& first, const String& second)
{
    const Preferences preferences(String("%1.%2").Arg(first).Arg(second));
    const auto value = preferences.GetString(String("Folders"), String(""));
    const auto root = ParseXmlForToolkit(value.CStr(), value.GetLength());
    if (root == nullptr)
        return;
    for (auto* entry : root->getChildIterator())
    {
        if (!entry->hasTagName("Folder") && !entry->hasTagName("DiskImage"))
            continue;
        const String name(entry->getStringAttribute("Name"));
        Path target(String(entry->getStringAttribute("Path")));
        target.NormalizeVolumePrefix();

        std::unique_ptr<Volume> volume;
        const auto info = target.GetInfo();
        if (info.exists && info.isDirectory)
            volume = std::make_unique<Favorite>(name, target);
        else if (info.exists)
        {
            volume = Volume::Open(target, 0);
            if (volume != nullptr && !volume->IsValid())
                volume.reset();
        }
        if (volume == nullptr)
            volume = std::make_unique<DummyFavorite>(name, target);
        Mount(volume); // a refused volume is deleted with the pointer
    }
}

} // namespace qel
