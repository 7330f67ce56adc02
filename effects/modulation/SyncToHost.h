#pragma once

#include <atomic>
#include <cstdint>

namespace qel
{

class Element;

/** Hz to beats (toSync) or beats to Hz at the tempo: the speed's period in beats is snapped down
    to the sync grid (128 beats down to a 64th-note triplet), or the rate is held inside the
    parameter's range. Any thread. */
[[nodiscard]] float ConvertSyncSpeed(float speed, float tempo, bool toSync, float minimum, float maximum) noexcept;

/** The LFO rate in Hz of a block: the speed itself, or, synced, beats per second over the speed's
    period in beats. Audio thread. */
[[nodiscard]] float BlockRate(float speed, bool synced, float tempo) noexcept;

/** trunc(rate x 2^32 / sampleRate), saturating at 0 and 2^32 - 1 (NaN gives 0). Any thread. */
[[nodiscard]] std::uint32_t SaturatedPhaseIncrement(float rate, float sampleRate) noexcept;

/** The "SyncToHost" switch of a tempo-syncable effect and the tempo its last block saw. The
    audio thread writes the tempo; the switch may be set from another thread, which converts the
    voice template's speed and writes it to every state through the element's parameter set,
    then announces the speed. */
class SyncToHost
{
public:
    [[nodiscard]] bool IsOn() const noexcept { return on.load(std::memory_order_relaxed); }
    [[nodiscard]] float GetLastTempo() const noexcept { return lastTempo.load(std::memory_order_relaxed); }
    /** Audio thread, at the start of each processing and idle call. */
    void NoteTempo(float tempo) noexcept { lastTempo.store(tempo, std::memory_order_relaxed); }

    /** Nothing when the switch already has the value; else converts templateSpeed (the voice
        template's value) at the last tempo, stores the switch, sets the speed through the
        element and notifies its change. Parameter thread. */
    void Set(Element& element, bool value, std::uint32_t speedId, float templateSpeed, float minimum, float maximum);

private:
    std::atomic<bool> on{false};
    std::atomic<float> lastTempo{120.0f};
};

} // namespace qel
