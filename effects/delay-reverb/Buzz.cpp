/*
 * Produces tape-style echoes: for each output channel a circular line is read at a wobbling,
 * fractional position, and that echo plus the input is saturated, low-pass filtered and written
 * back. Setters store values in the states; ProcessAudio loads them at the top of a block, derives
 * gains and glide from them, then works in short chunks. Lines and filters are made by Prepare and
 * ReserveVoiceCopies, and a voice copy borrows a finished set. Reset has to run on a set before it
 * renders, because the per-sample glide divides by a delay that is zero until then.
 */
#include "effects/delay-reverb/Buzz.h"

#include "dsp/BasicDesigns.h"
#include "effects/delay-reverb/AlgorithmicReverb.h"
#include "effects/delay-reverb/SyncedDelayCommon.h"
#include "engine/element/BlockArena.h"
#include "engine/element/ElementLoadContext.h"
#include "engine/element/ElementParameterIds.h"
#include "engine/element/ParameterInfo.h"
#include "engine/element/RenderContext.h"
#include "engine/parameters/ElementTypeRegistration.h"
#include "engine/parameters/LogMapper.h"
#include "engine/parameters/ParameterRegistry.h"
#include "foundation/Decibels.h"
#include "foundation/XmlAttributes.h"

#include <algorithm>
#include <memory>
#include <new>
#include <array>
#include <cmath>
#include <numbers>

QEL_REGISTER_ELEMENT(Buzz, &qel::ElementTypeRegistration::CreateNamed<qel::Buzz>)

namespace qel
{
namespace
{

constexpr float kBuzzMinMs = 40.0f;
constexpr float kBuzzMaxMs = 2000.0f;
// The echoes of one chunk sit on the stack, so the stereo mix can wait until both channels have
// been read. A block of 150 frames runs as 64, 64 and 22.
constexpr std::uint32_t kBuzzChunk = 64;

BuzzParameterIds RegisterBuzzParameters()
{
    auto& registry = ParameterRegistry::GetInstance();
    const auto add = RegisterDelayFloat;
    using U = ParameterUnit;
    BuzzParameterIds ids {};
    ids.trash = add("Trash", "Trash", 0.0f, 1.0f, U::PercentNormalized, 0.25f);
    ids.spread = add("Spread", "Spread", 0.0f, 2.0f, U::PercentNormalized, 1.0f);
    ids.delay = add("Delay", "Delay", kBuzzMinMs, kBuzzMaxMs, U::SyncMilliSeconds, 200.0f);
    ids.feedback = add("Feedback", "Feedback", 0.0f, 1.0f, U::PercentNormalized, 0.2f);
    ids.wet = add("Wet", "Wet", 0.0f, 1.0f, U::PercentNormalized, 0.5f);
    ids.dry = add("Dry", "Dry", 0.0f, 1.0f, U::PercentNormalized, 0.5f);
    {
        ParameterDescription<int> d("DistortionMode", 0, 0, 2, U::Generic, 4);
        d.SetDisplayName("Distortion Mode");
        // A value outside 0 .. 2 shows as empty text instead of indexing past the three names.
        d.SetValueToTextFunction(
            [](const Element*, int v)
            {
                static const char* const names[] = { "Tape", "Tape/Tube", "Analog" };
                return v >= 0 && v <= 2 ? String(names[v]) : String("");
            });
        ids.distortionMode = registry.RegisterInt(d);
    }
    {
        ParameterDescription<float> d("InterpolationTime", 0.01f, 1.0f, U::Seconds, 0,
                                      std::make_shared<LogMapper>(0.01f, 1.0f, 0.0f), ParameterAccess::ReadWrite,
                                      ParameterScope::State, 0.1f);
        ids.interpolationTime = registry.RegisterFloat(d);
    }
    return ids;
}

/** Wobble period in milliseconds of each mode; the depth is 0.1 ms in all three. */
constexpr std::array<float, 3> kWobblePeriodMs { 500.0f, 333.0f, 750.0f };
// At 48 kHz this is 4.8 samples either side of the delay. GetTailSamples adds the same constant,
// rounded up, so a deeper wobble also lengthens the reported tail.
constexpr float kWobbleDepthMs = 0.1f;

/** The loop's low-pass of each mode. */
struct LoopFilter
{
    double frequency, q;
};
constexpr std::array<LoopFilter, 3> kLoopFilters { LoopFilter { 5500.0, 0.38 }, LoopFilter { 4000.0, 0.59 },
                                                   LoopFilter { 1500.0, 0.9 } };

// The mode indexes the table unchecked, so callers pass it through ModeForUse first.
// MakeBuzzChannels and the mode change in ProcessAudio both take their coefficients from here,
// which keeps their order the same for the filter.
std::array<double, 6> LoopFilterCoefficients(int mode, double fs) noexcept
{
    BiquadDesign d;
    DesignLowpass(d, fs, kLoopFilters[static_cast<std::size_t>(mode)].frequency,
                  kLoopFilters[static_cast<std::size_t>(mode)].q);
    return { d.b0, d.b1, d.b2, d.a0, d.a1, d.a2 };
}

// SetDistortionMode stores any integer as it comes, so the range is enforced here, where the mode
// picks a table row or a curve. A stored 7 plays as mode 2, a stored -1 as mode 0.
int ModeForUse(int mode) noexcept
{
    return std::clamp(mode, 0, 2);
}

} // namespace

const BuzzParameterIds& GetBuzzParameterIds()
{
    // The first call registers; C++ makes a concurrent first call wait until the ids are complete.
    static const BuzzParameterIds ids = RegisterBuzzParameters();
    return ids;
}

// Depends on nothing but its arguments, so ProcessAudio calls it once per block and keeps the
// sines and decibel conversions out of the sample loop. A Trash change therefore takes effect at a
// block boundary.
BuzzShaping MakeBuzzShaping(float trash, int mode) noexcept
{
    const double t = ClampForUse(trash, 0.0f, 1.0f);
    BuzzShaping s;
    s.drive0 = static_cast<float>(0.1 + 1.14 * t);
    // Drive 0 runs from 0.1 to 1.24, so this sine stays between about 0.156 and 1 and the division
    // in BuzzSaturate never meets zero. It also makes mode 0 return exactly 1 for an input of 1,
    // whatever the Trash.
    s.divisor0 = static_cast<float>(std::sin(static_cast<double>(s.drive0) * std::numbers::pi / 2.0));
    s.drive1 = static_cast<float>(0.01 + 0.61 * t);
    // Mode 1 is therefore not level-matched: at Trash 0 an input of 1 gives sin(0.0157) / 0.156,
    // about 0.1.
    s.divisor1 = s.divisor0; // the same divisor, not the sine of drive 1
    s.preGain = DecibelsToGain(static_cast<float>(1.8 * t));
    s.exponent = static_cast<float>(1.0 + 6.5 * t);
    // Only this mode drives the input harder as Trash rises, by up to 20 dB (ten times), and
    // halves the wet level at full Trash in return. Modes 0 and 1 keep both factors at 1.
    if (ModeForUse(mode) == 2)
    {
        s.inputGain = DecibelsToGain(static_cast<float>(20.0 * t));
        s.wetCompensation = static_cast<float>(1.0 - 0.5 * t);
    }
    return s;
}

// The loop's level is held here: the sines cannot exceed the reciprocal of their divisor and the
// arctangent levels off, so strong feedback saturates instead of growing without end.
float BuzzSaturate(const BuzzShaping& s, int mode, float h) noexcept
{
    constexpr float halfPi = std::numbers::pi_v<float> * 0.5f;
    // Above a drive of 1 the sine passes its peak before full scale. At Trash 1 the peak is at h =
    // 1 / 1.24, about 0.81, and louder input comes out lower again.
    if (mode == 0)
        return std::sin(h * halfPi * s.drive0) / s.divisor0;
    if (mode == 1)
    {
        float j = std::sin(h * halfPi * s.drive1) / s.divisor1;
        // The pre-gain is 1 at Trash 0, which leaves the sine as it is. Otherwise y / (1 + |y|)
        // keeps the result inside -1 .. 1; a y of 1 becomes 0.5.
        if (s.preGain != 1.0f)
        {
            const float y = s.preGain * j;
            j = y > 0.0f ? y / (1.0f + y) : y / (1.0f - y);
        }
        return j;
    }
    // The power is taken of the magnitude because a negative base with a fractional exponent gives
    // NaN; the sign comes back, inverted, in the return. With exponent 1 an input of 1 gives
    // -0.785. The limit is the exponent-th root of pi / 2: 1.57 at Trash 0, about 1.06 at Trash 1.
    const float l = std::pow(std::atan(std::pow(std::fabs(h), s.exponent)), 1.0f / s.exponent);
    return h >= 0.0f ? -l : l;
}

//==================================================================================================

BuzzState::BuzzState(const BuzzState& other) noexcept
    : ProcessingElementState(other), dry(other.dry), wet(other.wet), delay(other.delay), feedback(other.feedback),
      distortionMode(other.distortionMode), trash(other.trash), spread(other.spread),
      interpolationTime(other.interpolationTime)
{
}

BuzzState::~BuzzState() = default;

// Three cases share this entry: a voice copy holding a borrowed set only resets it, the voice
// template stops after the base class, and the shared state builds its own set, resets it and then
// provides for the voices. The borrowed case must stay free of allocation, since it runs as a
// voice starts.
void BuzzState::Prepare(std::uint16_t blockSize, float sampleRate)
{
    ProcessingElementState::Prepare(blockSize, sampleRate);
    if (dsp.IsBorrowed())
    {
        Reset(); // a voice starts from rest at its own delay
        return;
    }
    if (GetOwner().GetSharedState() != this)
        return; // the voice template renders nothing: no storage
    const std::uint32_t channels = std::max<std::uint32_t>(GetOutputChannelCount(0), 1);
    dsp.ReplaceOwn([&] { return MakeBuzzChannels(channels, blockSize, sampleRate); });
    Reset();
    ReserveVoiceCopies();
}

// The returned set is not ready to render: write positions and smoothed delays are still 0, and
// Reset places them. At 48 kHz a line has 192001 samples, while the longest target is 96001, which
// leaves ample room for the wobble and the cubic's neighbours.
std::unique_ptr<BuzzState::Dsp> BuzzState::MakeBuzzChannels(std::uint32_t channels, std::uint16_t blockSize,
                                                             float sampleRate) const
{
    auto fresh = std::make_unique<Dsp>();
    const auto length = static_cast<std::size_t>(std::lround(kBuzzMaxMs * 0.002 * sampleRate)) + 1;
    fresh->channels.resize(channels);
    const int mode = ModeForUse(distortionMode.Load());
    const auto coefficients = LoopFilterCoefficients(mode, sampleRate);
    for (auto& c : fresh->channels)
    {
        c.buffer.assign(length, 0.0f);
        c.filter = std::make_unique<IIRFilter>(2, coefficients.data(), 1);
        c.filter->PrepareChannels(blockSize);
    }
    // Recorded so that ProcessAudio redesigns the filters only when the mode differs from the one
    // they were built with.
    fresh->designedMode = mode;
    return fresh;
}

// Passes the owner the size of one copy's lines to get the number of copies; stereo at 48 kHz
// comes to 2 * 192001 * 4 = 1536008 bytes. The length formula repeats the one in MakeBuzzChannels,
// so the two must change together. A rate of 0 reserves none.
void BuzzState::ReserveVoiceCopies()
{
    const float rate = GetSampleRate();
    const std::uint32_t channels = std::max<std::uint32_t>(GetOutputChannelCount(0), 1);
    const auto& owner = static_cast<const BasicProcessingElement&>(GetOwner());
    const std::size_t bytes =
        std::size_t { channels } * (static_cast<std::size_t>(std::lround(kBuzzMaxMs * 0.002 * rate)) + 1) * sizeof(float);
    const std::uint32_t count = rate > 0.0f ? owner.GetVoiceCopyCount(bytes) : 0;
    const std::uint16_t blockSize = GetBlockSize();
    dsp.Reserve(count, [&] { return MakeBuzzChannels(channels, blockSize, rate); });
}

// Allocates nothing, so a voice can start with it on the audio thread. Placing the write head at
// the rounded target puts the read head at the start of the zeroed line: 200 ms at 48 kHz gives a
// target of 9601, a write position of 9601 and a read position of 0. Starting the smoothed delay
// at the target avoids an opening glide.
void BuzzState::Reset() noexcept
{
    if (dsp.Get() == nullptr)
        return;
    const auto target = static_cast<float>(static_cast<const Buzz&>(GetOwner()).TargetDelay(delay.Load()));
    for (auto& c : dsp.Get()->channels)
    {
        std::fill(c.buffer.begin(), c.buffer.end(), 0.0f);
        c.wobble = 0.0;
        c.write = static_cast<std::uint32_t>(std::lround(target));
        c.smoothed = target;
        c.filter->Reset();
    }
    dsp.Get()->placedTarget = target;
}

//==================================================================================================

Buzz::Buzz(const String& instanceName) : BasicProcessingElement("Buzz", instanceName)
{
    SetStates(std::make_unique<BuzzState>(*this), std::make_unique<BuzzState>(*this));
    SetDisplayType("Analog Tape Delay");
    const auto& ids = GetBuzzParameterIds();
    auto& registry = ParameterRegistry::GetInstance();
    using S = BuzzState;
    ParameterInfoList<float> floats;
    // The flag in SetState is true for exactly the three values GetTailSamples reads: Trash, Delay
    // and Feedback. SetDistortionMode, bound further down, calls ResetTail itself.
    const auto bind = [&](std::uint32_t id, auto setter, auto getter) {
        floats.push_back(MakeParameterInfo(*registry.FindFloat(id), *this, setter, getter));
    };
    bind(ids.trash, &Buzz::SetState<&S::trash, true>, &Buzz::GetState<&S::trash>);
    bind(ids.spread, &Buzz::SetState<&S::spread, false>, &Buzz::GetState<&S::spread>);
    bind(ids.delay, &Buzz::SetState<&S::delay, true>, &Buzz::GetState<&S::delay>);
    bind(ids.feedback, &Buzz::SetState<&S::feedback, true>, &Buzz::GetState<&S::feedback>);
    bind(ids.wet, &Buzz::SetState<&S::wet, false>, &Buzz::GetState<&S::wet>);
    bind(ids.dry, &Buzz::SetState<&S::dry, false>, &Buzz::GetState<&S::dry>);
    bind(ids.interpolationTime, &Buzz::SetState<&S::interpolationTime, false>,
         &Buzz::GetState<&S::interpolationTime>);
    ParameterInfoList<int> ints;
    ints.push_back(MakeParameterInfo(*registry.FindInt(ids.distortionMode), *this, &Buzz::SetDistortionMode,
                                     &Buzz::GetDistortionMode));
    ParameterInfoList<bool> bools;
    bools.push_back(MakeParameterInfo(*registry.FindBool(GetSyncToHostParameterId()), *this, &Buzz::SetSyncToHost,
                                      &Buzz::GetSyncToHost));
    AddParameters("Buzz", std::move(floats), std::move(bools), std::move(ints), {});
}

// The limits apply after the conversion to milliseconds, so a slow tempo cannot push the read head
// past the line. At 48 kHz, half a beat at 120 BPM is 250 ms and gives 12001; 4 beats at 60 BPM
// would be 4000 ms and are held to 2000.
double Buzz::TargetDelay(float value) const noexcept
{
    const double ms = sync.load() ? static_cast<double>(ClampForUse(value, 0.0f, 128.0f)) * 60000.0 / lastTempo.load()
                                  : static_cast<double>(value);
    return std::clamp(ms, double(kBuzzMinMs), double(kBuzzMaxMs)) * 0.001 * GetSampleRate() + 1.0;
}

void Buzz::SetSyncToHost(bool on)
{
    // Without this exit a repeated call would convert a value that is already in the new unit.
    if (sync.load() == on)
        return;
    const float tempo = lastTempo.load();
    const float d = static_cast<const BuzzState*>(GetTemplateState())->delay.Load();
    // At 120 BPM, 200 ms is 0.4 beats before snapping; on the way back 0.5 beats becomes 250 ms
    // and 8 beats stops at 2000 ms. The value is read from the template state and written to both,
    // so a differing delay in the shared state is replaced.
    const float value = on ? SnapToBeatGrid(d * tempo / 60000.0f + 0.0001f)
                           : std::clamp(d * 60000.0f / tempo, kBuzzMinMs, kBuzzMaxMs);
    sync.store(on);
    const std::uint32_t id = GetBuzzParameterIds().delay;
    SetFloatParameter(id, value); // both states
    NotifyParameterChanged(id);
    ResetTail();
}

// Solves g^n = 10^-4.5, which is -90 dB, for the number of repeats n. With the defaults at 48 kHz,
// g is 0.25 + 0.2 = 0.45, n about 13 and the tail about 124600 samples, or 2.6 s. With no feedback
// there is one echo: 9600 samples plus a trail of 7.
std::uint32_t Buzz::GetTailSamples() const noexcept
{
    const auto& state = *static_cast<const BuzzState*>(GetSharedState());
    const double fs = GetSampleRate();
    const double value = ClampForUse(state.delay.Load(), 0.0f, sync.load() ? 128.0f : kBuzzMaxMs);
    const double s = sync.load() ? value * 60.0 / lastTempo.load() : value * 0.001;
    const float feedback = ClampForUse(state.feedback.Load(), 0.0f, 1.0f);
    const double g = ClampForUse(state.trash.Load(), 0.0f, 1.0f) + feedback;
    // Leaving here also keeps the logarithm below from reaching 0 at g = 1, where the division
    // would fail.
    if (feedback >= 1.0f || g >= 1.0)
        return 0xFFFFFFFFu;
    // The echo trails the delay by one sample and the wobble, and the fed-back echo by the same.
    const double trail = std::ceil(kWobbleDepthMs * 0.001 * fs) + 2.0;
    const double samples = (feedback <= 0.0f ? s * fs : s * fs * -4.5 / std::log10(g)) + trail;
    // Converting a double too large for the integer type is undefined in C++, so very long tails
    // are reported as endless before the cast.
    return samples >= 2147483648.0 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(samples);
}

std::uint32_t Buzz::MapParameterId(std::uint32_t parameterId) const
{
    const auto& i = GetBuzzParameterIds();
    const std::uint32_t base = ElementParameterIds::Get().GenericBase();
    const std::array<std::uint32_t, 8> map { i.delay,          i.feedback,          i.trash, i.spread,
                                             i.distortionMode, i.interpolationTime, i.dry,   i.wet };
    if (const auto id = MapGenericDelayParameter(parameterId, base, map))
        return *id;
    return BasicProcessingElement::MapParameterId(parameterId);
}

// The base class reads first, so the earlier attributes override what it set; an absent attribute
// leaves its value alone. Feedback and the two output levels were stored in percent: 20 becomes
// 0.2. The rest are taken unscaled.
bool Buzz::ReadProperties(const tinyxml2::XMLElement& xml, int version)
{
    BasicProcessingElement::ReadProperties(xml, version);
    if (version != ElementLoadContext::legacyLayout)
        return true;
    const auto& ids = GetBuzzParameterIds();
    struct Old
    {
        const char* name;
        std::uint32_t id;
        float scale;
    };
    const Old olds[] = { { "BuzzDelay", ids.delay, 1.0f },     { "BuzzFeedback", ids.feedback, 0.01f },
                         { "BuzzSpread", ids.spread, 1.0f },   { "BuzzTrash", ids.trash, 1.0f },
                         { "BuzzWetOut", ids.wet, 0.01f },     { "BuzzDryOut", ids.dry, 0.01f } };
    for (const auto& old : olds)
        if (const auto value = LegacyDelayNumber(xml, old.name))
            SetFloatParameter(old.id, *value * old.scale);
    if (const auto mode = XmlGetOptionalInt(&xml, "BuzzDistortionMode"))
        SetIntParameter(ids.distortionMode, *mode);
    return true;
}

void Buzz::ProcessAudio(RenderContext& context, ProcessingElementState& base, std::uint32_t numFrames,
                        float* const* channels, std::uint8_t*) noexcept
{
    const float tempo = context.GetMusicalContext().tempo;
    // A tempo that is zero, negative or not finite leaves the last good one in place, since the
    // beat conversions divide by it.
    if (tempo > 0.0f && std::isfinite(tempo) && tempo != lastTempo.load())
    {
        lastTempo.store(tempo);
        if (sync.load())
            ResetTail(); // the synced time moved
    }
    auto& state = static_cast<BuzzState&>(base);
    BuzzState::Dsp* const dsp = state.GetDsp();
    if (dsp == nullptr)
        return; // not prepared
    const double fs = GetSampleRate();
    const int mode = ModeForUse(state.distortionMode.Load());
    // Each set of channels remembers its own mode, so the shared state and the voice copies pick
    // up a change independently, each at its next block.
    if (mode != dsp->designedMode)
    {
        const auto coefficients = LoopFilterCoefficients(mode, fs);
        for (auto& c : dsp->channels)
            c.filter->SetCoefficients(coefficients.data(), 0);
        dsp->designedMode = mode;
    }
    const BuzzShaping shaping = MakeBuzzShaping(state.trash.Load(), mode);
    const float value = state.delay.Load();
    const auto target = static_cast<float>(TargetDelay(value));
    const double delayMs = sync.load() ? static_cast<double>(ClampForUse(value, 0.0f, 128.0f)) * 60000.0 / lastTempo.load()
                                       : static_cast<double>(value);
    const double increment = 2.0 * std::numbers::pi / (kWobblePeriodMs[static_cast<std::size_t>(mode)] * 0.001 * fs);
    const auto depth = static_cast<float>(std::max(std::min(double(kWobbleDepthMs), delayMs), 0.0) * 0.001 * fs);
    // The glide covers two thirds of the way in the interpolation time: at 0.1 s and 48 kHz the
    // distance between the reciprocals is a third after 4800 samples and a ninth after 9600. The
    // clamp keeps a stored 0 from dividing by zero.
    const auto coefficient = static_cast<float>(
        std::pow(3.0, -1.0 / (fs * ClampForUse(state.interpolationTime.Load(), 0.01f, 1.0f))));
    const float feedback = ClampForUse(state.feedback.Load(), 0.0f, 1.0f);
    const float dry = ClampForUse(state.dry.Load(), 0.0f, 1.0f);
    const float wet = ClampForUse(state.wet.Load(), 0.0f, 1.0f) * shaping.wetCompensation;
    const float spread = ClampForUse(state.spread.Load(), 0.0f, 2.0f);
    // Taking the smaller count keeps the loop inside both the output channels and the lines made
    // at Prepare, should the two differ.
    const std::uint32_t count = std::min<std::uint32_t>(GetChannelCount(), static_cast<std::uint32_t>(dsp->channels.size()));
    const bool stereo = GetChannelCount() == 2 && count == 2;

    std::array<std::array<float, kBuzzChunk>, 2> echoes;
    for (std::uint32_t done = 0; done < numFrames; done += kBuzzChunk)
    {
        const std::uint32_t len = std::min(kBuzzChunk, numFrames - done);
        for (std::uint32_t k = 0; k < count; ++k)
        {
            auto& c = dsp->channels[k];
            float* const x = channels[k] + done;
            float* const echo = echoes[stereo ? k : 0].data();
            const auto n = static_cast<std::uint32_t>(c.buffer.size());
            const float* const b = c.buffer.data();
            // The cubic reaches from j - 1 to j + 2, so it crosses the line's ends: -1 reads the
            // last sample and n the first. Indices more than one length out are pinned to 0 and
            // never leave the buffer.
            const auto at = [&](std::int64_t i) {
                if (i >= n)
                    i = i - n >= n ? 0 : i - n;
                else if (i < 0)
                    i = std::max<std::int64_t>(i + n, 0);
                return b[i];
            };
            for (std::uint32_t i = 0; i < len; ++i)
            {
                float position = static_cast<float>(c.write) - c.smoothed + static_cast<float>(std::sin(c.wobble)) * depth;
                c.wobble += increment;
                if (c.wobble >= 2.0 * std::numbers::pi)
                    c.wobble -= 2.0 * std::numbers::pi;
                // With the write head at 100 and a delay of 9601, the position -9501 becomes
                // 182500 in a line of 192001. A tiny negative position can round to n itself in
                // float; the lookup wraps that to 0.
                if (position < 0.0f)
                    position += static_cast<float>(n);
                position = std::max(position, 0.0f);
                const auto j = static_cast<std::int64_t>(position);
                const float f = position - static_cast<float>(j);
                const float ym = at(j - 1), y0 = at(j), y1 = at(j + 1), y2 = at(j + 2);
                // A cubic through y0 and y1 with the full differences as end tangents.
                const float c1 = y1 - ym;
                const float c3 = y0 - ym - y1 + y2;
                const float c2 = ym - y0 - c3;
                // Gives y0 at f = 0 and y1 at f = 1, so the output has no step as the head passes
                // from one sample to the next. For 0, 1, 2, 3 and f = 0.5 it gives 1.5.
                const float g = ((c3 * f + c2) * f + c1) * f + y0;
                // The glide runs on the reciprocal of the delay, as a tape's speed would.
                c.smoothed = 1.0f / (1.0f / c.smoothed + (1.0f - coefficient) * (1.0f / target - 1.0f / c.smoothed));
                // The input gain applies to the new input alone; on the echo too it would multiply
                // with every pass round the loop.
                const float h = g * feedback + x[i] * shaping.inputGain;
                float into = c.filter->Tick(BuzzSaturate(shaping, mode, h));
                if (! std::isfinite(into))
                {
                    // A non-finite input or state resets this channel's loop instead of latching.
                    into = 0.0f;
                    c.filter->Reset();
                }
                // Written after the read, and already saturated and filtered, so even the first
                // echo carries the colour with Feedback at 0.
                c.buffer[c.write] = into;
                c.write = c.write + 1 >= n ? 0 : c.write + 1;
                echo[i] = g;
            }
            if (! stereo)
                for (std::uint32_t i = 0; i < len; ++i)
                    x[i] = x[i] * dry + echo[i] * wet;
        }
        if (stereo)
        {
            float* const l = channels[0] + done;
            float* const r = channels[1] + done;
            for (std::uint32_t i = 0; i < len; ++i)
            {
                const float a = echoes[0][i], b = echoes[1][i];
                // Spread 1 returns a and b unchanged, 0 puts their mean on both sides, and 2
                // exaggerates the difference: a = 1, b = 0 gives 1.5 and -0.5 before the wet gain.
                const float side = (a - b) * spread, mid = a + b;
                l[i] = l[i] * dry + (side + mid) * 0.5f * wet;
                r[i] = r[i] * dry + (mid - side) * 0.5f * wet;
            }
        }
    }
    dsp->placedTarget = target;
}

//==================================================================================================

ElementState* BuzzState::CloneInto(BlockArena& arena) const
{
    // The values come from the state being cloned, the processing from the shared state.
    // BuzzState's copy constructor leaves dsp empty, so the copy gets its lines only through the
    // lending. A full arena yields nullptr, as does an owner without a shared state.
    const auto* shared = static_cast<const BuzzState*>(GetOwner().GetSharedState());
    if (shared == nullptr)
        return nullptr;
    return shared->dsp.LendTo(
        [&]() -> BuzzState* {
            void* memory = arena.Allocate(sizeof(BuzzState));
            return memory != nullptr ? new (memory) BuzzState(*this) : nullptr;
        },
        &BuzzState::dsp);
}

// The shared state exists from the constructor on. Before a sample rate is known this reserves
// nothing, and the shared state's Prepare makes up for it.
void Buzz::OnVoiceCopiesChanged()
{
    static_cast<BuzzState*>(GetSharedState())->ReserveVoiceCopies();
}

} // namespace qel
