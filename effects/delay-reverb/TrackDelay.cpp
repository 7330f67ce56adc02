/*
 * Delays a whole bus by one time, writing each channel into its own line and replacing it in place
 * with what the line held that long ago. The setter stores a number that DelaySeconds reads as
 * seconds, or as beats at the last tempo while synced, and ProcessAudio turns it into whole
 * samples and glides there. The shared state owns its lines plus a reserve of further sets, and
 * CloneInto lends one of these to a voice's copy. Prepare has to run before a state can render,
 * because until then GetDsp gives null and ProcessAudio leaves the audio unchanged.
 */
#include "effects/delay-reverb/TrackDelay.h"

#include "effects/delay-reverb/AlgorithmicReverb.h"
#include "engine/element/BlockArena.h"
#include "engine/element/ElementParameterIds.h"
#include "engine/element/ParameterInfo.h"
#include "engine/element/RenderContext.h"
#include "engine/parameters/ElementTypeRegistration.h"
#include "engine/parameters/LogMapper.h"
#include "engine/parameters/ParameterDescription.h"
#include "engine/parameters/ParameterRegistry.h"

#include <algorithm>
#include <memory>
#include <new>
#include <cmath>

QEL_REGISTER_ELEMENT(TrackDelay, &qel::ElementTypeRegistration::CreateNamed<qel::TrackDelay>)

namespace qel
{
namespace
{

// Lying just under 60, it puts whole results slightly below the whole number, and the later ceil
// lifts them back: one beat at 120 and 48000 Hz gives about 23999.998, so 24000 samples.
constexpr float kTrackDelayBeatsToSeconds = 59.999996f; // the single-precision number just below 60
constexpr float kTrackDelayMaxSeconds = 5.0f;

std::uint32_t RegisterTrackDelayTime()
{
    ParameterDescription<float> d("DelayTime", 0.0f, kTrackDelayMaxSeconds, ParameterUnit::SyncSeconds, 0,
                                  std::make_shared<SyncLogMapper>(0.0f, kTrackDelayMaxSeconds, 0.01f),
                                  ParameterAccess::ReadWrite, ParameterScope::State, 0.0f);
    d.SetDisplayName("Delay Time");
    return ParameterRegistry::GetInstance().RegisterFloat(d);
}

} // namespace

std::uint32_t TrackDelay::GetDelayTimeParameterId()
{
    // The local static registers the parameter on the first call and keeps the id, so repeated
    // calls can't register it twice.
    static const std::uint32_t id = RegisterTrackDelayTime();
    return id;
}

//==================================================================================================

TrackDelayState::TrackDelayState(const TrackDelayState& other) noexcept
    : ProcessingElementState(other), delayTime(other.delayTime)
{
}

TrackDelayState::~TrackDelayState() = default;

void TrackDelayState::Prepare(std::uint16_t blockSize, float sampleRate)
{
    ProcessingElementState::Prepare(blockSize, sampleRate);
    // A borrowed set already has its lines, so this path only clears and places them and never
    // reaches the allocation below.
    if (dsp.IsBorrowed())
    {
        // A voice starts from silence at its own delay.
        Reset();
        // Reset leaves the glides alone, so without this step the voice would start from the delay
        // the set was last placed at.
        PlaceTrackDelay(*dsp.Get(), sampleRate);
        return;
    }
    if (GetOwner().GetSharedState() != this)
        return; // the voice template renders nothing: no storage
    Dsp& d = dsp.ReplaceOwn([&] { return MakeTrackDelayLines(GetOutputChannelCount(0), blockSize, sampleRate); });
    PlaceTrackDelay(d, sampleRate);
    // This takes rate, block size and channel count from the getters, not from the arguments of
    // this call.
    ReserveVoiceCopies();
}

std::unique_ptr<TrackDelayState::Dsp> TrackDelayState::MakeTrackDelayLines(std::uint32_t channels,
                                                                           std::uint16_t blockSize, float sampleRate)
{
    auto fresh = std::make_unique<Dsp>();
    // ProcessAudio moves forward by at most this many frames per pass, so a block size of 0 would
    // keep its loop from ever ending.
    fresh->blockSize = std::max<std::uint32_t>(blockSize, 1);
    // DelaySeconds stops at the same 5 s, so no target exceeds this length: 240000 samples at
    // 48000 Hz.
    const auto longest = static_cast<std::uint32_t>(std::ceil(sampleRate * kTrackDelayMaxSeconds));
    fresh->lines.resize(channels);
    fresh->glides.assign(channels, LinearRamp(0.0f));
    for (auto& line : fresh->lines)
    {
        line.SetSize(fresh->blockSize, longest);
        line.Clear();
    }
    return fresh;
}

// Puts the glides at rest on the rounded delay and records how it was reached. The next
// ProcessAudio then finds the glide's end equal to its target and starts no ramp, unless the
// value, tempo or sync mode has changed since.
void TrackDelayState::PlaceTrackDelay(Dsp& d, float sampleRate) const noexcept
{
    // The current time in seconds (converted while synced), so a prepared line starts at it
    // instead of gliding there from a number of beats read as seconds.
    const auto& owner = static_cast<const TrackDelay&>(GetOwner());
    const float exact = sampleRate * owner.DelaySeconds(delayTime.Load());
    const float start = std::ceil(exact);
    for (auto& glide : d.glides)
        glide.Init(start);
    d.placedTarget = start;
    d.placedExact = exact;
    d.placedValue = delayTime.Load();
}

void TrackDelayState::ReserveVoiceCopies()
{
    const float rate = GetSampleRate();
    const std::uint32_t channels = GetOutputChannelCount(0);
    const auto& owner = static_cast<const BasicProcessingElement&>(GetOwner());
    // The size of one copy's lines: two channels at 48000 Hz with blocks of 512 need 2 x (240000 +
    // 512) x 4 = 1924096 bytes.
    const std::size_t bytes =
        std::size_t { channels } * (static_cast<std::size_t>(std::ceil(rate * kTrackDelayMaxSeconds)) + GetBlockSize()) * sizeof(float);
    // Without a positive rate or a channel the count is 0, so no copies are requested.
    const std::uint32_t count = rate > 0.0f && channels > 0 ? owner.GetVoiceCopyCount(bytes) : 0;
    const std::uint16_t blockSize = GetBlockSize();
    dsp.Reserve(count, [&] {
        auto made = MakeTrackDelayLines(channels, blockSize, rate);
        // This placement is provisional, since a voice's Prepare places its borrowed set again at
        // its own delay.
        PlaceTrackDelay(*made, rate);
        return made;
    });
}

void TrackDelayState::Reset() noexcept
{
    // With no lines, as in the voice template, there is nothing to clear.
    if (Dsp* const d = dsp.Get())
        for (auto& line : d->lines)
            line.Clear();
}

//==================================================================================================

TrackDelay::TrackDelay(const String& instanceName) : BasicProcessingElement("TrackDelay", instanceName)
{
    SetDisplayType("Track Delay");
    SetStates(std::make_unique<TrackDelayState>(*this), std::make_unique<TrackDelayState>(*this));
    auto& registry = ParameterRegistry::GetInstance();
    ParameterInfoList<float> floats;
    // Asking for the id registers the parameter if that hasn't happened yet, so the lookup that is
    // dereferenced here comes after registration.
    floats.push_back(MakeParameterInfo(*registry.FindFloat(GetDelayTimeParameterId()), *this, &TrackDelay::SetDelayTime,
                                       &TrackDelay::GetDelayTime));
    ParameterInfoList<bool> bools;
    bools.push_back(MakeParameterInfo(*registry.FindBool(GetSyncToHostParameterId()), *this, &TrackDelay::SetSyncToHost,
                                      &TrackDelay::GetSyncToHost));
    AddParameters("TrackDelay", std::move(floats), std::move(bools), {}, {});
}

// Synced, one beat at 120 gives about 0.5 s, while 16 beats would give 8 s and are cut to 5 s. The
// division relies on lastTempo being positive and finite, which its initial 120 and the test in
// ProcessAudio ensure.
float TrackDelay::DelaySeconds(float value) const noexcept
{
    if (! sync.load())
        return ClampForUse(value, 0.0f, kTrackDelayMaxSeconds);
    return std::min(ClampForUse(value, 0.0f, 128.0f) * kTrackDelayBeatsToSeconds / lastTempo.load(),
                    kTrackDelayMaxSeconds);
}

void TrackDelay::SetSyncToHost(bool on)
{
    // The stored number is converted on a real change only; converting 0.5 s at 120 twice would
    // give about 2 beats instead of 1.
    if (sync.load() == on)
        return;
    const float tempo = lastTempo.load();
    const float t = static_cast<const TrackDelayState*>(GetTemplateState())->delayTime.Load();
    // At tempo 120, 0.5 s becomes 1.0001 before snapping, the small addition making up for
    // products that land just under a grid value. The way back is cut to 5 s, so 16 beats at 120
    // return as 5 s, not 8.
    const float value = on ? SnapToBeatGrid(std::fma(t * 0.016666668f, tempo, 0.0001f))
                           : std::clamp(t * kTrackDelayBeatsToSeconds / tempo, 0.0f, kTrackDelayMaxSeconds);
    sync.store(on);
    // Both states take the converted number, so the rendering state never reads seconds as beats.
    SetFloatParameter(GetDelayTimeParameterId(), value);
    NotifyParameterChanged(GetDelayTimeParameterId());
}

std::uint32_t TrackDelay::GetTailSamples() const noexcept
{
    // This matches the length the lines are made for, so the tail needs no update when the delay
    // time moves.
    return static_cast<std::uint32_t>(std::ceil(GetSampleRate() * kTrackDelayMaxSeconds));
}

std::uint32_t TrackDelay::MapParameterId(std::uint32_t parameterId) const
{
    if (parameterId == ElementParameterIds::Get().GenericBase())
        return GetDelayTimeParameterId();
    return BasicProcessingElement::MapParameterId(parameterId);
}

void TrackDelay::ProcessAudio(RenderContext& context, ProcessingElementState& base, std::uint32_t numFrames,
                              float* const* channels, std::uint8_t*) noexcept
{
    const float tempo = context.GetMusicalContext().tempo;
    // A tempo of zero, below zero, NaN or infinity is ignored and the last good one stays in use.
    if (tempo > 0.0f && std::isfinite(tempo))
        lastTempo.store(tempo);
    auto& state = static_cast<TrackDelayState&>(base);
    TrackDelayState::Dsp* const dsp = state.GetDsp();
    if (dsp == nullptr)
        return; // not prepared
    const float rate = GetSampleRate();
    const float value = state.delayTime.Load();
    const float exact = rate * DelaySeconds(value);
    // Example at 48000 Hz with one beat: going from 120 to 120.004 moves the delay from 24000 to
    // about 23999.2, so the old target stays; 120.01 moves it by about 2 samples and sets a new
    // one. The placed numbers aren't updated while the target is held, so a slow drift adds up
    // until it reaches a full sample.
    float target = std::ceil(exact);
    // While synced, a tempo drift that moves the delay by less than one sample changes nothing.
    if (sync.load() && value == dsp->placedValue && std::fabs(exact - dsp->placedExact) < 1.0f)
        target = dsp->placedTarget;
    else
    {
        dsp->placedTarget = target;
        dsp->placedExact = exact;
        dsp->placedValue = value;
    }
    const auto shortest = static_cast<int>(rate * 0.1f);
    // Channels beyond the lines made at preparation stay as they are.
    const std::size_t count = std::min<std::size_t>(GetChannelCount(), dsp->lines.size());
    for (std::size_t c = 0; c < count; ++c)
    {
        LinearRamp& glide = dsp->glides[c];
        PhantomDelay& line = dsp->lines[c];
        // Ramps start only when the target differs from the glide's end, otherwise each call would
        // restart them. At 48000 Hz a move from 24000 to 12000 samples takes 12001 frames, and one
        // of 100 samples takes the minimum of 4800. The extra frame keeps the slope below one, so
        // the read position never runs backwards while the delay grows.
        if (glide.GetEnd() != target)
            glide.SetTarget(std::max(static_cast<int>(std::fabs(glide.GetValue() - target) + 1.0f), shortest), target);
        for (std::uint32_t done = 0; done < numFrames;)
        {
            // Calls longer than the prepared block are split: 1200 frames with a block size of 512
            // run as 512, 512 and 176.
            const std::uint32_t n = std::min(numFrames - done, dsp->blockSize);
            float* const x = channels[c] + done;
            const float d0 = glide.GetValue();
            const float d1 = glide.Advance(static_cast<int>(n));
            // The write comes first because the read replaces x in place; the other way round, the
            // line would store its own output. It also lets a delay shorter than the chunk read
            // samples from this same chunk.
            line.Write(x, n);
            line.Read(x, n, d0, d1);
            line.Advance(n);
            done += n;
        }
    }
}

//==================================================================================================

ElementState* TrackDelayState::CloneInto(BlockArena& arena) const
{
    // The lines are lent from the shared state, whichever state is being copied, while the delay
    // time comes from this one.
    const auto* shared = static_cast<const TrackDelayState*>(GetOwner().GetSharedState());
    if (shared == nullptr)
        return nullptr;
    return shared->dsp.LendTo(
        [&]() -> TrackDelayState* {
            void* memory = arena.Allocate(sizeof(TrackDelayState));
            // The copy is built inside the arena's memory, and its constructor takes over no
            // lines. A failed allocation gives nullptr, so no copy is built.
            return memory != nullptr ? new (memory) TrackDelayState(*this) : nullptr;
        },
        &TrackDelayState::dsp);
}

void TrackDelay::OnVoiceCopiesChanged()
{
    // CloneInto lends from the shared state only, so that is where the reserve has to be resized.
    static_cast<TrackDelayState*>(GetSharedState())->ReserveVoiceCopies();
}

} // namespace qel
