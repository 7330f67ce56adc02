#pragma once

#include "dsp/ConvolutionEngine.h"

#include <cstdint>
#include <memory>

namespace qel
{

class Path;

/** Convolves a block of channels with one mono impulse, the same on every channel, converted to
    the owner's rate and scaled to unit energy (sum of squares 1). Effect states hold it by
    value; a copy builds its own engine at its next impulse and never shares one.

    Prepare, LoadImpulse and SetImpulse are prepare code (they allocate); Process and Reset are
    audio-thread code. No lock: the owner never runs both at once. */
class IRConvolver
{
public:
    IRConvolver() = default;
    /** A copy keeps the channel count and rate but no engine: one engine holds one history. */
    IRConvolver(const IRConvolver& other) noexcept : targetRate(other.targetRate), channelCount(other.channelCount) {}
    IRConvolver& operator=(const IRConvolver& other) noexcept;
    IRConvolver(IRConvolver&&) noexcept = default;
    IRConvolver& operator=(IRConvolver&&) noexcept = default;
    ~IRConvolver() = default;

    /** Stores the channel count and the rate the impulse is converted to; an existing engine
        stays until the next impulse. */
    void Prepare(std::uint32_t channels, float sampleRate) noexcept;

    /** Reads a sample file in memory mode and sets channel 0 of it as the impulse. A missing or
        failed file, or one the impulse is refused for, keeps the current engine. The sample
        reference is released in every case. True when a new engine was built. */
    bool LoadImpulse(const Path& path);

    /** Resamples frames samples from sourceRate to the prepared rate, scales them to unit energy
        and builds a new engine. Refused (false, the current engine stays) before Prepare, for no
        samples, a source rate below 1 Hz, or an impulse without energy. */
    bool SetImpulse(const float* samples, std::uint32_t frames, float sourceRate);

    /** The prepared channel count of inputs into outputs (may be the same arrays). Without an
        engine nothing is written. */
    void Process(float* const* outputs, const float* const* inputs, std::uint32_t frames) noexcept;

    /** Clears the engine's history; nothing without an engine. */
    void Reset() noexcept;

    [[nodiscard]] bool HasImpulse() const noexcept { return engine != nullptr; }
    [[nodiscard]] float GetTargetRate() const noexcept { return targetRate; }
    [[nodiscard]] std::uint32_t GetChannelCount() const noexcept { return channelCount; }
    /** The engine, for inspection. */
    [[nodiscard]] const ConvolutionEngine* GetEngine() const noexcept { return engine.get(); }

private:
    float targetRate = 0.0f;
    std::uint32_t channelCount = 2;
    std::shared_ptr<ConvolutionEngine> engine;
};

} // namespace qel
