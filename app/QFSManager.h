#pragma once

#include <vector>

#include "foundation/String.h"
#include "vfs/Path.h"

namespace qel
{

/** The record of one container the manager mounted: the name its volume is registered under, and
    whether it came from the app's own soundbank folder. */
struct QFSInfo
{
    Path path;
    bool fromResources = false;
};

/** Mounts the product's version-2 soundbank containers whose manifest declares a supported content
    version ("Main"/"ContentVersion", only "1.0" today) and remembers them in mount order.

    A container is checked before its volume is handed to the registry, so one refused for its
    version is never reachable as "$name".

    Thread safety: message thread (plugin construction, program loading); the registry has its own
    lock.
*/
class QFSManager
{
public:
    static QFSManager& GetInstance();

    /** True for a version-2 container file (by its first bytes); mounted state plays no part. */
    [[nodiscard]] static bool IsQFS(const Path& container);

    /** Mounts the container; true when it is mounted, also when a volume of its file name was
        mounted before (no second record). An unsupported content version prints
        "QFSManager::MountQFS Invalid qfs version <v> for <name>" and gives false. */
    bool MountQFS(const Path& container, bool fromResources = false);

    /** A record naming the registered volume, or an empty record. */
    [[nodiscard]] QFSInfo GetQFSInfo(const String& volumeName) const;

    /** The soundbank to load the program from: the mounted container named preferredName when
        there is one, else the first from the app's resources, else the first mounted; null when
        none is mounted. */
    [[nodiscard]] const QFSInfo* FindSoundbank(const String& preferredName) const;

    [[nodiscard]] const std::vector<QFSInfo>& GetMountedContainers() const noexcept { return mountedContainers; }
    [[nodiscard]] const std::vector<String>& GetSupportedVersions() const noexcept { return supportedVersions; }

    /** Forgets every record (the volumes stay registered). For tests that rebuild the registry. */
    void Reset() { mountedContainers.clear(); }

    QFSManager(const QFSManager&) = delete;
    QFSManager& operator=(const QFSManager&) = delete;

private:
    QFSManager();

    std::vector<String> supportedVersions;
    std::vector<QFSInfo> mountedContainers;
};

} // namespace qel
