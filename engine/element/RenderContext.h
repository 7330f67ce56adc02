#pragma once

#include "engine/element/BlockArena.h"
#include "engine/element/MusicalContext.h"

#include <cstddef>
#include <cstdint>

namespace qel
{

class Element;
class ElementState;
class VoiceContext;

/** The frame of one audio block, handed down the element tree with every event, render, voice
    start and voice stop call.

    Its head is the block's MusicalContext (the plugin layer copies the host's record over it
    before each block). After it come the tuning reference and sample rate, the voice being
    rendered, three scratch arenas, and running counters of blocks, samples and beats.

    The arenas give audio-thread code memory without the heap:
    - bus buffer arena: audio buffers of the buses; each processing element restores its position
      after its Render;
    - block arena: event lists and shared control-signal buffers; rewound by BeginBlock;
    - voice scratch arena: per-voice control-signal buffers; rewound by the layer before each voice.

    The values are meaningful only during a block; code that keeps a pointer to the context drops
    it when the block ends.

    Thread safety: audio thread only. Construction and destruction happen on the plugin's thread
    while no block runs; they allocate and free the arenas' first blocks.
*/
class RenderContext : public MusicalContext
{
public:
    static constexpr std::size_t busBufferArenaSize = 512000;   ///< bytes of the first block
    static constexpr std::size_t blockArenaSize = 512000;       ///< bytes of the first block
    static constexpr std::size_t voiceScratchArenaSize = 51200; ///< bytes of the first block

    /** Defaults: 440 Hz tuning, 44.1 kHz, no voice, block counter 1, all positions 0. Allocates. */
    RenderContext() noexcept;
    ~RenderContext();

    RenderContext(const RenderContext&) = delete;
    RenderContext& operator=(const RenderContext&) = delete;

    /** Copies a whole host record over the head of the context. */
    void SetMusicalContext(const MusicalContext& context) noexcept { GetMusicalContext() = context; }
    [[nodiscard]] MusicalContext& GetMusicalContext() noexcept { return *this; }
    [[nodiscard]] const MusicalContext& GetMusicalContext() const noexcept { return *this; }

    /** Readies the context for the next block after numFrames were rendered: counts the block,
        advances sample and beat positions (beats at this context's tempo), clears the sub-block
        offset and rewinds the bus buffer and block arenas. The voice scratch arena is left alone. */
    void BeginBlock(std::uint32_t numFrames) noexcept;

    /** Frames already rendered within the current block; layers move it as they split the block. */
    [[nodiscard]] std::uint64_t GetSubBlockOffset() const noexcept { return subBlockOffset; }
    void AdvanceSamples(std::uint32_t numFrames) noexcept { subBlockOffset += numFrames; }
    void ResetPosition() noexcept { subBlockOffset = 0; }

    /** Number of the current block; the first block is 1. */
    [[nodiscard]] std::uint64_t GetBlockCounter() const noexcept { return blockCounter; }

    /** Frames rendered before the current block since the context was created. */
    [[nodiscard]] std::uint64_t GetSamplePosition() const noexcept { return samplePosition; }

    /** Beats rendered before the current block, at the context's own tempo. */
    [[nodiscard]] double GetRunningBeatPosition() const noexcept { return runningBeatPosition; }

    /** Frequency of A4 in Hz; the engine root writes its global tuning here every block. */
    [[nodiscard]] float GetTuningReference() const noexcept { return tuningReference; }
    void SetTuningReference(float hz) noexcept { tuningReference = hz; }

    /** The host's sample rate in Hz, set by the plugin layer when it changes. */
    [[nodiscard]] float GetSampleRate() const noexcept { return sampleRate; }
    void SetSampleRate(float hz) noexcept { sampleRate = hz; }

    /** The voice being rendered, or nullptr outside voice rendering. */
    [[nodiscard]] VoiceContext* GetVoiceContext() const noexcept { return voiceContext; }
    void SetVoiceContext(VoiceContext* voice) noexcept { voiceContext = voice; }

    /** The current voice's own arena (per-voice states), or nullptr when no voice is current. */
    [[nodiscard]] BlockArena* GetVoiceArena() const noexcept;

    /** Registers an element's per-voice state with the current voice. False when no voice is
        current or the voice has no room for the entry. */
    bool AddVoiceElementState(Element& element, ElementState& state) noexcept;

    [[nodiscard]] BlockArena& GetBusBufferArena() noexcept { return busBufferArena; }
    [[nodiscard]] BlockArena& GetBlockArena() noexcept { return blockArena; }
    [[nodiscard]] BlockArena& GetVoiceScratchArena() noexcept { return voiceScratchArena; }

    /** The musical context's offline flag: when set, streamed sample readers wait for late disk
        data instead of ending the voice, and a reverb waits for its rebuild (offline rendering).
        Sample readers pass it to the streaming engine unchanged. The host's record sets it with
        each block (SetMusicalContext); a plugin without a host record sets it here. */
    [[nodiscard]] bool GetWaitForData() const noexcept { return offline; }
    void SetWaitForData(bool wait) noexcept { offline = wait; }

private:
    float tuningReference = 440.0f;
    float sampleRate = 44100.0f;
    VoiceContext* voiceContext = nullptr;

    // Destroyed in reverse order: voice scratch, block, bus buffer.
    BlockArena busBufferArena { busBufferArenaSize };
    BlockArena blockArena { blockArenaSize };
    BlockArena voiceScratchArena { voiceScratchArenaSize };

    std::uint64_t blockCounter = 1;
    std::uint64_t samplePosition = 0;
    std::uint64_t subBlockOffset = 0;
    double runningBeatPosition = 0.0;
};

} // namespace qel
