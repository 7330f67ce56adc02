/*
 * Runs feedback delays either as one line per channel or as a left and right pair fed from a
 * fold-down of the layout. Setters store raw values in the states; ProcessAudio loads them once
 * per block, clamps them, turns the time into samples through DelaySeconds and PlacePlainDelay,
 * and sets the line lengths before ticking. Lines are built in Prepare and ReserveVoiceCopies, and
 * CloneInto lends finished sets to voices. The sync flag and last tempo belong to the element, so
 * its states and voices read time values in the same unit.
 */
#include "effects/delay-reverb/SimpleDelay.h"

#include "effects/delay-reverb/AlgorithmicReverb.h"
#include "engine/element/BlockArena.h"
#include "engine/element/ElementLoadContext.h"
#include "engine/element/ElementParameterIds.h"
#include "engine/element/ParameterInfo.h"
#include "engine/element/RenderContext.h"
#include "engine/parameters/ElementTypeRegistration.h"
#include "engine/parameters/ParameterDescription.h"
#include "engine/parameters/ParameterRegistry.h"
#include "foundation/XmlAttributes.h"

#include <algorithm>
#include <memory>
#include <new>
#include <cmath>
#include <optional>

QEL_REGISTER_ELEMENT(SimpleDelay, &qel::ElementTypeRegistration::CreateNamed<qel::SimpleDelay>)
QEL_REGISTER_ELEMENT(StereoDelay, &qel::ElementTypeRegistration::CreateNamed<qel::StereoDelay>)

namespace qel
{
namespace
{

// One beat at tempo 120 and 48 kHz comes to about 23999.998 samples, so the whole part taken for
// the line length is 23999, where 60 would give 24000.
constexpr float kPlainDelayBeatsToSeconds = 59.999996f; // the single-precision number just below 60
constexpr float kPlainDelayMaxSeconds = 10.0f;

std::uint32_t AddPlainDelayFloat(const char* name, const char* display, float min, float max, ParameterUnit unit, float value)
{
    ParameterDescription<float> d(name, min, max, unit, 0, nullptr, ParameterAccess::ReadWrite, ParameterScope::State,
                                  value);
    d.SetDisplayName(display);
    return ParameterRegistry::GetInstance().RegisterFloat(d);
}

SimpleDelayParameterIds RegisterSimpleDelayParameters()
{
    SimpleDelayParameterIds ids {};
    ids.delayTime = AddPlainDelayFloat("DelayTime", "Delay Time", 0.0f, kPlainDelayMaxSeconds, ParameterUnit::SyncSeconds, 0.8f);
    ids.feedback = AddPlainDelayFloat("Feedback", "Feedback", 0.0f, 1.0f, ParameterUnit::PercentNormalized, 0.0f);
    ids.cutoff = AddPlainDelayFloat("Cutoff", "Cutoff", -1.0f, 1.0f, ParameterUnit::QelFilter, 0.0f);
    ids.mix = AddPlainDelayFloat("Mix", "Mix", 0.0f, 1.0f, ParameterUnit::PercentNormalized, 1.0f);
    return ids;
}

StereoDelayParameterIds RegisterStereoDelayParameters()
{
    StereoDelayParameterIds ids {};
    ids.feedback = AddPlainDelayFloat("Feedback", "Feedback", 0.0f, 1.0f, ParameterUnit::PercentNormalized, 0.0f);
    ids.leftDelayTime =
        AddPlainDelayFloat("LeftDelayTime", "Left Delay Time", 0.0f, kPlainDelayMaxSeconds, ParameterUnit::SyncSeconds, 0.8f);
    ids.rightDelayTime =
        AddPlainDelayFloat("RightDelayTime", "Right Delay Time", 0.0f, kPlainDelayMaxSeconds, ParameterUnit::SyncSeconds, 0.1f);
    ids.cutoff = AddPlainDelayFloat("Cutoff", "Cutoff", -1.0f, 1.0f, ParameterUnit::QelFilter, 0.0f);
    ids.mix = AddPlainDelayFloat("Mix", "Mix", 0.0f, 1.0f, ParameterUnit::PercentNormalized, 1.0f);
    return ids;
}

/** The delay in samples a line is run at this call. While synced, a delay moved by less than one
    sample (a tempo drift) keeps the last placement, so the line keeps its echoes; any other
    change is placed. */
double PlacePlainDelay(PlainDelayState::Placement& placed, float value, bool synced, double delay) noexcept
{
    // The comparison is with the last placement, not the last call, so a slow drift adds up and is
    // placed once it reaches a full sample. A new Placement holds -1, at least one sample away
    // from a delay of zero or more, so the first call places.
    if (synced && value == placed.value && std::fabs(delay - placed.delay) < 1.0)
        return placed.delay;
    placed.delay = delay;
    placed.value = value;
    return delay;
}

} // namespace

const SimpleDelayParameterIds& GetSimpleDelayParameterIds()
{
    // The first call registers the parameters and later calls return the same ids. The language
    // makes this initialisation run once even when threads race to it.
    static const SimpleDelayParameterIds ids = RegisterSimpleDelayParameters();
    return ids;
}

const StereoDelayParameterIds& GetStereoDelayParameterIds()
{
    static const StereoDelayParameterIds ids = RegisterStereoDelayParameters();
    return ids;
}

//==================================================================================================

PlainDelayState::PlainDelayState(const PlainDelayState& other) noexcept
    : ProcessingElementState(other), delayTime(other.delayTime), leftDelayTime(other.leftDelayTime),
      rightDelayTime(other.rightDelayTime), feedback(other.feedback), cutoff(other.cutoff), mix(other.mix),
      stereo(other.stereo)
{
}

PlainDelayState::~PlainDelayState() = default;

namespace
{

// The two extra samples match the "+ 2" that ProcessAudio adds to a delay's whole part. At 48 kHz
// the capacity is 480002, which holds the 10 s maximum of 480000 samples.
std::uint64_t PlainDelayCapacity(float sampleRate) noexcept
{
    return static_cast<std::uint64_t>(kPlainDelayMaxSeconds * sampleRate) + 2;
}

// Allocates. Prepare and ReserveVoiceCopies both build through here, so a lent set has the same
// line count and capacity as the shared state's own.
std::unique_ptr<PlainDelayState::Dsp> MakePlainDelayLines(std::uint32_t count, float sampleRate)
{
    auto fresh = std::make_unique<PlainDelayState::Dsp>();
    fresh->lines.reserve(count);
    for (std::uint32_t c = 0; c < count; ++c)
        fresh->lines.push_back(std::make_unique<FilteredDelay>(PlainDelayCapacity(sampleRate), sampleRate));
    return fresh;
}

} // namespace

void PlainDelayState::Prepare(std::uint16_t blockSize, float sampleRate)
{
    // Runs first because ReserveVoiceCopies, called at the end, takes the sample rate and channel
    // count from the base class and not from these arguments.
    ProcessingElementState::Prepare(blockSize, sampleRate);
    // A copy with borrowed lines returns before anything is allocated, as its storage was already
    // built by the shared state.
    if (dsp.IsBorrowed())
    {
        // A voice starts from rest; the length rule places its lines at the first block.
        Reset();
        // Reset clears only the lines. A placement left by the previous voice could otherwise be
        // kept when the new delay lies within one sample of it.
        dsp.Get()->placed = {};
        return;
    }
    if (GetOwner().GetSharedState() != this)
        return; // the voice template renders nothing: no storage
    // The stereo delay needs both lines whatever the layout, since even mono input is run through
    // left and right.
    const std::uint32_t count = stereo ? 2u : GetOutputChannelCount(0);
    // The length rule places every line at the next block.
    dsp.ReplaceOwn([&] { return MakePlainDelayLines(count, sampleRate); });
    ReserveVoiceCopies();
}

// Reached from Prepare and also from OnVoiceCopiesChanged, so it works out rate and line count
// again instead of relying on values from an earlier Prepare.
void PlainDelayState::ReserveVoiceCopies()
{
    const float rate = GetSampleRate();
    const std::uint32_t count = stereo ? 2u : GetOutputChannelCount(0);
    const auto& owner = static_cast<const BasicProcessingElement&>(GetOwner());
    // The size of one voice's set, given to the owner when it decides the number of copies. Two
    // lines at 48 kHz take 2 * 480002 * 4 = 3840016 bytes.
    const std::size_t bytes = std::size_t { count } * PlainDelayCapacity(rate) * sizeof(float);
    // Without a positive rate or any channels there is nothing to size, so zero copies are
    // requested.
    const std::uint32_t copies = rate > 0.0f && count > 0 ? owner.GetVoiceCopyCount(bytes) : 0;
    dsp.Reserve(copies, [&] { return MakePlainDelayLines(count, rate); });
}

void PlainDelayState::Reset() noexcept
{
    // A state without lines has nothing to clear. Placements stay as they are, so a reset line
    // goes on at the same delay.
    if (Dsp* const d = dsp.Get())
        for (auto& line : d->lines)
            line->Reset();
}

//==================================================================================================

template <bool Stereo>
PlainDelay<Stereo>::PlainDelay(const String& instanceName)
    : BasicProcessingElement(Stereo ? "StereoDelay" : "SimpleDelay", instanceName)
{
    // Both states are built with the same stereo flag, which decides their line count in Prepare
    // and cannot be changed by a setter.
    SetStates(std::make_unique<PlainDelayState>(*this, Stereo), std::make_unique<PlainDelayState>(*this, Stereo));
    SetDisplayType(Stereo ? "Stereo Delay" : "Simple Delay");

    auto& registry = ParameterRegistry::GetInstance();
    using Self = PlainDelay<Stereo>;
    using S = PlainDelayState;
    ParameterInfoList<float> floats;
    // The field is a template argument, so each parameter gets its own SetState and GetState
    // instance as a plain member function pointer. FindFloat's result is dereferenced unchecked,
    // so the id must already be registered.
    const auto bind = [&]<RelaxedValue<float> S::*Field>(std::uint32_t id) {
        floats.push_back(MakeParameterInfo(*registry.FindFloat(id), *this, &Self::template SetState<Field>,
                                           &Self::template GetState<Field>));
    };
    if constexpr (Stereo)
    {
        // Fetching the ids registers them on first use, which has to happen before bind looks them
        // up.
        const auto& ids = GetStereoDelayParameterIds();
        bind.template operator()<&S::feedback>(ids.feedback);
        bind.template operator()<&S::leftDelayTime>(ids.leftDelayTime);
        bind.template operator()<&S::rightDelayTime>(ids.rightDelayTime);
        bind.template operator()<&S::cutoff>(ids.cutoff);
        bind.template operator()<&S::mix>(ids.mix);
    }
    else
    {
        const auto& ids = GetSimpleDelayParameterIds();
        bind.template operator()<&S::delayTime>(ids.delayTime);
        bind.template operator()<&S::feedback>(ids.feedback);
        bind.template operator()<&S::cutoff>(ids.cutoff);
        bind.template operator()<&S::mix>(ids.mix);
    }
    ParameterInfoList<bool> bools;
    bools.push_back(
        MakeParameterInfo(*registry.FindBool(GetSyncToHostParameterId()), *this, &Self::SetSyncToHost, &Self::GetSyncToHost));
    AddParameters(GetTypeName(), std::move(floats), std::move(bools), {}, {});
}

template <bool Stereo>
float PlainDelay<Stereo>::DelaySeconds(float value) const noexcept
{
    // While synced the simple delay accepts up to 128 beats, whereas the stereo delay limits the
    // number to 10 in either unit.
    const float v = ClampForUse(value, 0.0f, Stereo || ! sync.load() ? kPlainDelayMaxSeconds : 128.0f);
    if (! sync.load())
        return v;
    const float tempo = lastTempo.load();
    // The divisor cannot be zero: lastTempo starts at 120 and ProcessAudio stores only positive
    // finite tempos. For the simple delay, 128 beats at 120 would be 64 s and are cut to 10 s.
    return std::min(v * kPlainDelayBeatsToSeconds / tempo, kPlainDelayMaxSeconds);
}

template <bool Stereo>
void PlainDelay<Stereo>::SetSyncToHost(bool on)
{
    // Setting the same mode again must change nothing, or values already in beats would be
    // converted a second time.
    if (sync.load() == on)
        return;
    const float tempo = lastTempo.load();
    // The template state is the single source, so both states end up with equal times even if they
    // differed before.
    const auto& source = *static_cast<const PlainDelayState*>(GetTemplateState());
    std::array<std::uint32_t, 2> ids {};
    std::array<float, 2> values {};
    std::size_t count = 1;
    if constexpr (Stereo)
    {
        ids = { GetStereoDelayParameterIds().leftDelayTime, GetStereoDelayParameterIds().rightDelayTime };
        values = { source.leftDelayTime.Load(), source.rightDelayTime.Load() };
        count = 2;
    }
    else
    {
        ids[0] = GetSimpleDelayParameterIds().delayTime;
        values[0] = source.delayTime.Load();
    }
    // At tempo 120, 0.5 s becomes 1 beat plus the small offset before snapping, and 1 beat becomes
    // just under 0.5 s. Snapping loses the exact time, so switching on and off again returns the
    // snapped time and not the original one.
    for (std::size_t i = 0; i < count; ++i)
        values[i] = on ? SnapToBeatGrid(values[i] * tempo / 60.0f + 0.0001f)
                       : std::clamp(values[i] * kPlainDelayBeatsToSeconds / tempo, 0.0f, kPlainDelayMaxSeconds);
    sync.store(on);
    // Both states take the converted numbers, so the rendering state never reads seconds as beats.
    for (std::size_t i = 0; i < count; ++i)
        SetFloatParameter(ids[i], values[i]);
    // A separate loop, so that a listener told about the left time already finds the right one
    // converted too.
    for (std::size_t i = 0; i < count; ++i)
        NotifyParameterChanged(ids[i]);
}

template <bool Stereo>
std::uint32_t PlainDelay<Stereo>::GetTailSamples() const noexcept
{
    if constexpr (! Stereo)
        return 0xFFFFFFFFu; // never idled
    else
    {
        const auto& state = *static_cast<const PlainDelayState*>(GetSharedState());
        const auto seconds = [&](float value) {
            const float v = ClampForUse(value, 0.0f, 128.0f);
            return sync.load() ? static_cast<double>(v) * kPlainDelayBeatsToSeconds / lastTempo.load()
                               : static_cast<double>(std::min(v, kPlainDelayMaxSeconds));
        };
        double a = std::max(seconds(state.leftDelayTime.Load()), seconds(state.rightDelayTime.Load()));
        // The setters store values unclamped, so the feedback is limited here just as in
        // ProcessAudio; otherwise the tail could be reckoned from a different gain than the one
        // heard.
        const float g = ClampForUse(state.feedback.Load(), 0.0f, 1.0f);
        // At full feedback the echoes do not fade, and log10(1) = 0 would make the division below
        // meaningless.
        if (g >= 1.0f)
            return 0xFFFFFFFFu;
        // Zero feedback still gives one echo. Its logarithm is minus infinity, which would scale
        // the time to zero and lose that echo from the tail.
        if (g > 0.0f)
        {
            // After n passes the level is g to the power n, so 90 dB takes n = -4.5 / log10(g).
            // With g = 0.5 that is about 14.95 passes, so a 0.5 s delay rings for about 7.5 s.
            a *= -4.5 / std::log10(static_cast<double>(g)); // the echoes fall by 90 dB
            if (a > 10.0)
                return 0xFFFFFFFFu;
        }
        // The line is two samples longer than the time: the last echo arrives that much later.
        return static_cast<std::uint32_t>(static_cast<double>(GetSampleRate()) * a) + 2;
    }
}

template <bool Stereo>
std::uint32_t PlainDelay<Stereo>::MapParameterId(std::uint32_t parameterId) const
{
    const std::uint32_t base = ElementParameterIds::Get().GenericBase();
    if constexpr (Stereo)
    {
        const auto& ids = GetStereoDelayParameterIds();
        // This order defines the generic indices and differs from the order of registration: base
        // + 2 is the feedback here, while base + 1 is the feedback of the simple delay. Reordering
        // it would redirect those indices.
        const std::array<std::uint32_t, 5> map { ids.leftDelayTime, ids.rightDelayTime, ids.feedback, ids.cutoff,
                                                 ids.mix };
        // The lower bound is tested first, so the unsigned subtraction below cannot wrap.
        if (parameterId >= base && parameterId < base + map.size())
            return map[parameterId - base];
    }
    else
    {
        const auto& ids = GetSimpleDelayParameterIds();
        const std::array<std::uint32_t, 4> map { ids.delayTime, ids.feedback, ids.cutoff, ids.mix };
        if (parameterId >= base && parameterId < base + map.size())
            return map[parameterId - base];
    }
    return BasicProcessingElement::MapParameterId(parameterId);
}

template <bool Stereo>
bool PlainDelay<Stereo>::ReadProperties(const tinyxml2::XMLElement& xml, int version)
{
    // Runs before the legacy attributes, so the values set below replace whatever the base class
    // has loaded.
    BasicProcessingElement::ReadProperties(xml, version);
    if (version != ElementLoadContext::legacyLayout)
        return true;
    // An attribute that is infinite or not a number counts as absent.
    const auto number = [&](const char* name) -> std::optional<float> {
        const auto value = XmlGetOptionalFloat(&xml, name);
        return value && std::isfinite(*value) ? value : std::nullopt;
    };
    const std::uint32_t mixId = Stereo ? GetStereoDelayParameterIds().mix : GetSimpleDelayParameterIds().mix;
    const std::uint32_t cutoffId = Stereo ? GetStereoDelayParameterIds().cutoff : GetSimpleDelayParameterIds().cutoff;
    const auto wet = number("WetMix");
    // A WetMix of 35 becomes 0.35, while 0.35 and 1 are kept, so 1 means fully wet and not one
    // percent. An absent WetMix sets 1, but an absent Filter leaves the cutoff alone.
    SetFloatParameter(mixId, wet ? (*wet > 1.0f ? *wet * 0.01f : *wet) : 1.0f);
    if (const auto filter = number("Filter"))
        SetFloatParameter(cutoffId, *filter);
    return true;
}

template <bool Stereo>
void PlainDelay<Stereo>::ProcessAudio(RenderContext& context, ProcessingElementState& base, std::uint32_t numFrames,
                                      float* const* channels, std::uint8_t*) noexcept
{
    const float tempo = context.GetMusicalContext().tempo;
    // A zero, negative or non-finite tempo leaves the last good one in force, which DelaySeconds
    // and SetSyncToHost divide by.
    if (tempo > 0.0f && std::isfinite(tempo))
        lastTempo.store(tempo);
    auto& state = static_cast<PlainDelayState&>(base);
    PlainDelayState::Dsp* const dsp = state.GetDsp();
    // Returning here leaves the input in the channels, so the dry signal passes through.
    if (dsp == nullptr || dsp->lines.empty())
        return; // not prepared
    const bool synced = sync.load();
    const double rate = GetSampleRate();
    const float g = ClampForUse(state.feedback.Load(), 0.0f, 1.0f);
    const float mix = ClampForUse(state.mix.Load(), 0.0f, 1.0f);
    const float cutoff = ClampForUse(state.cutoff.Load(), -1.0f, 1.0f);
    // Lines of one set share a capacity, so the first stands for all. Holding the delay to this
    // limit keeps the whole part plus 2 within the buffer.
    const double longest = static_cast<double>(dsp->lines[0]->GetCapacity() - 2);
    // The delay in samples (in single precision, as the time is), within the lines' capacity.
    const auto samples = [&](float value) {
        return std::min(static_cast<double>(DelaySeconds(value) * static_cast<float>(rate)), longest);
    };

    if constexpr (! Stereo)
    {
        // Loaded once, so the value remembered by the placement is the one its delay was computed
        // from, even if a setter runs meanwhile.
        const float value = state.delayTime.Load();
        const double d = PlacePlainDelay(dsp->placed[0], value, synced, samples(value));
        // A delay of 23999.998 samples gives a length of 24001. Tick still receives the unrounded
        // delay, so the fraction is not lost.
        const auto length = static_cast<std::uint64_t>(d) + 2;
        for (auto& line : dsp->lines)
        {
            line->SetLength(length);
            line->SetCutoff(cutoff);
        }
        // Channels beyond the lines made at preparation stay as they are.
        const std::size_t count = std::min<std::size_t>(GetChannelCount(), dsp->lines.size());
        for (std::size_t c = 0; c < count; ++c)
        {
            FilteredDelay& line = *dsp->lines[c];
            float* const x = channels[c];
            for (std::uint32_t i = 0; i < numFrames; ++i)
            {
                const float y = line.Tick(x[i], g, d);
                // Works in place: Tick has consumed the dry sample before it is overwritten. Mix 0
                // returns the input and 1 the echo; an input of 0.2 and an echo of 0.6 at mix 0.25
                // give 0.3.
                x[i] = x[i] + mix * (y - x[i]);
            }
        }
    }
    else
    {
        const std::uint32_t n = GetChannelCount();
        // Other channel counts pass through dry without advancing the lines. This test also means
        // the default branches below stand for 12 channels only.
        if (n != 1 && n != 2 && n != 4 && n != 6 && n != 7 && n != 8 && n != 12)
            return;
        FilteredDelay& left = *dsp->lines[0];
        FilteredDelay& right = *dsp->lines[1];
        const float leftValue = state.leftDelayTime.Load();
        const float rightValue = state.rightDelayTime.Load();
        left.SetLength(static_cast<std::uint64_t>(PlacePlainDelay(dsp->placed[0], leftValue, synced, samples(leftValue))) + 2);
        right.SetLength(static_cast<std::uint64_t>(PlacePlainDelay(dsp->placed[1], rightValue, synced, samples(rightValue)))
                        + 2);
        left.SetCutoff(cutoff);
        right.SetCutoff(cutoff);
        // The stereo lines are read at their whole length, not at the fractional delay. A delay of
        // 4800 samples is thus heard after 4802, the two extra samples that GetTailSamples adds.
        const auto dl = static_cast<double>(left.GetLength());
        const auto dr = static_cast<double>(right.GetLength());
        const float u = 1.0f - mix;
        // Sums in double precision and rounds to single once, at the end.
        const auto half = [](double a, double b) { return static_cast<float>((a + b) * 0.5); };
        for (std::uint32_t i = 0; i < numFrames; ++i)
        {
            const auto c = [&](std::uint32_t k) { return channels[k][i]; };
            float inL = 0.0f, inR = 0.0f;
            // Channel 2 feeds both sides, and in the 6-channel layout it counts 0.25 per side
            // against 0.5 for channels 0 and 4 on the left. With 6, 7 or 8 channels, channel 3
            // does not feed the lines; with 12, only channels 0, 1, 2, 5, 6, 8 and 9 do.
            switch (n)
            {
            case 1: inL = inR = c(0); break;
            case 2: inL = c(0), inR = c(1); break;
            case 4: inL = (c(0) + c(2)) * 0.5f, inR = (c(1) + c(3)) * 0.5f; break;
            case 6:
                inL = half(c(0) + static_cast<double>(c(4)), 0.5 * c(2));
                inR = half(c(1) + static_cast<double>(c(5)), 0.5 * c(2));
                break;
            case 7:
                inL = half(c(0) + static_cast<double>(c(4)), (c(2) + static_cast<double>(c(6))) * 0.5);
                inR = half(c(1) + static_cast<double>(c(5)), (c(2) + static_cast<double>(c(6))) * 0.5);
                break;
            case 8:
                inL = (c(0) + c(4) + c(6) + c(2)) * 0.25f, inR = (c(1) + c(5) + c(7) + c(2)) * 0.25f;
                break;
            default: inL = (c(0) + c(5) + c(8) + c(2)) * 0.25f, inR = (c(1) + c(6) + c(9) + c(2)) * 0.25f; break;
            }
            // All input for the frame has been read by now, so the writes below cannot leak into
            // the fold-down.
            const float wl = left.Tick(inL, g, dl);
            const float wr = right.Tick(inR, g, dr);
            const auto out = [&](std::uint32_t k, float wet) { channels[k][i] = u * channels[k][i] + mix * wet; };
            const float centre = 0.5f * (wl + wr);
            // Mirrors the input switch: a channel that feeds the lines receives the echo of its
            // side, or the average of both for a shared one. Channels not listed keep their full
            // input whatever the mix, so both switches must change together.
            switch (n)
            {
            case 1: out(0, centre); break;
            case 2: out(0, wl), out(1, wr); break;
            case 4: out(0, wl), out(2, wl), out(1, wr), out(3, wr); break;
            case 6: out(0, wl), out(4, wl), out(1, wr), out(5, wr), out(2, centre); break;
            case 7: out(0, wl), out(4, wl), out(1, wr), out(5, wr), out(2, centre), out(6, centre); break;
            case 8: out(0, wl), out(4, wl), out(6, wl), out(1, wr), out(5, wr), out(7, wr), out(2, centre); break;
            default:
                out(0, wl), out(5, wl), out(8, wl), out(1, wr), out(6, wr), out(9, wr), out(2, centre);
                break;
            }
        }
    }
}


//==================================================================================================

ElementState* PlainDelayState::CloneInto(BlockArena& arena) const
{
    // The lines come from the shared state, while the values are copied from the state being
    // cloned.
    const auto* shared = static_cast<const PlainDelayState*>(GetOwner().GetSharedState());
    if (shared == nullptr)
        return nullptr;
    return shared->dsp.LendTo(
        [&]() -> PlainDelayState* {
            void* memory = arena.Allocate(sizeof(PlainDelayState));
            // The copy constructor leaves the new state's dsp empty, and a full arena gives
            // nullptr instead of a copy.
            return memory != nullptr ? new (memory) PlainDelayState(*this) : nullptr;
        },
        &PlainDelayState::dsp);
}

template <bool Stereo>
void PlainDelay<Stereo>::OnVoiceCopiesChanged()
{
    // The shared state is used without a null check, which relies on the constructor having set
    // both states.
    static_cast<PlainDelayState*>(GetSharedState())->ReserveVoiceCopies();
}

// The member templates are defined only in this source, and the header declares both instances
// extern, so other sources link to the ones made here.
template class PlainDelay<false>;
template class PlainDelay<true>;

} // namespace qel
