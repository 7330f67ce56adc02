#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/synth/Program.h"

namespace qel
{

class SampleRef;
struct MusicalContext;

/** Where the click of one block goes. Pure arithmetic on the block's musical context; any thread.

    B (samples to the next bar) and b (samples to the next beat, in quarter notes) are given by the
    host for the block start; a boundary belongs to the block when it lies in [0, n): one exactly
    n samples away is the first sample of the next block, where it is clicked (at offset 0) and
    only there. A bar boundary wins over a beat boundary in the same block. */
struct MetronomeClick
{
    static constexpr std::int32_t barKey = 60;
    static constexpr std::int32_t beatKey = 61;

    /** Key 60 (bar) or 61 (beat), or 0 for no click in this block. */
    std::int32_t key = 0;
    /** Offset of the click in the block, 0 .. n - 1. */
    std::uint32_t offset = 0;

    [[nodiscard]] static MetronomeClick Find(const MusicalContext& context, std::uint32_t numFrames) noexcept;
};

/** A program that clicks on every beat (key 61) and, louder, on every bar (key 60) while
    "Playing" is on, in time with the transport; with "AutoStartOnRecord" the recording start and
    stop events switch Playing. Its sound is built inside it (InternalSound: one layer, two
    keygroups, two synthesised clicks) and rebuilt after every load; the layer is never saved.
    Notes sent to it never reach that layer: only its own clicks do. Registered as "Metronome".

    Thread safety: parameters from any thread (atomics); structure and XML on the message or
    loading thread; HandleEvents on the audio thread (no allocation: the click list comes from the
    block arena).
*/
class Metronome : public Program
{
public:
    struct ParameterIds
    {
        std::uint32_t playing = 0;
        std::uint32_t autoStartOnRecord = 0;
    };
    static const ParameterIds& RegisterParameters();

    Metronome();
    ~Metronome() override;

    [[nodiscard]] bool GetPlaying() const noexcept { return playing.load(std::memory_order_relaxed); }
    void SetPlaying(bool on) noexcept { playing.store(on, std::memory_order_relaxed); }
    [[nodiscard]] bool GetAutoStartOnRecord() const noexcept { return autoStart.load(std::memory_order_relaxed); }
    void SetAutoStartOnRecord(bool on) noexcept { autoStart.store(on, std::memory_order_relaxed); }

    /** The bar click [0] and the beat click [1]. */
    [[nodiscard]] const std::vector<std::shared_ptr<SampleRef>>& GetClickSamples() const noexcept { return clicks; }

    /** The element alone: the internal layer is not written. */
    void SaveToXml(tinyxml2::XMLNode& parent, ElementSaveContext& context) override;
    /** The program's load (which removes every layer), then the click layer again. */
    bool LoadFromXml(const tinyxml2::XMLElement& xml, ElementLoadContext& context, int version) override;

    /** Recording events switch Playing (with AutoStartOnRecord); while playing, the block's click
        alone goes down to the layer. Audio thread. */
    void HandleEvents(RenderContext& context, EventBuffer& events, std::uint32_t numFrames) noexcept override;

private:
    void BuildClickLayer();

    std::atomic<bool> playing{false};
    std::vector<std::shared_ptr<SampleRef>> clicks;
    std::atomic<bool> autoStart{true};
    std::uint64_t lastClickFrame = 0; // audio thread: absolute frame of the last click
    bool lastClickValid = false;      // audio thread
};

} // namespace qel
