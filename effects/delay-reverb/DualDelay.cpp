/*
 * Runs a stereo delay with two lines whose echoes are rotated into each other on each pass. Every
 * block picks up tempo and targets first, then works in short chunks: both lines are read, the
 * echoes and the new input are mixed into one feed per side, each feed is scaled by its feedback
 * gain, filtered and written back, and the echoes are blended with the input at the output.
 * Setters only store values and raise flags, which the render call takes. Prepare sizes the lines
 * for the longest delay plus modulation, and voice states borrow their lines from the shared
 * state.
 */
#include "effects/delay-reverb/DualDelay.h"

#include "dsp/DesignFrequency.h"
#include "dsp/ShelvingDesigns.h"
#include "effects/delay-reverb/AlgorithmicReverb.h"
#include "effects/delay-reverb/SyncedDelayCommon.h"
#include "engine/element/BlockArena.h"
#include "engine/element/ElementParameterIds.h"
#include "engine/element/ParameterInfo.h"
#include "engine/element/RenderContext.h"
#include "engine/parameters/ElementTypeRegistration.h"
#include "engine/parameters/LogMapper.h"
#include "engine/parameters/ParameterRegistry.h"
#include "foundation/XmlAttributes.h"

#include <algorithm>
#include <memory>
#include <new>
#include <cmath>
#include <numbers>

QEL_REGISTER_ELEMENT(DualDelay, &qel::ElementTypeRegistration::CreateNamed<qel::DualDelay>)

namespace qel
{
namespace
{

// Limits the parameter, the time used in rendering and the line's size alike. Raising it makes the
// lines of the shared state and of each voice copy longer.
constexpr float kDualDelayMaxSeconds = 5.0f;
constexpr float kDualDelayMaxDepth = 20.0f; // cents
constexpr float kDualDelayMinRate = 0.1f;   // Hz
// Sizes the stack buffers in ProcessAudio, so a chunk may never be longer than this.
constexpr std::uint32_t kDualDelayMaxChunk = 64;

// Picks the mapper that goes with a parameter's range; Linear means none.
enum class Mapping
{
    Linear,
    Log,
    SyncLog
};

// Registers one state-scoped float and returns its id. The mapper is built from the same minimum
// and maximum as the parameter, so the two cannot drift apart.
std::uint32_t RegisterDualFloat(const char* name, const char* display, float min, float max, ParameterUnit unit,
                                float value, Mapping mapping = Mapping::Linear)
{
    ParameterDescription<float>::MapperPointer mapper;
    if (mapping == Mapping::Log)
        mapper = std::make_shared<LogMapper>(min, max, 0.0f);
    else if (mapping == Mapping::SyncLog)
        mapper = std::make_shared<SyncLogMapper>(min, max, 0.01f);
    ParameterDescription<float> d(name, min, max, unit, mapping == Mapping::Linear ? 0 : 7, mapper,
                                  ParameterAccess::ReadWrite, ParameterScope::State, value);
    d.SetDisplayName(display);
    return ParameterRegistry::GetInstance().RegisterFloat(d);
}

/** "Same" at 0, "R x 0.50" for 0.5 (the right side's share), "L x 0.50" for -0.5. */
String RatioText(const Element*, float value)
{
    // Zero is compared exactly, so a tiny ratio such as 0.001 still reads "R x 1.00" rather than
    // "Same".
    if (value == 0.0f)
        return "Same";
    return value > 0.0f ? String("R x %1").Arg(1.0f - value, 2, 'f') : String("L x %1").Arg(1.0f + value, 2, 'f');
}

// The inverse of RatioText. A bare number is also taken as the share of one side, its sign
// choosing which: 0.75 gives 0.25, the right side at 0.75, and -0.75 gives -0.25, the left side at
// 0.75. The range is not enforced here; rendering holds the ratios within -0.9 .. 0.9.
bool RatioParse(const Element*, const String& text, float& value)
{
    bool ok = false;
    if (text.StartsWith("R x"))
    {
        // Skips the three characters of the prefix. For "R x 0.75" the share 0.75 is left, which
        // gives the ratio 0.25.
        const float f = text.Mid(3).ToFloat(&ok);
        value = 1.0f - f;
    }
    else if (text.StartsWith("L x"))
    {
        const float f = text.Mid(3).ToFloat(&ok);
        value = f - 1.0f;
    }
    else if (text == String("Same"))
    {
        value = 0.0f;
        ok = true;
    }
    else
    {
        const float f = text.ToFloat(&ok);
        value = f >= 0.0f ? 1.0f - f : -1.0f - f;
    }
    return ok;
}

DualDelayParameterIds RegisterDualDelayParameters()
{
    using U = ParameterUnit;
    DualDelayParameterIds ids {};
    ids.delayTime = RegisterDualFloat("DelayTime", "Delay Time", 0.001f, kDualDelayMaxSeconds, U::SyncSeconds, 0.125f, Mapping::SyncLog);
    ids.lowCut = RegisterDualFloat("LowCut", "LowCut", 20.0f, 4000.0f, U::Hertz, 20.0f, Mapping::Log);
    ids.highCut = RegisterDualFloat("HighCut", "HighCut", 1000.0f, 20000.0f, U::Hertz, 20000.0f, Mapping::Log);
    ids.peakFreq = RegisterDualFloat("PeakFreq", "PeakFreq", 20.0f, 20000.0f, U::Hertz, 1000.0f, Mapping::Log);
    ids.peakGain = RegisterDualFloat("PeakGain", "PeakGain", -20.0f, 20.0f, U::Decibels, 0.0f);
    ids.peakQ = RegisterDualFloat("PeakQ", "PeakQ", 0.1f, 10.0f, U::Generic, 1.0f, Mapping::Log);
    ids.feedback = RegisterDualFloat("Feedback", "Feedback", 0.0f, 1.0f, U::PercentNormalized, 0.3f);
    ids.mix = RegisterDualFloat("Mix", "Mix", 0.0f, 1.0f, U::PercentNormalized, 0.5f);
    {
        // Registered by hand because RegisterDualFloat has no way to attach text functions. The
        // value is in degrees and is turned into radians when the loop matrix is built.
        ParameterDescription<float> d("Rotation", -180.0f, 180.0f, U::Generic, 0, nullptr, ParameterAccess::ReadWrite,
                                      ParameterScope::State, 0.0f);
        d.SetValueToTextFunction([](const Element*, float v) { return String("%1°").Arg(v, 1, 'f'); });
        d.SetTextToValueFunction(
            [](const Element*, const String& text, float& v)
            {
                bool ok = false;
                // The sign is optional when typing: "45" and "45°" both give 45.
                v = text.Replace("°", "").ToFloat(&ok);
                return ok;
            });
        ids.rotation = ParameterRegistry::GetInstance().RegisterFloat(d);
    }
    ids.inputWidth = RegisterDualFloat("InputWidth", "InputWidth", 0.0f, 1.0f, U::PercentNormalized, 1.0f);
    ids.outputWidth = RegisterDualFloat("OutputWidth", "OutputWidth", 0.0f, 1.0f, U::PercentNormalized, 1.0f);
    for (auto [id, name, display] : { std::tuple { &ids.delayRatio, "DelayRatio", "Delay L/R" },
                                      std::tuple { &ids.feedbackRatio, "FeedbackRatio", "Feedback L/R" } })
    {
        // The limit of 0.9 leaves the reduced side at least a tenth of the common value, so
        // neither a delay nor a feedback gain is scaled down to zero by its ratio.
        ParameterDescription<float> d(name, -0.9f, 0.9f, U::Generic, 0, nullptr, ParameterAccess::ReadWrite,
                                      ParameterScope::State, 0.0f);
        d.SetDisplayName(display);
        d.SetValueToTextFunction(&RatioText);
        d.SetTextToValueFunction(&RatioParse);
        *id = ParameterRegistry::GetInstance().RegisterFloat(d);
    }
    // The two image rotations are fractions of 45 degrees, unlike Rotation above: 1 is a quarter
    // of pi in ProcessAudio.
    ids.inputRotation = RegisterDualFloat("InputRotation", "InputRotation", -1.0f, 1.0f, U::PercentNormalized, 0.0f);
    ids.outputRotation = RegisterDualFloat("OutputRotation", "OutputRotation", -1.0f, 1.0f, U::PercentNormalized, 0.0f);
    ids.modDepth = RegisterDualFloat("ModDepth", "ModDepth", 0.0f, kDualDelayMaxDepth, U::Cents, 0.0f);
    ids.modRate = RegisterDualFloat("ModRate", "ModRate", kDualDelayMinRate, 10.0f, U::Hertz, 1.0f, Mapping::Log);
    ids.modChannelOffset = RegisterDualFloat("ModChannelOffset", "ModChannelOffset", 0.0f, 1.0f, U::PercentNormalized, 1.0f);
    {
        // The stored number is cast straight to DelayInterpolation, so the order of the names
        // below has to follow that enum.
        ParameterDescription<int> d("Interpolation", 1, 0, 2, U::Generic, 4);
        d.SetValueToTextFunction(
            [](const Element*, int v)
            {
                static const char* const names[] = { "Drop", "Linear", "Cubic" };
                return v >= 0 && v <= 2 ? String(names[v]) : String("");
            });
        ids.interpolation = ParameterRegistry::GetInstance().RegisterInt(d);
    }
    return ids;
}

/** A 2 x 2 matrix applied to a column (left, right). */
struct Matrix
{
    // The first digit is the output, the second the input: m01 is how much of the right input
    // reaches the left output.
    float m00, m01, m10, m11;

    // The right operand acts first, so Rotation * Width narrows the image and then turns it.
    [[nodiscard]] Matrix operator*(const Matrix& o) const noexcept
    {
        return { m00 * o.m00 + m01 * o.m10, m00 * o.m01 + m01 * o.m11, m10 * o.m00 + m11 * o.m10,
                 m10 * o.m01 + m11 * o.m11 };
    }
};

// Keeps the total power. A positive angle turns left towards right: at 45 degrees an equal pair
// (1, 1) becomes (0, 1.41), all of it on the right.
Matrix Rotation(float theta) noexcept
{
    const float c = std::cos(theta), s = std::sin(theta);
    return { c, -s, s, c };
}

/** Rot(pi/4) diag(1, w) Rot(-pi/4): 1 keeps the image, 0 makes it mono. */
Matrix Width(float w) noexcept
{
    // Each row adds up to 1, so a signal equal on both sides passes unchanged at any width. At 0.5
    // the factors are 0.75 and 0.25; at 0 both outputs are the average of the two inputs.
    return { 0.5f * (1.0f + w), 0.5f * (1.0f - w), 0.5f * (1.0f - w), 0.5f * (1.0f + w) };
}

/** y = a x + b y' over the chunk, the zero terms skipped. */
void MixInto(float* y, const float* x0, float c0, const float* x1, float c1, std::uint32_t n) noexcept
{
    // Adds to what y holds, so the caller has to clear it before the first call.
    if (c0 != 0.0f)
        for (std::uint32_t i = 0; i < n; ++i)
            y[i] += c0 * x0[i];
    if (c1 != 0.0f)
        for (std::uint32_t i = 0; i < n; ++i)
            y[i] += c1 * x1[i];
}

/** fs (1 - 2^(-20/1200)) / (2 pi rate): the largest excursion the deepest modulation needs. */
double ModulationReach(double fs, double rate) noexcept
{
    // A sine of excursion A samples at a given rate changes the delay by at most 2 pi x rate x A /
    // fs samples per sample, and that slope is the shift in pitch. Solved for A at 20 cents and 48
    // kHz, this gives about 877 samples at 0.1 Hz and about 88 at 1 Hz: slower modulation needs
    // the longer reach.
    return fs * (1.0 - std::exp2(-kDualDelayMaxDepth / 1200.0)) / (2.0 * std::numbers::pi * rate);
}

} // namespace

// The first call registers the parameters and later ones return the same ids; the language makes
// the initialisation of a local static safe against concurrent first calls.
const DualDelayParameterIds& GetDualDelayParameterIds()
{
    static const DualDelayParameterIds ids = RegisterDualDelayParameters();
    return ids;
}

//==================================================================================================

DualDelayState::DualDelayState(const DualDelayState& other) noexcept
    : ProcessingElementState(other), delayTime(other.delayTime), lowCut(other.lowCut), highCut(other.highCut),
      peakFreq(other.peakFreq), peakGain(other.peakGain), peakQ(other.peakQ), feedback(other.feedback),
      mix(other.mix), rotation(other.rotation), inputWidth(other.inputWidth), outputWidth(other.outputWidth),
      delayRatio(other.delayRatio), feedbackRatio(other.feedbackRatio), inputRotation(other.inputRotation),
      outputRotation(other.outputRotation), modDepth(other.modDepth), modRate(other.modRate),
      modChannelOffset(other.modChannelOffset), interpolation(other.interpolation)
{
}

DualDelayState::~DualDelayState() = default;

namespace
{

/** The longest delay a side reads: the longest time and the modulation's reach at the slowest
    rate. */
std::uint32_t DualDelayMaximum(float sampleRate) noexcept
{
    const double fs = sampleRate;
    // At 48 kHz this is 240,000 samples for 5 s plus about 877 for the modulation, rounded up to
    // 240,878.
    return static_cast<std::uint32_t>(std::ceil(kDualDelayMaxSeconds * fs + ModulationReach(fs, kDualDelayMinRate)));
}

} // namespace

// A voice with borrowed sides is set back to its start, the template stops early, and the shared
// state builds new lines and then the reserve for voices.
void DualDelayState::Prepare(std::uint16_t blockSize, float sampleRate)
{
    ProcessingElementState::Prepare(blockSize, sampleRate);
    // The coefficients depend on the sample rate, and borrowed filters may still hold another
    // voice's, so either way they are designed again at the next block.
    filtersDirty.Raise();
    if (dsp.IsBorrowed())
    {
        // A voice starts from rest, its oscillators at their start and its delays set at the
        // first block.
        Reset();
        const float offset = ClampForUse(modChannelOffset.Load(), 0.0f, 1.0f);
        for (std::size_t k = 0; k < 2; ++k)
        {
            Side& side = dsp.Get()->sides[k];
            // The integer is held within the three known modes before the cast, as it is wherever
            // the mode is set.
            side.line.SetInterpolation(static_cast<DelayInterpolation>(std::clamp(interpolation.Load(), 0, 2)));
            // Zero is the mark for a ramp that was never set; AimRamp then jumps to the first
            // target instead of gliding there.
            side.delay.Init(0.0f);
            side.lastRead = 0.0f;
            side.lfo.SetPhase(0);
            // An offset of 1 is 2^31, half the range of the 32-bit offset, and 0.5 is a quarter of
            // it. The left side stays at 0 as the reference.
            side.lfo.SetPhaseOffset(k == 0 ? 0u : static_cast<std::uint32_t>(offset * 2147483648.0f));
        }
        return;
    }
    if (GetOwner().GetSharedState() != this)
        return; // the voice template renders nothing: no storage
    // Used only before ReplaceOwn below, which puts the new sides in place of the ones it points
    // to.
    const Dsp* const previous = dsp.Get();
    auto fresh = MakeDualDelaySides(blockSize, sampleRate);
    for (std::size_t k = 0; k < 2; ++k)
        if (previous != nullptr)
            fresh->sides[k].lfo.SetPhase(previous->sides[k].lfo.GetPhase()); // the oscillators keep their phase
    dsp.ReplaceOwn([&] { return std::move(fresh); });
    // Comes after the base Prepare, since the reserve is sized from the rate and block size stored
    // there.
    ReserveVoiceCopies();
}

// Builds a complete pair of sides for the shared state and for the reserve alike. The filters get
// no coefficients here; those wait for the dirty flag.
std::unique_ptr<DualDelayState::Dsp> DualDelayState::MakeDualDelaySides(std::uint16_t blockSize, float sampleRate) const
{
    auto fresh = std::make_unique<Dsp>();
    const float offset = ClampForUse(modChannelOffset.Load(), 0.0f, 1.0f);
    for (std::size_t k = 0; k < 2; ++k)
    {
        Side& side = fresh->sides[k];
        // The first argument is twice the largest chunk: 128 for blocks of 64 frames and more,
        // less for shorter blocks.
        side.line.SetSize(2 * std::min<std::uint32_t>(blockSize, kDualDelayMaxChunk), DualDelayMaximum(sampleRate));
        side.line.SetInterpolation(static_cast<DelayInterpolation>(std::clamp(interpolation.Load(), 0, 2)));
        side.lfo.SetSampleRate(sampleRate);
        side.lfo.SetPhaseOffset(k == 0 ? 0u : static_cast<std::uint32_t>(offset * 2147483648.0f));
    }
    return fresh;
}

void DualDelayState::ReserveVoiceCopies()
{
    const float rate = GetSampleRate();
    const auto& owner = static_cast<const BasicProcessingElement&>(GetOwner());
    // Two sides of 4-byte samples: at 48 kHz, 2 x 240,878 x 4 = 1,927,024 bytes for a single
    // voice, which is what the owner weighs when it decides on a count.
    const std::size_t bytes = 2 * std::size_t { DualDelayMaximum(rate) } * sizeof(float);
    const std::uint32_t count = rate > 0.0f ? owner.GetVoiceCopyCount(bytes) : 0;
    const std::uint16_t blockSize = GetBlockSize();
    dsp.Reserve(count, [&] { return MakeDualDelaySides(blockSize, rate); });
}

// Silences the loop but leaves the delay ramps and oscillators where they are. A starting voice
// needs those reset as well, so Prepare does it after this call.
void DualDelayState::Reset() noexcept
{
    if (dsp.Get() == nullptr)
        return;
    for (Side& side : dsp.Get()->sides)
    {
        side.line.Clear();
        side.lowpass.SetState(0.0f);
        side.highpass.SetState(0.0f);
        side.peak.Reset();
    }
}

//==================================================================================================

DualDelay::DualDelay(const String& instanceName) : BasicProcessingElement("DualDelay", instanceName)
{
    // Two states of the same type, the template and the shared one; only the shared one gets lines
    // in Prepare.
    SetStates(std::make_unique<DualDelayState>(*this), std::make_unique<DualDelayState>(*this));
    SetDisplayType("Dual Delay");
    const auto& ids = GetDualDelayParameterIds();
    auto& registry = ParameterRegistry::GetInstance();
    using S = DualDelayState;
    using E = Effect;
    ParameterInfoList<float> floats;
    const auto bind = [&](std::uint32_t id, auto setter, auto getter) {
        floats.push_back(MakeParameterInfo(*registry.FindFloat(id), *this, setter, getter));
    };
// Ties a field to its id of the same name and to what a change has to trigger: a new filter
// design, a new tail, both or neither. A value read afresh in each block and absent from
// GetTailSamples takes None.
#define QEL_DUAL_BIND(field, effect) \
    bind(ids.field, &DualDelay::SetState<&S::field, effect>, &DualDelay::GetState<&S::field>)
    QEL_DUAL_BIND(delayTime, E::Tail);
    QEL_DUAL_BIND(lowCut, E::Filters);
    QEL_DUAL_BIND(highCut, E::Filters);
    QEL_DUAL_BIND(peakFreq, E::Filters);
    // The one parameter that needs both: it shapes the peak filter, and GetTailSamples treats any
    // boost as a case of its own.
    QEL_DUAL_BIND(peakGain, E::FiltersAndTail);
    QEL_DUAL_BIND(peakQ, E::Filters);
    QEL_DUAL_BIND(feedback, E::Tail);
    QEL_DUAL_BIND(mix, E::None);
    QEL_DUAL_BIND(rotation, E::None);
    QEL_DUAL_BIND(inputWidth, E::None);
    QEL_DUAL_BIND(outputWidth, E::None);
    // The ratios can only shorten one side or lower its gain, and the tail is worked out from the
    // unreduced values, so they leave it as it is.
    QEL_DUAL_BIND(delayRatio, E::None);
    QEL_DUAL_BIND(feedbackRatio, E::None);
    QEL_DUAL_BIND(inputRotation, E::None);
    QEL_DUAL_BIND(outputRotation, E::None);
    QEL_DUAL_BIND(modDepth, E::None);
    QEL_DUAL_BIND(modRate, E::None);
    QEL_DUAL_BIND(modChannelOffset, E::None);
#undef QEL_DUAL_BIND
    ParameterInfoList<int> ints;
    ints.push_back(MakeParameterInfo(*registry.FindInt(ids.interpolation), *this, &DualDelay::SetInterpolation,
                                     &DualDelay::GetInterpolation));
    ParameterInfoList<bool> bools;
    bools.push_back(MakeParameterInfo(*registry.FindBool(GetSyncToHostParameterId()), *this, &DualDelay::SetSyncToHost,
                                      &DualDelay::GetSyncToHost));
    AddParameters("DualDelay", std::move(floats), std::move(bools), std::move(ints), {});
}

// The same stored number has two meanings: a count of beats, up to 128, while synced, and seconds
// otherwise. UpdateTargets stores only positive, finite tempos for the division.
double DualDelay::DelaySeconds(float value, float tempo) const noexcept
{
    return sync.load() ? static_cast<double>(ClampForUse(value, 0.0f, 128.0f)) * kSyncedDelayBeatsToSeconds / tempo
                       : static_cast<double>(ClampForUse(value, 0.001f, kDualDelayMaxSeconds));
}

void DualDelay::SetSyncToHost(bool on)
{
    // Without this early return, setting the same mode twice would convert the time twice.
    if (sync.load() == on)
        return;
    const float tempo = lastTempo.load();
    const float t = static_cast<const DualDelayState*>(GetTemplateState())->delayTime.Load();
    // Converts the value so that the delay stays about as long as it was: 0.5 s at 120 beats a
    // minute becomes 1 beat, moved to the grid. Going back, the result is held within the range in
    // seconds, because a synced time can be longer than that.
    const float value = on ? SnapToBeatGrid(t * (1.0f / 60.0f) * tempo + 0.0001f)
                           : std::clamp(t * kSyncedDelayBeatsToSeconds / tempo, 0.001f, kDualDelayMaxSeconds);
    // From here on DelaySeconds takes the number in its new unit, so the converted value has to
    // follow directly.
    sync.store(on);
    const std::uint32_t id = GetDualDelayParameterIds().delayTime;
    SetFloatParameter(id, value); // both states
    NotifyParameterChanged(id);
    ResetTail();
}

// Works on the shared state and the last tempo seen in rendering, with the undivided time and
// feedback, that is, the slower side.
std::uint32_t DualDelay::GetTailSamples() const noexcept
{
    const auto& state = *static_cast<const DualDelayState*>(GetSharedState());
    const double fs = GetSampleRate();
    const double t = DelaySeconds(state.delayTime.Load(), lastTempo.load());
    const float f = ClampForUse(state.feedback.Load(), 0.0f, kMaxLoopFeedback);
    // With a boosted peak no decay is worked out and the largest count is returned.
    if (state.peakGain.Load() > 0.0f)
        return 0xFFFFFFFFu;
    // Has to come before the logarithm, which has no finite value at 0. Without feedback the tail
    // is one delay time.
    if (f <= 0.0f)
        return static_cast<std::uint32_t>(fs * t);
    // Solves f^n = 10^-4.5, a fall of 90 dB, for the number of passes n. With a feedback of 0.3
    // that is about 8.6 passes, so 0.125 s at 48 kHz gives about 51,600 samples.
    const double samples = t * -4.5 * fs / std::log10(static_cast<double>(f));
    // Counts from 2^31 up are reported as the largest value, which also keeps the cast within
    // range.
    return samples >= 2147483648.0 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(samples);
}

std::uint32_t DualDelay::MapParameterId(std::uint32_t parameterId) const
{
    const auto& i = GetDualDelayParameterIds();
    const std::uint32_t base = ElementParameterIds::Get().GenericBase();
    // The position in this table is the generic parameter's number, so entries must not be
    // reordered and new ones belong at the end. The order differs from that of registration.
    const std::array<std::uint32_t, 19> map { i.delayTime,     i.delayRatio,     i.feedback,   i.feedbackRatio,
                                              i.lowCut,        i.highCut,        i.rotation,   i.inputWidth,
                                              i.inputRotation, i.outputWidth,    i.outputRotation, i.modDepth,
                                              i.modRate,       i.modChannelOffset, i.interpolation, i.mix,
                                              i.peakFreq,      i.peakGain,       i.peakQ };
    if (const auto id = MapGenericDelayParameter(parameterId, base, map))
        return *id;
    return BasicProcessingElement::MapParameterId(parameterId);
}

void DualDelay::WriteProperties(tinyxml2::XMLElement& xml, int& version)
{
    // Marks the depth as stored in the present unit; ReadProperties converts only version 0.
    version = 1;
    BasicProcessingElement::WriteProperties(xml, version);
}

bool DualDelay::ReadProperties(const tinyxml2::XMLElement& xml, int version)
{
    const bool result = BasicProcessingElement::ReadProperties(xml, version);
    // Version 0 kept the modulation depth in a unit smaller by a factor of 2 pi. A stored 1
    // becomes 6.28 cents, and a stored 4 would be 25.1 and is held at 20. The base class has to
    // read first, as the conversion starts from the parameter it has just set.
    if (result && version == 0)
    {
        const std::uint32_t id = GetDualDelayParameterIds().modDepth;
        const double depth = static_cast<double>(GetFloatParameter(id)) * 6.283185307179586;
        SetFloatParameter(id, static_cast<float>(std::clamp(depth, 0.0, static_cast<double>(kDualDelayMaxDepth))));
    }
    return result;
}

// Called in silent and sounding blocks alike, so that the tempo is followed in both. Returns the
// delay of each side in samples.
DualDelay::Targets DualDelay::UpdateTargets(const DualDelayState& state, float tempo) noexcept
{
    // Zero, negative, infinite and NaN tempos are ignored and the last good one stays in use.
    // Comparing with the stored tempo keeps the tail from being reset in each block.
    if (tempo > 0.0f && std::isfinite(tempo) && tempo != lastTempo.load())
    {
        lastTempo.store(tempo);
        if (sync.load())
            ResetTail(); // the synced time moved
    }
    // A synced time can ask for more than the lines were sized for, so it is cut to 5 s here.
    const double t = std::min(DelaySeconds(state.delayTime.Load(), lastTempo.load()),
                              static_cast<double>(kDualDelayMaxSeconds));
    const auto d = static_cast<float>(GetSampleRate() * t);
    const float q = ClampForUse(state.delayRatio.Load(), -0.9f, 0.9f);
    // A positive ratio shortens the right side, a negative one the left: with 6,000 samples, 0.5
    // gives 6,000 and 3,000, and -0.5 gives 3,000 and 6,000.
    return { { q <= 0.0f ? d * (1.0f + q) : d, q > 0.0f ? d * (1.0f - q) : d } };
}

void DualDelay::SetOscillators(const DualDelayState& state, DualDelayState::Dsp& dsp) const noexcept
{
    const float rate = ClampForUse(state.modRate.Load(), kDualDelayMinRate, 10.0f);
    const float offset = ClampForUse(state.modChannelOffset.Load(), 0.0f, 1.0f);
    for (std::size_t k = 0; k < 2; ++k)
    {
        LFOHelper& lfo = dsp.sides[k].lfo;
        // The frequency is set only when it differs, while the offset is written in every block.
        if (lfo.GetFrequency() != rate)
            lfo.SetFrequency(rate);
        lfo.SetPhaseOffset(k == 0 ? 0u : static_cast<std::uint32_t>(offset * 2147483648.0f));
    }
}

namespace
{

/** A ramp never set jumps to its target; one away from it restarts from where it is, over at
    least 100 ms and about one sample of delay per sample for longer moves. */
void AimRamp(DualDelayState::Side& side, float target, float fs) noexcept
{
    // At 48 kHz a move from 6,000 to 12,000 samples takes 6,001 steps, and one of 100 samples
    // takes the minimum of 4,800. The callers run this once per block, so a ramp still on its way
    // is aimed anew from its present value.
    const float current = side.delay.GetValue();
    if (current == 0.0f)
    {
        side.delay.Init(target);
        // The read position starts at the target too, otherwise the first chunks would sweep up
        // from zero.
        side.lastRead = target;
    }
    else if (current != target)
        side.delay.SetTarget(std::max(static_cast<int>(std::fabs(current - target) + 1.0f), static_cast<int>(0.1f * fs)),
                             target);
}

} // namespace

// Keeps the oscillators and delay ramps in step with time while no audio is rendered. The lines
// and the filters are not touched.
void DualDelay::ProcessIdle(RenderContext& context, ProcessingElementState& base, std::uint32_t numFrames) noexcept
{
    auto& state = static_cast<DualDelayState&>(base);
    DualDelayState::Dsp* const dsp = state.GetDsp();
    const Targets targets = UpdateTargets(state, context.GetMusicalContext().tempo);
    if (dsp == nullptr)
        return;
    SetOscillators(state, *dsp);
    for (std::size_t k = 0; k < 2; ++k)
    {
        auto& side = dsp->sides[k];
        side.lfo.Advance(numFrames);
        // Has to be read before AimRamp, which gives an unset ramp its value. A ramp that was just
        // set already stands at its target and needs no advance.
        const bool wasSet = side.delay.GetValue() != 0.0f;
        AimRamp(side, targets.delay[k], GetSampleRate());
        if (wasSet)
            side.delay.Advance(static_cast<int>(numFrames));
    }
}

void DualDelay::ProcessAudio(RenderContext& context, ProcessingElementState& base, std::uint32_t numFrames,
                             float* const* channels, std::uint8_t*) noexcept
{
    auto& state = static_cast<DualDelayState&>(base);
    DualDelayState::Dsp* const dsp = state.GetDsp();
    // Only stereo is processed; with another channel count the buffers keep their input.
    if (GetChannelCount() != 2)
        return;
    // Comes before the test for storage, so the tempo is followed even when there is nothing to
    // render with.
    const Targets targets = UpdateTargets(state, context.GetMusicalContext().tempo);
    if (dsp == nullptr)
        return; // not prepared
    const float fs = GetSampleRate();

    const float f = ClampForUse(state.feedback.Load(), 0.0f, kMaxLoopFeedback);
    const float r = ClampForUse(state.feedbackRatio.Load(), -0.9f, 0.9f);
    // Follows the sign rule of the delay ratio: a feedback of 0.3 with a ratio of 0.5 gives 0.3 on
    // the left and 0.15 on the right.
    const std::array<float, 2> loopGain { r <= 0.0f ? f * (1.0f + r) : f, r > 0.0f ? f * (1.0f - r) : f };
    SetOscillators(state, *dsp);
    for (std::size_t k = 0; k < 2; ++k)
        AimRamp(dsp->sides[k], targets.delay[k], fs);

    const float peakDb = ClampForUse(state.peakGain.Load(), -20.0f, 20.0f);
    // Logarithms, powers and filter designs run only after a change; other blocks keep the
    // coefficients they have.
    if (state.TakeFiltersDirty())
    {
        // Each edge as a fraction of the rate, held below half of it (at 8 kHz a 20 kHz top lies
        // beyond).
        const auto design = [fs](float hz) { return ClampDesignFrequency(static_cast<double>(hz) / fs); };
        const auto lp = static_cast<float>(OnePoleCoefficient(design(ClampForUse(state.highCut.Load(), 1000.0f, 20000.0f))));
        const auto hp = static_cast<float>(OnePoleCoefficient(design(ClampForUse(state.lowCut.Load(), 20.0f, 4000.0f))));
        const double peakFrequency = design(ClampForUse(state.peakFreq.Load(), 20.0f, 20000.0f));
        // The gain goes in as a factor, so 20 dB is 10. The last argument is the centre in radians
        // per sample: 1 kHz at 48 kHz is about 0.131.
        const SvfCoeffs peak = SvfFromBiquad(DesignBiquadByType(0, std::pow(10.0, peakDb / 20.0), peakFrequency,
                                                                ClampForUse(state.peakQ.Load(), 0.1f, 10.0f)),
                                             2.0 * std::numbers::pi * peakFrequency);
        for (auto& side : dsp->sides)
        {
            side.lowpass.SetCoefficient(lp);
            side.highpass.SetCoefficient(hp);
            // A peak far from the one its memories were shaped by (a gain, centre or width
            // moved by half or more) meets them ringing many times louder than either setting
            // held, and the loop takes the ringing round again: it starts at rest.
            if (IsFarFrom(side.peak.GetCoefficients(), peak))
                side.peak.Reset();
            // Stored only after the comparison above, which needs the coefficients still in use.
            side.peak.SetCoefficients(peak);
        }
    }
    const auto mode = static_cast<DelayInterpolation>(std::clamp(state.interpolation.Load(), 0, 2));
    for (auto& side : dsp->sides)
        if (side.line.GetInterpolation() != mode)
            side.line.SetInterpolation(mode);

    constexpr float quarter = std::numbers::pi_v<float> * 0.25f;
    // The input is narrowed first and then turned, while the output below is turned first and then
    // narrowed, so an output width of 0 is mono whatever the rotation.
    const Matrix in = Rotation(ClampForUse(state.inputRotation.Load(), -1.0f, 1.0f) * quarter)
        * Width(ClampForUse(state.inputWidth.Load(), 0.0f, 1.0f));
    // Applied once on each trip round the loop, so the turns add up. At 90 degrees a left echo
    // comes back on the right, and a right one on the left with its sign flipped.
    const Matrix loop = Rotation(ClampForUse(state.rotation.Load(), -180.0f, 180.0f) * std::numbers::pi_v<float> / 180.0f);
    const Matrix out = Width(ClampForUse(state.outputWidth.Load(), 0.0f, 1.0f))
        * Rotation(ClampForUse(state.outputRotation.Load(), -1.0f, 1.0f) * quarter);
    const float mix = ClampForUse(state.mix.Load(), 0.0f, 1.0f);
    const float dry = std::sqrt(1.0f - mix), wet = std::sqrt(mix);
    // Takes the boost back out of the loop: at +20 dB the centre is raised by 10 and everything is
    // multiplied by 0.1, so the centre passes at its old level and the rest lower. A cut is not
    // made up for.
    const float peakTrim = peakDb > 0.0f ? std::pow(10.0f, -peakDb / 20.0f) : 1.0f;

    // Chunks stay below half the shortest delay, so no chunk reads what it writes.
    const auto half = static_cast<std::uint32_t>(std::max(0.5f * 0.001f * fs - 2.0f, 1.0f));
    // At 48 kHz half is 22, so chunks have 22 frames and no delay falls below 23. At 192 kHz half
    // is 94 and the buffer size of 64 takes over.
    const std::uint32_t chunk = std::min(half, kDualDelayMaxChunk);
    const auto floorDelay = static_cast<float>(half + 1);
    const float depth = ClampForUse(state.modDepth.Load(), 0.0f, kDualDelayMaxDepth);
    const auto reach = static_cast<float>(ModulationReach(fs, ClampForUse(state.modRate.Load(), kDualDelayMinRate, 10.0f)));

    float* const x0 = channels[0];
    float* const x1 = channels[1];
    std::array<std::array<float, kDualDelayMaxChunk>, 2> echo;
    std::array<std::array<float, kDualDelayMaxChunk>, 2> feed;
    for (std::uint32_t done = 0; done < numFrames;)
    {
        const std::uint32_t len = std::min(chunk, numFrames - done);
        // Both lines are read before either is written, because the loop matrix feeds each side
        // from both echoes.
        for (std::size_t k = 0; k < 2; ++k)
        {
            auto& side = dsp->sides[k];
            const float m = std::max(side.delay.Advance(static_cast<int>(len)), floorDelay);
            // The swing is held to half the room above the chunk length, a tenth of the delay, and
            // what 20 cents need at this rate. With chunks of 22 frames and a reach of 88, a delay
            // of 6,000 samples swings by 88 and one of 100 samples by 10.
            const float excursion = std::max(0.0f, std::min({ (m - float(len)) * 0.5f, m * 0.1f, reach }));
            side.lfo.Advance(len);
            const float v = side.lfo.GetValue();
            const float p = side.lastRead;
            // The wanted end is the ramp's value plus the oscillator's share of the swing, and the
            // step leads there from where the last chunk ended. Holding it below the chunk length
            // keeps the delay from changing by a full sample per sample; what is cut off is caught
            // up in later chunks.
            const float step = std::clamp((m - p) + v * depth * excursion / kDualDelayMaxDepth, -float(len - 1),
                                          float(len - 1));
            side.line.Read(echo[k].data(), len, p, p + step);
            // The next chunk starts exactly here, so the read position has no jump at the border.
            side.lastRead = p + step;
        }
        const Matrix* const feeds[2] = { &loop, &in };
        for (std::size_t k = 0; k < 2; ++k)
        {
            float* const c = feed[k].data();
            // MixInto adds up, and the buffer still holds the previous chunk.
            std::fill(c, c + len, 0.0f);
            // Side 0 takes the top row of each matrix, side 1 the bottom row.
            const float f0 = k == 0 ? feeds[0]->m00 : feeds[0]->m10;
            const float f1 = k == 0 ? feeds[0]->m01 : feeds[0]->m11;
            const float i0 = k == 0 ? feeds[1]->m00 : feeds[1]->m10;
            const float i1 = k == 0 ? feeds[1]->m01 : feeds[1]->m11;
            MixInto(c, echo[0].data(), f0, echo[1].data(), f1, len);
            // Both sides need the untouched input, which is why the channels are overwritten only
            // after this loop has ended.
            MixInto(c, x0 + done, i0, x1 + done, i1, len);
            auto& side = dsp->sides[k];
            float energy = 0.0f;
            for (std::uint32_t i = 0; i < len; ++i)
                c[i] *= loopGain[k];
            // The filters sit inside the loop, so each repeat passes them once more and loses
            // further lows and highs.
            side.lowpass.ProcessLowpass(c, len);
            side.highpass.ProcessHighpass(c, len);
            // At exactly 0 dB the peak filter is left out and its memories stay as they are.
            if (peakDb != 0.0f)
                side.peak.Process(c, len);
            for (std::uint32_t i = 0; i < len; ++i)
            {
                c[i] *= peakTrim;
                energy += c[i] * c[i];
            }
            // One infinity or NaN makes the whole sum non-finite, so a single test covers the
            // chunk. A sample beyond about 1.8e19 overflows when squared and counts as well. As
            // the test comes before the write, such values are kept out of the line.
            if (! std::isfinite(energy))
            {
                // A non-finite input or state resets this side's loop instead of latching it.
                std::fill(c, c + len, 0.0f);
                side.lowpass.SetState(0.0f);
                side.highpass.SetState(0.0f);
                side.peak.Reset();
            }
            // Written even when the chunk was zeroed, so both lines move on by the same number of
            // frames.
            side.line.Write(c, len);
            side.line.Advance(len);
        }
        for (std::uint32_t i = 0; i < len; ++i)
        {
            // The output takes the echoes as they were read, before this pass of the filters; each
            // channel's own input supplies the dry part.
            const float a = echo[0][i], b = echo[1][i];
            x0[done + i] = dry * x0[done + i] + wet * (out.m00 * a + out.m01 * b);
            x1[done + i] = dry * x1[done + i] + wet * (out.m10 * a + out.m11 * b);
        }
        done += len;
    }
}

//==================================================================================================

ElementState* DualDelayState::CloneInto(BlockArena& arena) const
{
    // Voices borrow from the shared state's reserve, so without a shared state there is nothing to
    // lend.
    const auto* shared = static_cast<const DualDelayState*>(GetOwner().GetSharedState());
    if (shared == nullptr)
        return nullptr;
    // Gets a function that makes the copy and the member that is to hold the borrowed sides.
    // Prepare later recognises such a state by IsBorrowed.
    return shared->dsp.LendTo(
        [&]() -> DualDelayState* {
            void* memory = arena.Allocate(sizeof(DualDelayState));
            // The constructor copies parameter values only, so the work here does not grow with
            // the length of the lines.
            return memory != nullptr ? new (memory) DualDelayState(*this) : nullptr;
        },
        &DualDelayState::dsp);
}

// Sizes the reserve again for the new number of voices without a Prepare, so the shared state's
// own lines keep their echoes.
void DualDelay::OnVoiceCopiesChanged()
{
    static_cast<DualDelayState*>(GetSharedState())->ReserveVoiceCopies();
}

} // namespace qel
