/*
 * Simulates a rotating-speaker cabinet: the input is summed to mono, emphasised, saturated and
 * split into a drum and a horn band, and each band is written to a delay line that two virtual
 * microphones read through moving taps. Parameters are registered once and bound to the state's
 * members; the audio thread reads them from there. Prepare builds the sample-rate-dependent
 * storage, and voice clones borrow ready-made copies of it instead of building their own.
 * ProcessAudio advances the rotors in fixed steps that may span several blocks, ramping the taps
 * across each step, and ends with an optional cabinet convolution. Rotor angles, speeds, filters
 * and step position persist in the Dsp between calls, so Prepare has to run before audio is
 * rendered.
 */
#include "effects/modulation/Rotary2.h"

#include "dsp/BasicDesigns.h"
#include "dsp/ResampleSignal.h"
#include "dsp/ShelvingDesigns.h"
#include "effects/modulation/RotaryHornData.h"
#include "engine/element/BlockArena.h"
#include "engine/element/ElementParameterIds.h"
#include "engine/element/ParameterInfo.h"
#include "engine/element/RenderContext.h"
#include "engine/parameters/ElementTypeRegistration.h"
#include "engine/parameters/LogMapper.h"
#include "engine/parameters/ParameterDescription.h"
#include "engine/parameters/ParameterRegistry.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <memory>
#include <new>
#include <numbers>
#include <span>
#include <vector>

QEL_REGISTER_ELEMENT(Rotary2, &qel::ElementTypeRegistration::CreateNamed<qel::Rotary2>)

namespace qel
{

namespace
{

// Frames per control step. Rotor speeds, angles and taps are computed once per step and
// interpolated in between, and the scratch arrays of ProcessAudio and AddTaps have this size, so
// no run may be longer.
constexpr std::uint32_t kRotary2Step = 64;
// Shared by the crossover low-pass and the drum high-pass.
constexpr float kRotary2Q = 0.7071f;
/** The FIR sets' gain factors at 44.1 kHz: horn A, B, C, drum A. */
constexpr std::array<float, 4> kRotary2FilterGains{0.5623f, 0.63f, 0.446f, 0.1412f};

// Registers one float parameter. The time flag adds a logarithmic mapper over the same range;
// without it the mapper is null.
std::uint32_t Rotary2Float(const char* name, const char* display, float min, float max, ParameterUnit unit,
                          float defaultValue, bool time = false)
{
    return rotary_parameters::RegisterFloat(name, display, min, max, unit, defaultValue, time ? 7 : 0,
                                            time ? std::make_shared<LogMapper>(min, max, 0.0f) : nullptr);
}

using rotary_parameters::RegisterBool;
using rotary_parameters::RegisterInt;

// The position of a text is the parameter's value. ProcessAudio tests for 0 and 2 and gives every
// other value a target speed of 0, so the order here must not change.
constexpr const char* kRotary2SpeedModeTexts[] = {"Chorale", "Brake", "Tremolo"};
// Values 1 to 3 select filters[0] to filters[2]. Value 2 also makes the horn keep the full band
// instead of the crossover's upper part, see ProcessAudio.
constexpr const char* kRotary2HornFilterTexts[] = {"Off", "Horn A", "Horn B", "Horn C"};
// Value 1 selects filters[3], the last response of a FIR set.
constexpr const char* kRotary2DrumFilterTexts[] = {"Off", "Drum A"};
// Shared by both rotors: the horn parameter offers the first seven entries, the drum parameter all
// nine. New entries at the front or in the middle would shift the meaning of stored values.
constexpr const char* kRotary2DirectivityTexts[] = {"Horn", "Omni", "Cardio", "SoftCardio", "Unipolar",
                                             "DrumCardio", "Drum", "DrumCardio2", "DrumCardio3"};
constexpr const char* kRotary2ReverbTypeTexts[] = {"Open", "Closed"};
// Built at compile time from the model table, so the names shown and the rows that the model index
// selects cannot drift apart.
constexpr auto kRotary2ModelTexts = [] {
    std::array<const char*, kRotary2ModelCount> names{};
    for (std::size_t i = 0; i < names.size(); ++i)
        names[i] = kRotary2Models[i].name;
    return names;
}();

// Registers the parameters and collects their ids. GetIds calls this once; the ranges given here
// are the ones most uses clamp to again when they load a value.
Rotary2::Ids RegisterRotary2Parameters()
{
    using U = ParameterUnit;
    Rotary2::Ids ids{};
    ids.hornAccelerationTime = Rotary2Float("HornAccelerationTime", "Horn Acceleration Time", 0.1f, 10.0f, U::Seconds, 1.0f, true);
    ids.hornDecelerationTime = Rotary2Float("HornDecelerationTime", "Horn Deceleration Time", 0.1f, 10.0f, U::Seconds, 0.5f, true);
    ids.drumAccelerationTime = Rotary2Float("DrumAccelerationTime", "Drum Acceleration Time", 0.1f, 10.0f, U::Seconds, 6.28f, true);
    ids.drumDecelerationTime = Rotary2Float("DrumDecelerationTime", "Drum Deceleration Time", 0.1f, 10.0f, U::Seconds, 3.08f, true);
    ids.tremoloSpeed = Rotary2Float("TremoloSpeed", "Tremolo", 3.0f, 10.0f, U::Hertz, 6.8f);
    ids.choraleSpeed = Rotary2Float("ChoraleSpeed", "Chorale", 0.1f, 3.0f, U::Hertz, 0.8f);
    ids.speedMode = RegisterInt("SpeedMode", "Speed Mode", 0, 2, 2, kRotary2SpeedModeTexts);
    ids.model = RegisterInt("Model", "Model", 0, kRotary2ModelCount - 1, 0, kRotary2ModelTexts);
    ids.micDistance = Rotary2Float("MicDistance", "Mic Distance", 0.1f, 2.0f, U::Generic, 1.0f);
    ids.micAngle = Rotary2Float("MicAngle", "Mic Width", -180.0f, 180.0f, U::Generic, 90.0f);
    ids.angleSkew = Rotary2Float("AngleSkew", "Angle", -1.0f, 1.0f, U::PercentNormalized, 0.0f);
    ids.distanceSkew = Rotary2Float("DistanceSkew", "Skew", -1.0f, 1.0f, U::PercentNormalized, 0.0f);
    ids.drive = Rotary2Float("Drive", "Drive", 0.0f, 1.0f, U::PercentNormalized, 0.0f);
    ids.order = RegisterInt("Order", "Order", 0, kRotary2MaxOrder, 2);
    ids.reflection = Rotary2Float("Reflection", "Reflection", 0.0f, 1.0f, U::PercentNormalized, 0.9f);
    ids.hornFilter = RegisterInt("HornFilter", "HornFilter", 0, 3, 3, kRotary2HornFilterTexts);
    ids.drumFilter = RegisterInt("DrumFilter", "DrumFilter", 0, 1, 1, kRotary2DrumFilterTexts);
    ids.drumVolume = Rotary2Float("DrumVolume", "Drum Vol.", 0.0f, 1.0f, U::LinearGain, 1.0f);
    ids.hornVolume = Rotary2Float("HornVolume", "Horn Vol.", 0.0f, 1.0f, U::LinearGain, 1.0f);
    ids.outputGain = Rotary2Float("OutputGain", "Output Gain", 0.0f, 4.0f, U::LinearGain, 1.0f);
    ids.radius = Rotary2Float("Radius", "Radius", 0.0f, 1.0f, U::PercentNormalized, 1.0f);
    ids.enableCrossover = RegisterBool("EnableCrossover", "Enable Crossover", true);
    ids.drumHP = RegisterBool("DrumHP", "Drum HP", true);
    // The span's length has to match the range 0 to 6, and ProcessAudio clamps to the same upper
    // bound.
    ids.hornDirectivity = RegisterInt("HornDirectivity", "HornDirectivity", 0, 6, 0, std::span(kRotary2DirectivityTexts).first(7));
    ids.drumDirectivity = RegisterInt("DrumDirectivity", "DrumDirectivity", 0, 8, 5, kRotary2DirectivityTexts);
    ids.reverbType = RegisterInt("ReverbType", "ReverbType", 0, 1, 0, kRotary2ReverbTypeTexts);
    ids.delayCompensation = RegisterBool("DelayCompensation", "Delay Compensation", true);
    ids.hornLengthMod = Rotary2Float("HornLengthMod", "Horn Length Mod", 0.0f, 1.0f, U::PercentNormalized, 1.0f);
    ids.boxReverb = RegisterBool("BoxReverb", "Box Reverb", true);
    ids.reverbGain = Rotary2Float("ReverbGain", "Reverb Gain", 0.0f, 1.0f, U::PercentNormalized, 0.3f);
    ids.enableSaturation = RegisterBool("EnableSaturation", "Enable Saturation", true);
    ids.sphericalDamp = Rotary2Float("SphericalDamp", "SphericalDamp", 0.0f, 1.0f, U::PercentNormalized, 1.0f);
    ids.enablePreemphasis = RegisterBool("EnablePreemphasis", "Enable preemphasis", true);
    ids.preemphasisDepth = Rotary2Float("PreemphasisDepth", "Preemphasis Depth", 0.0f, 1.0f, U::PercentNormalized, 0.5f);
    return ids;
}

// Exists only for its initialiser, which registers the parameters during static initialisation
// rather than when the first element is constructed. Nothing reads the reference.
[[maybe_unused]] const Rotary2::Ids& rotary2IdsRegisteredAtStart = Rotary2::GetIds();

// Turns a unit vector by phi radians. Dividing by the length each time keeps rounding errors from
// growing or shrinking the vector over many steps; if the length is zero or not a number, the
// phasor stays as it was.
void RotatePhasor(std::array<double, 2>& phasor, double phi) noexcept
{
    const double c = std::cos(phi), s = std::sin(phi);
    const double a = phasor[0] * c - phasor[1] * s;
    const double b = phasor[1] * c + phasor[0] * s;
    const double length = std::hypot(a, b);
    if (length > 0.0)
        phasor = {a / length, b / length};
}

/** The ramp's next n values, each from its position, so that any split of a ramp gives the
    same values. */
void FillFromPositions(LinearRamp& ramp, float* values, std::uint32_t n) noexcept
{
    // The caller's ramp moves on by n, so a value is used up once read. Calling this twice for the
    // same frames would skip part of the ramp.
    for (std::uint32_t j = 0; j < n; ++j)
    {
        values[j] = ramp.GetValue();
        ramp.Advance(1);
    }
}

/** A rotor's taps read from its line for len frames of a step from position on (the line holds
    them from index first on), each delay and gain (times volume) ramping across the step. A tap
    silent at both ends costs nothing. */
void AddTaps(const RotaryLine& line, const Rotary2Tap* from, const Rotary2Tap* to, std::size_t count, float volume,
             float* out, std::uint32_t len, std::uint32_t position, std::uint32_t first) noexcept
{
    std::array<float, kRotary2Step> t{};
    len = std::min<std::uint32_t>(len, kRotary2Step);
    // Runs from position / 64 and never reaches 1: the last frame of a step has 63/64, and the
    // next step starts at 0 from the taps that were this step's targets. That makes the movement
    // continuous over step borders.
    for (std::uint32_t j = 0; j < len; ++j)
        t[j] = static_cast<float>(position + j) * (1.0f / kRotary2Step);
    const auto longest = static_cast<float>(line.GetMaximumDelay());
    for (std::size_t i = 0; i < count; ++i)
    {
        const float g0 = from[i].gain * volume, g1 = to[i].gain * volume;
        if (g0 == 0.0f && g1 == 0.0f)
            continue;
        // Keeps both ends within what the line can hold; every interpolated delay then lies
        // between them and is in range too.
        const float d0 = std::clamp(from[i].delay, 0.0f, longest), d1 = std::clamp(to[i].delay, 0.0f, longest);
        const float dd = d1 - d0, dg = g1 - g0;
        for (std::uint32_t j = 0; j < len; ++j)
        {
            const float d = d0 + dd * t[j];
            // Linear interpolation between two neighbouring samples. A delay of 10.25 gives whole
            // 10 and fraction 0.25, so the sample 10 frames back weighs 0.75 and the one 11 frames
            // back 0.25.
            const auto whole = static_cast<std::uint32_t>(d);
            const float fraction = d - static_cast<float>(whole);
            // Unsigned arithmetic: the index may wrap below zero early in the line's life, and At
            // is handed the wrapped value.
            const std::uint32_t at = first + j - whole;
            const float newer = line.At(at), older = line.At(at - 1);
            out[j] += (older + (1.0f - fraction) * (newer - older)) * (g0 + dg * t[j]);
        }
    }
}

/** w(x) = tanh(x / (1 - tanh(x / 2))): soft, and harder for positive than for negative input. */
float Rotary2Saturate(float x) noexcept
{
    // For x = 1 the inner quotient is about 1.86 and the result 0.95; for x = -1 they are about
    // -0.68 and -0.59. For large positive x the divisor reaches 0, the quotient becomes infinite
    // and tanh still returns 1.
    return std::tanh(x / (1.0f - std::tanh(x * 0.5f)));
}

/** The largest step a slewed speed takes towards its target, then the one-pole smoother. */
void GlideRotor(float target, float rise, float fall, float smoothing, float& slewed, float& smoothed) noexcept
{
    // The bounds are signed: rise limits movement upwards and fall movement downwards, whichever
    // of the two means speeding up for the rotor. Near the target the remaining difference is
    // smaller than the bound, so the speed lands on it without overshoot.
    slewed += std::clamp(target - slewed, -fall, rise);
    smoothed = slewed + smoothing * (smoothed - slewed);
}

} // namespace

//==================================================================================================

Rotary2State::Rotary2State(const Rotary2State& other) noexcept
    : ProcessingElementState(other), hornAccelerationTime(other.hornAccelerationTime),
      hornDecelerationTime(other.hornDecelerationTime), drumAccelerationTime(other.drumAccelerationTime),
      drumDecelerationTime(other.drumDecelerationTime), tremoloSpeed(other.tremoloSpeed),
      choraleSpeed(other.choraleSpeed), speedMode(other.speedMode), model(other.model), micDistance(other.micDistance),
      micAngle(other.micAngle), angleSkew(other.angleSkew), distanceSkew(other.distanceSkew), drive(other.drive),
      order(other.order), reflection(other.reflection), hornFilter(other.hornFilter), drumFilter(other.drumFilter),
      drumVolume(other.drumVolume), hornVolume(other.hornVolume), outputGain(other.outputGain), radius(other.radius),
      enableCrossover(other.enableCrossover), drumHP(other.drumHP), hornDirectivity(other.hornDirectivity),
      drumDirectivity(other.drumDirectivity), reverbType(other.reverbType), delayCompensation(other.delayCompensation),
      hornLengthMod(other.hornLengthMod), boxReverb(other.boxReverb), reverbGain(other.reverbGain),
      enableSaturation(other.enableSaturation), sphericalDamp(other.sphericalDamp),
      enablePreemphasis(other.enablePreemphasis), preemphasisDepth(other.preemphasisDepth)
{
}

Rotary2State::~Rotary2State() = default;

// Makes a voice's state in the arena and lends it a Dsp from the shared state's reserve. The copy
// constructor carries over the parameter values but not the dsp member, so the loan is the clone's
// only source of storage. Returns null when there is no shared state or the arena is full.
ElementState* Rotary2State::CloneInto(BlockArena& arena) const
{
    const auto* shared = static_cast<const Rotary2State*>(GetOwner().GetSharedState());
    if (shared == nullptr)
        return nullptr;
    return shared->dsp.LendTo(
        [&]() -> Rotary2State* {
            // A null return from here tells LendTo that no state could be made.
            void* memory = arena.Allocate(sizeof(Rotary2State));
            return memory != nullptr ? new (memory) Rotary2State(*this) : nullptr;
        },
        &Rotary2State::dsp);
}

namespace
{

/** One rotor's taps for both microphones at its current position. */
std::size_t ComputeRotorTaps(const Rotary2State& s, Rotary2State::Dsp& d, double compensation, bool horn,
                             std::span<std::array<Rotary2Tap, kRotary2HornTaps>, 2> hornTaps,
                             std::span<std::array<Rotary2Tap, kRotary2DrumTaps>, 2> drumTaps) noexcept
{
    // The parameter is clamped before it indexes the table, so a value outside the range picks the
    // first or last row instead of reading past the end.
    const Rotary2Model& row = kRotary2Models[static_cast<std::size_t>(std::clamp(s.model.Load(), 0, kRotary2ModelCount - 1))];
    const double radius = std::clamp(static_cast<double>(s.radius.Load()), 0.0, 1.0);
    const int order = std::clamp(s.order.Load(), 0, kRotary2MaxOrder);
    const double reflection = std::clamp(static_cast<double>(s.reflection.Load()), 0.0, 1.0);

    // Only the tap span of the chosen rotor is written; the other one is passed along unused.
    Rotary2Rotor rotor;
    rotor.rate = d.rate;
    rotor.compensation = compensation;
    rotor.lengthModulation = std::clamp(static_cast<double>(s.hornLengthMod.Load()), 0.0, 1.0);
    rotor.sphericalDamp = std::clamp(static_cast<double>(s.sphericalDamp.Load()), 0.0, 1.0);
    rotor.horn = horn;
    std::size_t count = 0;
    if (horn)
    {
        // Scales the phasor to a source position in units of the box depth. With a radius
        // parameter of 0 the factor is 0, and the source stays at {0, 1/3, 0} whatever the angle.
        const double hs = row.rotorRadius * 2.0 * radius / row.depth;
        rotor.source = {hs * (d.hornPhasor[0] + 0.348), 1.0 / 3.0, hs * d.hornPhasor[1]};
        rotor.box = {row.width, row.hornBoxHeight, row.depth};
        rotor.order = order;
        rotor.reflection = reflection;
        rotor.directivity = &d.hornDirectivity;
        // One count serves both microphones, so it has to be the larger of the two.
        for (std::size_t m = 0; m < 2; ++m)
            count = std::max(count, ComputeRotary2Taps(rotor, d.microphones[m], hornTaps[m]));
        return count;
    }
    const double ds = row.rotorRadius * 0.98 / row.depth * radius;
    rotor.source = {ds * (d.drumPhasor[0] + 0.348), 1.0 / 3.0, ds * d.drumPhasor[1]};
    rotor.box = {row.width, 0.3, row.depth};
    // The drum uses at most first order and a weaker reflection than the horn: a parameter of 0.9
    // becomes 0.414 here.
    rotor.order = std::min(order, 1);
    rotor.reflection = 0.46 * reflection;
    rotor.directivity = &d.drumDirectivity;
    for (std::size_t m = 0; m < 2; ++m)
        count = std::max(count, ComputeRotary2Taps(rotor, d.microphones[m], drumTaps[m]));
    return count;
}

// The delay that may be taken off all taps, derived from the nearest microphone. At a rate of
// 48000 and a nearest distance of 1.0 this is 141.2 - 128 = 13.2; at 0.5 the difference is
// negative and the result 0. Both rotors get the same value, so their timing relative to each
// other is kept.
double DelayCompensation(const Rotary2State& s, const Rotary2State::Dsp& d) noexcept
{
    if (!s.delayCompensation.Load())
        return 0.0;
    const auto length = [](const std::array<double, 3>& v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); };
    const double nearest = std::min({length(d.microphones[0]), length(d.microphones[1]),
                                     static_cast<double>(s.micDistance.Load())});
    return std::max(d.rate / 340.0 * nearest - 128.0, 0.0);
}

} // namespace

namespace
{

/** What the rate sets: lines, crossover, drum high-pass, both convolvers and the FIR sets.
    Allocates. */
void BuildRotary2Dsp(Rotary2State::Dsp& d, float sampleRate)
{
    // Later steps read the rate from here: DelayCompensation, the rotor taps and ProcessAudio all
    // depend on it, so this function has to run before PlaceRotary2.
    d.rate = sampleRate;
    d.stepPosition = 0;
    const auto rate = static_cast<std::uint32_t>(sampleRate);
    // The sizes are repeated in Rotary2Bytes, which has to follow any change made here.
    d.hornLine.Resize(rate + 128);
    d.drumLine.Resize(rate / 2 + 128);
    // Frequencies are passed as a fraction of the sample rate, so the coefficients hold for this
    // rate only.
    d.crossover.SetCoefficients(MakeLowpassCoeffs(800.0 / sampleRate, kRotary2Q));
    d.drumHighpass.SetCoefficients(MakeHighpassCoeffs(12.0 / sampleRate, kRotary2Q));
    // Both boxes are prepared for two channels, one per microphone, which is what ProcessAudio
    // feeds them even when the output is mono.
    for (IRConvolver* box : {&d.openBox, &d.closedBox})
    {
        box->Prepare(2, sampleRate);
        (void) box->SetImpulse(kRotary2CabinetImpulse, kRotary2CabinetImpulseLength, kRotary2CabinetImpulseRate);
    }
    // The exact rate's sets, else the nearest stored rate's resampled (a rate such as 32 kHz keeps
    // its voicing instead of losing it).
    const Rotary2FirSet* best = &kRotary2FirSets[0];
    // The comparison is strict, so of two equally distant rates the one listed first wins.
    for (const auto& set : kRotary2FirSets)
        if (std::abs(static_cast<double>(set.rate) - rate) < std::abs(static_cast<double>(best->rate) - rate))
            best = &set;
    for (std::size_t f = 0; f < 4; ++f)
    {
        // DC gains grow with the rate as the stored sets' do, so the 44100 / rate factors still hold.
        InstallRotaryFir(d.filters[f], best->response[f], best->count[f], best->rate, rate, false);
        // At 88.2 kHz the factor is one half, turning horn A's 0.5623 into about 0.281.
        d.filterGains[f] = kRotary2FilterGains[f] * 44100.0f / sampleRate;
    }
}

/** The bytes BuildRotary2Dsp takes at the rate: both lines, and both convolvers taken as eight
    times their impulse at the rate per channel (partition spectra and rings). */
std::size_t Rotary2Bytes(float sampleRate) noexcept
{
    const auto rate = static_cast<std::size_t>(sampleRate);
    // Counts each line as rounded up to a power of two. At 44.1 kHz, 44228 becomes 65536 and 22178
    // becomes 32768, together 98304 floats.
    const std::size_t lines = std::bit_ceil(rate + 128) + std::bit_ceil(rate / 2 + 128);
    // Multiplying before dividing keeps the integer division from losing the ratio of the rates;
    // the 1 added covers the part that it cuts off.
    const std::size_t impulse = kRotary2CabinetImpulseLength * rate / static_cast<std::size_t>(kRotary2CabinetImpulseRate) + 1;
    // Two convolvers, two channels each, eight times the impulse per channel.
    return (lines + 2 * 2 * 8 * impulse) * sizeof(float);
}

/** What the values set: the taps of the rotors' positions; the emphasis is designed again.
    No allocation. */
void PlaceRotary2(const Rotary2State& s, Rotary2State::Dsp& d) noexcept
{
    // Fills the previous taps, the starting points of the first step. The targets in horn and drum
    // are computed by ProcessAudio as soon as that step begins.
    const double compensation = DelayCompensation(s, d);
    d.hornCount = ComputeRotorTaps(s, d, compensation, true, d.previousHorn, d.previousDrum);
    d.drumCount = ComputeRotorTaps(s, d, compensation, false, d.previousHorn, d.previousDrum);
    // Lies outside the depth's range of 0 to 1, so the comparison in the next ProcessAudio call is
    // certain to fail and the shelves get designed.
    d.designedEmphasis = -1.0f;
}

} // namespace

// Has three outcomes. A state with a borrowed Dsp only resets it, without building anything; a
// state that is not the shared one, or has no valid rate, gets no storage; the shared state builds
// its own Dsp and then the reserve for voices.
void Rotary2State::Prepare(std::uint16_t blockSize, float sampleRate)
{
    ProcessingElementState::Prepare(blockSize, sampleRate);
    if (dsp.IsBorrowed())
    {
        // A voice starts from rest, its rotors at standstill where the template's are and its
        // gains ramping up from 0.
        Dsp& d = *dsp.Get();
        // Reset leaves angles, gains and taps alone, which is right for a running effect but would
        // let a reused Dsp carry over the previous voice's. They are therefore set one by one
        // below, before PlaceRotary2 computes the starting taps from the new phasors.
        Reset();
        d.hornPhasor = {0.0, 1.0};
        d.drumPhasor = {0.0, 1.0};
        d.inputGain.Init(0.0f);
        d.outputGain.Init(0.0f);
        d.horn = {};
        d.drum = {};
        d.hornSounds = false;
        d.hornDirectivity = {};
        d.drumDirectivity = {};
        PlaceRotary2(*this, d);
        return;
    }
    // Written as a negated comparison so that a rate that is not a number is turned away as well.
    if (GetOwner().GetSharedState() != this || !(sampleRate > 0.0f))
        return; // the voice template renders nothing: no storage
    Dsp& d = dsp.MakeOwn();
    BuildRotary2Dsp(d, sampleRate);
    PlaceRotary2(*this, d);
    ReserveVoiceCopies();
}

// Builds complete Dsp objects ahead of time, so the allocations happen during preparation and a
// voice can be cloned without them. The number of copies depends on the bytes one copy takes, and
// is 0 without a valid rate.
void Rotary2State::ReserveVoiceCopies()
{
    const float rate = GetSampleRate();
    const auto& owner = static_cast<const BasicProcessingElement&>(GetOwner());
    const std::uint32_t count = rate > 0.0f ? owner.GetVoiceCopyCount(Rotary2Bytes(rate)) : 0;
    dsp.Reserve(count, [&] {
        auto made = std::make_unique<Dsp>();
        BuildRotary2Dsp(*made, rate);
        return made;
    });
}

// Clears the audio history and stops the rotors, keeping their angles, the filter coefficients and
// the gains. Does nothing on a state without storage.
void Rotary2State::Reset() noexcept
{
    if (dsp.Get() == nullptr)
        return;
    Dsp& d = *dsp.Get();
    d.hornLine.Clear();
    d.drumLine.Clear();
    for (auto& f : d.filters)
        f.Reset();
    for (BiquadSection* b : {&d.crossover, &d.drumHighpass, &d.preemphasis, &d.hornDeemphasis, &d.drumDeemphasis})
        b->Reset();
    d.hornSpeed = d.hornSlewed = d.drumSpeed = d.drumSlewed = 0.0f;
    d.openBox.Reset();
    d.closedBox.Reset();
    // Makes the next block begin a fresh step, so new taps are computed before any are read.
    d.stepPosition = 0;
}

//==================================================================================================

const Rotary2::Ids& Rotary2::GetIds()
{
    // A function-local static: the registration runs on the first call, and simultaneous first
    // callers wait for it to finish.
    static const Ids ids = RegisterRotary2Parameters();
    return ids;
}

// Binds each registered parameter to a setter and getter for one member of the state, sorted by
// value type. The lookups are dereferenced directly, which relies on GetIds having registered the
// ids first.
Rotary2::Rotary2(const String& instanceName) : RotaryElement("Rotary2", instanceName)
{
    const Ids& ids = GetIds();
    auto& registry = ParameterRegistry::GetInstance();
    using S = Rotary2State;
    using E = Rotary2;
    ParameterInfoList<float> floats;
    const auto f = [&](std::uint32_t id, auto setter, auto getter)
    { floats.push_back(MakeParameterInfo(*registry.FindFloat(id), *this, setter, getter)); };
    f(ids.tremoloSpeed, &E::Set<&S::tremoloSpeed, float>, &E::Get<&S::tremoloSpeed>);
    f(ids.choraleSpeed, &E::Set<&S::choraleSpeed, float>, &E::Get<&S::choraleSpeed>);
    f(ids.hornAccelerationTime, &E::Set<&S::hornAccelerationTime, float>, &E::Get<&S::hornAccelerationTime>);
    f(ids.hornDecelerationTime, &E::Set<&S::hornDecelerationTime, float>, &E::Get<&S::hornDecelerationTime>);
    f(ids.drumAccelerationTime, &E::Set<&S::drumAccelerationTime, float>, &E::Get<&S::drumAccelerationTime>);
    f(ids.drumDecelerationTime, &E::Set<&S::drumDecelerationTime, float>, &E::Get<&S::drumDecelerationTime>);
    f(ids.micDistance, &E::Set<&S::micDistance, float>, &E::Get<&S::micDistance>);
    f(ids.micAngle, &E::Set<&S::micAngle, float>, &E::Get<&S::micAngle>);
    f(ids.drive, &E::Set<&S::drive, float>, &E::Get<&S::drive>);
    f(ids.reflection, &E::Set<&S::reflection, float>, &E::Get<&S::reflection>);
    f(ids.drumVolume, &E::Set<&S::drumVolume, float>, &E::Get<&S::drumVolume>);
    f(ids.hornVolume, &E::Set<&S::hornVolume, float>, &E::Get<&S::hornVolume>);
    f(ids.outputGain, &E::Set<&S::outputGain, float>, &E::Get<&S::outputGain>);
    f(ids.radius, &E::Set<&S::radius, float>, &E::Get<&S::radius>);
    f(ids.preemphasisDepth, &E::Set<&S::preemphasisDepth, float>, &E::Get<&S::preemphasisDepth>);
    f(ids.angleSkew, &E::Set<&S::angleSkew, float>, &E::Get<&S::angleSkew>);
    f(ids.distanceSkew, &E::Set<&S::distanceSkew, float>, &E::Get<&S::distanceSkew>);
    f(ids.reverbGain, &E::Set<&S::reverbGain, float>, &E::Get<&S::reverbGain>);
    f(ids.hornLengthMod, &E::Set<&S::hornLengthMod, float>, &E::Get<&S::hornLengthMod>);
    f(ids.sphericalDamp, &E::Set<&S::sphericalDamp, float>, &E::Get<&S::sphericalDamp>);
    ParameterInfoList<int> ints;
    const auto i = [&](std::uint32_t id, auto setter, auto getter)
    { ints.push_back(MakeParameterInfo(*registry.FindInt(id), *this, setter, getter)); };
    i(ids.speedMode, &E::Set<&S::speedMode, int>, &E::Get<&S::speedMode>);
    i(ids.order, &E::Set<&S::order, int>, &E::Get<&S::order>);
    i(ids.model, &E::Set<&S::model, int>, &E::Get<&S::model>);
    i(ids.hornFilter, &E::Set<&S::hornFilter, int>, &E::Get<&S::hornFilter>);
    i(ids.drumFilter, &E::Set<&S::drumFilter, int>, &E::Get<&S::drumFilter>);
    i(ids.hornDirectivity, &E::Set<&S::hornDirectivity, int>, &E::Get<&S::hornDirectivity>);
    i(ids.drumDirectivity, &E::Set<&S::drumDirectivity, int>, &E::Get<&S::drumDirectivity>);
    i(ids.reverbType, &E::Set<&S::reverbType, int>, &E::Get<&S::reverbType>);
    ParameterInfoList<bool> bools;
    const auto b = [&](std::uint32_t id, auto setter, auto getter)
    { bools.push_back(MakeParameterInfo(*registry.FindBool(id), *this, setter, getter)); };
    b(ids.boxReverb, &E::Set<&S::boxReverb, bool>, &E::Get<&S::boxReverb>);
    b(ids.enableCrossover, &E::Set<&S::enableCrossover, bool>, &E::Get<&S::enableCrossover>);
    b(ids.drumHP, &E::Set<&S::drumHP, bool>, &E::Get<&S::drumHP>);
    b(ids.delayCompensation, &E::Set<&S::delayCompensation, bool>, &E::Get<&S::delayCompensation>);
    b(ids.enableSaturation, &E::Set<&S::enableSaturation, bool>, &E::Get<&S::enableSaturation>);
    b(ids.enablePreemphasis, &E::Set<&S::enablePreemphasis, bool>, &E::Get<&S::enablePreemphasis>);
    // The lists are moved, so they are empty from here on.
    AddParameters("Rotary2", std::move(floats), std::move(bools), std::move(ints), {});
}

// Translates a generic id, an offset from a common base, into this element's parameter id.
std::uint32_t Rotary2::MapParameterId(std::uint32_t parameterId) const
{
    const std::uint32_t base = ElementParameterIds::Get().GenericBase();
    const Ids& x = GetIds();
    // The position in this table is the generic number: base + 0 is the speed mode, base + 7 the
    // drive. Reordering or inserting entries would send existing numbers to other parameters; new
    // ones belong at the end.
    const std::uint32_t generic[] = {
        x.speedMode,       x.choraleSpeed,      x.tremoloSpeed,      x.hornAccelerationTime, x.hornDecelerationTime,
        x.drumAccelerationTime, x.drumDecelerationTime, x.drive,     x.micAngle,             x.micDistance,
        x.angleSkew,       x.distanceSkew,      x.order,             x.reflection,           x.hornFilter,
        x.drumFilter,      x.hornVolume,        x.drumVolume,        x.outputGain,           x.model,
        x.radius,          x.drumHP,            x.enableCrossover,   x.hornDirectivity,      x.drumDirectivity,
        x.delayCompensation, x.boxReverb,       x.reverbGain,        x.reverbType,           x.hornLengthMod,
        x.sphericalDamp,   x.preemphasisDepth,  x.enablePreemphasis, x.enableSaturation};
    // The lower bound is tested first because the subtraction is unsigned and would wrap for ids
    // below the base. Whatever falls outside the table goes to the base class.
    if (parameterId >= base && parameterId - base < std::size(generic))
        return generic[parameterId - base];
    return BasicProcessingElement::MapParameterId(parameterId);
}

// Renders in place. Each run of at most one step sums the channels, shapes the two bands, writes
// them to the lines and then overwrites the channels with the microphones' taps.
void Rotary2::ProcessAudio(RenderContext& context, ProcessingElementState& base, std::uint32_t numFrames,
                           float* const* channels, std::uint8_t*) noexcept
{
    auto& s = static_cast<Rotary2State&>(base);
    Rotary2State::Dsp* dsp = s.GetDsp();
    // There are two microphones, so at most two channels are processed; further ones are left
    // untouched.
    const std::uint32_t n = std::min<std::uint32_t>(GetChannelCount(), 2);
    if (numFrames == 0 || dsp == nullptr || n == 0)
        return;
    Rotary2State::Dsp& d = *dsp;
    const double fs = d.rate;

    const Rotary2Model& row = kRotary2Models[static_cast<std::size_t>(std::clamp(s.model.Load(), 0, kRotary2ModelCount - 1))];
    const float distance = std::clamp(s.micDistance.Load(), 0.1f, 2.0f);
    // Computed before the compensation and the taps below, which both read these positions.
    d.microphones = PlaceRotary2Microphones(row, distance, s.micAngle.Load(), s.angleSkew.Load(), s.distanceSkew.Load());

    const bool emphasis = s.enablePreemphasis.Load();
    const float depth = std::clamp(s.preemphasisDepth.Load(), 0.0f, 1.0f);
    // The two designs mirror each other: a depth of 0.5 gives +10 before the saturation and -10
    // after it, so the tone is restored while the saturation sees more treble. They are designed
    // again only when the depth has changed.
    if (depth != d.designedEmphasis)
    {
        BiquadDesign up, down;
        DesignHighShelf(up, fs, 3100.0, 20.0 * depth, 1.0);
        DesignHighShelf(down, fs, 3100.0, -20.0 * depth, 1.0);
        d.preemphasis.SetCoefficients(ToCoeffs(up));
        d.hornDeemphasis.SetCoefficients(ToCoeffs(down));
        d.drumDeemphasis.SetCoefficients(ToCoeffs(down));
        d.designedEmphasis = depth;
    }

    const bool saturation = s.enableSaturation.Load();
    // Drive 0 gives 0.01 and drive 1 gives 10, shared among the channels because these are summed,
    // not averaged.
    const float inputTarget =
        (saturation ? std::pow(10.0f, 3.0f * std::clamp(s.drive.Load(), 0.0f, 1.0f) - 2.0f) : 1.0f) / static_cast<float>(n);
    const int fadeFrames = static_cast<int>(fs * 0.1);
    // The target is never below 0.005, so an end value of 0 means that no target has been set yet.
    // The gain is then initialised directly; later changes fade over a tenth of a second.
    if (d.inputGain.GetEnd() == 0.0f)
        d.inputGain.Init(inputTarget);
    else if (inputTarget != d.inputGain.GetEnd())
        d.inputGain.SetTarget(fadeFrames, inputTarget);
    const float outputTarget = std::clamp(s.outputGain.Load(), 0.0f, 4.0f);
    if (outputTarget != d.outputGain.GetEnd())
        d.outputGain.SetTarget(fadeFrames, outputTarget);

    const double compensation = DelayCompensation(s, d);
    UpdateRotary2Directivity(d.hornDirectivity, std::clamp(s.hornDirectivity.Load(), 0, 6), distance);
    UpdateRotary2Directivity(d.drumDirectivity, std::clamp(s.drumDirectivity.Load(), 0, 8), distance);

    const int speedMode = s.speedMode.Load();
    const float tremolo = s.tremoloSpeed.Load();
    const float target = speedMode == 2 ? tremolo : (speedMode == 0 ? s.choraleSpeed.Load() : 0.0f);
    // Control steps per second, about 689 at 44.1 kHz.
    const float u = static_cast<float>(fs / kRotary2Step);
    // The smoother's remaining difference shrinks to a third within u / 11 steps, that is in one
    // eleventh of a second at any sample rate.
    const float smoothing = u / 11.0f > 0.0f ? std::exp(-std::log(3.0f) / (u / 11.0f)) : 0.0f;
    // The speed change allowed per step, so that going from rest to the tremolo speed takes the
    // given time: 6.8 Hz in 1 s at 44.1 kHz is about 0.0099 Hz per step, over 689 steps. The lower
    // bound of 0.1 s prevents a division by zero.
    const auto step = [&](const RelaxedValue<float>& time) { return tremolo / std::max(time.Load(), 0.1f) / u; };
    const int hornFilter = s.hornFilter.Load();
    const bool crossover = s.enableCrossover.Load();
    const float drumVolume = s.drumVolume.Load();
    const float hornVolume = s.hornVolume.Load();

    std::array<float, kRotary2Step> m{}, p{}, ramp{};
    for (std::uint32_t at = 0; at < numFrames;)
    {
        // A new step starts only here. When a block ends inside a step, the next block continues
        // with the speeds and taps already computed.
        if (d.stepPosition == 0)
        {
            // The drum turns the other way, at 0.9 of the horn's speed. Its speed is negative, so
            // speeding up is a fall: the acceleration time goes to the fall limit and the
            // deceleration time to the rise limit, the reverse of the horn's call.
            GlideRotor(-0.9f * target, step(s.drumDecelerationTime), step(s.drumAccelerationTime), smoothing, d.drumSlewed,
                  d.drumSpeed);
            GlideRotor(target, step(s.hornAccelerationTime), step(s.hornDecelerationTime), smoothing, d.hornSlewed,
                  d.hornSpeed);
            // The angle covered in one whole step; 6.8 Hz at 44.1 kHz is about 0.062 radians.
            RotatePhasor(d.drumPhasor, 2.0 * std::numbers::pi * kRotary2Step * d.drumSpeed / fs);
            d.drumCount = ComputeRotorTaps(s, d, compensation, false, d.horn, d.drum);
            // Decided once per step, so the horn cannot start or stop in the middle of a tap ramp.
            // While it is silent its speed keeps gliding, but its angle stands still.
            d.hornSounds = hornVolume > 0.0f;
            if (d.hornSounds)
            {
                RotatePhasor(d.hornPhasor, 2.0 * std::numbers::pi * kRotary2Step * d.hornSpeed / fs);
                d.hornCount = ComputeRotorTaps(s, d, compensation, true, d.horn, d.drum);
            }
        }
        // Ends at the step's or the block's end, whichever comes first. A block of 100 frames from
        // position 0 gives runs of 64 and 36, and the next block starts with the 28 that remain.
        const std::uint32_t len = std::min(kRotary2Step - d.stepPosition, numFrames - at);

        std::fill_n(m.begin(), len, 0.0f);
        // Samples that are not finite count as 0; one of them would otherwise stay in the
        // recursive filters and spoil everything after it.
        for (std::uint32_t c = 0; c < n; ++c)
            for (std::uint32_t j = 0; j < len; ++j)
                m[j] += std::isfinite(channels[c][at + j]) ? channels[c][at + j] : 0.0f;
        if (emphasis)
            d.preemphasis.Process(m.data(), len);
        if (saturation)
        {
            FillFromPositions(d.inputGain, ramp.data(), len);
            for (std::uint32_t j = 0; j < len; ++j)
            {
                // Dividing by the curve's value at the gain itself maps an input of 1 to 1 at any
                // drive, so drive changes the shape more than the level. A gain of 0 would give 0
                // / 0, which the next line turns into silence.
                const float y = Rotary2Saturate(m[j] * ramp[j]) / Rotary2Saturate(ramp[j]);
                m[j] = std::isfinite(y) ? y : 0.0f;
            }
        }
        // Applied ahead of the filters, delay lines and convolution, so a gain change is heard
        // only after their delays.
        FillFromPositions(d.outputGain, ramp.data(), len);
        for (std::uint32_t j = 0; j < len; ++j)
            m[j] *= ramp[j];

        std::copy_n(m.begin(), len, p.begin());
        if (crossover)
        {
            d.crossover.Process(p.data(), len);
            // The horn gets the low band minus the full signal, which is the upper band with its
            // sign reversed. With filter 2 the horn keeps the full signal.
            if (hornFilter != 2)
                for (std::uint32_t j = 0; j < len; ++j)
                    m[j] = p[j] - m[j];
        }
        if (s.drumHP.Load())
            d.drumHighpass.Process(p.data(), len);
        // The FIR takes the place of the de-emphasis: only one of the two runs. The horn branch
        // below follows the same rule.
        if (s.drumFilter.Load() == 1)
        {
            d.filters[3].Process(len, p.data());
            for (std::uint32_t j = 0; j < len; ++j)
                p[j] *= d.filterGains[3];
        }
        else if (emphasis)
            d.drumDeemphasis.Process(p.data(), len);
        if (drumVolume != 1.0f)
            for (std::uint32_t j = 0; j < len; ++j)
                p[j] *= drumVolume;
        if (d.hornSounds)
        {
            if (hornVolume != 1.0f)
                for (std::uint32_t j = 0; j < len; ++j)
                    m[j] *= hornVolume;
            if (hornFilter >= 1 && hornFilter <= 3)
            {
                const auto f = static_cast<std::size_t>(hornFilter - 1);
                d.filters[f].Process(len, m.data());
                for (std::uint32_t j = 0; j < len; ++j)
                    m[j] *= d.filterGains[f];
            }
            else if (emphasis)
                d.hornDeemphasis.Process(m.data(), len);
        }

        // Each microphone hears the drum's taps and then the horn's, every delay and gain at the
        // frame's place in the step.
        const std::uint32_t drumFirst = d.drumLine.GetPosition();
        const std::uint32_t hornFirst = d.hornLine.GetPosition();
        // Written before the taps are read, so that a delay of 0 finds the current frame. The
        // positions were taken beforehand because they mark where this run's first frame lies in
        // the line.
        d.drumLine.WriteBlock(p.data(), len);
        if (d.hornSounds)
            d.hornLine.WriteBlock(m.data(), len);
        for (std::uint32_t c = 0; c < n; ++c)
        {
            float* out = channels[c] + at;
            // The input can be overwritten now, since the sum of all channels was taken before
            // this loop.
            std::fill_n(out, len, 0.0f);
            AddTaps(d.drumLine, d.previousDrum[c].data(), d.drum[c].data(), d.drumCount, drumVolume, out, len,
                    d.stepPosition, drumFirst);
            if (d.hornSounds)
                AddTaps(d.hornLine, d.previousHorn[c].data(), d.horn[c].data(), d.hornCount, 1.0f, out, len,
                        d.stepPosition, hornFirst);
        }
        d.stepPosition += len;
        at += len;
        if (d.stepPosition == kRotary2Step)
        {
            d.stepPosition = 0;
            // The taps just reached become the start of the next step's ramps. The horn's are kept
            // only if they were computed in this step.
            d.previousDrum = d.drum;
            if (d.hornSounds)
                d.previousHorn = d.horn;
        }
    }

    if (!s.boxReverb.Load())
        return;
    // The cabinet: both microphones convolved with the box's impulse and mixed back in.
    BlockArena& scratch = context.GetBlockArena();
    const ScopedArenaPosition keep(scratch);
    float* x0 = scratch.AllocateArray<float>(numFrames);
    float* x1 = scratch.AllocateArray<float>(numFrames);
    // Without scratch memory the rotor signal is already complete in the channels and goes out
    // without the cabinet.
    if (x0 == nullptr || x1 == nullptr)
        return;
    // With one channel both microphone inputs of the convolver are the same signal, and both
    // results are added to that channel.
    float* second = n > 1 ? channels[1] : channels[0];
    std::copy_n(channels[0], numFrames, x0);
    std::copy_n(second, numFrames, x1);
    float* io[2] = {x0, x1};
    (s.reverbType.Load() == 1 ? d.closedBox : d.openBox).Process(io, io, numFrames);
    const float gain = std::clamp(s.reverbGain.Load(), 0.0f, 1.0f);
    for (std::uint32_t j = 0; j < numFrames; ++j)
    {
        channels[0][j] += gain * x0[j];
        second[j] += gain * x1[j];
    }
    // Offsets the level the convolved signal adds: a gain of 0 gives 1, 0.3 gives about 0.73 and 1
    // gives 0.5.
    const float normalise = 1.0f / std::sqrt(3.0f * gain + 1.0f);
    for (std::uint32_t c = 0; c < n; ++c)
        for (std::uint32_t j = 0; j < numFrames; ++j)
            channels[c][j] *= normalise;
}

} // namespace qel
