#include "vfs/VFSHolder.h"

#include <atomic>
#include <mutex>

namespace qel
{

namespace
{
std::atomic<VFSHolder*> instance { nullptr };

// Guards creation and deletion of the instance; look-ups of an existing one take no lock.
std::mutex& InstanceMutex()
{
    static std::mutex mutex;
    return mutex;
}

// A registered name serves a text that starts with it only at a component boundary, so "Drums"
// does not serve "DrumsExtra/x". The native root "/" ends with its own separator.
bool ServesText(const String& name, const String& text) noexcept
{
    if (!text.StartsWith(name))
        return false;
    const std::size_t length = name.GetLength();
    return length == text.GetLength() || text[length] == '/' || name.EndsWith("/");
}
} // namespace

VFSHolder& VFSHolder::GetInstance()
{
    if (VFSHolder* existing = instance.load(std::memory_order_acquire))
        return *existing;

    const std::lock_guard guard(InstanceMutex());
    VFSHolder* current = instance.load(std::memory_order_acquire);
    if (current == nullptr)
    {
        current = new VFSHolder();
        instance.store(current, std::memory_order_release);
    }
    return *current;
}

void VFSHolder::DeleteInstance()
{
    const std::lock_guard guard(InstanceMutex());
    delete instance.load(std::memory_order_acquire);
}

VFSHolder::~VFSHolder()
{
    // The pointer goes first; then the creators, then the volumes (member order).
    instance.store(nullptr, std::memory_order_release);
}

void VFSHolder::RegisterVolumeCreator(std::unique_ptr<VolumeCreator> creator)
{
    if (creator != nullptr)
        creators.push_back(std::move(creator));
}

std::unique_ptr<Volume> VFSHolder::CreateVolume(const Path& path, int flags)
{
    for (const auto& creator : creators)
        if (creator->CanOpen(path))
            if (std::unique_ptr<Volume> volume = creator->Create(path, flags))
                return volume;
    return nullptr;
}

bool VFSHolder::Mount(std::unique_ptr<Volume>& volume)
{
    if (volume == nullptr)
        return false;

    const ScopedSpinLock guard(lock);
    if (!volume->IsValid() || FindVolume(volume->GetName()) != nullptr)
        return false;
    const String key = volume->GetName();
    volumes.emplace(key, std::move(volume));
    return true;
}

Volume* VFSHolder::FindVolume(const String& name)
{
    const ScopedSpinLock guard(lock);
    const auto found = volumes.find(name);
    return found != volumes.end() ? found->second.get() : nullptr;
}

Volume* VFSHolder::GetVolumeForPath(const Path& path)
{
    const String& whole = path.GetString();
    if (Volume* exact = FindVolume(whole))
        return exact;

    const String text = whole.StartsWith("$") ? whole.Mid(1) : whole;

    const ScopedSpinLock guard(lock);
    Volume* candidate = nullptr;
    std::size_t longest = 0;
    for (const auto& [name, volume] : volumes)
        if (name.GetLength() > longest && ServesText(name, text))
        {
            candidate = volume.get();
            longest = name.GetLength();
        }
    return candidate;
}

void VFSHolder::AppendRootPaths(std::vector<Path>& paths)
{
    const ScopedSpinLock guard(lock);
    for (const auto& entry : volumes)
        paths.push_back(entry.second->GetRootPath());
}

} // namespace qel
