#pragma once

#include "dsp/LinearRamp.h"

#include <array>
#include <cstdint>

namespace qel
{

/** One built-in inductor: inductance L (henry) and the constants of its two core laws. */
struct InductorRecord
{
    float L;
    float a;
    std::int32_t n;
    float b;
    std::int32_t N;
    float p;
    float q;
    float r;
};

/** The current law of a core, i(flux), its slope and antiderivative, with the record's
    combinations formed once. model 0 is linear (flux / L), 1 a power law, 2 a tanh core. Plain
    value type; any thread. */
struct InductorLaw
{
    int model = 0;
    std::int32_t n = 1;
    double N = 1.0;
    double c1 = 0.0, c2 = 0.0, c3 = 0.0, c4 = 0.0, c5 = 0.0, c6 = 0.0;

    [[nodiscard]] static InductorLaw For(int model, const InductorRecord& record) noexcept;

    [[nodiscard]] double Current(double flux) const noexcept;
    [[nodiscard]] double Slope(double flux) const noexcept;
    [[nodiscard]] double Antiderivative(double flux) const noexcept;
};

/** A first-order RL high-pass whose inductor has a magnetic core: per channel and sample, the
    flux change u over the sample solves fs u = v - R_eff i_avg(u) by Newton's method in double
    precision (at most ten steps, from the previous sample's change), and the output is the
    voltage across the inductor, fs u. The corner, the input gain, the drive into the core and
    the output gain glide over 100 ms per channel; the drive's compensation at the output follows
    the drive's own ramp. Twelve channels inline; nothing allocates. Audio thread. */
class HighpassFilterRLCore
{
public:
    static constexpr std::size_t maxChannels = 12;
    static constexpr int models = 3;
    static constexpr int inductors = 4;
    static constexpr int maxIterations = 10;

    /** The built-in inductors and their series resistances (ohms). */
    [[nodiscard]] static const std::array<InductorRecord, inductors>& Inductors() noexcept;
    [[nodiscard]] static const std::array<double, inductors>& SeriesResistances() noexcept;

    /** One sample's flux change from the starting guess, for the flux y before it; the Newton
        steps taken into iterations. */
    [[nodiscard]] static double SolveFluxStep(const InductorLaw& law, double y, double start, double v, double rate,
                                              double rEff, int* iterations = nullptr) noexcept;

    /** The rate; every ramp at rest on its target. */
    void Prepare(double sampleRate) noexcept;
    /** Flux and Newton starts of every channel 0; ramps untouched. */
    void Reset() noexcept;

    /** Model and inductor indexes, used as 0..2 and 0..3; a change resets the channels. */
    void SetCircuit(int model, int inductor) noexcept;
    /** The corner parameter (Hz): the Newton starts are cleared, the ramps glide to it. */
    void SetHighPass(float hz) noexcept;
    /** The linear input gain, the drive into the core (taken back at the output) and the output
        gain: the ramps glide to them. */
    void SetGains(float input, float drive, float output) noexcept;

    /** In place over count channels. */
    void Process(float* const* channels, std::uint32_t count, std::uint32_t frames) noexcept;

    [[nodiscard]] double GetFlux(std::size_t channel) const noexcept { return flux[static_cast<std::size_t>(model)][channel]; }

private:
    [[nodiscard]] int RampSamples() const noexcept;

    int model = 1;
    int inductor = 2;
    float inputTarget = 1.0f;
    float driveTarget = 1.0f;
    float outputTarget = 1.0f;
    float highPassTarget = 1.0f;
    double sampleRate = 0.0;
    InductorLaw law = InductorLaw::For(1, Inductors()[2]);
    std::array<std::array<double, maxChannels>, models> flux{};
    std::array<double, maxChannels> fluxSteps{};
    std::array<LinearRamp, maxChannels> highPassRamps;
    std::array<LinearRamp, maxChannels> inputRamps;
    std::array<LinearRamp, maxChannels> driveRamps;
    std::array<LinearRamp, maxChannels> outputRamps;
};

} // namespace qel
