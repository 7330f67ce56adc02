/*
 * A stereo limiter that looks ahead by delaying the signal in two short rings while a gain ramp
 * reacts to the undelayed peaks. ProcessAudio writes the input into the rings, moves the ramp's
 * target when a peak exceeds the threshold, and scales the delayed samples by the ramp. Rings,
 * ring position and ramp live in a Dsp set that persists between calls. The shared state makes its
 * own set in Prepare and reserves more for voice copies, which borrow one in CloneInto.
 */
#include "effects/dynamics/Limiter.h"

#include "effects/dynamics/DynamicsSupport.h"
#include "engine/element/BlockArena.h"
#include "engine/element/ElementLoadContext.h"
#include "engine/element/ElementParameterIds.h"
#include "engine/element/ParameterInfo.h"
#include "engine/parameters/ElementTypeRegistration.h"
#include "engine/parameters/ParameterDescription.h"
#include "engine/parameters/ParameterRegistry.h"

#include <algorithm>
#include <memory>
#include <new>
#include <cmath>

QEL_REGISTER_ELEMENT(Limiter, &qel::ElementTypeRegistration::CreateNamed<qel::Limiter>)

namespace qel
{
namespace
{

LimiterParameterIds RegisterLimiterParameters()
{
    LimiterParameterIds ids{};
    ids.gain = RegisterStateFloat("Gain", 0.25f, 4.0f, ParameterUnit::LinearGain, 1.0f);
    ids.threshold = RegisterStateFloat("Threshold", 0.1f, 1.0f, ParameterUnit::LinearGain, 0.5f);
    ids.release = RegisterStateFloat("Release", 0.0f, 1.0f, ParameterUnit::Seconds, 0.01f);
    ids.ceiling = RegisterStateFloat("Ceiling", 0.1f, 1.0f, ParameterUnit::LinearGain, 1.0f);
    ids.mix = RegisterStateFloat("Mix", 0.0f, 1.0f, ParameterUnit::PercentNormalized, 1.0f);
    return ids;
}

// Registers the parameters during static initialisation, before the first limiter is built.
[[maybe_unused]] const LimiterParameterIds& limiterIdsRegisteredAtStart = Limiter::Ids();

/** The ring length used: floor(frames per millisecond), at least 1. */
std::uint64_t LimiterRingLength(float framesPerMs) noexcept
{
    // At 44100 Hz there are 44.1 frames per millisecond and the length is 44. Below 1000 Hz, or
    // with no rate at all, it is 1, which means no delay.
    return framesPerMs >= 1.0f ? static_cast<std::uint64_t>(framesPerMs) : 1u;
}

} // namespace

// Copies the five values only. The member dsp is left out, so the copy has no rings until it is
// lent a set.
LimiterState::LimiterState(const LimiterState& other) noexcept
    : ProcessingElementState(other), gain(other.gain), threshold(other.threshold), release(other.release),
      ceiling(other.ceiling), mix(other.mix)
{
}

LimiterState::~LimiterState() = default;

void LimiterState::Prepare(std::uint16_t blockSize, float sampleRate)
{
    ProcessingElementState::Prepare(blockSize, sampleRate);
    if (dsp.IsBorrowed())
    {
        Reset(); // a voice starts from rest
        // Reset keeps the ring position, so a borrowed set would otherwise start wherever its last
        // user stopped.
        dsp.Get()->index = 0;
        return;
    }
    if (GetOwner().GetSharedState() != this)
        return; // the voice template renders nothing: no storage
    SizeLimiterRings(dsp.MakeOwn(), sampleRate);
    ReserveVoiceCopies();
}

void LimiterState::SizeLimiterRings(Dsp& d, float sampleRate)
{
    d.framesPerMs = sampleRate * 0.001f;
    // Rounded up, while the length in use is rounded down, so the storage always covers it: 45
    // entries for 44 used at 44100 Hz.
    const auto size = static_cast<std::size_t>(std::max(std::ceil(d.framesPerMs), 1.0f));
    // Only entries added by the resize are zeroed; samples already in the ring stay.
    for (auto& ring : d.rings)
        ring.resize(size, 0.0f);
    // The position outlives the preparation; a shorter ring must not be written past its end.
    d.index %= LimiterRingLength(d.framesPerMs);
}

void LimiterState::ReserveVoiceCopies()
{
    const float rate = GetSampleRate();
    const auto& owner = static_cast<const BasicProcessingElement&>(GetOwner());
    // An estimate of the memory of one voice copy: two rings with one entry to spare each. At
    // 44100 Hz that is 2 x 46 floats, 368 bytes.
    const std::size_t bytes = 2 * (static_cast<std::size_t>(std::ceil(rate * 0.001f)) + 1) * sizeof(float);
    const std::uint32_t count = rate > 0.0f ? owner.GetVoiceCopyCount(bytes) : 0;
    // Each set is sized here like the shared one, so a voice can render with it without
    // allocating.
    dsp.Reserve(count, [&] {
        auto made = std::make_unique<Dsp>();
        SizeLimiterRings(*made, rate);
        return made;
    });
}

void LimiterState::Reset() noexcept
{
    if (dsp.Get() == nullptr)
        return;
    for (auto& ring : dsp.Get()->rings)
        std::fill(ring.begin(), ring.end(), 0.0f);
    // The ramp at rest: gain and target at 1 with no step. ProcessAudio leaves these values
    // unchanged until a peak exceeds the threshold.
    dsp.Get()->gain = 1.0f;
    dsp.Get()->target = 1.0f;
    dsp.Get()->step = 0.0f;
}

//==================================================================================================

const LimiterParameterIds& Limiter::Ids()
{
    static const LimiterParameterIds ids = RegisterLimiterParameters();
    return ids;
}

Limiter::Limiter(const String& instanceName) : BasicProcessingElement("Limiter", instanceName)
{
    SetStates(std::make_unique<LimiterState>(*this), std::make_unique<LimiterState>(*this));
    const auto& ids = Ids();
    auto& registry = ParameterRegistry::GetInstance();
    using S = LimiterState;
    const auto bind = [&](std::uint32_t id, auto setter, auto getter)
    { return MakeParameterInfo(*registry.FindFloat(id), *this, setter, getter); };
    ParameterInfoList<float> floats;
    floats.push_back(bind(ids.gain, &Limiter::Set<&S::gain>, &Limiter::Get<&S::gain>));
    floats.push_back(bind(ids.threshold, &Limiter::Set<&S::threshold>, &Limiter::Get<&S::threshold>));
    floats.push_back(bind(ids.release, &Limiter::Set<&S::release>, &Limiter::Get<&S::release>));
    floats.push_back(bind(ids.ceiling, &Limiter::Set<&S::ceiling>, &Limiter::Get<&S::ceiling>));
    floats.push_back(bind(ids.mix, &Limiter::Set<&S::mix>, &Limiter::Get<&S::mix>));
    AddParameters("Limiter", std::move(floats));
}

std::uint32_t Limiter::GetLatencySamples() const noexcept
{
    // A sample is written, the position advances, and the oldest entry is read, so the delay is
    // one frame less than the length: 43 samples at 44100 Hz. This must use the same length as
    // ProcessAudio.
    return static_cast<std::uint32_t>(LimiterRingLength(GetSampleRate() * 0.001f) - 1);
}

std::uint32_t Limiter::MapParameterId(std::uint32_t parameterId) const
{
    const auto& ids = Ids();
    const std::array<std::uint32_t, 5> targets{ids.gain, ids.threshold, ids.release, ids.ceiling, ids.mix};
    const std::uint32_t mapped = MapGenericParameterId(parameterId, ElementParameterIds::Get().GenericBase(), targets);
    // An id that comes back unchanged counts as not mapped and is left to the base class.
    return mapped != parameterId ? mapped : BasicProcessingElement::MapParameterId(parameterId);
}

bool Limiter::ReadProperties(const tinyxml2::XMLElement& xml, int version)
{
    BasicProcessingElement::ReadProperties(xml, version);
    if (version != ElementLoadContext::legacyLayout)
        return true;
    const auto& ids = Ids();
    const std::pair<const char*, std::uint32_t> legacy[] = {{"LimiterGain", ids.gain},
                                                            {"LimiterThreshold", ids.threshold},
                                                            {"LimiterRelease", ids.release},
                                                            {"LimiterCeiling", ids.ceiling}};
    // A name missing from the XML leaves its parameter as it is. The mix has no entry here and is
    // never changed by this loop.
    for (const auto& [name, id] : legacy)
        if (const auto value = ReadLegacyFloat(xml, name))
            SetFloatParameter(id, *value);
    return true;
}

std::uint32_t Limiter::GetTailSamples() const noexcept
{
    const float rate = GetSampleRate();
    // One second's worth of frames, or 0 while there is no sample rate.
    return rate > 0.0f ? static_cast<std::uint32_t>(rate) : 0u;
}

void Limiter::ProcessAudio(RenderContext&, ProcessingElementState& base, std::uint32_t numFrames,
                           float* const* channels, std::uint8_t*) noexcept
{
    auto& state = static_cast<LimiterState&>(base);
    LimiterState::Dsp* const dsp = state.GetDsp();
    // Anything but two channels passes through unchanged and undelayed.
    if (dsp == nullptr || GetChannelCount() != 2 || numFrames == 0)
        return;
    const float rate = GetSampleRate();
    const float o = dsp->framesPerMs;
    const std::uint64_t length = LimiterRingLength(o);
    const float inputGain = state.gain.Load();
    const float threshold = state.threshold.Load();
    const float releaseSeconds = state.release.Load();
    const bool instantRelease = releaseSeconds == 0.0f;
    // The release step per frame for a full rise from 0 to 1; with 0.01 s at 44100 Hz that is
    // 1/441. A release of 0 is handled apart, as it would divide by zero.
    const float kr = instantRelease ? 0.0f : 1.0f / (rate * releaseSeconds);
    const float mix = state.mix.Load();
    // Scales the threshold up or down to the ceiling. With threshold 0.5, ceiling 1 and mix 1 this
    // is 2: a peak of 1 with the ramp at 0.5 leaves at 1, and quiet material with the ramp at 1 is
    // doubled.
    const float wet = mix * state.ceiling.Load() / threshold;
    float* const ringLeft = dsp->rings[0].data();
    float* const ringRight = dsp->rings[1].data();
    float g = dsp->gain;
    float s = dsp->step;
    float t = dsp->target;
    std::uint64_t l = dsp->index;
    float* const left = channels[0];
    float* const right = channels[1];
    for (std::uint32_t i = 0; i < numFrames; ++i)
    {
        const float a = left[i] * inputGain;
        const float b = right[i] * inputGain;
        ringLeft[l] = a;
        ringRight[l] = b;
        const float p = std::max(std::fabs(a), std::fabs(b));
        if (p > threshold)
        {
            // A peak that needs no more reduction than the current target changes nothing. During
            // a release the target is 1, so any peak above the threshold sets a new one.
            const float required = std::min(threshold / p, t);
            if (required != t)
            {
                // The ramp covers the distance in one millisecond, whatever its depth: from 1 to
                // 0.5 at 44100 Hz is about -0.0113 per frame. It moves while the peak is still
                // travelling through the ring.
                s = (required - g) / o;
                t = required;
            }
        }
        // The position now points at the oldest entry, which is read below and overwritten in the
        // next frame.
        if (++l == length)
            l = 0;
        // The unprocessed share, 1 - mix, is taken from the same delayed samples, so both shares
        // stay aligned. At mix 0 the factor is 1, which leaves the delayed input with its input
        // gain.
        const float f = 1.0f - mix + wet * g;
        left[i] = ringLeft[l] * f;
        right[i] = ringRight[l] * f;

        if (! instantRelease)
        {
            if (s >= 0.0f)
            {
                if (g + s < t)
                    g += s;
                else if (t < 1.0f)
                {
                    // A target reached on the way up (a later, smaller peak during a release):
                    // the release goes on towards 1 from there.
                    g = t;
                    s = (1.0f - t) * kr;
                    t = 1.0f;
                }
                else
                {
                    // Full gain is reached, or the ramp was already at rest; setting g to t
                    // removes any overshoot.
                    g = t;
                    s = 0.0f;
                }
            }
            else if (g + s > t)
                g += s;
            else
            {
                // The fall has arrived, so the release begins. Its step is proportional to the
                // distance: from 0.5 with kr = 1/441 it is 0.5/441, and 1 is reached after about
                // 441 frames, as from any other depth.
                g = t;
                s = (1.0f - t) * kr;
                t = 1.0f;
            }
        }
        else
        {
            // The fall still takes its millisecond; only the return is immediate.
            g += s;
            if ((s >= 0.0f && g >= t) || (s < 0.0f && g <= t))
            {
                g = 1.0f; // the end of the fall, or a target reached on the way up: back to 1 at once
                t = 1.0f;
                s = 0.0f;
            }
        }
        if (! std::isfinite(g))
        {
            g = t = 1.0f; // a non-finite input left in the ramp would mute the bus for good
            s = 0.0f;
        }
    }
    // Ramp and position carry over, so a block split into several calls continues without a jump.
    dsp->gain = g;
    dsp->step = s;
    dsp->target = t;
    dsp->index = l;
}

//==================================================================================================

ElementState* LimiterState::CloneInto(BlockArena& arena) const
{
    // The set always comes from the shared state, even when this state is another one; the values
    // copied are those of this state.
    const auto* shared = static_cast<const LimiterState*>(GetOwner().GetSharedState());
    if (shared == nullptr)
        return nullptr;
    return shared->dsp.LendTo(
        [&]() -> LimiterState* {
            void* memory = arena.Allocate(sizeof(LimiterState));
            return memory != nullptr ? new (memory) LimiterState(*this) : nullptr;
        },
        &LimiterState::dsp);
}

void Limiter::OnVoiceCopiesChanged()
{
    // Keeps the number of reserved sets in step with the number of voice copies.
    static_cast<LimiterState*>(GetSharedState())->ReserveVoiceCopies();
}

} // namespace qel
