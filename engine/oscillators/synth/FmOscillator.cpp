#include "engine/oscillators/synth/FmOscillator.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <numbers>
#include <utility>

#include <juce_events/juce_events.h>

#include "engine/element/BlockArena.h"
#include "engine/element/ElementParamEnvelope.h"
#include "engine/element/ElementParameterIds.h"
#include "engine/element/ParameterInfo.h"
#include "engine/element/RenderContext.h"
#include "engine/oscillators/synth/FmOperatorTexts.h"
#include "engine/oscillators/synth/VectorClamp.h"
#include "engine/parameters/ElementTypeRegistration.h"
#include "engine/parameters/LogMapper.h"
#include "engine/parameters/MultiplicativeParameterModulation.h"
#include "engine/parameters/ParameterRegistry.h"
#include "foundation/TargetClones.h"
#include "foundation/VectorOps.h"

namespace qel
{

namespace
{

constexpr int fmOperatorCount = FmOscillator::numOperators;
constexpr double fmTwoPi = 2.0 * std::numbers::pi;
constexpr double fmDecades[5] = {1.0, 10.0, 100.0, 1000.0, 10000.0};

std::vector<FmTopology> MakeFmTopologies()
{
    // Modulators of A, B, C, D, then the carriers.
    using L = std::vector<int>;
    const auto t = [](L a, L b, L c, L carriers) {
        return FmTopology{{std::move(a), std::move(b), std::move(c), L{}}, std::move(carriers)};
    };
    return {
        t({1}, {2}, {3}, {0}),       t({1}, {2, 3}, {}, {0}),   t({1, 3}, {2}, {}, {0}),     t({1, 2}, {3}, {3}, {0}),
        t({2}, {2}, {3}, {0, 1}),    t({}, {2}, {3}, {0, 1}),   t({1, 2, 3}, {}, {}, {0}),   t({1}, {}, {3}, {0, 2}),
        t({3}, {3}, {3}, {0, 1, 2}), t({}, {}, {3}, {0, 1, 2}), t({}, {}, {}, {0, 1, 2, 3}),
    };
}

/** The coefficients of sin(2 pi f) = f q(f^2) on |f| <= 1/4: the interpolant of degree 9 at the
    ten Chebyshev nodes, within 7e-9 of sin (well below a float's resolution). */
constexpr double fmSineQ[5] = {6.2831852801543926, -41.341680613342319, 81.602476368666245, -76.581172638712445,
                               39.759827046096326};
/** Adding and subtracting 1.5 x 2^52 rounds a double below 2^51 to the nearest integer. */
constexpr double fmRoundingShift = 6755399441055744.0;

/** sin(2 pi cycles) for |cycles| below 2^50, branch-free so the loops that call it vectorise: the
    nearest whole cycle is taken off, the half cycle folded onto |f| <= 1/4 (sin(2 pi f) equals
    sin(2 pi (1/2 - f))), the polynomial
    evaluated in Estrin's order (a short chain for the feedback recursion). */
inline double FmSineOfCycles(double cycles) noexcept
{
    const double r = cycles - ((cycles + fmRoundingShift) - fmRoundingShift);
    const double a = std::abs(r);
    const double f = std::copysign(std::min(a, 0.5 - a), r);
    const double z = f * f;
    const double z2 = z * z;
    const double low = (fmSineQ[0] + fmSineQ[1] * z) + z2 * (fmSineQ[2] + fmSineQ[3] * z);
    return f * (low + (z2 * z2) * fmSineQ[4]);
}

/** The Taylor coefficients of sin(2 pi f) = f q(f^2) to degree 15: within 1e-11 of sin on
    |f| <= 1/4. */
constexpr double fmPreciseSineQ[8] = {6.283185307179586,  -41.341702240399755, 81.60524927607504,
                                      -76.70585975306136, 42.058693944897634,  -15.094642576822984,
                                      3.8199525848482803, -0.7181223017785001};

/** sin(2 pi cycles) as FmSineOfCycles, within 1e-11: for the start values and turns that a
    rotation carries over many samples. */
inline double FmPreciseSineOfCycles(double cycles) noexcept
{
    const double r = cycles - ((cycles + fmRoundingShift) - fmRoundingShift);
    const double a = std::abs(r);
    const double f = std::copysign(std::min(a, 0.5 - a), r);
    const double z = f * f;
    double q = fmPreciseSineQ[7];
    for (int j = 6; j >= 0; --j)
        q = q * z + fmPreciseSineQ[j];
    return f * q;
}

/** cycles (below 2^50 in size) as a fraction of a turn in 64 bits (2^-64 turns a unit; a turn
    wraps to 0). Exact for multiples of 2^-63: every float increment above 2^-40. */
inline std::uint64_t FmTurnsOf(double cycles) noexcept
{
    const double r = cycles - ((cycles + fmRoundingShift) - fmRoundingShift);
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(r * 0x1p63)) << 1;
}

/** A 64-bit fraction of a turn as cycles in [-1/2, 1/2). */
inline double FmCyclesOf(std::uint64_t turns) noexcept
{
    return static_cast<double>(static_cast<std::int64_t>(turns)) * 0x1p-64;
}

/** A 32-bit fraction of a turn as cycles in [-1/2, 1/2). */
inline double FmCyclesOfWord(std::uint32_t turns) noexcept
{
    return static_cast<double>(static_cast<std::int32_t>(turns)) * 0x1p-32;
}

// Eight samples of an operator without feedback to a register (AVX2, or two halves).
using FmTurnPairs = std::uint64_t __attribute__((vector_size(32)));
using FmTurnWords = std::uint32_t __attribute__((vector_size(32)));
using FmSignedWords = std::int32_t __attribute__((vector_size(32)));
using FmFloats = float __attribute__((vector_size(32)));
constexpr std::uint32_t fmBatch = 8;

/** fmSineQ in single precision times a gain (the output's level), so that the gain costs no
    multiplication per sample. */
inline void FmScaledSineQ(float gain, float* q) noexcept
{
    for (int j = 0; j < 5; ++j)
        q[j] = static_cast<float>(fmSineQ[j]) * gain;
}

/** A modulator's output is its phase offset as a 32-bit fraction of a turn (2^-32 turns a unit),
    so that the operators it modulates add it to their phases as integers (a carry past the top
    bit is a whole turn). It comes from its float value in units of 2^-26 turns (the level's scale
    carries the 2^26): offsets up to 32 turns either way (a Level of about 200) keep their
    fractions, larger ones are held at 32 turns. */
constexpr int fmTurnBits = 26;
constexpr float fmTurnUnits = 0x1p26f;
constexpr float fmTurnLimit = 2147483520.0f;

/** What an operator's batch stores: floats, or a modulator's fractions of a turn, held at the
    limits or (TurnsInRange, for a level whose outputs cannot pass them: the holding would change
    nothing) as they are. */
enum class FmStore
{
    Floats,
    Turns,
    TurnsInRange,
};

/** Whether outputs of at most 1 in size (a sine's, or D's recursion's) times gain stay within the
    limits of a modulator's turns, whatever the polynomials' few 1e-7 over 1. */
inline bool FmTurnsInRange(float gain) noexcept
{
    return std::abs(gain) < fmTurnLimit * 0.999f;
}

/** Eight outputs, as floats or as a modulator's fractions of a turn. */
template <FmStore store>
inline void FmStoreBatch(FmFloats y, void* out) noexcept
{
    if constexpr (store == FmStore::TurnsInRange)
    {
        const FmTurnWords words = reinterpret_cast<FmTurnWords>(__builtin_convertvector(y, FmSignedWords))
                                  << (32 - fmTurnBits);
        std::memcpy(out, &words, sizeof(words));
    }
    else if constexpr (store == FmStore::Turns)
    {
        ClampSymmetric(y, fmTurnLimit);
        const FmTurnWords words = reinterpret_cast<FmTurnWords>(__builtin_convertvector(y, FmSignedWords))
                                  << (32 - fmTurnBits);
        std::memcpy(out, &words, sizeof(words));
    }
    else
        std::memcpy(out, &y, sizeof(y));
}

/** Eight samples of a sine operator without feedback. The phases are 64-bit fractions of a turn
    less a quarter turn, samples 0, 1, 4, 5 in early and 2, 3, 6, 7 in late (so their top halves
    come in order with one shuffle); the modulation's fractions of a turn are added, the sum's
    fraction r folded onto a quarter turn as an integer (sin(2 pi r) = sin(2 pi f) for
    f = 1/4 - |r - 1/4|, the difference wrapping on whole turns) and its sine taken in single
    precision: FmSineOfCycles's polynomial (in Horner's order, q scaled by FmScaledSineQ), within
    2e-7 of sin (f's own rounding adds at most 1e-7). Times gains per sample where given. */
template <FmStore store>
inline void FmOperatorBatch(const FmTurnPairs& early, const FmTurnPairs& late, const std::uint32_t* modulation,
                            const float* gains, const float* q, void* out) noexcept
{
    // Shuffled as floats: one shuffle instruction where the integer forms take three.
    auto turns = reinterpret_cast<FmTurnWords>(__builtin_shufflevector(reinterpret_cast<FmFloats>(early),
                                                                       reinterpret_cast<FmFloats>(late), 1, 3, 9, 11,
                                                                       5, 7, 13, 15));
    if (modulation != nullptr)
    {
        FmTurnWords by;
        std::memcpy(&by, modulation, sizeof(by));
        turns += by;
    }
    // turns holds r - 1/4: its size as the larger of it and its negation, both wrapping (half a
    // turn stays half a turn, read unsigned), taken from a quarter turn.
    const auto shifted = reinterpret_cast<FmSignedWords>(turns);
    const auto negated = reinterpret_cast<FmSignedWords>(FmTurnWords{} - turns);
    const FmSignedWords size = shifted > negated ? shifted : negated;
    const FmTurnWords folded = 0x40000000u - reinterpret_cast<FmTurnWords>(size);
    const FmFloats f = __builtin_convertvector(reinterpret_cast<FmSignedWords>(folded), FmFloats) * 0x1p-32f;
    const FmFloats z = f * f;
    FmFloats y = q[4] * z + q[3];
    y = y * z + q[2];
    y = y * z + q[1];
    y = (y * z + q[0]) * f;
    if (gains != nullptr)
    {
        FmFloats g;
        std::memcpy(&g, gains, sizeof(g));
        y *= g;
    }
    FmStoreBatch<store>(y, out);
}

/** An operator without feedback over n samples from the phase (turns per sample step), eight
    to a step; the last samples of a call go through one more step on copies, so each sample is
    worked out the same way wherever the calls begin. out takes floats or fractions of a turn
    (store). Inlined always, so that it takes its caller's instruction set. */
template <FmStore store>
[[gnu::always_inline]] inline void FmOperatorBatches(std::uint64_t phase, std::uint64_t step, const std::uint32_t* modulation,
                              const float* gains, const float* q, void* out, std::uint32_t n) noexcept
{
    // A quarter turn less: FmOperatorBatch folds from there.
    const std::uint64_t t = phase - (std::uint64_t{1} << 62);
    const std::uint64_t d = step;
    FmTurnPairs early = {t, t + d, t + 4 * d, t + 5 * d};
    FmTurnPairs late = {t + 2 * d, t + 3 * d, t + 6 * d, t + 7 * d};
    const std::uint64_t batchTurns = fmBatch * d;
    auto* const to = static_cast<unsigned char*>(out);
    constexpr std::size_t width = sizeof(float);
    std::uint32_t k = 0;
    for (; k + fmBatch <= n; k += fmBatch)
    {
        FmOperatorBatch<store>(early, late, modulation != nullptr ? modulation + k : nullptr,
                               gains != nullptr ? gains + k : nullptr, q, to + k * width);
        early += batchTurns;
        late += batchTurns;
    }
    if (k < n)
    {
        const std::uint32_t m = n - k;
        std::uint32_t in[fmBatch] = {};
        float scales[fmBatch] = {};
        unsigned char result[fmBatch * width];
        if (modulation != nullptr)
            std::copy_n(modulation + k, m, in);
        if (gains != nullptr)
            std::copy_n(gains + k, m, scales);
        FmOperatorBatch<store>(early, late, modulation != nullptr ? in : nullptr, gains != nullptr ? scales : nullptr,
                               q, result);
        std::memcpy(to + k * width, result, m * width);
    }
}

/** A feedback operator's raw outputs y times gain (and gains per sample, where given) as a
    modulator's fractions of a turn, eight to a step and the rest on copies. */
template <FmStore store>
[[gnu::always_inline]] inline void FmOutputsToTurns(const float* y, const float* gains, float gain, std::uint32_t* turns,
                             std::uint32_t n) noexcept
{
    const auto batch = [gain](const float* from, const float* by, std::uint32_t* to)
    {
        FmFloats v;
        std::memcpy(&v, from, sizeof(v));
        if (by != nullptr)
        {
            FmFloats g;
            std::memcpy(&g, by, sizeof(g));
            v *= g;
        }
        FmStoreBatch<store>(v * gain, to);
    };
    std::uint32_t k = 0;
    for (; k + fmBatch <= n; k += fmBatch)
        batch(y + k, gains != nullptr ? gains + k : nullptr, turns + k);
    if (k < n)
    {
        const std::uint32_t m = n - k;
        float in[fmBatch] = {};
        float scales[fmBatch] = {};
        std::uint32_t result[fmBatch];
        std::copy_n(y + k, m, in);
        if (gains != nullptr)
            std::copy_n(gains + k, m, scales);
        batch(in, gains != nullptr ? scales : nullptr, result);
        std::copy_n(result, m, turns + k);
    }
}

/** cos u (even powers) and sin u (odd powers) on |u| <= 1 as one table of coefficients of u^0 to
    u^7: the interpolants at the eight Chebyshev nodes, each within 2e-7 of its function. */
constexpr double fmFeedbackSeries[8] = {
    0.99999981049886832,   0.99999997885885039,    -0.49999393384323537,    -0.16666598995671394,
    0.041636278612095068,  0.0083299445652488258,  -0.0013400367962230764,  -0.00019296960864645385,
};

/** The coefficients of D's step polynomial for the feedback amount f (radians per unit of output):
    fmFeedbackSeries[j] f^j. */
inline void FmFeedbackCoefficients(double f, double* g) noexcept
{
    double power = 1.0;
    for (int j = 0; j < 8; ++j)
    {
        g[j] = fmFeedbackSeries[j] * power;
        power *= f;
    }
}

/** One step of D's recursion, sin(theta + f y) = sin theta cos(f y) + cos theta sin(f y) from
    s = sin theta and c = cos theta: a polynomial of degree 7 in y whose coefficients come from the
    phase alone, so the chain from one output to the next is its three levels of multiply-adds
    (Estrin's order; fused where the clone has FMA). Within 3e-7 of sin. Writes the next y. */
template <typename Value>
inline void FmFeedbackStep(const Value& s, const Value& c, const double* g, Value& y) noexcept
{
    const Value y2 = y * y;
    const Value q0 = c * g[1] * y + s * g[0];
    const Value q1 = c * g[3] * y + s * g[2];
    const Value q2 = c * g[5] * y + s * g[4];
    const Value q3 = c * g[7] * y + s * g[6];
    const Value r0 = q1 * y2 + q0;
    const Value r1 = q3 * y2 + q2;
    y = r1 * (y2 * y2) + r0;
}

/** D's recursion y = sin(theta + f y) over n samples from sin theta and cos theta, for 0 < f <= 1,
    one step after the other. Returns the last output. */
QEL_CLONES_FMA
double FmFeedbackRecursion(const double* sinTheta, const double* cosTheta, double f, double y, float* out,
                           std::uint32_t n) noexcept
{
    double g[8];
    FmFeedbackCoefficients(f, g);
    for (std::uint32_t k = 0; k < n; ++k)
    {
        FmFeedbackStep(sinTheta[k], cosTheta[k], g, y);
        out[k] = static_cast<float>(y);
    }
    return y;
}

/** Four stretches of a call side by side, one to a lane: each step of the recursion takes a
    fraction of a sample's latency. The step's derivative in y is f cos(theta + f y), at most f in
    size, so two runs of the recursion from different values draw together by at least f per sample
    and never apart: a lane started from a guess some samples before its stretch ("warm-up") joins
    the recursion of the lane before it. The caller checks that it did where the stretches meet. */
constexpr std::uint32_t fmLanes = 4;
using FmLaneValues = double __attribute__((vector_size(fmLanes * sizeof(double))));
using FmLaneOutputs = float __attribute__((vector_size(fmLanes * sizeof(float))));
/** How far a lane's value may lie from the lane before it where they meet (about 1e-9, well
    below a float output's resolution); no later output then lies further apart. */
constexpr double fmLaneTolerance = 0x1p-30;
/** The longest warm-up; with feedback near 1 the meeting check decides. */
constexpr std::uint32_t fmLaneMostWarmUp = 64;
/** Calls shorter than this render in turn. */
constexpr std::uint32_t fmLaneCallFrames = 128;

struct FmLanePlan
{
    /** Steps of every lane. */
    std::uint32_t steps = 0;
    /** The sample each lane starts on. */
    std::uint32_t begin[fmLanes]{};
    /** Steps of each lane before its own stretch: lane 0 starts on the call's first sample from
        the previous output, the others from 0. */
    std::uint32_t warmUp[fmLanes]{};
    /** The first sample of each lane's own stretch. */
    [[nodiscard]] std::uint32_t First(std::uint32_t lane) const noexcept { return begin[lane] + warmUp[lane]; }
};

/** Lanes of equal length over n samples (more than warmUp + 9): the last lane ends on the
    call's last sample and warms up for at least warmUp steps. */
FmLanePlan MakeFmLanePlan(std::uint32_t n, std::uint32_t warmUp) noexcept
{
    FmLanePlan plan;
    plan.steps = (n + (fmLanes - 1) * warmUp + fmLanes - 1) / fmLanes;
    for (std::uint32_t j = 1; j + 1 < fmLanes; ++j)
    {
        plan.begin[j] = j * (plan.steps - warmUp);
        plan.warmUp[j] = warmUp;
    }
    constexpr std::uint32_t last = fmLanes - 1;
    plan.begin[last] = n - plan.steps;
    plan.warmUp[last] = plan.begin[last - 1] + plan.steps - plan.begin[last];
    return plan;
}

/** FmPreciseSineOfCycles for each lane's cycles, into sines. Inlined always, so that it takes
    its caller's instruction set. */
[[gnu::always_inline]] inline void FmPreciseSinesOfCycles(const FmLaneValues& cycles, FmLaneValues& sines) noexcept
{
    using Bits = std::uint64_t __attribute__((vector_size(fmLanes * sizeof(std::uint64_t))));
    constexpr std::uint64_t signBit = 0x8000000000000000u;
    const FmLaneValues r = cycles - ((cycles + fmRoundingShift) - fmRoundingShift);
    const auto bits = reinterpret_cast<Bits>(r);
    const auto a = reinterpret_cast<FmLaneValues>(bits & ~signBit);
    const FmLaneValues b = 0.5 - a;
    const FmLaneValues folded = a < b ? a : b;
    const auto f = reinterpret_cast<FmLaneValues>(reinterpret_cast<Bits>(folded) | (bits & signBit));
    const FmLaneValues z = f * f;
    FmLaneValues q = FmLaneValues{} + fmPreciseSineQ[7];
    for (int j = 6; j >= 0; --j)
        q = q * z + fmPreciseSineQ[j];
    sines = f * q;
}

/** The plan's lanes from start values y0 (lane 0) and 0, with the phase's sine and cosine turned
    on by one sample's angle (stepSin, stepCos) each step from the lanes' first samples (their
    phases theta0, in cycles). Each lane writes out from its first sample; a lane's warm-up writes
    samples the lane before writes again later. atWarmUp gets each lane's value on the last sample
    before its stretch (lane 0: nothing), atEnd its last value. */
QEL_CLONES_FMA
void FmFeedbackInLanes(const FmLanePlan& plan, const double* theta0, double stepSin, double stepCos, double f,
                       double y0, float* out, double* atWarmUp, double* atEnd) noexcept
{
    double g[8];
    FmFeedbackCoefficients(f, g);
    FmLaneValues s;
    FmLaneValues c;
    FmLaneValues y = {};
    FmLaneValues theta;
    std::memcpy(&theta, theta0, sizeof(theta));
    FmPreciseSinesOfCycles(theta, s);
    FmPreciseSinesOfCycles(theta + 0.25, c);
    y[0] = y0;
    float* const to[fmLanes] = {out + plan.begin[0], out + plan.begin[1], out + plan.begin[2], out + plan.begin[3]};
    const std::uint32_t middleWarmUp = plan.warmUp[1];
    const std::uint32_t lastWarmUp = plan.warmUp[fmLanes - 1];
    // The phases' sines and cosines turn on by one sample's angle a step beside the recursion:
    // a turn (a multiply and a multiply-add) is shorter than the recursion's step, and its
    // operations take issue slots the step's chain leaves idle.
    FmLaneValues sine = s;
    FmLaneValues cosine = c;
    for (std::uint32_t t = 0; t < plan.steps; ++t)
    {
        // The coefficients are read from memory each step: held in registers beside the turn's
        // values, they would push one of the step's own values out to memory, on the chain.
        asm("" : "+m"(g));
        FmFeedbackStep(sine, cosine, g, y);
        const FmLaneValues turned = sine * stepCos + cosine * stepSin;
        cosine = cosine * stepCos - sine * stepSin;
        sine = turned;
        const FmLaneOutputs rounded = __builtin_convertvector(y, FmLaneOutputs);
        for (std::uint32_t j = 0; j < fmLanes; ++j)
            to[j][t] = rounded[j];
        if (t + 1 == middleWarmUp)
            for (std::uint32_t j = 1; j + 1 < fmLanes; ++j)
                atWarmUp[j] = y[j];
        if (t + 1 == lastWarmUp)
            atWarmUp[fmLanes - 1] = y[fmLanes - 1];
    }
    std::memcpy(atEnd, &y, sizeof(y));
}

String FmOperatorName(const char* pattern, int i)
{
    return String(pattern).Arg(static_cast<char>('A' + i));
}

bool FmSnapOf(const Element* element, int i)
{
    return element != nullptr && element->GetBoolParameter(FmOscillator::ParameterIds::Get().snapRatio[i]);
}

int FmDecadeOf(const Element* element, int i)
{
    return element != nullptr ? element->GetIntParameter(FmOscillator::ParameterIds::Get().freqMultiplier[i]) : 3;
}

/** Views listen on the message thread; a deferred value applied by the audio thread tells nobody
    (the written parameter's own notification went out when it was set). */
bool FmMayNotifyViews()
{
    const auto* manager = juce::MessageManager::getInstanceWithoutCreating();
    return manager == nullptr || manager->isThisTheMessageThread();
}

ParameterDescription<float> FmOperatorFloat(const char* id, const char* display, int i, float min, float max,
                                            float defaultValue, ParameterUnit unit,
                                            std::shared_ptr<const ParameterMapper> mapper = nullptr,
                                            std::int32_t code = 0)
{
    ParameterDescription<float> d(FmOperatorName(id, i), min, max, unit, code, std::move(mapper),
                                  ParameterAccess::ReadWrite, ParameterScope::State, defaultValue);
    d.SetDisplayName(FmOperatorName(display, i));
    return d;
}

FmOscillator::ParameterIds RegisterFmParameters()
{
    (void)FmOscillator::GetTopologies();
    ParameterRegistry& registry = ParameterRegistry::GetInstance();
    FmOscillator::ParameterIds ids;

    for (int i = 0; i < fmOperatorCount; ++i)
    {
        auto level = FmOperatorFloat("Level%1", "Level %1", i, 0.0f, 20.0f, 1.0f, ParameterUnit::Generic);
        level.SetModulationType(std::make_shared<MultiplicativeParameterModulation>());
        ids.level[i] = registry.RegisterFloat(level);
    }
    for (int i = 0; i < fmOperatorCount; ++i)
    {
        auto ratio = FmOperatorFloat("Ratio%1", "Ratio %1", i, 1.0f, 40.0f, 1.0f, ParameterUnit::Generic);
        ratio.SetValueToTextFunction([i](const Element* e, float v) { return fm_texts::RatioText(v, FmSnapOf(e, i)); });
        ratio.SetTextToValueFunction([i](const Element* e, const String& text, float& v)
                                     { return fm_texts::ParseRatio(text, FmSnapOf(e, i), v); });
        ids.ratio[i] = registry.RegisterFloat(ratio);
    }
    for (int i = 0; i < fmOperatorCount; ++i)
    {
        auto fine = FmOperatorFloat("RatioFine%1", "Ratio Fine %1", i, -1200.0f, 1200.0f, 0.0f, ParameterUnit::Cents);
        fine.SetValueToTextFunction([](const Element*, float v) { return fm_texts::RatioFineText(v); });
        ids.ratioFine[i] = registry.RegisterFloat(fine);
    }
    for (int i = 0; i < fmOperatorCount; ++i)
        ids.phase[i] =
            registry.RegisterFloat(FmOperatorFloat("Phase%1", "Phase %1", i, 0.0f, 1.0f, 0.0f, ParameterUnit::Generic));
    for (int i = 0; i < fmOperatorCount; ++i)
    {
        auto freq = FmOperatorFloat("Freq%1", "Freq %1", i, 0.0f, 2.0f, 0.1f, ParameterUnit::Generic,
                                    std::make_shared<LogMapper>(0.0f, 2.0f, 0.001f), 7);
        freq.SetValueToTextFunction([i](const Element* e, float v)
                                    { return fm_texts::FrequencyText(v, FmDecadeOf(e, i)); });
        freq.SetTextToValueFunction([i](const Element* e, const String& text, float& v)
                                    { return fm_texts::ParseFrequency(text, FmDecadeOf(e, i), v); });
        ids.freq[i] = registry.RegisterFloat(freq);
    }
    for (int i = 0; i < fmOperatorCount; ++i)
    {
        ParameterDescription<int> multiplier(FmOperatorName("FreqMultiplier%1", i), 3, 0, 4, ParameterUnit::Generic);
        multiplier.SetDisplayName(FmOperatorName("Freq Mult %1", i));
        multiplier.SetValueToTextFunction([](const Element*, int v) { return fm_texts::DecadeText(v); });
        ids.freqMultiplier[i] = registry.RegisterInt(multiplier);
    }
    for (int i = 0; i < fmOperatorCount; ++i)
    {
        ParameterDescription<bool> fixed(FmOperatorName("FixedFreq%1", i), false);
        fixed.SetDisplayName(FmOperatorName("Fixed Freq %1", i));
        ids.fixedFreq[i] = registry.RegisterBool(fixed);
    }
    for (int i = 0; i < fmOperatorCount; ++i)
    {
        ParameterDescription<bool> snap(FmOperatorName("SnapRatio%1", i), false);
        snap.SetDisplayName(FmOperatorName("Snap Ratio %1", i));
        ids.snapRatio[i] = registry.RegisterBool(snap);
    }

    ParameterDescription<float> feedback("Feedback", 0.0f, 1.0f, ParameterUnit::PercentNormalized, 0, nullptr,
                                         ParameterAccess::ReadWrite, ParameterScope::State, 0.0f);
    feedback.SetModulationType(std::make_shared<MultiplicativeParameterModulation>());
    ids.feedback = registry.RegisterFloat(feedback);
    ids.topology = registry.RegisterInt(ParameterDescription<int>(
        "Topology", 0, 0, static_cast<int>(FmOscillator::GetTopologies().size()) - 1, ParameterUnit::Generic));
    return ids;
}

[[maybe_unused]] const FmOscillator::ParameterIds& fmRegisteredAtStart = FmOscillator::ParameterIds::Get();

} // namespace

//==================================================================================================

// Where the processor has AVX2 and FMA the sine loops run a register of eight floats or four
// doubles, with fused multiply-adds (the operators' polynomials: a seventh less time than AVX2
// alone).
QEL_CLONES_AVX2_FMA
void FmOperator::Render(float* out, std::uint32_t* turns, const std::uint32_t* modulation, std::uint32_t n,
                        const float* gains, float gain) noexcept
{
    const double step = increment * phaseScale * (1.0 / fmTwoPi);
    const std::uint64_t turnsPerSample = FmTurnsOf(step);
    if (feedback > 0.0)
    {
        if (feedback <= 1.0 && modulation == nullptr && n >= fmLaneCallFrames)
            RenderFeedbackInLanes(out, n);
        else
            lastOutput = RenderFeedbackInTurn(out, modulation, 0, n, lastOutput);
        if (turns != nullptr && gains == nullptr && FmTurnsInRange(gain))
            FmOutputsToTurns<FmStore::TurnsInRange>(out, gains, gain, turns, n);
        else if (turns != nullptr)
            FmOutputsToTurns<FmStore::Turns>(out, gains, gain, turns, n);
        else
        {
            if (gains != nullptr)
                VecMul(n, gains, out);
            if (gains == nullptr || gain != 1.0f)
                VecScale(n, out, gain);
        }
    }
    else
    {
        float q[5];
        FmScaledSineQ(gain, q);
        if (turns != nullptr && gains == nullptr && FmTurnsInRange(gain))
            FmOperatorBatches<FmStore::TurnsInRange>(phase, turnsPerSample, modulation, gains, q, turns, n);
        else if (turns != nullptr)
            FmOperatorBatches<FmStore::Turns>(phase, turnsPerSample, modulation, gains, q, turns, n);
        else
            FmOperatorBatches<FmStore::Floats>(phase, turnsPerSample, modulation, gains, q, out, n);
    }
    phase += n * turnsPerSample;
}

QEL_CLONES_AVX2
double FmOperator::RenderFeedbackInTurn(float* out, const std::uint32_t* modulation, std::uint32_t from,
                                        std::uint32_t n, double y) const noexcept
{
    // Strictly per sample: each output feeds the next phase. In cycles of the sine: the phase,
    // the step from one sample to the next, the feedback.
    constexpr double perRadian = 1.0 / fmTwoPi;
    const double e = increment * phaseScale * perRadian;
    const double p = FmCyclesOf(phase) + from * e;
    out += from;
    if (modulation != nullptr)
        modulation += from;
    const double a = feedback * perRadian;
    if (feedback <= 1.0)
    {
        // sin(theta + f y) = sin theta cos(f y) + cos theta sin(f y): the sines and cosines of
        // the phases come ahead of the recursion, several to a register, which leaves the
        // recursion a short polynomial in y (f y is at most one radian).
        constexpr std::uint32_t chunk = 64;
        double sinTheta[chunk];
        double cosTheta[chunk];
        const double sinTurn = FmPreciseSineOfCycles(4.0 * e);
        const double cosTurn = FmPreciseSineOfCycles(4.0 * e + 0.25);
        for (std::uint32_t k0 = 0; k0 < n; k0 += chunk)
        {
            const std::uint32_t m = std::min(chunk, n - k0);
            if (modulation != nullptr)
                for (std::uint32_t k = 0; k < m; ++k)
                {
                    const double theta = p + (k0 + k) * e + FmCyclesOfWord(modulation[k0 + k]);
                    sinTheta[k] = FmSineOfCycles(theta);
                    cosTheta[k] = FmSineOfCycles(theta + 0.25);
                }
            else
            {
                // An unmodulated phase only turns: four lanes start on their exact phases
                // and each step turns them on by four samples' angle.
                constexpr std::uint32_t lanes = 4;
                double sine[lanes];
                double cosine[lanes];
                for (std::uint32_t j = 0; j < lanes; ++j)
                {
                    const double theta = p + (k0 + j) * e;
                    sine[j] = FmPreciseSineOfCycles(theta);
                    cosine[j] = FmPreciseSineOfCycles(theta + 0.25);
                }
                for (std::uint32_t k = 0; k < m; k += lanes)
                    for (std::uint32_t j = 0; j < lanes; ++j)
                    {
                        sinTheta[k + j] = sine[j];
                        cosTheta[k + j] = cosine[j];
                        const double turned = sine[j] * cosTurn + cosine[j] * sinTurn;
                        cosine[j] = cosine[j] * cosTurn - sine[j] * sinTurn;
                        sine[j] = turned;
                    }
            }
            y = FmFeedbackRecursion(sinTheta, cosTheta, feedback, y, out + k0, m);
        }
    }
    else if (modulation != nullptr)
        for (std::uint32_t k = 0; k < n; ++k)
        {
            y = FmSineOfCycles(y * a + (p + k * e + FmCyclesOfWord(modulation[k])));
            out[k] = static_cast<float>(y);
        }
    else
        for (std::uint32_t k = 0; k < n; ++k)
        {
            y = FmSineOfCycles(y * a + (p + k * e));
            out[k] = static_cast<float>(y);
        }
    return y;
}

void FmOperator::RenderFeedbackInLanes(float* out, std::uint32_t n) noexcept
{
    // In cycles of the sine: the phase and the step from one sample to the next.
    const double step = increment * phaseScale * (1.0 / fmTwoPi);
    const double p = FmCyclesOf(phase);
    // The turn by one sample and the warm-up: a lane starts from 0, at most 1 from the
    // recursion's output, and f^w is within the tolerance after w steps.
    if (step != laneStep)
    {
        laneStep = step;
        laneStepSin = FmPreciseSineOfCycles(step);
        laneStepCos = FmPreciseSineOfCycles(step + 0.25);
    }
    if (feedback != laneFeedback)
    {
        laneFeedback = feedback;
        const double steps = feedback < 1.0 ? std::ceil(std::log2(fmLaneTolerance) / std::log2(feedback))
                                            : static_cast<double>(fmLaneMostWarmUp);
        laneWarmUp = static_cast<std::uint32_t>(std::clamp(steps, 1.0, static_cast<double>(fmLaneMostWarmUp)));
    }
    // Below twice the warm-up the lanes save little.
    if (n < 2 * laneWarmUp + 16)
    {
        lastOutput = RenderFeedbackInTurn(out, nullptr, 0, n, lastOutput);
        return;
    }

    const FmLanePlan plan = MakeFmLanePlan(n, laneWarmUp);
    double theta[fmLanes];
    for (std::uint32_t j = 0; j < fmLanes; ++j)
        theta[j] = p + plan.begin[j] * step;
    double atWarmUp[fmLanes] = {};
    double atEnd[fmLanes] = {};
    FmFeedbackInLanes(plan, theta, laneStepSin, laneStepCos, feedback, lastOutput, out, atWarmUp, atEnd);

    // A lane that has not met the one before it within the tolerance (a slow draw, where
    // f cos(theta + f y) stays near 1 in size) runs its stretch again in turn from that lane's end.
    double y = atEnd[0];
    for (std::uint32_t j = 1; j < fmLanes; ++j)
    {
        if (std::abs(atWarmUp[j] - y) <= fmLaneTolerance)
            y = atEnd[j];
        else
        {
            const std::uint32_t end = j + 1 < fmLanes ? plan.First(j + 1) : n;
            y = RenderFeedbackInTurn(out, nullptr, plan.First(j), end - plan.First(j), y);
        }
    }
    lastOutput = y;
}

//==================================================================================================

FmOscillatorState::FmOscillatorState(FmOscillator& owner) noexcept : OscillatorState(owner)
{
    for (FmOperator& o : op)
        o.phaseScale = fmTwoPi;
}

void FmOscillatorState::BeginVoice(RenderContext& context) noexcept
{
    OscillatorState::BeginVoice(context);
    // Elements saved before versioning ran their operators at half the phase rate: their
    // programs rely on sounding an octave lower.
    const double scale =
        static_cast<const FmOscillator&>(GetOscillator()).GetVersion() == 0 ? std::numbers::pi : fmTwoPi;
    for (int i = 0; i < fmOperatorCount; ++i)
    {
        op[i].phaseScale = scale;
        op[i].phase = FmTurnsOf(startPhase[i] * scale * (1.0 / fmTwoPi));
        op[i].lastOutput = 0.0;
    }
}

//==================================================================================================

const FmOscillator::ParameterIds& FmOscillator::ParameterIds::Get()
{
    static const ParameterIds ids = RegisterFmParameters();
    return ids;
}

const std::vector<FmTopology>& FmOscillator::GetTopologies()
{
    static const std::vector<FmTopology> topologies = MakeFmTopologies();
    return topologies;
}

namespace
{

/** Whether each operator modulates another, per topology. No routing hears a modulator: every
    operator is either heard or read as a phase (the renderer relies on it). */
using FmModulatorTable = std::array<std::array<bool, FmOscillator::numOperators>, FmOscillator::numTopologies>;

FmModulatorTable MakeFmModulatorTable()
{
    FmModulatorTable modulates{};
    const std::vector<FmTopology>& topologies = FmOscillator::GetTopologies();
    for (std::size_t t = 0; t < topologies.size(); ++t)
        for (const std::vector<int>& from : topologies[t].modulators)
            for (const int m : from)
                modulates[t][static_cast<std::size_t>(m)] = true;
    return modulates;
}

const FmModulatorTable fmModulatesAnother = MakeFmModulatorTable();

} // namespace

FmOscillator::FmOscillator() : Oscillator("FmOscillator", String())
{
    SetStates(std::make_unique<FmOscillatorState>(*this), std::make_unique<FmOscillatorState>(*this));
    SetDisplayName("FM");

    const ParameterIds& ids = ParameterIds::Get();
    const ParameterRegistry& registry = ParameterRegistry::GetInstance();
    using O = FmOscillator;

    ParameterInfoList<float> floats;
    ParameterInfoList<bool> bools;
    ParameterInfoList<int> ints;
    for (int i = 0; i < fmOperatorCount; ++i)
    {
        floats.push_back(MakeParameterInfo(*registry.FindFloat(ids.level[i]), *this, &O::SetLevel, &O::GetLevel, i));
        levelParameter[i] = floats.back().get();
        floats.push_back(MakeParameterInfo(*registry.FindFloat(ids.ratio[i]), *this, &O::SetRatio, &O::GetRatio, i));
        floats.push_back(
            MakeParameterInfo(*registry.FindFloat(ids.ratioFine[i]), *this, &O::SetRatioFine, &O::GetRatioFine, i));
        bools.push_back(
            MakeParameterInfo(*registry.FindBool(ids.snapRatio[i]), *this, &O::SetSnapRatio, &O::GetSnapRatio, i));
        bools.push_back(
            MakeParameterInfo(*registry.FindBool(ids.fixedFreq[i]), *this, &O::SetFixedFreq, &O::GetFixedFreq, i));
        floats.push_back(MakeParameterInfo(*registry.FindFloat(ids.freq[i]), *this, &O::SetFreq, &O::GetFreq, i));
        ints.push_back(MakeParameterInfo(*registry.FindInt(ids.freqMultiplier[i]), *this, &O::SetFreqMultiplier,
                                         &O::GetFreqMultiplier, i));
        floats.push_back(MakeParameterInfo(*registry.FindFloat(ids.phase[i]), *this, &O::SetPhase, &O::GetPhase, i));
    }
    floats.push_back(MakeParameterInfo(*registry.FindFloat(ids.feedback), *this, &O::SetFeedback, &O::GetFeedback));
    ints.push_back(MakeParameterInfo(*registry.FindInt(ids.topology), *this, &O::SetTopology, &O::GetTopology));
    AddParameters("FmOscillator", std::move(floats), std::move(bools), std::move(ints), {});
}

std::uint32_t FmOscillator::MapParameterId(std::uint32_t parameterId) const
{
    const std::uint32_t base = ElementParameterIds::Get().GenericBase();
    if (parameterId < base || parameterId - base >= 34)
        return parameterId;
    const ParameterIds& ids = ParameterIds::Get();
    const std::uint32_t index = parameterId - base;
    if (index == 32)
        return ids.feedback;
    if (index == 33)
        return ids.topology;
    const std::uint32_t i = index / 8;
    switch (index % 8)
    {
        case 0:
            return ids.level[i];
        case 1:
            return ids.ratio[i];
        case 2:
            return ids.ratioFine[i];
        case 3:
            return ids.snapRatio[i];
        case 4:
            return ids.phase[i];
        case 5:
            return ids.freq[i];
        case 6:
            return ids.fixedFreq[i];
        default:
            return ids.freqMultiplier[i];
    }
}

void FmOscillator::WriteProperties(tinyxml2::XMLElement& xml, int& savedVersion)
{
    savedVersion = version;
    Oscillator::WriteProperties(xml, savedVersion);
    savedVersion = version;
}

bool FmOscillator::ReadProperties(const tinyxml2::XMLElement& xml, int documentVersion)
{
    const bool result = Oscillator::ReadProperties(xml, documentVersion);
    if (result)
        version = documentVersion;
    return result;
}

void FmOscillator::SetTopology(FmOscillatorState&, int value) noexcept
{
    topology.store(std::clamp(value, 0, numTopologies - 1), std::memory_order_relaxed);
}

void FmOscillator::SetFreqMultiplier(FmOscillatorState& s, int i, int v)
{
    const int clamped = fm_texts::ClampDecade(v);
    const bool changed = s.freqMultiplier[i] != clamped;
    s.freqMultiplier[i] = clamped;
    // Views show the template's value; voices change theirs on the audio thread.
    if (changed && &s == GetTemplateState() && FmMayNotifyViews())
        NotifyParameterChanged(ParameterIds::Get().freq[i]);
}

void FmOscillator::SetSnapRatio(FmOscillatorState& s, int i, bool v)
{
    const bool changed = s.snapRatio[i] != v;
    s.snapRatio[i] = v;
    if (changed && &s == GetTemplateState() && FmMayNotifyViews())
        NotifyParameterChanged(ParameterIds::Get().ratio[i]);
}

//==================================================================================================
// Voices

void FmOscillator::UpdatePitch(OscillatorState& state, RenderContext&, float notePitch) noexcept
{
    auto& s = static_cast<FmOscillatorState&>(state);
    const float note = ComputeVoiceNote(state, notePitch);
    s.noteFrequency =
        std::exp2(note * (1.0f / 12.0f) - 5.75f) * (s.cachedTuningReference * 0.99999994f) / GetSampleRate();
}

std::uint32_t FmOscillator::RenderVoice(RenderContext& context, OscillatorState& state, std::uint32_t numFrames,
                                        float* const* channels) noexcept
{
    auto& s = static_cast<FmOscillatorState&>(state);
    if (GetRenderChannelCount() == 0)
        return 0;
    BlockArena& arena = context.GetBlockArena();
    const auto saved = arena.GetPosition();
    // Heard operators render floats (the first one straight into the channel, D into its own
    // floats too); modulators their fractions of a turn (no routing hears a modulator).
    const auto topologyIndex = static_cast<std::size_t>(GetTopology(s));
    const FmTopology& routing = GetTopologies()[topologyIndex];
    const auto& modulates = fmModulatesAnother[topologyIndex];
    std::uint32_t* const sum = arena.AllocateArray<std::uint32_t>(numFrames);
    float* outputs[numOperators] = {};
    std::uint32_t* turns[numOperators] = {};
    bool allocated = sum != nullptr;
    for (int i = 0; i < fmOperatorCount; ++i)
    {
        if (modulates[static_cast<std::size_t>(i)])
        {
            turns[i] = arena.AllocateArray<std::uint32_t>(numFrames);
            allocated = allocated && turns[i] != nullptr;
        }
        if (! modulates[static_cast<std::size_t>(i)] || i == 3)
        {
            outputs[i] = arena.AllocateArray<float>(numFrames);
            allocated = allocated && outputs[i] != nullptr;
        }
    }
    if (! allocated)
    {
        arena.SetPosition(saved);
        return 0;
    }
    outputs[routing.carriers[0]] = channels[0];

    // The Level holders come and go as children, which the structure count counts.
    const std::uint32_t count = GetStructureCount();
    if (levelHolderCount != count)
    {
        for (int i = 0; i < fmOperatorCount; ++i)
            levelHolder[i] = levelParameter[i] != nullptr ? levelParameter[i]->GetEnvelope() : nullptr;
        levelHolderCount = count;
    }

    const double rate = GetSampleRate();
    for (int i = fmOperatorCount - 1; i >= 0; --i)
    {
        FmOperator& o = s.op[i];
        if (s.fixedFreq[i])
            o.increment = static_cast<float>(static_cast<double>(s.freq[i]) * fmDecades[s.freqMultiplier[i]] / rate);
        else
        {
            const float r = s.snapRatio[i] ? std::floor(s.ratio[i] + 0.5f) : s.ratio[i];
            // The fine ratio's factor is worked out again only when the fine ratio moves.
            if (s.ratioFine[i] != o.fineRatioCents)
            {
                o.fineRatioCents = s.ratioFine[i];
                o.fineRatioFactor = std::exp2(s.ratioFine[i] * 0.00083333335f);
            }
            o.increment = (s.noteFrequency * r) * o.fineRatioFactor;
        }

        const std::vector<int>& from = routing.modulators[static_cast<std::size_t>(i)];
        const std::uint32_t* input = nullptr;
        if (from.size() == 1)
            input = turns[from[0]];
        else if (from.size() > 1)
        {
            // Fractions of a turn add as integers, a carry past the top bit a whole turn.
            std::copy_n(turns[from[0]], numFrames, sum);
            for (std::size_t k = 1; k < from.size(); ++k)
                for (std::uint32_t j = 0; j < numFrames; ++j)
                    sum[j] += turns[from[k]][j];
            input = sum;
        }
        const ElementState* holderBase = levelHolder[i] != nullptr ? levelHolder[i]->GetStateFor(context) : nullptr;
        const auto* holder = static_cast<const ElementParamEnvelopeState*>(holderBase);
        // Levels are evaluated once per sub-block: a gliding level reaches the state through its
        // setter, and only a holder that ramps frame by frame has a value for every frame.
        const float* gains = nullptr;
        if (holder != nullptr && levelHolder[i]->IsPerFrame() && ! holder->constant && holder->valueBuffer != nullptr &&
            holder->blockFrames >= s.subBlockPosition + numFrames)
            gains = holder->valueBuffer + s.subBlockPosition;
        // A modulator's output is read as a phase only: its radians become turns.
        const float scale = modulates[static_cast<std::size_t>(i)] ? static_cast<float>(fmTurnUnits / fmTwoPi) : 1.0f;
        o.Render(outputs[i], turns[i], input, numFrames, gains, gains != nullptr ? scale : s.level[i] * scale);
    }

    for (std::size_t k = 1; k < routing.carriers.size(); ++k)
        VecAdd(numFrames, outputs[routing.carriers[k]], channels[0]);
    arena.SetPosition(saved);
    return numFrames;
}

} // namespace qel

QEL_REGISTER_ELEMENT(FmOscillator, &qel::ElementTypeRegistration::CreateDefault<qel::FmOscillator>)
