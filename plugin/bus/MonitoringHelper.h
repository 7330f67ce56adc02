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

    Thread safety: Capture on the audio thread, under a try of the helper's own lock (a busy lock
    drops the block). AcquireBus, ReleaseBus and DetachOwner on the reader's or owner's thread,
    taking the lock blocking while a ring is built or freed. SetSampleRate, SetNumBuses and
    ResetBus take no lock: the owner calls them while it is prepared or its outputs change, never
    during a capture. GetPeak takes no lock and accepts a ring being written.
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
    // Owner side. Message thread, may allocate; never during a capture.

    /** Stores the rate; the ring length becomes the rate truncated to whole samples, and the ring
        of every enabled bus is built again (cleared). */
    void SetSampleRate(float rate);

    /** Resizes the per-bus slots; new slots start disabled, existing ones keep their state. */
    void SetNumBuses(std::uint32_t count);

    [[nodiscard]] std::uint32_t GetNumBuses() const noexcept { return static_cast<std::uint32_t>(buses.size()); }

    /** Disables a bus (its ring stays until the next build): the owner replaced that output, and
        a reader enables it again for the new layout. */
    void ResetBus(std::uint32_t index) noexcept;

    /** Forgets the owner: rings built later have layout Empty. Called by an owner that dies
        before the helper. Takes the lock blocking. */
    void DetachOwner();

    //==============================================================================================
    // Reader side. Message thread.

    /** Enables a bus for one more reader; the first builds its ring. May allocate. */
    void AcquireBus(std::uint32_t index);

    /** Ends one reader's use; the last frees the ring. */
    void ReleaseBus(std::uint32_t index);

    /** True while at least one reader has enabled the bus. Any thread. */
    [[nodiscard]] bool IsBusEnabled(std::uint32_t index) const noexcept;

    /** Channels of the bus's ring, as its layout had them when the ring was built. */
    [[nodiscard]] std::uint32_t GetNumChannels(std::uint32_t index) const noexcept;

    /** The largest magnitude of each channel over the last 50 ms, written to values (room for
        GetNumChannels). 0 for every channel of an all-silent ring or a rate under 20 Hz. */
    void GetPeak(std::uint32_t index, float* values) const noexcept;

    //==============================================================================================
    // Audio thread.

    /** Records one block of an output bus: frames samples per channel from channels (one buffer
        per channel of the bus's layout), or zeros when silent (channels may then be null).
        Nothing is recorded while another thread holds the lock, for a disabled bus, and for a
        silent block once the ring holds only zeros. No allocation, no waiting. */
    void Capture(std::uint32_t index, std::uint32_t frames, const float* const* channels, bool silent) noexcept;

private:
    struct BusCapture
    {
        std::unique_ptr<std::vector<std::vector<float>>> ring; // per channel, capacity samples
        ChannelSetType layout = ChannelSetType::Empty;
        std::atomic<std::uint32_t> writeIndex { 0 };
        std::atomic<std::int32_t> useCount { 0 };
        std::uint32_t silentRun = 0;                 // audio thread, under the lock
        std::atomic<bool> allSilent { true };        // written by the audio thread, read by readers
    };

    void InitBusCapture(std::uint32_t index);
    void WriteBlock(BusCapture& bus, std::uint32_t frames, const float* const* channels, bool silent) noexcept;

    mutable RecursiveSpinLock lock;
    std::vector<std::unique_ptr<BusCapture>> buses;
    LayoutQuery layoutOfOutput;
    float sampleRate = 0.0f;
    std::uint32_t capacity = 0;
    const MonitoringTap tap;
};

} // namespace qel
