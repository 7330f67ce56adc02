#pragma once

#include <array>
#include <complex>

namespace qel
{

/** The poles and residues of an eighth-order Butterworth low-pass in continuous time, in units
    of one sample: H(s) = sum r_k / (s - s_k), with unity gain at 0 Hz. */
struct ButterworthPoleSet
{
    static constexpr int order = 8;
    std::array<std::complex<double>, order> poles{};
    std::array<std::complex<double>, order> residues{};
};

/** An eighth-order Butterworth low-pass kept in continuous time as eight complex one-pole
    sections in parallel, so events between two samples are exact: each state can be carried
    forward by any duration, with the input held constant over it (a step) or after an impulse at
    its start, and the output can be read at any instant. Time is in samples.

    Plain data: copied byte for byte with its owner's state, no heap storage. A bank whose fields
    are all zero outputs 0 whatever it is fed. One owner thread (the audio thread). */
class ButterworthPoleBank
{
public:
    static constexpr int order = ButterworthPoleSet::order;
    /** The range a design's cut-off (a fraction of the sample rate) is held to: below it the
        residues lose their precision, above it the poles come too close to one half. */
    static constexpr double minCutoff = 1.0e-6;
    static constexpr double maxCutoff = 0.49;

    /** The filter with its -3 dB point at cutoff x the sample rate; NaN gives the lowest cut-off.
        Any thread. */
    [[nodiscard]] static ButterworthPoleSet Design(double cutoff) noexcept;

    /** Loads a design and derives the one-sample and step factors; the states are kept. */
    void SetDesign(const ButterworthPoleSet& set) noexcept;

    /** All states to 0. */
    void Clear() noexcept { states = {}; }

    /** Carries every state forward by t with the input held at v throughout. */
    void AdvanceStep(double v, double t) noexcept;
    /** An impulse of weight v at the current instant, then t of zero input. */
    void AdvanceImpulse(double v, double t) noexcept;
    /** AdvanceStep(v, 1) on the precomputed factors. */
    void StepSample(double v) noexcept;
    /** AdvanceImpulse(v, 1) on the precomputed factors. */
    void ImpulseSample(double v) noexcept;

    /** The factors e^(s_k t) of a duration, and of the rest of its sample, e^(s_k (1 - t)):
        worked out once for all the banks of one design that move by the same duration. */
    struct Durations
    {
        std::array<std::complex<double>, order> part{};
        std::array<std::complex<double>, order> rest{};
    };
    /** The factors for t (0..1) of this bank's design. */
    void FactorsFor(double t, Durations& out) const noexcept;
    /** AdvanceStep(v, t) and AdvanceStep(v, 1 - t) on the factors of t. */
    void AdvanceStepPart(double v, const Durations& factors) noexcept;
    void AdvanceStepRest(double v, const Durations& factors) noexcept;
    /** AdvanceImpulse(v, t) and AdvanceImpulse(v, 1 - t) on the factors of t. */
    void AdvanceImpulsePart(double v, const Durations& factors) noexcept;
    void AdvanceImpulseRest(double v, const Durations& factors) noexcept;
    /** OutputAt(v, t) on the factors of t. */
    [[nodiscard]] float OutputAtPart(double v, const Durations& factors) const noexcept;

    /** The output now. */
    [[nodiscard]] float Output() const noexcept;
    /** The output AdvanceStep(v, t) would reach; the states are not changed. */
    [[nodiscard]] float OutputAt(double v, double t) const noexcept;

    /** False once a state is not finite (the owner then clears the bank). */
    [[nodiscard]] bool IsFinite() const noexcept;

private:
    std::array<std::complex<double>, order> poles{};
    std::array<std::complex<double>, order> residues{};
    std::array<std::complex<double>, order> states{};
    std::array<std::complex<double>, order> oneSample{}; // e^(s_k)
    std::array<std::complex<double>, order> stepFactors{}; // r_k / s_k
};

} // namespace qel
