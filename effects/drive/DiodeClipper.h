#pragma once

#include "dsp/OnePole.h"
#include "effects/drive/DriveEffect.h"
#include "engine/element/ProcessingElementState.h"

#include <array>
#include <cstdint>

namespace qel
{

/** One channel of the clipper network: the voltage on the input coupling network and the node
    voltage of the previous sample. */
struct DiodeClipperChannel
{
    double coupling = 0.0;
    double output = 0.0;
};

/** The clipper network for one call: a pre-amplifier 4.5 tanh(g x 2/9), a coupling high-pass
    (wH), a low-pass (wT) and a diode pair 2 Is sinh(a v), whose reverse branch is steepened to
    exponent A a v, solved for the node voltage by a bounded Newton iteration in double precision
    (at most ten steps of at most 0.5 V from the previous sample's voltage, within +-1.5 V). A
    step that reaches past a diode's knee is shortened to the logarithm of its exponential's
    growth, as circuit simulators limit junction voltages: a plain step would overshoot onto the
    steep exponential and crawl back by 1/a per step, so that steep edges at high drive ran out
    of steps far from the root. Plain value type; any thread. */
struct DiodeClipperNetwork
{
    static constexpr int maxIterations = 10;
    static constexpr double tolerance = 0.001;

    double g = 1.0;  // pre-amplifier gain
    double A = 1.0;  // reverse-branch steepness, 10^asymmetry
    double wT = 0.0; // 2 pi tone / fs
    double wH = 0.0; // 2 pi high-pass / fs
    double S = 1.0;  // 1 + wH + wT
    double K = 0.0;  // wT (1 + wH) Is
    /** Where each diode's current starts to outgrow the network's linear term: beyond them a
        Newton step is taken on the logarithm of the exponential. */
    double forwardKnee = 0.0;
    double reverseKnee = 0.0;

    /** The constants from the parameters as set, each used within its range. */
    [[nodiscard]] static DiodeClipperNetwork For(float driveDb, float tone, float highPass, float asymmetry,
                                                 float rate) noexcept;

    /** One sample: the node voltage, within +-1.5; the channel moves on. A non-finite input
        starts the channel again from rest and gives 0. Newton steps taken into iterations. */
    double Step(DiodeClipperChannel& channel, double x, int* iterations = nullptr) const noexcept;
};

/** The diode clipper's values as set, its twelve channel networks and 1 Hz DC blockers, all
    inline: a voice's copy takes the values and its Prepare clears the rest. */
class DiodeClipperState : public ProcessingElementState
{
public:
    static constexpr std::size_t maxChannels = 12;

    explicit DiodeClipperState(ProcessingElement& owner) noexcept : ProcessingElementState(owner) {}

    [[nodiscard]] ElementState* CloneInto(BlockArena& arena) const override { return CloneStateInto(arena, *this); }

    /** DC blockers at 1 Hz for the rate, then Reset. */
    void Prepare(std::uint16_t blockSize, float sampleRate) override;
    /** Networks at rest, blocker memories 0. */
    void Reset() noexcept override;

    RelaxedValue<float> tone{20000.0f};
    RelaxedValue<float> highPass{1.0f};
    RelaxedValue<float> drive{0.0f};
    RelaxedValue<float> asymmetry{0.0f};
    RelaxedValue<float> outputGain{0.0f};

    // Audio thread.
    std::array<DiodeClipperChannel, maxChannels> channels{};
    std::array<OnePoleSection, maxChannels> dcBlockers{};

protected:
    friend class ElementState;
    DiodeClipperState(const DiodeClipperState&) = default;
};

/** "Diode Clipper": the clipper network per channel and sample ("Drive" dB into the
    pre-amplifier, "Tone" and "HighPass" in Hz, "Asymmetry" 0..1), a 1 Hz DC blocker, then
    "OutputGain" dB. Parameters take effect at the next call, without glides. No tail. Audio
    thread: no allocation. */
class DiodeClipper : public DriveEffect
{
public:
    explicit DiodeClipper(const String& instanceName = String());

    struct Ids
    {
        std::uint32_t drive, tone, highPass, asymmetry, outputGain;
    };
    [[nodiscard]] static const Ids& GetIds();

    template <RelaxedValue<float> DiodeClipperState::*Field> void Set(DiodeClipperState& state, float value) noexcept
    {
        (state.*Field).Store(value);
    }
    template <RelaxedValue<float> DiodeClipperState::*Field>
    [[nodiscard]] float Get(const DiodeClipperState& state) const noexcept
    {
        return (state.*Field).Load();
    }

    [[nodiscard]] std::uint32_t GetTailSamples() const noexcept override { return 0; }

protected:
    void ProcessAudio(RenderContext& context, ProcessingElementState& state, std::uint32_t numFrames,
                      float* const* channels, std::uint8_t* inputSilent) noexcept override;
};

} // namespace qel
