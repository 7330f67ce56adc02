#pragma once

#include <atomic>
#include <memory>

namespace qel
{

class MonitoringHelper;

/** The audio thread's reference to an element's output meter, which must never be destroyed on
    the audio thread.

    A meter lives only while a reader (a view) holds it; the element keeps a weak reference. When
    the audio thread promotes that weak reference for a feed and the reader lets go meanwhile, the
    audio thread's reference is the last one: dropping it there would run the meter's destructor
    (freeing memory, taking locks) on the audio thread. The hold keeps the promoted reference from
    block to block instead, and once it is the only one left hands it to the message thread, which
    drops it.

    Threading: Get and Done on the audio thread (no allocation, no blocking; the hand-over posts
    one toolkit message). ReleaseRetired and destruction on the message thread.
*/
class AudioThreadMeterHold final
{
public:
    /** Not on the audio thread (allocates the hand-over's message). */
    AudioThreadMeterHold();
    ~AudioThreadMeterHold();

    AudioThreadMeterHold(const AudioThreadMeterHold&) = delete;
    AudioThreadMeterHold& operator=(const AudioThreadMeterHold&) = delete;

    /** The meter to feed this block: the held one, else the one promote() gives (a
        std::shared_ptr<MonitoringHelper>, possibly null), which is then held. Audio thread. */
    template <typename Promote>
    [[nodiscard]] MonitoringHelper* Get(Promote&& promote) noexcept
    {
        if (held == nullptr)
            held = promote();
        return held.get();
    }

    /** True while a promoted meter is held. Audio thread. */
    [[nodiscard]] bool IsHolding() const noexcept { return held != nullptr; }

    /** After the feed: when the hold is the meter's last owner, the meter goes to the message
        thread (or stays held until the previous hand-over has been taken). Audio thread. */
    void Done() noexcept;

    /** Drops a meter handed over by the audio thread. Message thread; also runs by itself after
        each hand-over. */
    void ReleaseRetired() noexcept;

    /** Drops the held meter too. Message thread, while no block runs. */
    void ReleaseAll() noexcept;

private:
    class Poster; // runs ReleaseRetired on the message thread

    std::shared_ptr<MonitoringHelper> held;    // audio thread
    std::shared_ptr<MonitoringHelper> retired; // written by the audio thread while retiredFull is false
    std::atomic<bool> retiredFull { false };
    std::unique_ptr<Poster> poster;
};

} // namespace qel
