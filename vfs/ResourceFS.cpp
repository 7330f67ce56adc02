#include "vfs/ResourceFS.h"

#include "vfs/NativeResourceManagerHolder.h"
#include "vfs/VFSHolder.h"

namespace qel
{

ResourceFS::EntryNode* ResourceFS::EntryNode::Find(std::string_view childName) const
{
    const auto found = byName.find(childName);
    return found != byName.end() ? found->second : nullptr;
}

ResourceFS::EntryNode& ResourceFS::EntryNode::FindOrAdd(std::string_view childName)
{
    if (EntryNode* existing = Find(childName))
        return *existing;
    auto& child = children.emplace_back(std::make_unique<EntryNode>());
    child->name = std::string(childName);
    byName.emplace(child->name, child.get());
    return *child;
}

ResourceFS::ResourceFS(const String& archiveName, int archiveMode, const Path& resourceFolder)
    : Volume("Resource", Path("Resource"), Kind::Resources), useArchive(archiveMode != 0), folder(resourceFolder)
{
    readable = true;
    writable = false;
    entryTree.name = "Resource";

    if (useArchive)
    {
        NativeResourceManagerHolder::GetInstance().Open(archiveName);
        BuildEntryTree();
    }
    valid = true;
}

ResourceFS::~ResourceFS() = default;

void ResourceFS::BuildEntryTree()
{
    const auto reader = NativeResourceManagerHolder::GetInstance().GetZipFile();
    if (reader == nullptr)
        return;

    for (int i = 0; i < reader->getNumEntries(); ++i)
    {
        const String entryName(reader->getEntry(i)->filename);
        EntryNode* node = &entryTree;
        for (const String& component : entryName.Split('/'))
            if (!component.IsEmpty())
                node = &node->FindOrAdd(component.View());
    }
}

const ResourceFS::EntryNode* ResourceFS::FindEntry(const Path& relative) const
{
    const auto confined = ConfineRelativePath(relative);
    if (!confined)
        return nullptr;

    const EntryNode* node = &entryTree;
    for (const String& component : confined->GetString().Split('/'))
        if (!component.IsEmpty())
            if ((node = node->Find(component.View())) == nullptr)
                return nullptr;
    return node;
}

Path ResourceFS::FolderPath(const Path& confined) const
{
    // Joining onto an empty folder would name the device root.
    const Path resolved = folder.Resolve();
    return resolved.IsEmpty() ? Path() : resolved / confined;
}

void ResourceFS::GetChildren(const Path& relative, std::vector<Path>& children)
{
    const Path base = GetRootPath() / relative;

    if (useArchive)
    {
        if (const EntryNode* node = FindEntry(relative))
            for (const auto& child : node->children)
                if (child->name != "." && child->name != "..")
                    children.push_back(base / Path(String(child->name)));
        return;
    }

    const auto confined = ConfineRelativePath(relative);
    if (!confined)
        return;
    const Path underlying = FolderPath(*confined);
    if (underlying.IsEmpty())
        return;

    std::vector<Path> found;
    underlying.GetChildren(found);
    for (const Path& entry : found)
        children.push_back(base / Path(entry.GetFileName()));
}

Path::Info ResourceFS::GetInfo(const Path& relative)
{
    if (useArchive)
    {
        const EntryNode* node = FindEntry(relative);
        if (node == nullptr)
            return {};
        return { true, !node->children.empty(), true, false };
    }

    const auto confined = ConfineRelativePath(relative);
    if (!confined)
        return {};
    const Path underlying = FolderPath(*confined);
    return underlying.IsEmpty() ? Path::Info {} : underlying.GetInfo();
}

std::unique_ptr<InputStream> ResourceFS::CreateInputStream(const Path& relative)
{
    const auto confined = ConfineRelativePath(relative);
    if (!confined)
        return nullptr;

    if (useArchive)
        return NativeResourceManagerHolder::GetInstance().CreateInputStream(confined->GetString());

    const Path underlying = FolderPath(*confined);
    return underlying.IsEmpty() ? nullptr : underlying.CreateInputStream();
}

std::unique_ptr<OutputStream> ResourceFS::CreateOutputStream(const Path&, int)
{
    return nullptr;
}

bool ResourceFS::CreateDirectory(const Path&, int)
{
    return false;
}

bool ResourceFS::Delete(const Path&, bool)
{
    return false;
}

//==================================================================================================

bool VFSHolder::MountResources(const String& archiveName, int useArchive, const Path& folder)
{
    std::unique_ptr<Volume> resources = std::make_unique<ResourceFS>(archiveName, useArchive, folder);
    return Mount(resources); // a refused copy is discarded
}

} // namespace qel
