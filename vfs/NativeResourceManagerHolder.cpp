/*
 * Gives each thread its own zip reader over the resource archive and opens entry streams on it.
 * CreateInputStream goes through GetZipFile, which yields nothing until Open has set the flag and
 * which works out the archive path anew for every request. The single holder is made under a mutex
 * and deleted by JUCE at shutdown, while the resource root sits apart from it in a static setting
 * with its own mutex.
 */
#include "vfs/NativeResourceManagerHolder.h"

#include "foundation/DefaultInputStream.h"

#include <cstdlib>
#include <mutex>
#include <optional>

namespace qel
{

namespace
{
std::atomic<NativeResourceManagerHolder*> instance { nullptr };

// A function-local static is built on first use, so GetInstance also works while other static
// objects are still being initialised.
std::mutex& InstanceMutex()
{
    static std::mutex mutex;
    return mutex;
}

struct ResourceRootSetting
{
    std::mutex mutex;
    std::optional<juce::File> folder;
};

ResourceRootSetting& RootSetting()
{
    static ResourceRootSetting setting;
    return setting;
}
} // namespace

NativeResourceManagerHolder& NativeResourceManagerHolder::GetInstance()
{
    if (auto* existing = instance.load(std::memory_order_acquire))
        return *existing;

    const std::lock_guard guard(InstanceMutex());
    // Another thread may have made the holder between the first load and the lock; without this
    // second look there could be two.
    auto* current = instance.load(std::memory_order_acquire);
    if (current == nullptr)
    {
        current = new NativeResourceManagerHolder();
        instance.store(current, std::memory_order_release);
    }
    return *current;
}

NativeResourceManagerHolder::~NativeResourceManagerHolder()
{
    // A later GetInstance then finds null instead of a pointer to the deleted holder.
    instance.store(nullptr, std::memory_order_release);
}

void NativeResourceManagerHolder::Open(const String&)
{
    opened.store(true, std::memory_order_release);
}

std::shared_ptr<juce::ZipFile> NativeResourceManagerHolder::GetZipFile()
{
    if (!opened.load(std::memory_order_acquire))
        return nullptr;

    const juce::File archive = GetArchiveFile();
    const auto key = std::make_pair(std::this_thread::get_id(), archive.getFullPathName());

    const ScopedSpinLock guard(lock);
    if (const auto found = zipFiles.find(key); found != zipFiles.end())
        return found->second;

    auto stream = std::make_unique<juce::FileInputStream>(archive);
    if (!stream->openedOk())
        return nullptr;
    // Passing true makes the zip reader delete the stream, hence the release.
    auto reader = std::make_shared<juce::ZipFile>(stream.release(), true);
    zipFiles.emplace(key, reader);
    return reader;
}

std::unique_ptr<InputStream> NativeResourceManagerHolder::CreateInputStream(const String& entryName)
{
    const std::shared_ptr<juce::ZipFile> reader = GetZipFile();
    if (reader == nullptr)
        return nullptr;
    const int index = reader->getIndexOfFileName(entryName.ToJuce(), false);
    if (index < 0)
        return nullptr;
    juce::InputStream* entry = reader->createStreamForEntry(index);
    if (entry == nullptr)
        return nullptr;
    return std::make_unique<DefaultInputStream>(entry, true);
}

void NativeResourceManagerHolder::SetResourceRoot(const juce::File& folder)
{
    auto& setting = RootSetting();
    const std::lock_guard guard(setting.mutex);
    setting.folder = folder;
}

juce::File NativeResourceManagerHolder::GetResourceRoot()
{
    {
        auto& setting = RootSetting();
        const std::lock_guard guard(setting.mutex);
        // A set folder wins over the environment, and the mutex is released before the slower
        // look-ups below.
        if (setting.folder)
            return *setting.folder;
    }
    // A relative value is ignored and the folder next to the executable is used.
    if (const char* fromEnvironment = std::getenv("QEL_RESOURCE_ROOT");
        fromEnvironment != nullptr && juce::File::isAbsolutePath(fromEnvironment))
        return juce::File(juce::String::fromUTF8(fromEnvironment));
    return juce::File::getSpecialLocation(juce::File::currentExecutableFile)
        .getParentDirectory()
        .getChildFile("Resources");
}

juce::File NativeResourceManagerHolder::GetArchiveFile()
{
    return GetResourceRoot().getChildFile("resource.zip");
}

} // namespace qel
