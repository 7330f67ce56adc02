/*
 * Sums the left and right channels to mono, feeds that into four filtered feedback delay lines and
 * mixes two of them back into each side. Setters store parameter values in the state, and each
 * block loads them once, derives the four lengths and then runs the sample loop. The shared state
 * owns its lines, while a voice copy carries its own parameter values and borrows lines through
 * the shared state. Prepare has to run before audio, since without lines a block passes through
 * unchanged. The last usable host tempo is kept in the element, where the audio path, the sync
 * switch and the tail estimate all read it.
 */
#include "effects/delay-reverb/FatDelay.h"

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
#include <cmath>

QEL_REGISTER_ELEMENT(FatDelay, &qel::ElementTypeRegistration::CreateNamed<qel::FatDelay>)

namespace qel
{
namespace
{

constexpr float kFatDelayMaxSeconds = 10.0f;

FatDelayParameterIds RegisterFatDelayParameters()
{
    const auto add = RegisterDelayFloat;
    FatDelayParameterIds ids {};
    ids.delayTime = add("DelayTime", "Delay Time", 0.01f, kFatDelayMaxSeconds, ParameterUnit::SyncSeconds, 0.1f);
    ids.feedback = add("Feedback", "Feedback", 0.0f, 1.0f, ParameterUnit::PercentNormalized, 0.0f);
    ids.diffusion = add("Diffusion", "Diffusion", 0.0f, 1.0f, ParameterUnit::PercentNormalized, 1.0f);
    ids.cutoff = add("Cutoff", "Cutoff", -1.0f, 1.0f, ParameterUnit::QelFilter, 0.0f);
    ids.mix = add("Mix", "Mix", 0.0f, 1.0f, ParameterUnit::PercentNormalized, 1.0f);
    return ids;
}

} // namespace

// Registration runs on the first call only; the function-local static makes a concurrent first
// call wait for it.
const FatDelayParameterIds& GetFatDelayParameterIds()
{
    static const FatDelayParameterIds ids = RegisterFatDelayParameters();
    return ids;
}

//==================================================================================================

FatDelayState::FatDelayState(const FatDelayState& other) noexcept
    : ProcessingElementState(other), delayTime(other.delayTime), feedback(other.feedback),
      diffusion(other.diffusion), cutoff(other.cutoff), mix(other.mix)
{
}

FatDelayState::~FatDelayState() = default;

namespace
{

// Room for twice the longest time, because the fourth line runs at 2x, plus two samples that
// ProcessAudio adds to each length. At 48000 Hz this gives 2 * 480000 + 2 = 960002 samples.
std::uint64_t FatDelayCapacity(float sampleRate) noexcept
{
    return 2 * static_cast<std::uint64_t>(kFatDelayMaxSeconds * sampleRate) + 2;
}

/** Only channels 0 and 1 sound: four lines, whatever the width of the bus. */
std::unique_ptr<FatDelayState::Dsp> MakeFatDelayLines(float sampleRate)
{
    auto fresh = std::make_unique<FatDelayState::Dsp>();
    for (auto& line : fresh->lines)
        line = std::make_unique<FilteredDelay>(FatDelayCapacity(sampleRate), sampleRate);
    return fresh;
}

} // namespace

void FatDelayState::Prepare(std::uint16_t blockSize, float sampleRate)
{
    ProcessingElementState::Prepare(blockSize, sampleRate);
    if (dsp.IsBorrowed())
    {
        // A voice starts from rest; its lengths are applied at the first block.
        Reset();
        // No delay time in the parameter's range is negative, so -1 can't match in ProcessAudio
        // and the voice's first block takes its freshly computed delay instead of one held from
        // the lines' previous use.
        dsp.Get()->placedDelay = dsp.Get()->placedValue = -1.0f;
        return;
    }
    if (GetOwner().GetSharedState() != this)
        return; // the voice template renders nothing: no storage
    dsp.ReplaceOwn([&] { return MakeFatDelayLines(sampleRate); }); // the lengths are applied at the next block
    ReserveVoiceCopies();
}

// The byte figure passed to GetVoiceCopyCount is the sample storage of one voice: four lines of
// floats, about 15.4 MB at 48000 Hz. Before a sample rate is known the count is 0, so no voice
// lines are built.
void FatDelayState::ReserveVoiceCopies()
{
    const float rate = GetSampleRate();
    const auto& owner = static_cast<const BasicProcessingElement&>(GetOwner());
    const std::size_t bytes = 4 * FatDelayCapacity(rate) * sizeof(float);
    const std::uint32_t count = rate > 0.0f ? owner.GetVoiceCopyCount(bytes) : 0;
    dsp.Reserve(count, [&] { return MakeFatDelayLines(rate); });
}

void FatDelayState::Reset() noexcept
{
    if (Dsp* const d = dsp.Get())
        for (auto& line : d->lines)
            line->Reset();
}

//==================================================================================================

FatDelay::FatDelay(const String& instanceName) : BasicProcessingElement("FatDelay", instanceName)
{
    SetStates(std::make_unique<FatDelayState>(*this), std::make_unique<FatDelayState>(*this));
    SetDisplayType("Fat Delay");
    // Fetching the ids comes before the registry lookups below: the first call registers the
    // parameters, and bind dereferences the result of FindFloat.
    const auto& ids = GetFatDelayParameterIds();
    auto& registry = ParameterRegistry::GetInstance();
    using S = FatDelayState;
    ParameterInfoList<float> floats;
    const auto bind = [&](std::uint32_t id, auto setter, auto getter) {
        floats.push_back(MakeParameterInfo(*registry.FindFloat(id), *this, setter, getter));
    };
    // The flag is true for delay time and feedback, the two values GetTailSamples reads from the
    // state; the others leave the tail length as it is.
    bind(ids.delayTime, &FatDelay::SetState<&S::delayTime, true>, &FatDelay::GetState<&S::delayTime>);
    bind(ids.feedback, &FatDelay::SetState<&S::feedback, true>, &FatDelay::GetState<&S::feedback>);
    bind(ids.diffusion, &FatDelay::SetState<&S::diffusion, false>, &FatDelay::GetState<&S::diffusion>);
    bind(ids.cutoff, &FatDelay::SetState<&S::cutoff, false>, &FatDelay::GetState<&S::cutoff>);
    bind(ids.mix, &FatDelay::SetState<&S::mix, false>, &FatDelay::GetState<&S::mix>);
    ParameterInfoList<bool> bools;
    bools.push_back(MakeParameterInfo(*registry.FindBool(GetSyncToHostParameterId()), *this, &FatDelay::SetSyncToHost,
                                      &FatDelay::GetSyncToHost));
    AddParameters("FatDelay", std::move(floats), std::move(bools), {}, {});
}

float FatDelay::DelaySeconds(float value) const noexcept
{
    return SyncedDelaySeconds(value, sync.load(), lastTempo.load(), kFatDelayMaxSeconds);
}

// Converts the stored time so that the audible delay stays about the same across the switch. For
// example, 0.5 s at 120 BPM becomes 0.5 / 60 * 120 = 1 beat, plus a small offset before snapping
// to the grid. Going back, the result is clamped to 0.01 to 10 s. An unchanged mode returns early,
// as converting twice would corrupt the value.
void FatDelay::SetSyncToHost(bool on)
{
    if (sync.load() == on)
        return;
    const float tempo = lastTempo.load();
    const float t = static_cast<const FatDelayState*>(GetTemplateState())->delayTime.Load();
    const float value = on ? SnapToBeatGrid(t * (1.0f / 60.0f) * tempo + 0.0001f)
                           : std::clamp(t * kSyncedDelayBeatsToSeconds / tempo, 0.01f, kFatDelayMaxSeconds);
    // The mode changes before the value is set, so a tail computed from the setter onwards reads
    // the new value in its new unit.
    sync.store(on);
    const std::uint32_t id = GetFatDelayParameterIds().delayTime;
    SetFloatParameter(id, value); // both states, then the tail is asked for again by the setter
    NotifyParameterChanged(id);
    ResetTail();
}

std::uint32_t FatDelay::GetTailSamples() const noexcept
{
    const auto& state = *static_cast<const FatDelayState*>(GetSharedState());
    const float value = state.delayTime.Load();
    // The longest line is 2x; its echo comes two samples after 2 T fs at most.
    const double seconds = 2.0
        * SyncedDelaySecondsForTail(value, sync.load(), lastTempo.load(), kFatDelayMaxSeconds);
    const float g = ClampForUse(state.feedback.Load(), 0.0f, 1.0f);
    if (g >= 1.0f)
        return 0xFFFFFFFFu;
    double t = seconds;
    if (g > 0.0f)
    {
        // A 90 dB fall is 4.5 decades of amplitude, and each pass contributes log10(g). With g =
        // 0.5 that is about 14.95 passes: a 0.1 s delay (0.2 s on the longest line) rings for
        // about 2.99 s, while a 1 s delay gives 29.9 s, passes the 20 s limit and is reported as
        // endless. Zero feedback skips this, as its logarithm isn't finite.
        t = seconds * -4.5 / std::log10(static_cast<double>(g));
        if (t > 2.0 * kFatDelayMaxSeconds)
            return 0xFFFFFFFFu;
    }
    return static_cast<std::uint32_t>(static_cast<double>(GetSampleRate()) * t) + 2;
}

std::uint32_t FatDelay::MapParameterId(std::uint32_t parameterId) const
{
    const auto& ids = GetFatDelayParameterIds();
    const std::uint32_t base = ElementParameterIds::Get().GenericBase();
    const std::array<std::uint32_t, 5> map { ids.delayTime, ids.feedback, ids.diffusion, ids.cutoff, ids.mix };
    if (const auto id = MapGenericDelayParameter(parameterId, base, map))
        return *id;
    // Ids that match none of the five generic delay parameters fall through to the base mapping.
    return BasicProcessingElement::MapParameterId(parameterId);
}

bool FatDelay::ReadProperties(const tinyxml2::XMLElement& xml, int version)
{
    BasicProcessingElement::ReadProperties(xml, version);
    if (version != ElementLoadContext::legacyLayout)
        return true;
    const auto& ids = GetFatDelayParameterIds();
    // Runs after the base has read the properties, and only for the legacy layout; documents of
    // other versions are complete after the base call.
    ReadLegacyMixAndFilter(*this, xml, ids.mix, ids.cutoff);
    return true;
}

void FatDelay::ProcessAudio(RenderContext& context, ProcessingElementState& base, std::uint32_t numFrames,
                            float* const* channels, std::uint8_t*) noexcept
{
    const float tempo = context.GetMusicalContext().tempo;
    const bool synced = sync.load();
    // A zero, negative or non-finite tempo is ignored and the last good one stays in use, which
    // also keeps it valid as a divisor in SetSyncToHost.
    if (tempo > 0.0f && std::isfinite(tempo) && tempo != lastTempo.load())
    {
        lastTempo.store(tempo);
        if (synced)
            ResetTail(); // the synced time moved
    }
    auto& state = static_cast<FatDelayState&>(base);
    FatDelayState::Dsp* const dsp = state.GetDsp();
    if (dsp == nullptr)
        return; // not prepared
    const std::uint32_t n = GetChannelCount();
    // Other layouts, mono included, leave the buffer untouched; this also guarantees that channels
    // 0 and 1 exist below.
    if (n != 2 && n != 4 && n != 6 && n != 7 && n != 8 && n != 12)
        return;

    const float value = state.delayTime.Load();
    float x = DelaySeconds(value) * GetSampleRate();
    // While synced, a tempo drift that moves the delay by less than one sample changes nothing.
    if (synced && value == dsp->placedValue && std::fabs(x - dsp->placedDelay) < 1.0f)
        x = dsp->placedDelay;
    // While a delay is held, the old length is stored again, so slow drift adds up against it and
    // takes effect once it reaches a full sample. A changed value is applied at once.
    dsp->placedDelay = x;
    dsp->placedValue = value;
    const float s = ClampForUse(state.diffusion.Load(), 0.0f, 1.0f);
    // Diffusion spreads the taps between x and 2x. At s = 0 they are x, x, 2x, 2x; at s = 0.25
    // they are x, 1.25x, 1.75x, 2x; at s = 1 they are x, 2x, x, 2x.
    const std::array<float, 4> delays { x, x * (1.0f + s), x * (1.0f - s) + x, x * (1.0f + s) + x * (1.0f - s) };
    const float cutoff = ClampForUse(state.cutoff.Load(), -1.0f, 1.0f);
    std::array<double, 4> d {};
    for (std::size_t k = 0; k < 4; ++k)
    {
        FilteredDelay& line = *dsp->lines[k];
        // Limiting the delay to two below capacity keeps the length set next, which is two longer,
        // within the line's storage.
        d[k] = std::min(static_cast<double>(delays[k]), static_cast<double>(line.GetCapacity() - 2));
        line.SetLength(static_cast<std::uint64_t>(d[k]) + 2);
        line.SetCutoff(cutoff);
    }
    const float g = ClampForUse(state.feedback.Load(), 0.0f, 1.0f);
    // Fades in the second pair of lines over the first quarter of the diffusion range: s = 0.1
    // gives 0.4, and from 0.25 up they are at full level. At 0 each side hears a single line at x.
    const float v = std::clamp(4.0f * s, 0.0f, 1.0f);
    const float mix = ClampForUse(state.mix.Load(), 0.0f, 1.0f);
    float* const left = channels[0];
    float* const right = channels[1];
    auto& a = *dsp->lines[0];
    auto& b = *dsp->lines[1];
    auto& c = *dsp->lines[2];
    auto& e = *dsp->lines[3];
    for (std::uint32_t i = 0; i < numFrames; ++i)
    {
        // The mono sum is taken before either channel is overwritten. All four lines tick even
        // when v or mix is 0, so their contents stay current when those values rise again.
        const float m = left[i] + right[i];
        const float dA = a.Tick(m, g, d[0]);
        const float dB = b.Tick(m, g, d[1]);
        const float dC = c.Tick(m, g, d[2]);
        const float dD = e.Tick(m, g, d[3]);
        left[i] = mix * (dA + v * dC) + (1.0f - mix) * left[i];
        right[i] = mix * (dB + v * dD) + (1.0f - mix) * right[i];
    }
}

//==================================================================================================

ElementState* FatDelayState::CloneInto(BlockArena& arena) const
{
    // The copy takes its parameter values from this state but its lines from the shared state's
    // pool, since only the shared state reserves them. The object itself is constructed in arena
    // memory, and a failed allocation yields nullptr.
    const auto* shared = static_cast<const FatDelayState*>(GetOwner().GetSharedState());
    if (shared == nullptr)
        return nullptr;
    return shared->dsp.LendTo(
        [&]() -> FatDelayState* {
            void* memory = arena.Allocate(sizeof(FatDelayState));
            return memory != nullptr ? new (memory) FatDelayState(*this) : nullptr;
        },
        &FatDelayState::dsp);
}

// Resizes the reserve on the shared state, using the sample rate it already has.
void FatDelay::OnVoiceCopiesChanged()
{
    static_cast<FatDelayState*>(GetSharedState())->ReserveVoiceCopies();
}

} // namespace qel
