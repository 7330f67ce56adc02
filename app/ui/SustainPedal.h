#pragma once

#include <atomic>
#include <functional>

#include "engine/element/RenderEvent.h"

namespace qel
{

/** The keyboard panel's sustain pedal: the last value of controller 64 that the part saw, and the
    controller events the "Sustain" button posts to the engine.

    The value is written by the part's MIDI state on the audio thread and read on the message
    thread, so it is an atomic. An event the engine's ring turns away is kept and posted again at
    the next Retry: a lost pedal release would hold every note.

    Thread safety: ControllerChanged on any thread (one atomic store); the rest message thread. */
class SustainPedal
{
public:
    static constexpr int controller = 64;
    /** Posts one event to the engine root; false when its ring is full. */
    using Post = std::function<bool(const RenderEvent&)>;

    explicit SustainPedal(Post post) : post(std::move(post)) {}

    /** The button's toggle state changed: 127 when on, else 0. Posts the controller unless the
        value is the one already known. */
    void ButtonChanged(bool on);

    /** The part saw a controller. True when it was the sustain pedal: the caller then schedules
        the button update on the message thread. Audio thread, lock-free. */
    bool ControllerChanged(unsigned int number, unsigned int value) noexcept
    {
        if (number != static_cast<unsigned int>(controller))
            return false;
        current.store(static_cast<int>(value), std::memory_order_relaxed);
        return true;
    }

    /** What the button shows: on for any value above 0 (a half pedal included). */
    [[nodiscard]] bool ShowsOn() const noexcept { return GetValue() > 0; }
    [[nodiscard]] int GetValue() const noexcept { return current.load(std::memory_order_relaxed); }
    [[nodiscard]] bool HasPendingEvent() const noexcept { return pending; }

    /** Posts again an event the ring turned away. */
    void Retry();

    /** The controller event as the panel posts it. */
    [[nodiscard]] static RenderEvent MakeEvent(int value) noexcept;

private:
    Post post;
    std::atomic<int> current { 0 };
    bool pending = false;
    int pendingValue = 0;
};

} // namespace qel
