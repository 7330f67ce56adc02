#pragma once

#include <cstdint>
#include <vector>

namespace qel
{

/** One-pole smoother y += (x - y)(1 - a): a low-pass, and its complement x - y as a high-pass.
    Plain value type; audio-thread code, no allocation. */
class OnePoleSection
{
public:
    /** a = y = 0. */
    void Clear() noexcept { a = y = 0.0f; }
    void SetCoefficient(float coefficient) noexcept { a = coefficient; }
    void SetState(float value) noexcept { y = value; }
    [[nodiscard]] float GetCoefficient() const noexcept { return a; }
    [[nodiscard]] float GetState() const noexcept { return y; }

    /** In place; outputs y. */
    void ProcessLowpass(float* buffer, std::uint32_t count) noexcept;
    /** In place; outputs x - y. */
    void ProcessHighpass(float* buffer, std::uint32_t count) noexcept;

private:
    float a = 0.0f;
    float y = 0.0f;
};

/** exp(-2 pi f), f = cut-off over sample rate: the one-pole coefficient. Any thread. */
[[nodiscard]] double OnePoleCoefficient(double normalisedFrequency) noexcept;

/** The pole p of y = (1 - p) x + p y whose power gain at normalised frequency f is
    10^(levelDb / 10) (levelDb negative); 0 for a level of 0. Any thread. */
[[nodiscard]] double PoleFromDecay(double levelDb, double normalisedFrequency) noexcept;

/** A follower's smoothing coefficient for a time constant in seconds, and a unity gain. */
struct OnePoleTime
{
    float coefficient;
    float gain;
};

/** {1 - exp(-1 / (time x sampleRate)), 1}. Any thread. */
[[nodiscard]] OnePoleTime OnePoleTimeCoefficient(float timeSeconds, float sampleRate) noexcept;

/** Many one-pole high-passes (the DC blockers of delay lines), each on its own buffer, four at a
    time. Resize is set-up code and allocates; the rest is audio-thread code. */
class OnePoleHighpassBank
{
public:
    /** Set-up code: n sections with zero memories and coefficients. */
    void Resize(std::uint32_t n);
    /** Zeroes the memories. */
    void Clear() noexcept;
    void SetCoefficient(std::uint32_t i, float a) noexcept;
    /** buffers[i] is section i's buffer, in place. */
    void Process(float* const* buffers, std::uint32_t count) noexcept;

    [[nodiscard]] std::uint32_t GetSize() const noexcept { return std::uint32_t(memories.size()); }

private:
    std::vector<float> memories;
    std::vector<float> coefficients;
};

} // namespace qel
