#pragma once

#include "foundation/InputStream.h"
#include "foundation/RecursiveSpinLock.h"
#include "foundation/String.h"

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <map>
#include <memory>
#include <thread>
#include <utility>

namespace qel
{

/** Keeps the readers of the resource archive "resource.zip", one per calling thread.

    A toolkit zip reader shares one file stream between the entry streams it makes, so each thread
    gets its own reader; the central directory is read once per thread. Readers live until
    shutdown, also after their thread has ended, because entry streams refer to them.

    The archive lies in the application's resource folder: the folder set with SetResourceRoot,
    else the one named by the environment variable QEL_RESOURCE_ROOT, else the folder "Resources"
    next to the executable.

    Thread safety: any thread. An entry stream must be read on the thread that opened it.
*/
class NativeResourceManagerHolder : private juce::DeletedAtShutdown
{
public:
    /** The process-wide holder, created on first use (not opened, no readers). Any thread. */
    static NativeResourceManagerHolder& GetInstance();

    /** Allows readers to be opened. The archive name is not used: the file is always
        "resource.zip". Any thread. */
    void Open(const String& archiveName);

    /** The calling thread's reader of the current archive, opened on its first request; null
        before Open or when the archive cannot be opened (the next request tries again). */
    [[nodiscard]] std::shared_ptr<juce::ZipFile> GetZipFile();

    /** A stream over the entry of exactly this name (case-sensitive), or null. */
    [[nodiscard]] std::unique_ptr<InputStream> CreateInputStream(const String& entryName);

    /** Sets the application's resource folder. Start-up or tests; any thread. Readers opened
        before keep reading the archive they were opened on. */
    static void SetResourceRoot(const juce::File& folder);
    [[nodiscard]] static juce::File GetResourceRoot();
    /** "resource.zip" in the resource folder. */
    [[nodiscard]] static juce::File GetArchiveFile();

    NativeResourceManagerHolder(const NativeResourceManagerHolder&) = delete;
    NativeResourceManagerHolder& operator=(const NativeResourceManagerHolder&) = delete;

private:
    NativeResourceManagerHolder() = default;
    ~NativeResourceManagerHolder() override;

    std::atomic<bool> opened { false };
    // Keyed by thread and archive path, so a changed resource folder gets fresh readers while
    // streams of the old ones stay valid. Entries are never removed. Guarded by lock.
    std::map<std::pair<std::thread::id, juce::String>, std::shared_ptr<juce::ZipFile>> zipFiles;
    RecursiveSpinLock lock;
};

} // namespace qel
