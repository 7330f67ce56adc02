#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "foundation/RecursiveSpinLock.h"
#include "plugin/bus/ChannelSetType.h"

namespace qel
{

/** Where a processing element feeds one of its two meters. */
enum class MonitoringTap : std::int32_t
{
    AfterProcessing = 0,  ///< what the element produced
    BeforeProcessing = 1, ///< the content of its output buses just before it renders
};

/** The level-metering tap of one processing element: for every output bus a reader has enabled,
    a one-second ring of raw samples per channel that the audio thread fills block by block and
    readers on the message thread examine.

    Readers hold the helper through shared pointers; the element keeps only a weak reference and
    stops feeding the helper once the last reader lets go. The helper learns the layout of an
    output from its owner through the layout query, asked only while a ring is built; the owner
    detaches the query when it is destroyed before the helper.

    Rings are shared: a level reader takes its own reference to the ring under a try of the lock
    and reads it after letting the lock go, so a ring replaced or released meanwhile stays alive
    until that reader is done. The thread that drops the last reference frees it; the audio thread
    never holds a reference and so never frees one.

    Thread safety: Capture on the audio thread, under a try of the helper's own lock (a busy lock
    drops the block). GetPeak and GetRms only try the lock too (a few times), never waiting for a
    ring being built. AcquireBus, ReleaseBus, SetSampleRate, SetNumBuses and DetachOwner take the
    lock blocking while a ring or a bus slot is installed or detached, and free it after letting
    the lock go. ResetBus, IsBusEnabled and GetNumChannels take no lock: the owner calls them
    while its outputs do not change size.
*/
class MonitoringHelper
{
public:
    /** The layout of the owner's output at an index; Empty when there is none. */
    using LayoutQuery = std::function<ChannelSetType(std::uint32_t outputIndex)>;

    /** No buses and no rate yet. Message thread, may allocate. */
    MonitoringHelper(LayoutQuery layoutOfOutput, MonitoringTap tap);
    ~MonitoringHelper();

    MonitoringHelper(const MonitoringHelper&) = delete;
    MonitoringHelper& operator=(const MonitoringHelper&) = delete;

    [[nodiscard]] MonitoringTap GetTap() const noexcept { return tap; }

    //==============================================================================================
    // Owner side. Message thread, may allocate.

    /** Stores the rate; the ring length becomes the rate truncated to whole samples, and the ring
        of every enabled bus is built again (cleared). */
    void SetSampleRate(float rate);

    /** Resizes the per-bus slots; new slots start disabled, existing ones keep their state. */
    void SetNumBuses(std::uint32_t count);

    /** Owner side; not while SetNumBuses runs. */
    [[nodiscard]] std::uint32_t GetNumBuses() const noexcept { return static_cast<std::uint32_t>(buses.size()); }

    /** Disables a bus (its ring stays until the next build): the owner replaced that output, and
        a reader enables it again for the new layout. Owner side, no lock. */
    void ResetBus(std::uint32_t index) noexcept;

    /** Forgets the owner: rings built later have layout Empty. Called by an owner that dies
        before the helper. Takes the lock blocking. */
    void DetachOwner();

    //==============================================================================================
    // Reader side. Message thread.

    /** Enables a bus for one more reader; the first builds its ring. May allocate. */
    void AcquireBus(std::uint32_t index);

    /** Ends one reader's use; the last detaches the ring under the lock and frees it outside
        (or leaves it to a level reader that still holds it). */
    void ReleaseBus(std::uint32_t index);

    /** True while at least one reader has enabled the bus. Any thread, no lock. */
    [[nodiscard]] bool IsBusEnabled(std::uint32_t index) const noexcept;

    /** Channels of the bus's ring, as its layout had them when the ring was built. No lock. */
    [[nodiscard]] std::uint32_t GetNumChannels(std::uint32_t index) const noexcept;

    /** The largest magnitude of each channel over the last 50 ms, written to values (room for
        GetNumChannels). 0 for every channel of an all-silent ring, a bus without a ring, or a
        rate under 20 Hz. Returns false, leaving values as they were, when the lock stayed busy
        (a ring being built); the meter then keeps its previous reading. No allocation. */
    bool GetPeak(std::uint32_t index, float* values) const noexcept;

    /** The root mean square of each channel over the last 50 ms; otherwise as GetPeak. */
    bool GetRms(std::uint32_t index, float* values) const noexcept;

    //==============================================================================================
    // Audio thread.

    /** Records one block of an output bus: frames samples per channel from channels (one buffer
        per channel of the bus's layout), or zeros when silent (channels may then be null).
        Nothing is recorded while another thread holds the lock, for a disabled bus, and for a
        silent block once the ring holds only zeros. No allocation, no waiting, no freeing. */
    void Capture(std::uint32_t index, std::uint32_t frames, const float* const* channels, bool silent) noexcept;

private:
    /** One bus's samples: capacity samples per channel, channel after channel. */
    struct Ring
    {
        Ring(std::uint32_t numChannels, std::uint32_t ringCapacity, std::uint32_t levelWindow);

        [[nodiscard]] float* Channel(std::uint32_t c) noexcept { return samples.data() + std::size_t(c) * capacity; }
        [[nodiscard]] const float* Channel(std::uint32_t c) const noexcept { return samples.data() + std::size_t(c) * capacity; }

        std::vector<float> samples;
        const std::uint32_t numChannels;
        const std::uint32_t capacity;                 // samples per channel
        const std::uint32_t window;                   // samples in 50 ms at the ring's rate
        std::atomic<std::uint32_t> writeIndex { 0 };  // next write position, in [0, capacity)
        std::uint32_t silentRun;                      // audio thread, under the lock
        std::atomic<bool> allSilent { true };         // written by the audio thread, read by readers
    };

    struct BusCapture
    {
        std::shared_ptr<Ring> ring;                   // replaced only under the lock
        std::atomic<ChannelSetType> layout { ChannelSetType::Empty };
        std::atomic<std::int32_t> useCount { 0 };
    };

    enum class Level { Peak, Rms };

    /** Builds a bus's ring; the caller holds the lock. Returns the old ring, to be dropped after
        the lock is let go. May allocate. */
    [[nodiscard]] std::shared_ptr<Ring> InitBusCapture(std::uint32_t index);
    bool ReadLevels(std::uint32_t index, float* values, Level level) const noexcept;
    static void WriteBlock(Ring& ring, std::uint32_t frames, const float* const* channels, bool silent) noexcept;

    mutable RecursiveSpinLock lock;
    std::vector<std::unique_ptr<BusCapture>> buses;
    LayoutQuery layoutOfOutput;
    float sampleRate = 0.0f;
    std::uint32_t capacity = 0;
    const MonitoringTap tap;
};

} // namespace qel
