#pragma once

#include "engine/sample/MemorySample.h"
#include "engine/sample/Sample.h"
#include "foundation/RecursiveSpinLock.h"
#include "foundation/SharedSpinLock.h"
#include "foundation/SignalN.h"
#include "vfs/Path.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

namespace qel
{

class StreamedSample;

/** Shared handle on one sample file: found or created by path in a process-wide registry, loaded
    in memory, streamed or both, with the users of each mode counted.

    Modes: 0 memory (the whole sound as a MemorySample), 1 streamed (a StreamedSample read from
    disk by the process-wide streaming engine; while no client runs that engine, loading in this
    mode fails with a reason and leaves no streamed sample).

    The loaded flag is cleared on construction, set by each successful load in either mode and
    cleared when a load fails; users read it before every use of the sample.

    Locks:
    - the registry's recursive spin lock guards the registry and the user counts, and is held only
      for table and count updates: no file is ever opened or read under it, so a file that blocks
      (a hung network file) never holds up the threads loading or releasing other samples;
    - the reference's load mutex serialises its loads (two threads never load one file twice) and
      guards the error text; it is taken outside the registry lock;
    - the data lock (a SharedSpinLock) guards the sample data: writers (load, release, edits)
      take it alone; the audio thread only tries it shared and skips its block when it is busy
      (neither the try nor the release ever sleeps);
    - the reference's own recursive spin lock guards connecting and disconnecting slots of the
      modification signal. Lock order: oscillator lock, then sample lock, then this lock.

    Ownership: references from Get belong to the registry and are deleted by the Release of their
    last user. References made with the constructors are not registered; their owner deletes them.
*/
class SampleRef
{
public:
    static constexpr std::int32_t memoryMode = 0;
    static constexpr std::int32_t streamedMode = 1;

    using ModificationSignal = SignalN<dummy_mutex, SampleRef*, Sample::SampleModification>;

    //==============================================================================================
    // Registry. Loading, message or command thread; never the audio thread.

    /** The registered reference of the path, created when absent, with one more user of mode and
        loaded in mode when needed. Never null: when loading failed the loaded flag is clear, and
        the reference still counts the user. */
    static SampleRef* Get(const Path& path, std::int32_t mode);

    /** Drops one user of mode. The data of that mode is freed when it has no user left; a
        registered reference without any user is removed from the registry and deleted. */
    static void Release(SampleRef* reference, std::int32_t mode);

    /** Number of registered references (for diagnostics). */
    [[nodiscard]] static std::size_t GetRegisteredCount();

    //==============================================================================================
    // Unregistered references.

    /** A reference on the file at path, not entered in the registry; nothing is loaded yet. A path
        beginning with "*" marks a temporary sample. */
    explicit SampleRef(const Path& path);

    /** A reference around a sample already in memory (built-in sounds). It counts as loaded in
        memory mode; its data stays until the reference is deleted. */
    explicit SampleRef(std::unique_ptr<MemorySample> sample);

    virtual ~SampleRef();

    SampleRef(const SampleRef&) = delete;
    SampleRef& operator=(const SampleRef&) = delete;

    /** Counts one user of mode and loads the data of that mode when absent; sets or clears the
        loaded flag; false when loading failed (GetErrorText tells why). Loading thread. */
    bool Load(std::int32_t mode);

    //==============================================================================================
    // State. Any thread unless stated.

    [[nodiscard]] bool IsLoaded() const noexcept { return loaded.load(std::memory_order_acquire); }
    [[nodiscard]] const Path& GetPath() const noexcept { return path; }
    [[nodiscard]] bool IsTemporary() const noexcept { return path.GetString().StartsWith("*"); }
    /** True for a reference made around an in-memory sample rather than from a file. */
    [[nodiscard]] bool IsFromMemory() const noexcept { return fromMemory; }
    [[nodiscard]] std::int32_t GetUserCount(std::int32_t mode) const noexcept;

    /** The properties of the loaded sample: the memory sample's when it is in memory, else the
        streamed sample's, else empty properties. Readers hold the data lock for reading. */
    [[nodiscard]] const SampleProperties& GetProperties() const noexcept;
    /** The memory sample, or null when the sample is not in memory. Under the data lock. */
    [[nodiscard]] MemorySample* GetMemorySample() const noexcept { return memorySample.get(); }
    /** The streamed sample; empty when there is none. */
    [[nodiscard]] std::shared_ptr<StreamedSample> GetStreamedSample() const { return streamedSample; }

    /** Changes on every edit or reload. */
    [[nodiscard]] std::int32_t GetRevision() const noexcept { return revision.load(std::memory_order_acquire); }
    /** Memory held by the sample data, in megabytes. */
    [[nodiscard]] double GetMemoryUsageMB() const noexcept;
    /** Why the last load failed; empty after a successful one. Loading or message thread. */
    [[nodiscard]] String GetErrorText() const;

    //==============================================================================================
    // Locks and signal.

    [[nodiscard]] SharedSpinLock& GetDataLock() const noexcept { return dataLock; }
    /** Audio thread: never waits, neither here nor in ExitRead. Pair a true answer with ExitRead. */
    [[nodiscard]] bool TryEnterRead() const noexcept { return dataLock.TryLockShared(); }
    void ExitRead() const noexcept { dataLock.UnlockShared(); }

    [[nodiscard]] RecursiveSpinLock& GetLock() noexcept { return lock; }
    /** Connect and disconnect under GetLock(); emitted on the modifying thread. */
    [[nodiscard]] ModificationSignal& GetModificationSignal() noexcept { return modified; }

    /** Reports an edit of the data: the revision changes and the modification signal is emitted
        on this thread. */
    void NotifyModified(const Sample::SampleModification& modification);

private:
    /** Loads the data of mode for a user counted already. Under the load mutex only. */
    bool LoadData(std::int32_t mode);
    bool LoadMemory();
    bool LoadStreamed();
    /** Opens the file's reader and hands it to use; reader and sample errors become errorText. */
    template <typename UseReader>
    bool ReadWithReader(UseReader&& use);
    /** Takes the data of mode out under the data lock; the caller frees it outside every lock. */
    struct FreedData
    {
        std::unique_ptr<MemorySample> memory;
        std::shared_ptr<StreamedSample> streamed;
    };
    [[nodiscard]] FreedData TakeData(std::int32_t mode);

    const Path path;
    const bool fromMemory = false;
    bool registered = false; // written under the registry lock

    std::unique_ptr<MemorySample> memorySample;      // written under the data lock (writer)
    std::shared_ptr<StreamedSample> streamedSample;  // written under the data lock (writer)
    std::int32_t memoryUsers = 0;                    // registry lock
    std::int32_t streamedUsers = 0;                  // registry lock
    String errorText;                                // load mutex

    std::atomic<bool> loaded { false };
    std::atomic<std::int32_t> revision { 0 };
    mutable SharedSpinLock dataLock;
    mutable std::mutex loadLock;
    RecursiveSpinLock lock;
    ModificationSignal modified;

    friend class SampleRegistry;
};

} // namespace qel
