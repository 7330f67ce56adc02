/*
 * Renders a multichannel delay in which each ring is fed from another ring's echo, so repeats move
 * from channel to channel. The constructor binds five float parameters and the sync switch, and
 * the parameters live in relaxed values that ProcessAudio reads once a block. Prepare allocates
 * the rings for the shared state, while voice copies made by CloneInto borrow a set reserved
 * earlier by ReserveVoiceCopies. Each block turns the delay time into a ring length, and a changed
 * length restarts the rings, so moving the time drops the running echoes. The last valid tempo is
 * shared between the audio code, the sync conversion and the tail estimate.
 */
#include "effects/delay-reverb/PingPongDelay.h"

#include "effects/delay-reverb/AlgorithmicReverb.h"
#include "effects/delay-reverb/SyncedDelayCommon.h"
#include "engine/element/BlockArena.h"
#include "engine/element/ElementLoadContext.h"
#include "engine/element/ElementParameterIds.h"
#include "engine/element/ParameterInfo.h"
#include "engine/element/RenderContext.h"
#include "engine/parameters/ElementTypeRegistration.h"
#include "engine/parameters/ParameterRegistry.h"

#include <algorithm>
#include <memory>
#include <new>
#include <array>
#include <cmath>

QEL_REGISTER_ELEMENT(PingPongDelay, &qel::ElementTypeRegistration::CreateNamed<qel::PingPongDelay>)

namespace qel
{
namespace
{

// Bounds the Delay Time parameter, the ring capacity and the sync conversion together. Raising it
// costs memory: at 48 kHz ten seconds take 480002 floats, about 1.9 MB for each channel and each
// set of rings.
constexpr float kPingPongMaxSeconds = 10.0f;

PingPongDelayParameterIds RegisterPingPongParameters()
{
    const auto add = RegisterDelayFloat;
    PingPongDelayParameterIds ids {};
    ids.delayTime = add("DelayTime", "Delay Time", 0.01f, kPingPongMaxSeconds, ParameterUnit::SyncSeconds, 0.1f);
    ids.feedback = add("Feedback", "Feedback", 0.0f, 1.0f, ParameterUnit::PercentNormalized, 0.5f);
    ids.cutoff = add("Cutoff", "Cutoff", -1.0f, 1.0f, ParameterUnit::QelFilter, 0.0f);
    ids.spread = add("Spread", "Spread", -1.0f, 1.0f, ParameterUnit::PercentNormalized, -1.0f);
    ids.mix = add("Mix", "Mix", 0.0f, 1.0f, ParameterUnit::PercentNormalized, 1.0f);
    return ids;
}

/** The source ring of each destination ring. Seven channels take the six-channel routing with
    channel 6 fed back into itself; twelve take the eight-channel routing on rings 0 to 7. */
struct Routing
{
    std::uint32_t count;
    std::array<std::uint8_t, 8> source;
};

// Forward and backward tables are inverses of each other. With four channels, forward { 2, 0, 3, 1
// } means ring 0 reads ring 2, ring 1 reads ring 0 and so on, so an echo travels 0, 1, 3, 2 and
// back to 0; backward it travels 0, 2, 3, 1. Ring 3 is its own source from six channels up. One
// and two channels have a single routing for both directions.
Routing RoutingFor(std::uint32_t channels, bool forward) noexcept
{
    switch (channels)
    {
    case 1: return { 1, { 0 } };
    case 2: return { 2, { 1, 0 } };
    case 4: return forward ? Routing { 4, { 2, 0, 3, 1 } } : Routing { 4, { 1, 3, 0, 2 } };
    case 6: return forward ? Routing { 6, { 4, 2, 0, 3, 5, 1 } } : Routing { 6, { 2, 5, 1, 3, 0, 4 } };
    case 7: return forward ? Routing { 7, { 4, 2, 0, 3, 5, 1, 6 } } : Routing { 7, { 2, 5, 1, 3, 0, 4, 6 } };
    default: // 8 and 12
        return forward ? Routing { 8, { 6, 2, 0, 3, 5, 7, 4, 1 } } : Routing { 8, { 2, 7, 1, 3, 6, 4, 0, 5 } };
    }
}

} // namespace

const PingPongDelayParameterIds& GetPingPongDelayParameterIds()
{
    // The function-local static makes registration run once, on the first call, even when several
    // threads arrive together.
    static const PingPongDelayParameterIds ids = RegisterPingPongParameters();
    return ids;
}

//==================================================================================================

void PingPongDelayState::Dsp::SetLength(std::uint64_t length) noexcept
{
    length = std::clamp<std::uint64_t>(length, 2, line.capacity);
    // An unchanged length must leave the rings alone, because this runs every block and a restart
    // would silence the echoes.
    if (length == line.activeLength)
        return;
    line.activeLength = length;
    Restart();
}

void PingPongDelayState::Dsp::Restart() noexcept
{
    line.filter.Reset();
    line.writeIndex = 0;
    // Marks all old samples as stale at constant cost, where zeroing megabytes would be too slow
    // for the start of a voice or a length change during rendering.
    written = 0;
}

// The rings are left out of the copy on purpose: dsp starts empty here, and CloneInto passes the
// member to LendTo for the borrowed set.
PingPongDelayState::PingPongDelayState(const PingPongDelayState& other) noexcept
    : ProcessingElementState(other), delayTime(other.delayTime), feedback(other.feedback), cutoff(other.cutoff),
      spread(other.spread), mix(other.mix)
{
}

PingPongDelayState::~PingPongDelayState() = default;

namespace
{

std::uint64_t PingPongCapacity(float sampleRate) noexcept
{
    // The two extra frames match the two that ProcessAudio adds to the delay. Without them
    // SetLength would clamp the longest delay short.
    return static_cast<std::uint64_t>(kPingPongMaxSeconds * sampleRate) + 2;
}

std::unique_ptr<PingPongDelayState::Dsp> MakePingPongRings(std::uint32_t channels, float sampleRate)
{
    auto fresh = std::make_unique<PingPongDelayState::Dsp>(PingPongCapacity(sampleRate), channels);
    fresh->line.filter.SetSampleRate(sampleRate);
    return fresh;
}

} // namespace

// Three kinds of state pass through here: a voice copy with borrowed rings restarts them, the
// shared state allocates its own and those for the voices, and the voice template returns without
// storage.
void PingPongDelayState::Prepare(std::uint16_t blockSize, float sampleRate)
{
    ProcessingElementState::Prepare(blockSize, sampleRate);
    if (dsp.IsBorrowed())
    {
        // A voice starts from silence (positions not written since read as 0); the length is
        // applied at the first block.
        Dsp& d = *dsp.Get();
        d.Restart();
        // -1 lies below the registered minimum of 0.01, so the first block cannot match the
        // previous voice's placement and computes its own delay.
        d.placedDelay = d.placedValue = -1.0f;
        return;
    }
    if (GetOwner().GetSharedState() != this)
        return; // the voice template renders nothing: no storage
    const std::uint32_t channels = std::clamp<std::uint32_t>(GetOutputChannelCount(0), 1, 12);
    dsp.ReplaceOwn([&] { return MakePingPongRings(channels, sampleRate); }); // the length is applied at the next block
    ReserveVoiceCopies();
}

void PingPongDelayState::ReserveVoiceCopies()
{
    const float rate = GetSampleRate();
    const std::uint32_t channels = std::clamp<std::uint32_t>(GetOutputChannelCount(0), 1, 12);
    const auto& owner = static_cast<const BasicProcessingElement&>(GetOwner());
    // Tells the owner what one voice copy costs before it answers how many to keep. Two channels
    // at 48 kHz come to 2 x 480002 x 4 = 3840016 bytes.
    const std::size_t bytes = std::size_t { channels } * PingPongCapacity(rate) * sizeof(float);
    // Before the first Prepare the rate may still be 0; no copies are requested then.
    const std::uint32_t count = rate > 0.0f ? owner.GetVoiceCopyCount(bytes) : 0;
    dsp.Reserve(count, [&] { return MakePingPongRings(channels, rate); });
}

void PingPongDelayState::Reset() noexcept
{
    // The voice template has no rings, hence the null test. Length and placed delay survive a
    // restart, so the next block goes on with the same timing from silence.
    if (Dsp* const d = dsp.Get())
        d->Restart();
}

//==================================================================================================

PingPongDelay::PingPongDelay(const String& instanceName) : BasicProcessingElement("PingPongDelay", instanceName)
{
    // The two states look alike here; Prepare tells them apart by comparing each with
    // GetSharedState.
    SetStates(std::make_unique<PingPongDelayState>(*this), std::make_unique<PingPongDelayState>(*this));
    SetDisplayType("Ping Pong Delay");
    // Must come before the lookups below: this call registers the parameters, and bind
    // dereferences the result of FindFloat.
    const auto& ids = GetPingPongDelayParameterIds();
    auto& registry = ParameterRegistry::GetInstance();
    using S = PingPongDelayState;
    ParameterInfoList<float> floats;
    const auto bind = [&](std::uint32_t id, auto setter, auto getter) {
        floats.push_back(MakeParameterInfo(*registry.FindFloat(id), *this, setter, getter));
    };
    bind(ids.delayTime, &PingPongDelay::SetState<&S::delayTime>, &PingPongDelay::GetState<&S::delayTime>);
    bind(ids.feedback, &PingPongDelay::SetState<&S::feedback>, &PingPongDelay::GetState<&S::feedback>);
    bind(ids.cutoff, &PingPongDelay::SetState<&S::cutoff>, &PingPongDelay::GetState<&S::cutoff>);
    bind(ids.spread, &PingPongDelay::SetState<&S::spread>, &PingPongDelay::GetState<&S::spread>);
    bind(ids.mix, &PingPongDelay::SetState<&S::mix>, &PingPongDelay::GetState<&S::mix>);
    ParameterInfoList<bool> bools;
    bools.push_back(MakeParameterInfo(*registry.FindBool(GetSyncToHostParameterId()), *this,
                                      &PingPongDelay::SetSyncToHost, &PingPongDelay::GetSyncToHost));
    AddParameters("PingPongDelay", std::move(floats), std::move(bools), {}, {});
}

float PingPongDelay::DelaySeconds(float value) const noexcept
{
    return SyncedDelaySeconds(value, sync.load(), lastTempo.load(), kPingPongMaxSeconds);
}

// Converts the stored time so that the delay stays close to what was heard when its unit changes
// between seconds and beats. At 120 BPM, 0.5 s becomes 0.5 x 120 / 60 = 1 beat before snapping to
// the grid.
void PingPongDelay::SetSyncToHost(bool on)
{
    // Also keeps a repeated call from converting a value that is already in the new unit.
    if (sync.load() == on)
        return;
    // Dividing by this is well defined: it starts at 120, and ProcessAudio stores just finite
    // tempos above 0.
    const float tempo = lastTempo.load();
    const float t = static_cast<const PingPongDelayState*>(GetTemplateState())->delayTime.Load();
    const float value = on ? SnapToBeatGrid(t * tempo / 60.0f + 0.0001f)
                           : std::clamp(t * kSyncedDelayBeatsToSeconds / tempo, 0.01f, kPingPongMaxSeconds);
    sync.store(on);
    const std::uint32_t id = GetPingPongDelayParameterIds().delayTime;
    SetFloatParameter(id, value); // both states
    NotifyParameterChanged(id);
}

// Estimates how long the echoes last after the input stops, as the time for them to fall by 90 dB.
// The largest 32-bit value stands for a tail without a limit.
std::uint32_t PingPongDelay::GetTailSamples() const noexcept
{
    const auto& state = *static_cast<const PingPongDelayState*>(GetSharedState());
    const float value = state.delayTime.Load();
    double s = SyncedDelaySecondsForTail(value, sync.load(), lastTempo.load(), kPingPongMaxSeconds);
    const float g = ClampForUse(state.feedback.Load(), 0.0f, 1.0f);
    if (g >= 1.0f)
        return 0xFFFFFFFFu;
    if (g > 0.0f)
    {
        // A fall of 90 dB is 4.5 decades of amplitude, so the number of repeats is 4.5 /
        // -log10(g). With feedback 0.5 that is about 14.9 repeats, and a delay of 0.1 s gives a
        // tail of about 1.49 s. The tests around this keep g off 0 and 1, where the logarithm is
        // infinite or zero.
        s *= -4.5 / std::log10(static_cast<double>(g));
        if (s > 10.0)
            return 0xFFFFFFFFu;
    }
    // Each hop is two samples longer than the time.
    return static_cast<std::uint32_t>(s * static_cast<double>(GetSampleRate())) + 2;
}

std::uint32_t PingPongDelay::MapParameterId(std::uint32_t parameterId) const
{
    const auto& ids = GetPingPongDelayParameterIds();
    const std::uint32_t base = ElementParameterIds::Get().GenericBase();
    const std::array<std::uint32_t, 5> map { ids.delayTime, ids.feedback, ids.cutoff, ids.spread, ids.mix };
    // Ids the generic delay mapping does not recognise fall through to the base class.
    if (const auto id = MapGenericDelayParameter(parameterId, base, map))
        return *id;
    return BasicProcessingElement::MapParameterId(parameterId);
}

bool PingPongDelay::ReadProperties(const tinyxml2::XMLElement& xml, int version)
{
    BasicProcessingElement::ReadProperties(xml, version);
    if (version != ElementLoadContext::legacyLayout)
        return true;
    const auto& ids = GetPingPongDelayParameterIds();
    ReadLegacyMixAndFilter(*this, xml, ids.mix, ids.cutoff);
    // A document without the attribute gets 0, the even spread, and not the registered default of
    // -1.
    SetFloatParameter(ids.spread, LegacyDelayNumber(xml, "Spread").value_or(0.0f));
    return true;
}

void PingPongDelay::ProcessAudio(RenderContext& context, ProcessingElementState& base, std::uint32_t numFrames,
                                 float* const* channels, std::uint8_t*) noexcept
{
    const float tempo = context.GetMusicalContext().tempo;
    // A host without a usable tempo leaves the last good one in force, which keeps synced delays
    // finite.
    if (tempo > 0.0f && std::isfinite(tempo))
        lastTempo.store(tempo);
    auto& state = static_cast<PingPongDelayState&>(base);
    PingPongDelayState::Dsp* const dsp = state.GetDsp();
    const std::uint32_t n = GetChannelCount();
    // The rings were sized for the channel count at Prepare. After a mismatch the audio passes
    // through unprocessed, since the loops below index rings by channel.
    if (dsp == nullptr || dsp->line.channelCount != n)
        return; // not prepared
    if (n != 1 && n != 2 && n != 4 && n != 6 && n != 7 && n != 8 && n != 12)
        return;

    const bool synced = sync.load();
    const float value = state.delayTime.Load();
    float delay = DelaySeconds(value) * GetSampleRate();
    // While synced, a tempo drift that moves the delay by less than one sample changes nothing.
    if (synced && value == dsp->placedValue && std::fabs(delay - dsp->placedDelay) < 1.0f)
        delay = dsp->placedDelay;
    dsp->placedDelay = delay;
    dsp->placedValue = value;
    // Truncates and adds two: a delay of 4800.6 samples gives a ring of 4802. A ring is read at
    // the position about to be overwritten, so its length is exactly the time of one hop.
    dsp->SetLength(static_cast<std::uint64_t>(delay) + 2);
    const float cutoff = ClampForUse(state.cutoff.Load(), -1.0f, 1.0f);
    if (cutoff != dsp->line.filter.GetPosition())
        dsp->line.filter.SetPosition(cutoff);

    const float c = ClampForUse(state.spread.Load(), -1.0f, 1.0f);
    const float g = ClampForUse(state.feedback.Load(), 0.0f, 1.0f);
    const float mix = ClampForUse(state.mix.Load(), 0.0f, 1.0f);
    // Spread 0 counts as forward. Crossing zero changes the routing at the next block without a
    // restart, so echoes already in the rings turn round.
    const Routing routing = RoutingFor(n, c >= 0.0f);
    static constexpr std::array<std::uint8_t, 7> set8 { 0, 1, 2, 4, 5, 6, 7 };
    static constexpr std::array<std::uint8_t, 7> set12 { 0, 1, 2, 5, 6, 8, 9 };
    // Pairs rings with channels by index: ring set8[j] feeds channel set[j]. With twelve channels
    // ring 4 plays on channel 5 and ring 7 on channel 9. Channels outside the set are neither read
    // nor written and stay dry.
    const auto& set = n == 12 ? set12 : set8;
    auto& line = dsp->line;
    const std::uint64_t length = line.activeLength;

    for (std::uint32_t i = 0; i < numFrames; ++i)
    {
        std::array<float, 8> in {};
        const auto x = [&](std::uint32_t k) { return channels[k][i]; };
        if (n == 1)
            in[0] = x(0);
        else if (n == 2)
        {
            // The input is summed to mono and then shared out by Spread: -1 puts all of it in ring
            // 0, +1 all of it in ring 1, and 0 half in each.
            const float s = x(0) + x(1);
            in[0] = s * (0.5f - 0.5f * c), in[1] = s * (0.5f + 0.5f * c);
        }
        else if (n == 4)
        {
            const float s = x(0) + x(1) + x(2) + x(3);
            // Both branches give a quarter to each ring at 0. At +1 ring 1 gets 0.25 + 0.75 = 1
            // and the others 0.25 - 0.25 = 0; at -1 ring 0 takes that place.
            if (c >= 0.0f)
                in[0] = in[2] = in[3] = s * (0.25f - 0.25f * c), in[1] = s * (0.25f + 0.75f * c);
            else
                in[0] = s * (0.25f - 0.75f * c), in[1] = in[2] = in[3] = s * (0.25f + 0.25f * c);
        }
        else if (n == 6 || n == 7)
        {
            // Channel 3 is left out of the sum and goes into its own ring below. As that ring
            // feeds itself, its signal repeats in place and does not circle.
            const float s = x(0) + x(1) + x(2) + x(4) + x(5);
            const float first = c >= 0.0f ? s * (0.2f - 0.2f * c) : s * (0.2f - 0.8f * c);
            const float second = c >= 0.0f ? s * (0.2f + 0.8f * c) : s * (0.2f + 0.2f * c);
            const float others = c >= 0.0f ? s * (0.2f - 0.2f * c) : s * (0.2f + 0.2f * c);
            in[0] = first, in[1] = second, in[2] = in[4] = in[5] = others;
            in[3] = x(3);
            if (n == 7)
                in[6] = others;
        }
        else
        {
            float s = 0.0f;
            for (const auto k : set)
                s += x(k);
            const float others = c >= 0.0f ? s * 0.14286667f * (1.0f - c) : s * 0.14286667f * (1.0f + c);
            in[0] = c >= 0.0f ? others : s * (0.1428f - 0.8572f * c);
            in[1] = c >= 0.0f ? s * (0.1428f + 0.8572f * c) : others;
            in[2] = in[4] = in[5] = in[6] = in[7] = others;
            // Ring 3 is fed by itself, so with no input it stays silent; set8 skips it on output
            // too.
            in[3] = 0.0f;
        }

        const std::uint64_t w = line.writeIndex;
        // Positions from written upward hold leftovers of an earlier run. With length 4, the first
        // four samples read 0 and raise written to 4; the fifth is back at position 0, finds it
        // below 4 and plays the first sample.
        const bool fresh = w < dsp->written;
        std::array<float, 8> echo {};
        // All echoes are fetched before any ring is written. Ring 1 may need what ring 0 holds at
        // w, and the loop below overwrites that first.
        for (std::uint32_t k = 0; k < routing.count; ++k)
            echo[k] = fresh ? line.buffers[k][w] : 0.0f;
        for (std::uint32_t d = 0; d < routing.count; ++d)
        {
            const float sum = line.filter.Tick(static_cast<int>(d), echo[routing.source[d]] * g) + in[d];
            // A NaN or infinity stored here would come back on every round, so it is replaced by
            // silence.
            line.buffers[d][w] = std::isfinite(sum) ? sum : 0.0f;
        }
        if (w >= dsp->written)
            dsp->written = w + 1;
        line.writeIndex = w + 1 >= length ? 0 : w + 1;

        if (n <= 7)
            for (std::uint32_t k = 0; k < n; ++k)
                channels[k][i] = echo[k] * mix + channels[k][i] * (1.0f - mix);
        else
            for (std::size_t j = 0; j < set.size(); ++j)
            {
                float& y = channels[set[j]][i];
                y = echo[set8[j]] * mix + y * (1.0f - mix);
            }
    }
}

//==================================================================================================

ElementState* PingPongDelayState::CloneInto(BlockArena& arena) const
{
    const auto* shared = static_cast<const PingPongDelayState*>(GetOwner().GetSharedState());
    if (shared == nullptr)
        return nullptr;
    return shared->dsp.LendTo(
        [&]() -> PingPongDelayState* {
            void* memory = arena.Allocate(sizeof(PingPongDelayState));
            // Runs the copy constructor in arena memory, so starting a voice takes nothing from
            // the heap here. A full arena yields nullptr.
            return memory != nullptr ? new (memory) PingPongDelayState(*this) : nullptr;
        },
        &PingPongDelayState::dsp);
}

void PingPongDelay::OnVoiceCopiesChanged()
{
    // Reserves through the shared state because voice copies borrow from its rings, as CloneInto
    // does.
    static_cast<PingPongDelayState*>(GetSharedState())->ReserveVoiceCopies();
}

} // namespace qel
