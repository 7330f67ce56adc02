#pragma once

#include "dsp/BiquadBank.h"
#include "dsp/DiffusionChains.h"
#include "dsp/LFOHelper.h"
#include "dsp/LinearRamp.h"
#include "dsp/OnePole.h"
#include "dsp/PhantomDelay.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

namespace qel
{

/** Settings of the reverb core, in the order of the effect's parameter ids. Booleans are 0 or 1,
    Quality (log2 of the line count, 2..4), Mode (delay interpolation 0, 1, 2) and MixMode (0
    linear, 1 equal power) are whole numbers; PreDelay is in seconds, the rest in the effect's
    units (cents, factors, metres, Hz, ms). */
enum class NimbrelParam : int
{
    ModDepth, ModRate, RoomSize, DecayTime, DecayLow, DecayHigh, FreqLow, FreqHigh, Mix, Shape, Quality, Mode,
    Freeze, Diffusion, DiffusionStart, DiffusionOnOff, Width, HiCut, LowCut, Rolloff, ClearOnChange, PreDelay,
    MixMode, Count
};

/** The algorithmic reverb engine: a feedback delay network of 4, 8 or 16 modulated prime-length
    lines with a normalised Hadamard feedback matrix, per-line two-band decay filters and DC
    blockers, per-channel pre-delay, optional input diffusion, and an output stage spreading the
    lines over any layout from mono to 12 channels (more channels take one line each). Mid-band
    T60 = RoomSize x DecayTime x 0.1 s.

    Threading: Configure is prepare code, the only call that allocates (every delay memory, the
    diffusion rings for the longest start delay and the scratch buffers are sized there). Set may
    be called from any thread at any time, also while Process runs: it stores the value and raises
    a pending word; the next Process applies it at its start, in buffers sized by Configure.
    Clear and Process belong to the audio thread. */
class NimbrelCore
{
public:
    /** Lines allocated; the first 2^Quality are used. */
    static constexpr std::uint32_t kMaxLines = 16;
    /** Frames rendered per inner step. */
    static constexpr std::uint32_t kSubBlock = 64;

    /** Pending-work bits. */
    enum Pending : std::uint32_t
    {
        kSize = 0x01, kDecay = 0x02, kModulation = 0x04, kWidth = 0x08, kRolloff = 0x10, kDiffusion = 0x20,
        kMode = 0x40, kQuality = 0x80, kInputs = 0x100, kDiffusionRebuild = 0x200
    };

    NimbrelCore();

    /** Stores the rate and channel count (the block size plays no further part), sizes every
        buffer and builds the network from the current settings. Prepare code, allocates; not
        while Process runs. */
    void Configure(std::uint32_t blockSize, std::uint32_t channels, float sampleRate);

    /** Stores a setting and raises its pending work. Any thread. */
    void Set(NimbrelParam id, float value) noexcept;
    [[nodiscard]] float Get(NimbrelParam id) const noexcept;

    /** Rolloff of the output low-pass, Hz; 19999 and above bypass it. Any thread. */
    void SetHighCut(float hz) noexcept { Set(NimbrelParam::Rolloff, hz); }

    /** Zeroes every line, filter and diffusion memory (the pre-delay lines keep theirs). Audio
        thread (the owner's reset). */
    void Clear() noexcept;

    /** Applies pending work, then renders in place over the configured channels. Before Configure
        the buffers pass unchanged. Audio thread, allocation-free. */
    void Process(float* const* buffers, std::uint32_t frames) noexcept;

    // Inspection for tests and the owner's tail report; audio thread or while nothing processes.
    [[nodiscard]] std::uint32_t GetLineCount() const noexcept { return lineCount; }
    [[nodiscard]] float GetLineLength(std::uint32_t i) const noexcept { return lines[i].length; }
    [[nodiscard]] float GetLineDepth(std::uint32_t i) const noexcept { return lines[i].depth; }
    [[nodiscard]] float GetOutputGain(std::uint32_t line, std::uint32_t channel) const noexcept
    {
        return lines[line].outputGain[channel];
    }
    [[nodiscard]] float GetLoopGainTarget(std::uint32_t i) const noexcept { return lines[i].loopGain.GetEnd(); }
    [[nodiscard]] float GetInputGainTarget() const noexcept { return inputRamp.GetEnd(); }
    [[nodiscard]] const DiffusionChains& GetDiffusion() const noexcept { return diffusion; }

    /** The N line lengths in samples, ascending primes. Any thread. */
    static void ComputeLineLengths(std::uint32_t n, float sampleRate, float roomSize, float shape,
                                   float* lengths) noexcept;

private:
    struct Line
    {
        LFOHelper lfo;
        PhantomDelay delay;
        LinearRamp delayRamp;
        float length = 0.0f;
        float current = 0.0f;
        LinearRamp loopGain;
        float depth = 0.0f;
        std::vector<float> inputGain;
        std::vector<float> outputGain;
    };

    /** The settings as Process reads them, loaded once per call. */
    struct Snapshot
    {
        std::array<float, std::size_t(NimbrelParam::Count)> v;
        float operator[](NimbrelParam id) const noexcept { return v[std::size_t(id)]; }
        bool Flag(NimbrelParam id) const noexcept { return v[std::size_t(id)] >= 0.5f; }
    };

    [[nodiscard]] Snapshot Load() const noexcept;
    void ApplyPending(std::uint32_t work, const Snapshot& s) noexcept;
    void SetQuality(const Snapshot& s) noexcept;
    void SetInterpolation(const Snapshot& s) noexcept;
    void UpdateLengths(const Snapshot& s) noexcept;
    void UpdateModulation(const Snapshot& s) noexcept;
    void UpdateDecay(const Snapshot& s) noexcept;
    void UpdateOutputGains(const Snapshot& s) noexcept;
    void UpdateInputGains() noexcept;
    void UpdateRolloff(const Snapshot& s) noexcept;
    void RenderSubBlock(float* const* buffers, std::uint32_t offset, std::uint32_t k, const Snapshot& s) noexcept;

    std::array<std::atomic<float>, std::size_t(NimbrelParam::Count)> settings;
    std::atomic<std::uint32_t> pending { 0 }; // raised by Set, taken by Process

    // Audio-thread state from here on.
    bool prepared = false;
    float rate = 0.0f;
    std::uint32_t channels = 0;
    std::uint32_t lineCount = 8;
    float appliedRolloff = 20000.0f;
    std::vector<Line> lines;
    BiquadBank damping;
    OnePoleHighpassBank dcBlockers;
    std::vector<OnePoleSection> outputLowpass;
    DiffusionChains diffusion;
    std::vector<PhantomDelay> preDelays;
    LinearRamp inputRamp;
    std::vector<float> scratch; // kMaxLines line buffers, then C wet and C output-sum buffers
    std::array<float*, kMaxLines> linePointers {};
    std::vector<float*> wetPointers;
};

} // namespace qel
