/*
 * Records up to four seconds of input from the moment the effect is switched on and loops the
 * first part of it, as long as Time asks, mixed into the signal in place. Setters store values in
 * a state and the render call reads them once per block. The recordings hang off the state: the
 * shared state makes its own in Prepare, along with sets that voice copies borrow. Within a block
 * the order is restart, record, then play, so the first pass of a loop reads what has just been
 * written. Parameter ids are registered on first use, before an element binds them.
 */
#include "effects/delay-reverb/BeatRepeat.h"

#include "effects/delay-reverb/AlgorithmicReverb.h"
#include "effects/delay-reverb/SyncedDelayCommon.h"
#include "engine/element/BlockArena.h"
#include "engine/element/ElementLoadContext.h"
#include "engine/element/ElementParameterIds.h"
#include "engine/element/ParameterInfo.h"
#include "engine/element/RenderContext.h"
#include "engine/parameters/CurveMapper.h"
#include "engine/parameters/ElementTypeRegistration.h"
#include "engine/parameters/ParameterRegistry.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>

QEL_REGISTER_ELEMENT(BeatRepeat, &qel::ElementTypeRegistration::CreateNamed<qel::BeatRepeat>)

namespace qel
{
namespace
{

// The bounds of Time in seconds. The upper one also sizes the recordings, so the longest unsynced
// loop just fits.
constexpr float kBeatRepeatMinSeconds = 0.001f;
constexpr float kBeatRepeatMaxSeconds = 4.0f;

BeatRepeatParameterIds RegisterBeatRepeatParameters()
{
    auto& registry = ParameterRegistry::GetInstance();
    BeatRepeatParameterIds ids {};
    // The middle of the knob at 0.1 s.
    ParameterDescription<float> time("Time", kBeatRepeatMinSeconds, kBeatRepeatMaxSeconds, ParameterUnit::SyncSeconds,
                                     0, std::make_shared<CurveMapper>(kBeatRepeatMinSeconds, kBeatRepeatMaxSeconds, 0.5f, 0.1f),
                                     ParameterAccess::ReadWrite, ParameterScope::State, 0.125f);
    ids.time = registry.RegisterFloat(time);
    ids.mix = RegisterDelayFloat("Mix", "Mix", 0.0f, 1.0f, ParameterUnit::PercentNormalized, 0.5f);
    const ParameterDescription<bool> active("Active", false);
    ids.active = registry.RegisterBool(active);
    return ids;
}

// Four seconds in samples, rounded to nearest: 192000 at 48 kHz. Allocation, the memory estimate
// and the render call all take their length from here and must agree, as ProcessAudio uses it as
// the bound for writing into the vectors.
std::uint32_t RecordingLength(float sampleRate) noexcept
{
    return static_cast<std::uint32_t>(std::floor(kBeatRepeatMaxSeconds * sampleRate + 0.5f));
}

} // namespace

const BeatRepeatParameterIds& GetBeatRepeatParameterIds()
{
    // The function-local static registers the parameters once, on the first call, even when
    // several threads arrive together.
    static const BeatRepeatParameterIds ids = RegisterBeatRepeatParameters();
    return ids;
}

//==================================================================================================

BeatRepeatState::BeatRepeatState(const BeatRepeatState& other) noexcept
    : ProcessingElementState(other), time(other.time), mix(other.mix), active(other.active)
{
}

BeatRepeatState::~BeatRepeatState() = default;

ElementState* BeatRepeatState::CloneInto(BlockArena& arena) const
{
    // The recordings are lent by the shared state whichever state is being cloned, as the voice
    // template holds none.
    const auto* shared = static_cast<const BeatRepeatState*>(GetOwner().GetSharedState());
    if (shared == nullptr)
        return nullptr;
    return shared->dsp.LendTo(
        [&]() -> BeatRepeatState* {
            // The copy is built in arena memory, and a failed allocation is passed on as nullptr.
            // Its constructor takes over the values; LendTo is given the dsp member to attach the
            // recordings to.
            void* memory = arena.Allocate(sizeof(BeatRepeatState));
            return memory != nullptr ? new (memory) BeatRepeatState(*this) : nullptr;
        },
        &BeatRepeatState::dsp);
}

namespace
{

std::unique_ptr<BeatRepeatState::Dsp> MakeRecordings(std::uint32_t channels, float sampleRate)
{
    auto fresh = std::make_unique<BeatRepeatState::Dsp>();
    // Full length and zeroed up front, so that rendering only writes into existing memory.
    fresh->recordings.assign(channels, std::vector<float>(RecordingLength(sampleRate), 0.0f));
    return fresh;
}

} // namespace

void BeatRepeatState::Prepare(std::uint16_t blockSize, float sampleRate)
{
    ProcessingElementState::Prepare(blockSize, sampleRate);
    // Tested first because a voice copy is not the shared state either, and would otherwise leave
    // at the next test with its recordings uncleared.
    if (dsp.IsBorrowed())
    {
        // A voice records from the start: a loop longer than what it has recorded plays silence.
        Dsp& d = *dsp.Get();
        for (auto& recording : d.recordings)
            std::fill(recording.begin(), recording.end(), 0.0f);
        d.written = d.read = 0;
        return;
    }
    if (GetOwner().GetSharedState() != this)
        return; // the voice template renders nothing: no storage
    // At least one channel, even if the output reports none yet.
    const std::uint32_t channels = std::max<std::uint32_t>(GetOutputChannelCount(0), 1);
    dsp.ReplaceOwn([&] { return MakeRecordings(channels, sampleRate); });
    ReserveVoiceCopies();
}

void BeatRepeatState::ReserveVoiceCopies()
{
    const float rate = GetSampleRate();
    const std::uint32_t channels = std::max<std::uint32_t>(GetOutputChannelCount(0), 1);
    const auto& owner = static_cast<const BasicProcessingElement&>(GetOwner());
    // The cost of one voice copy, on which the count may depend: two channels at 48 kHz take 2 x
    // 192000 x 4 = 1536000 bytes.
    const std::size_t bytes = std::size_t { channels } * RecordingLength(rate) * sizeof(float);
    // Without a sample rate there is no length to allocate, so no copies are asked for.
    const std::uint32_t count = rate > 0.0f ? owner.GetVoiceCopyCount(bytes) : 0;
    dsp.Reserve(count, [&] { return MakeRecordings(channels, rate); });
}

void BeatRepeatState::SetActive(bool on) noexcept
{
    // Exchange returns the previous value, so only a change from off to on restarts the recording.
    // Setting it on again while it is on leaves the loop running.
    if (active.Exchange(on) != on && on)
        restart.Raise();
}

//==================================================================================================

BeatRepeat::BeatRepeat(const String& instanceName) : BasicProcessingElement("BeatRepeat", instanceName)
{
    SetStates(std::make_unique<BeatRepeatState>(*this), std::make_unique<BeatRepeatState>(*this));
    SetDisplayType("Beat Repeat");
    const auto& ids = GetBeatRepeatParameterIds();
    auto& registry = ParameterRegistry::GetInstance();
    using S = BeatRepeatState;
    ParameterInfoList<float> floats;
    floats.push_back(MakeParameterInfo(*registry.FindFloat(ids.time), *this, &BeatRepeat::SetState<&S::time>,
                                       &BeatRepeat::GetState<&S::time>));
    floats.push_back(MakeParameterInfo(*registry.FindFloat(ids.mix), *this, &BeatRepeat::SetState<&S::mix>,
                                       &BeatRepeat::GetState<&S::mix>));
    ParameterInfoList<bool> bools;
    bools.push_back(
        MakeParameterInfo(*registry.FindBool(ids.active), *this, &BeatRepeat::SetActive, &BeatRepeat::GetActive));
    // Sync belongs to the element rather than to a state, so its accessors take no state, and all
    // voices share it.
    bools.push_back(MakeParameterInfo(*registry.FindBool(GetSyncToHostParameterId()), *this, &BeatRepeat::SetSyncToHost,
                                      &BeatRepeat::GetSyncToHost));
    AddParameters("BeatRepeat", std::move(floats), std::move(bools), {}, {});
}

void BeatRepeat::OnVoiceCopiesChanged()
{
    // The cast relies on the constructor having installed a BeatRepeatState.
    static_cast<BeatRepeatState*>(GetSharedState())->ReserveVoiceCopies();
}

void BeatRepeat::SetSyncToHost(bool on)
{
    // Converting twice would read beats as seconds, so an unchanged setting must leave Time alone.
    if (sync.load() == on)
        return;
    const float tempo = lastTempo.load();
    const float t = static_cast<const BeatRepeatState*>(GetTemplateState())->time.Load();
    // Seconds to beats: 0.5 s at 120 BPM is 0.5 / 60 x 120 = 1 beat. The grid rounds down, so the
    // small offset keeps a result such as 0.99999 from dropping to the next lower entry. The way
    // back is held to the range of Time, since a long beat value can exceed four seconds.
    const float value = on ? SnapToBeatGrid(t * 0.016666668f * tempo + 0.0001f)
                           : std::clamp(t * kSyncedDelayBeatsToSeconds / tempo, kBeatRepeatMinSeconds,
                                        kBeatRepeatMaxSeconds);
    sync.store(on);
    const std::uint32_t id = GetBeatRepeatParameterIds().time;
    SetFloatParameter(id, value); // both states
    NotifyParameterChanged(id);
}

std::uint32_t BeatRepeat::MapParameterId(std::uint32_t parameterId) const
{
    const auto& ids = GetBeatRepeatParameterIds();
    const std::uint32_t base = ElementParameterIds::Get().GenericBase();
    // The order matters: generic ids are matched to these entries by position. Ids that find no
    // match go to the base class.
    const std::array<std::uint32_t, 3> map { ids.active, ids.time, ids.mix };
    if (const auto id = MapGenericDelayParameter(parameterId, base, map))
        return *id;
    return BasicProcessingElement::MapParameterId(parameterId);
}

bool BeatRepeat::ReadProperties(const tinyxml2::XMLElement& xml, int version)
{
    BasicProcessingElement::ReadProperties(xml, version);
    if (version != ElementLoadContext::legacyLayout)
        return true;
    const auto& ids = GetBeatRepeatParameterIds();
    // A property missing from the old document leaves the current value as it is.
    if (const auto time = LegacyDelayNumber(xml, "BeatRepeat::Time"))
        SetFloatParameter(ids.time, *time);
    if (const auto mix = LegacyDelayNumber(xml, "WetMix"))
        SetFloatParameter(ids.mix, *mix);
    return true;
}

void BeatRepeat::ProcessAudio(RenderContext& context, ProcessingElementState& base, std::uint32_t numFrames,
                              float* const* channels, std::uint8_t*) noexcept
{
    const float tempo = context.GetMusicalContext().tempo;
    // A zero, negative or non-finite tempo keeps the last good one, which the division below and
    // SetSyncToHost depend on.
    if (tempo > 0.0f && std::isfinite(tempo))
        lastTempo.store(tempo);
    auto& state = static_cast<BeatRepeatState&>(base);
    BeatRepeatState::Dsp* const dsp = state.GetDsp();
    if (dsp == nullptr)
        return; // not prepared
    // Taken before the active test, so a request is used up even if the effect has been switched
    // off again meanwhile. Rewinding is enough: old samples are overwritten before the loop
    // reaches them.
    if (state.TakeRestart())
        dsp->written = dsp->read = 0;
    // The input passes through untouched, and nothing is recorded while off.
    if (! state.active.Load())
        return;

    const float value = state.time.Load();
    const float seconds = sync.load() ? ClampForUse(value, 0.0f, 128.0f) * kSyncedDelayBeatsToSeconds / lastTempo.load()
                                      : value;
    // Channels beyond the prepared recordings stay dry.
    const std::uint32_t n = std::min<std::uint32_t>(GetChannelCount(), static_cast<std::uint32_t>(dsp->recordings.size()));
    const std::uint32_t capacity = RecordingLength(GetSampleRate());
    if (dsp->written < capacity)
    {
        // Only what still fits: with 100 samples left and a block of 512, k is 100. Once full, the
        // recording stays frozen until the next restart.
        const std::uint32_t k = std::min(numFrames, capacity - dsp->written);
        // A non-finite sample is recorded as silence, so the loop never replays it.
        for (std::uint32_t c = 0; c < n; ++c)
            std::transform(channels[c], channels[c] + k, dsp->recordings[c].begin() + dsp->written,
                           [](float x) { return std::isfinite(x) ? x : 0.0f; });
        dsp->written += k;
    }
    // At least one sample, at most the recording: a loop of 0 would never advance.
    const float frames = std::floor(GetSampleRate() * ClampForUse(seconds, 0.0f, kBeatRepeatMaxSeconds * 2.0f) + 0.5f);
    // Synced times may be far longer than the recording, for example 128 beats, and then loop over
    // all of it.
    const std::uint32_t loop = std::clamp<std::uint32_t>(static_cast<std::uint32_t>(frames), 1, capacity);
    const float mix = ClampForUse(state.mix.Load(), 0.0f, 1.0f);
    for (std::uint32_t done = 0; done < numFrames;)
    {
        // Wraps at the loop end and also pulls the position back in when Time was shortened: 5000
        // in a loop of 2000 goes on at 1000.
        dsp->read %= loop;
        // Runs up to the loop end or the block end. A loop of 100 at position 80 splits 256 frames
        // into 20, 100, 100 and 36.
        const std::uint32_t chunk = std::min(loop - dsp->read, numFrames - done);
        for (std::uint32_t c = 0; c < n; ++c)
        {
            // Overwriting the input is fine here because this block has already been recorded, so
            // the mixed output does not enter the loop.
            float* const y = channels[c] + done;
            const float* const r = dsp->recordings[c].data() + dsp->read;
            for (std::uint32_t i = 0; i < chunk; ++i)
                y[i] = y[i] * (1.0f - mix) + r[i] * mix;
        }
        dsp->read += chunk;
        done += chunk;
    }
}

} // namespace qel
