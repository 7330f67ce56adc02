#pragma once

#include <atomic>
#include <map>
#include <memory>

#include <juce_core/juce_core.h>

#include "engine/oscillators/synth/MipMap.h"
#include "foundation/AsyncSignal.h"
#include "foundation/String.h"

namespace qel
{

/** A shared, read-only wavetable. The last release hands it back to its factory. */
using MipMapHandle = std::shared_ptr<const MipMap>;

/** Loads each wavetable once and shares it between every oscillator and voice that names it.

    The cache maps a key (compared byte-wise) to a weak pointer; the handed-out pointers carry a
    deleter that gives the mip-map back to the factory instead of deleting it. Their last
    release may happen on the audio thread, so giving back only links the mip-map into a
    lock-free list (through the mip-map itself: no allocation, no limit) and emits an
    asynchronous signal (a lock-free record, no toolkit message: posting one takes the message
    queue's lock); the deletion, under the lock, happens on the message thread at the signal
    channel's next tick.

    Thread safety: GetMipMap from any thread but the audio thread (it loads under the lock);
    ReleaseMipMap from any thread, lock-free; DeletePending and DeleteMipMap on the message
    thread.
*/
class MipMapFactory final
{
public:
    /** Message thread, or any thread before the factory is shared. */
    MipMapFactory();
    /** Frees the mip-maps still waiting for deletion. Handles must not outlive the factory. */
    ~MipMapFactory();

    MipMapFactory(const MipMapFactory&) = delete;
    MipMapFactory& operator=(const MipMapFactory&) = delete;

    /** The process-wide factory, created on first use. */
    static MipMapFactory& GetInstance();

    /** The mip-map of key, loaded now unless a live one is cached; null when it cannot be
        loaded (nothing is cached then), and error, when given, receives the reason a readable
        source was refused for (MipMap::GetError; empty for a file that is simply invalid).
        Loading thread, may allocate and block. */
    [[nodiscard]] MipMapHandle GetMipMap(const String& key, String* error = nullptr);

    /** The deleter of every handle: queues the mip-map for deletion on the message thread.
        Any thread; lock-free, never frees memory. */
    void ReleaseMipMap(const MipMap* mipMap) noexcept;

    /** Deletes every queued mip-map. Message thread (the released signal; tests call it
        directly). */
    void DeletePending();

    /** Mip-maps released and not deleted yet. Any thread. */
    [[nodiscard]] int GetPendingCount() const noexcept { return pendingCount.load(); }
    /** Keys in the cache, live or expired. Any thread. */
    [[nodiscard]] std::size_t GetCacheSize() const;

private:
    /** Removes the key's entry when it has expired and destroys the mip-map. Under the lock. */
    void DeleteMipMap(MipMap* mipMap);

    juce::CriticalSection lock;
    std::map<String, std::weak_ptr<const MipMap>> cache; // under lock
    std::atomic<MipMap*> pending { nullptr };
    std::atomic<int> pendingCount { 0 };
    AsyncSignal<> released; // emitted by ReleaseMipMap; runs DeletePending on the message thread
};

} // namespace qel
