#include "app/QFSManager.h"

#include <algorithm>
#include <memory>

#include "foundation/TraceLog.h"
#include "vfs/QelFS2Volume.h"
#include "vfs/QelFS2VolumeCreator.h"
#include "vfs/VFSHolder.h"

namespace qel
{

QFSManager::QFSManager() : supportedVersions { String("1.0") } {}

QFSManager& QFSManager::GetInstance()
{
    static QFSManager manager;
    return manager;
}

bool QFSManager::IsQFS(const Path& container)
{
    QelFS2VolumeCreator creator;
    return creator.CanOpen(container);
}

bool QFSManager::MountQFS(const Path& container, bool fromResources)
{
    const String name = container.GetFileName();
    auto& registry = VFSHolder::GetInstance();
    if (registry.FindVolume(name) != nullptr)
        return true;
    if (! IsQFS(container))
        return false;

    // Read-only: the volume never writes, and a read-only container keeps the objects it has read.
    std::unique_ptr<Volume> volume = std::make_unique<QelFS2Volume>(container, 1);
    const String version = volume->IsValid() ? volume->GetMetadata("Main", "ContentVersion", "") : String();
    if (std::find(supportedVersions.begin(), supportedVersions.end(), version) == supportedVersions.end())
    {
        TraceStream() << "QFSManager::MountQFS " << "Invalid qfs version " << version.CStr() << " for " << name.CStr()
                  << std::endl;
        return false;
    }
    if (! registry.Mount(volume))
        return false;

    QFSInfo info = GetQFSInfo(name);
    info.fromResources = fromResources;
    mountedContainers.push_back(info);
    return true;
}

QFSInfo QFSManager::GetQFSInfo(const String& volumeName) const
{
    if (VFSHolder::GetInstance().FindVolume(volumeName) == nullptr)
        return {};
    return QFSInfo { Path(volumeName), false };
}

const QFSInfo* QFSManager::FindSoundbank(const String& preferredName) const
{
    if (mountedContainers.empty())
        return nullptr;
    if (! preferredName.IsEmpty())
        for (const auto& info : mountedContainers)
            if (info.path.GetFileName() == preferredName)
                return &info;
    for (const auto& info : mountedContainers)
        if (info.fromResources)
            return &info;
    return &mountedContainers.front();
}

} // namespace qel
