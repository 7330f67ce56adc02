/*
 * Limits peaks by delaying the audio while one gain, shared by the channels, is worked out from a
 * decaying peak envelope. Each frame passes through an input ring, the envelope, a window of
 * required gains and a release smoother, then leaves an output ring scaled by the result. The
 * parameter values sit in each state, while rings and running values sit in a Dsp block that the
 * shared state owns and voice copies borrow. Prepare must therefore build the shared block and
 * reserve the voices' blocks before CloneInto lends one.
 */
#include "effects/dynamics/BrickwallLimiter.h"

#include "effects/dynamics/DynamicsSupport.h"
#include "engine/element/BlockArena.h"
#include "engine/element/ElementLoadContext.h"
#include "engine/element/ElementParameterIds.h"
#include "engine/element/ParameterInfo.h"
#include "engine/parameters/ElementTypeRegistration.h"
#include "engine/parameters/ParameterDescription.h"
#include "engine/parameters/ParameterRegistry.h"
#include "foundation/Decibels.h"

#include <algorithm>
#include <memory>
#include <new>
#include <cmath>

QEL_REGISTER_ELEMENT(BrickwallLimiter, &qel::ElementTypeRegistration::CreateNamed<qel::BrickwallLimiter>)

namespace qel
{
namespace
{

BrickwallLimiterParameterIds RegisterBrickwallParameters()
{
    BrickwallLimiterParameterIds ids{};
    ids.threshold = RegisterStateFloat("Threshold", -20.0f, 0.0f, ParameterUnit::Decibels, 0.0f);
    ids.margin = RegisterStateFloat("Margin", -5.0f, 0.0f, ParameterUnit::Decibels, 0.0f);
    ids.release = RegisterStateFloat("Release", 10.0f, 500.0f, ParameterUnit::MilliSeconds, 100.0f);
    ids.mix = RegisterStateFloat("Mix", 0.0f, 1.0f, ParameterUnit::PercentNormalized, 1.0f);
    return ids;
}

// Calls Ids while the program starts, so the four descriptions are registered ahead of the first
// limiter.
[[maybe_unused]] const BrickwallLimiterParameterIds& brickwallIdsRegisteredAtStart = BrickwallLimiter::Ids();

} // namespace

// Copies the four values but leaves dsp out, so a copy starts without a block; CloneInto passes
// the member to LendTo for that.
BrickwallLimiterState::BrickwallLimiterState(const BrickwallLimiterState& other) noexcept
    : ProcessingElementState(other), mix(other.mix), threshold(other.threshold), margin(other.margin),
      release(other.release)
{
}

BrickwallLimiterState::~BrickwallLimiterState() = default;

void BrickwallLimiterState::Prepare(std::uint16_t blockSize, float sampleRate)
{
    ProcessingElementState::Prepare(blockSize, sampleRate);
    // This test must come before the one for the shared state: a voice copy is not the shared
    // state either and would return there without being reset. Its block already has the decay,
    // set when it was reserved.
    if (dsp.IsBorrowed())
    {
        Reset(); // a voice starts from rest
        return;
    }
    if (GetOwner().GetSharedState() != this)
        return; // the voice template renders nothing: no storage
    SetBrickwallDecay(dsp.MakeOwn(), sampleRate);
    Reset();
    ReserveVoiceCopies();
}

void BrickwallLimiterState::SetBrickwallDecay(Dsp& d, float sampleRate) noexcept
{
    const auto frames = static_cast<float>(static_cast<std::uint32_t>(sampleRate));
    // The factor per frame multiplies up to the same fall over one second at whatever rate; at
    // 48000 it is about 0.99854. A rate of 0 gives 0, and the envelope then simply follows the
    // peak.
    d.decay = frames > 0.0f ? std::exp2(-101.17787f / frames) : 0.0f;
}

void BrickwallLimiterState::ReserveVoiceCopies()
{
    // With no sample rate the count is 0, as no decay could be worked out for the blocks.
    const float rate = GetSampleRate();
    const auto& owner = static_cast<const BasicProcessingElement&>(GetOwner());
    const std::uint32_t count = rate > 0.0f ? owner.GetVoiceCopyCount(sizeof(Dsp)) : 0;
    dsp.Reserve(count, [&] {
        auto made = std::make_unique<Dsp>();
        // Reset leaves decay alone, so each block must get it here.
        SetBrickwallDecay(*made, rate);
        return made;
    });
}

void BrickwallLimiterState::Reset() noexcept
{
    if (dsp.Get() == nullptr)
        return;
    dsp.Get()->envelope = 0.0f;
    // A gain of 1 means no reduction, which agrees with an envelope of 0.
    dsp.Get()->gain = 1.0f;
    for (auto& ring : dsp.Get()->input)
        ring.fill(0.0f);
    for (auto& ring : dsp.Get()->output)
        ring.fill(0.0f);
    dsp.Get()->window.Reset();
    dsp.Get()->inputIndex = 0;
    dsp.Get()->outputIndex = 0;
}

//==================================================================================================

const BrickwallLimiterParameterIds& BrickwallLimiter::Ids()
{
    static const BrickwallLimiterParameterIds ids = RegisterBrickwallParameters();
    return ids;
}

BrickwallLimiter::BrickwallLimiter(const String& instanceName) : BasicProcessingElement("BrickwallLimiter", instanceName)
{
    // GetSharedState is cast to BrickwallLimiterState without a check elsewhere, so the states
    // must be of this type.
    SetStates(std::make_unique<BrickwallLimiterState>(*this), std::make_unique<BrickwallLimiterState>(*this));
    const auto& ids = Ids();
    auto& registry = ParameterRegistry::GetInstance();
    using S = BrickwallLimiterState;
    const auto bind = [&](std::uint32_t id, auto setter, auto getter)
    { return MakeParameterInfo(*registry.FindFloat(id), *this, setter, getter); };
    ParameterInfoList<float> floats;
    floats.push_back(bind(ids.threshold, &BrickwallLimiter::Set<&S::threshold>, &BrickwallLimiter::Get<&S::threshold>));
    floats.push_back(bind(ids.margin, &BrickwallLimiter::Set<&S::margin>, &BrickwallLimiter::Get<&S::margin>));
    floats.push_back(bind(ids.release, &BrickwallLimiter::Set<&S::release>, &BrickwallLimiter::Get<&S::release>));
    floats.push_back(bind(ids.mix, &BrickwallLimiter::Set<&S::mix>, &BrickwallLimiter::Get<&S::mix>));
    AddParameters("BrickwallLimiter", std::move(floats));
}

std::uint32_t BrickwallLimiter::MapParameterId(std::uint32_t parameterId) const
{
    const auto& ids = Ids();
    // Same order as the constructor's list: generic id 0 is the threshold, 3 the mix. An id that
    // comes back unchanged goes on to the base class.
    const std::array<std::uint32_t, 4> targets{ids.threshold, ids.margin, ids.release, ids.mix};
    const std::uint32_t mapped = MapGenericParameterId(parameterId, ElementParameterIds::Get().GenericBase(), targets);
    return mapped != parameterId ? mapped : BasicProcessingElement::MapParameterId(parameterId);
}

bool BrickwallLimiter::ReadProperties(const tinyxml2::XMLElement& xml, int version)
{
    BasicProcessingElement::ReadProperties(xml, version);
    // The base reads first, so in the legacy layout the old names override its values. A name that
    // is absent leaves its parameter as it was, and Mix has no legacy name.
    if (version != ElementLoadContext::legacyLayout)
        return true;
    const auto& ids = Ids();
    const std::pair<const char*, std::uint32_t> legacy[] = {{"BrickwallLimiterThreshold", ids.threshold},
                                                            {"BrickwallLimiterMargin", ids.margin},
                                                            {"BrickwallLimiterRelease", ids.release}};
    for (const auto& [name, id] : legacy)
        if (const auto value = ReadLegacyFloat(xml, name))
            SetFloatParameter(id, *value);
    return true;
}

std::uint32_t BrickwallLimiter::GetTailSamples() const noexcept
{
    const auto& state = *static_cast<const BrickwallLimiterState*>(GetSharedState());
    // A release of 100 ms at 48000 gives 4800 frames, to which kLatency is added. The cap keeps
    // the cast to an integer in range, and a NaN fails the comparison and counts as 0.
    const float frames = state.release.Load() * (0.001f * GetSampleRate());
    // The delay stages still hold 262 frames of audio when the input falls silent.
    const float release = frames > 0.0f ? std::min(frames, 1.0e9f) : 0.0f;
    return static_cast<std::uint32_t>(release) + kLatency;
}

void BrickwallLimiter::ProcessAudio(RenderContext&, ProcessingElementState& base, std::uint32_t numFrames,
                                    float* const* channels, std::uint8_t*) noexcept
{
    auto& state = static_cast<BrickwallLimiterState&>(base);
    BrickwallLimiterState::Dsp* const dsp = state.GetDsp();
    // The rings exist for kMaxChannels channels; channels beyond that are left untouched.
    const std::uint32_t count = std::min(GetChannelCount(), BrickwallLimiterState::kMaxChannels);
    if (dsp == nullptr || count == 0)
        return; // without channels there is no ring to read
    const float rate = GetSampleRate();
    const float thresholdDb = state.threshold.Load();
    const float t = DecibelsToGain(thresholdDb);
    // Makes up for the threshold so that limited peaks land on the margin: threshold -6 dB and
    // margin -1 dB give +5 dB, and a peak held at -6 dB leaves at -1 dB.
    const float m = DecibelsToGain(state.margin.Load() - thresholdDb);
    const float releaseMs = state.release.Load();
    // The time constant is half the release: 100 ms at 48000 gives exp(-1/2400), about 0.99958. A
    // release of 0 gives 0, so the gain recovers at once.
    const float r = releaseMs > 0.0f ? std::exp(-1000.0f / (releaseMs * 0.5f * rate)) : 0.0f;
    const float mix = state.mix.Load();
    const float decay = dsp->decay;
    float envelope = dsp->envelope;
    float gain = dsp->gain;
    std::uint32_t in = dsp->inputIndex;
    std::uint32_t out = dsp->outputIndex;
    for (std::uint32_t i = 0; i < numFrames; ++i)
    {
        // The new frame is stored before the index moves on, so the index then points at the
        // oldest frame, kInputLength - 1 frames back. That frame feeds both the detector and the
        // output ring.
        for (std::uint32_t c = 0; c < count; ++c)
            dsp->input[c][in] = channels[c][i];
        in = in + 1 == BrickwallLimiterState::kInputLength ? 0 : in + 1;
        // The loudest channel sets one gain for the whole frame, which keeps the balance between
        // channels.
        float peak = 0.0f;
        for (std::uint32_t c = 0; c < count; ++c)
            peak = std::max(peak, std::fabs(dsp->input[c][in]));
        // Rises at once and falls by the decay factor: after a peak of 1 a frame at 0.5 leaves the
        // envelope at about 0.99854.
        envelope = peak >= envelope ? peak : std::max(peak, decay * envelope);
        if (! std::isfinite(envelope))
            envelope = 0.0f; // a NaN or infinity would hold the gain at NaN or 0 for good
        // With t = 0.5 an envelope of 1 needs a gain of 0.5. Silence takes the first branch, so
        // there is no division by zero.
        const float required = envelope < t ? 1.0f : t / envelope;
        const float h = dsp->window.Push(required);
        // Drops to h immediately but climbs smoothly, and never past h. With r = 0.9 and gain 0.5,
        // h = 1 gives 0.55, while h = 0.52 stops it at 0.52.
        gain = h >= gain ? std::min(r * gain + (1.0f - r), h) : h;
        // The detected frame waits another kWindowLength - 1 frames here, so the gain can fall
        // before the peak that caused it is output.
        for (std::uint32_t c = 0; c < count; ++c)
            dsp->output[c][out] = dsp->input[c][in];
        out = out + 1 == BrickwallLimiterState::kWindowLength ? 0 : out + 1;
        // Dry and wet share the same delayed sample, so mixing causes no comb filtering and Mix 0
        // still delays. Mix 0.5, m = 1 and gain 0.5 give 0.75.
        const float f = 1.0f - mix + mix * m * gain;
        for (std::uint32_t c = 0; c < count; ++c)
            channels[c][i] = dsp->output[c][out] * f;
    }
    // Written back so the next call carries on from this frame without a jump at the block
    // boundary.
    dsp->envelope = envelope;
    dsp->gain = gain;
    dsp->inputIndex = in;
    dsp->outputIndex = out;
}

//==================================================================================================

ElementState* BrickwallLimiterState::CloneInto(BlockArena& arena) const
{
    const auto* shared = static_cast<const BrickwallLimiterState*>(GetOwner().GetSharedState());
    if (shared == nullptr)
        return nullptr;
    // The values come from this state but the block from the shared one, since the voice template
    // has no storage to lend. The copy is built inside arena memory, and a failed allocation
    // yields null.
    return shared->dsp.LendTo(
        [&]() -> BrickwallLimiterState* {
            void* memory = arena.Allocate(sizeof(BrickwallLimiterState));
            return memory != nullptr ? new (memory) BrickwallLimiterState(*this) : nullptr;
        },
        &BrickwallLimiterState::dsp);
}

void BrickwallLimiter::OnVoiceCopiesChanged()
{
    // A changed number of voices needs a new reservation; before a sample rate is known this asks
    // for 0 blocks and Prepare reserves them later.
    static_cast<BrickwallLimiterState*>(GetSharedState())->ReserveVoiceCopies();
}

} // namespace qel
