/*
 * Runs a multi-band equaliser: the enabled bands process the channel buffers in place, one after
 * the other, each as a chain of second-order sections with an optional first-order one. Setters
 * store a value and, where it shapes a filter, raise the band's bit in a dirty mask. ProcessAudio
 * takes that mask, redesigns the marked bands that are due and puts the remaining bits back for a
 * later block. The filter memories sit in per-channel records that Prepare allocates, on the heap
 * or in a clone's arena, so Prepare has to come before processing.
 */
#include "effects/filters/DigitalEq.h"

#include "effects/support/SampleChecks.h"
#include "engine/element/ElementParameterIds.h"
#include "engine/element/ParameterInfo.h"
#include "engine/element/RenderEvent.h"
#include "engine/parameters/ElementTypeRegistration.h"
#include "engine/parameters/FrequencyValueText.h"
#include "engine/parameters/LogMapper.h"
#include "engine/parameters/ParameterDescription.h"
#include "engine/parameters/ParameterRegistry.h"
#include "foundation/Decibels.h"
#include "plugin/bus/Speaker.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <string>
#include <vector>

QEL_REGISTER_ELEMENT(DigitalEq, &qel::ElementTypeRegistration::CreateNamed<qel::DigitalEq>)

namespace qel
{

namespace
{
// Forces registration during static initialisation, so the parameter ids exist before the first
// equaliser is constructed.
[[maybe_unused]] const auto& digitalEqIdsRegisteredAtStart = DigitalEq::Ids();

constexpr float eqMinFreq = 10.0f;
constexpr float eqMaxFreq = 22000.0f;
constexpr float eqButterworthQ = 0.70710677f;
// Just below half the rate, in cycles per sample. The parameter range reaches 22 kHz, which is
// beyond half of a rate such as 32 kHz, so GetBandFrequency needs this cap.
constexpr float eqHighestNormalisedFrequency = 0.499f;
// Shown or hidden by editors only.
constexpr std::uint16_t editorVisibilityFlag = 0x20;

std::uint32_t RegisterEqFloat(const char* name, const char* displayName, float min, float max, float defaultValue,
                            ParameterUnit unit, std::int32_t display = 0, ParameterDescription<float>::MapperPointer mapper = nullptr)
{
    ParameterDescription<float> description(name, min, max, unit, display, std::move(mapper), ParameterAccess::ReadWrite,
                                            ParameterScope::State, defaultValue);
    description.SetDisplayName(displayName);
    return ParameterRegistry::GetInstance().RegisterFloat(description);
}

/** An int shown by name (not read back from the name); the display word stays 0. */
std::uint32_t RegisterEqNamedInt(const char* name, const char* displayName, int defaultValue,
                               ParameterDescription<int>::ValueToTextFunction toText, int max)
{
    ParameterDescription<int> description(name, defaultValue, 0, max, ParameterUnit::Generic, 0);
    description.SetDisplayName(displayName);
    description.SetValueToTextFunction(std::move(toText));
    return ParameterRegistry::GetInstance().RegisterInt(description);
}

ParameterDescription<int>::ValueToTextFunction EqNameTexts(std::vector<String> texts)
{
    // The closure owns the list, so the texts live as long as the description that uses them. A
    // value outside the list gives an empty text.
    return [texts = std::move(texts)](const Element*, int value) {
        return value >= 0 && static_cast<std::size_t>(value) < texts.size() ? texts[static_cast<std::size_t>(value)]
                                                                             : String("");
    };
}

/** "All", then the channels of the element's output layout ("Middle" and "Side" for a stereo
    output in mid/side mode). */
String EqChannelsText(const Element* element, int value)
{
    if (value == 0)
        return "All";
    // The element may be null or of another type; the cast then gives null and the names fall back
    // to those of a stereo layout.
    const auto* eq = dynamic_cast<const DigitalEq*>(element);
    ChannelSetType layout = eq != nullptr ? eq->GetLayoutType() : ChannelSetType::Stereo;
    if (layout == ChannelSetType::Empty)
        layout = ChannelSetType::Stereo;
    const auto* shared = eq != nullptr ? dynamic_cast<const DigitalEqState*>(eq->GetSharedState()) : nullptr;
    // In mid/side mode ProcessAudio puts mid in the first buffer and side in the second, so values
    // 1 and 2 name those. The shared state's mode is the one consulted.
    if (layout == ChannelSetType::Stereo && shared != nullptr && shared->stereoMode.Load() == 1)
        return value == 1 ? "Middle" : "Side";
    // Value 0 means all channels, so channel numbers are shifted by one: value 1 names speaker 0.
    return GetSpeakerName(layout, static_cast<std::uint32_t>(value - 1), false);
}

DigitalEq::ParameterIds RegisterDigitalEqParameters()
{
    DigitalEq::ParameterIds ids {};
    ids.stereoMode = RegisterEqNamedInt("StereoMode", "Stereo Mode", 0, EqNameTexts({ "L / R", "M / S" }), 1);
    {
        ParameterDescription<float> transpose("Transpose", -10.0f, 10.0f, ParameterUnit::Generic, 0, nullptr,
                                              ParameterAccess::ReadWrite, ParameterScope::State, 0.0f);
        transpose.SetValueToTextFunction([](const Element*, float value) { return String("%1 Oct").Arg(value, 2); });
        ids.transpose = ParameterRegistry::GetInstance().RegisterFloat(transpose);
    }
    // At 1 the bands move one octave per twelve keys away from note 60, at -1 they move the
    // opposite way, and at 0 the note has no effect.
    ids.keyTracking = RegisterEqFloat("KeyTracking", "KeyTracking", -1.0f, 1.0f, 0.0f, ParameterUnit::PercentNormalized);
    ids.overallGain = RegisterEqFloat("OverallGain", "Overall Gain", -30.0f, 30.0f, 0.0f, ParameterUnit::Decibels);
    // Multiplies gains in decibels, both the bands' and the overall one. At 0.5 a band of +12 dB
    // is designed as +6 dB, at -1 as -12 dB, and at 0 the gains are flat.
    ids.gainScale = RegisterEqFloat("GainScale", "Gain Scale", -2.0f, 2.0f, 1.0f, ParameterUnit::PercentNormalized);

    // Gives about 0.0177 to 28.3, with the Butterworth value, also the default, at the geometric
    // middle of the range.
    const float qMin = eqButterworthQ / 40.0f;
    const float qMax = eqButterworthQ * 40.0f;
    auto& registry = ParameterRegistry::GetInstance();
    for (std::size_t b = 0; b < ids.bands.size(); ++b)
    {
        // Names count from 1 while indices count from 0: band index 0 registers "Freq1" and shows
        // it as "Freq 1".
        const std::string n = std::to_string(b + 1);
        const auto named = [&n](const char* stem) { return std::string(stem) + n; };
        const auto shown = [&n](const char* stem) { return std::string(stem) + " " + n; };
        auto& band = ids.bands[b];

        // A stored document that leaves a band's switches out has that band on and shown; a new
        // element's state has every band off and hidden, and saves that.
        ParameterDescription<bool> enabled(named("Enabled").c_str(), true);
        enabled.SetDisplayName(shown("Enabled").c_str());
        band.enabled = registry.RegisterBool(enabled);
        ParameterDescription<bool> visible(named("Visible").c_str(), true);
        visible.SetDisplayName(shown("Visible").c_str());
        visible.SetFlag(editorVisibilityFlag, true);
        band.visible = registry.RegisterBool(visible);

        // The position in this list is the stored value, which ProcessAudio casts straight to
        // DigitalFilterType. The texts have to keep that enumeration's order, or the names would
        // no longer match what is designed.
        band.type = RegisterEqNamedInt(named("Type").c_str(), shown("Type").c_str(), 0,
                                     EqNameTexts({ "Low Pass", "High Pass", "Band Pass", "Notch", "Low Shelf",
                                                 "High Shelf", "Peak" }),
                                     6);
        // The stored value is an index, not a number of decibels; DigitalFilterOrderOfSlope turns
        // it into a filter order. The default of 1 is "12 dB".
        band.slope = RegisterEqNamedInt(named("Slope").c_str(), shown("Slope").c_str(), 1,
                                      EqNameTexts({ "6 dB", "12 dB", "18 dB", "24 dB", "36 dB", "48 dB", "72 dB",
                                                  "96 dB" }),
                                      7);
        // The maximum of 2 lets a band run on all channels, on the first or on the second.
        // Channels beyond the second are reached only by the value 0.
        band.channels = RegisterEqNamedInt(named("Channels").c_str(), shown("Channels").c_str(), 0, &EqChannelsText, 2);

        ParameterDescription<float> freq(named("Freq").c_str(), eqMinFreq, eqMaxFreq, ParameterUnit::Hertz, 7,
                                         std::make_shared<LogMapper>(eqMinFreq, eqMaxFreq, 0.0f),
                                         ParameterAccess::ReadWrite, ParameterScope::State, 1000.0f);
        freq.SetDisplayName(shown("Freq").c_str());
        freq.SetValueToTextFunction(&FrequencyValueToText);
        freq.SetTextToValueFunction(&FrequencyTextToValue);
        band.freq = registry.RegisterFloat(freq);
        band.q = RegisterEqFloat(named("Q").c_str(), shown("Q").c_str(), qMin, qMax, eqButterworthQ, ParameterUnit::Generic, 7,
                               std::make_shared<LogMapper>(qMin, qMax, 0.0f));
        band.gain = RegisterEqFloat(named("Gain").c_str(), shown("Gain").c_str(), -30.0f, 30.0f, 0.0f,
                                  ParameterUnit::Decibels);

        ParameterDescription<float> bandwidth(named("Bandwidth").c_str(), 0.01f, 10.0f, ParameterUnit::Generic, 0, nullptr,
                                              ParameterAccess::ReadWrite, ParameterScope::State, 1.0f);
        bandwidth.SetDisplayName(shown("Bandwidth").c_str());
        bandwidth.SetValueToTextFunction([](const Element*, float value) { return String("%1 Oct").Arg(value, 2); });
        band.bandwidth = registry.RegisterFloat(bandwidth);
    }
    return ids;
}

// One bit per band in the dirty mask. The band must lie in 0 to 31, as a wider shift of a 32-bit
// value is undefined.
[[nodiscard]] constexpr std::uint32_t EqBandBit(int band) noexcept
{
    return 1u << static_cast<std::uint32_t>(band);
}

/** Mid and side from left and right, or back (the same four steps both ways), in single
    precision. */
void SwapEqMidSide(float* left, float* right, std::uint32_t frames) noexcept
{
    for (std::uint32_t i = 0; i < frames; ++i)
    {
        // The results are (l + r) / sqrt 2 and (l - r) / sqrt 2. From 1 and 0.5 come 1.0607 and
        // 0.3536, and the same steps on those give 1 and 0.5 again. The right value needs the
        // finished left one, so the order of the four steps matters.
        float l = left[i];
        float r = right[i];
        l += r;
        l *= 0.70710677f;
        r *= -1.4142135f;
        r += l;
        left[i] = l;
        right[i] = r;
    }
}
} // namespace

//==================================================================================================
DigitalEqState::DigitalEqState(ProcessingElement& owner) noexcept : FilterEffectState(owner) {}

// The dirty mask is atomic and cannot be copied by default, hence the explicit load. The channel
// records are left out of the list: they belong to the source state, and a clone gets its own in
// Prepare.
DigitalEqState::DigitalEqState(const DigitalEqState& other) noexcept
    : FilterEffectState(other), stereoMode(other.stereoMode), transpose(other.transpose),
      overallGain(other.overallGain), gainScale(other.gainScale), bands(other.bands),
      dirtyBands(other.dirtyBands.load(std::memory_order_acquire))
{
}

ElementState* DigitalEqState::CloneInto(BlockArena& target) const
{
    auto* clone = CloneStateInto(target, *this);
    // Set after the copy and before the clone's Prepare, which looks at this pointer to take the
    // channel records from the arena instead of the heap.
    clone->arena = &target;
    return clone;
}

void DigitalEqState::Prepare(std::uint16_t blockSize, float sampleRate)
{
    FilterEffectState::Prepare(blockSize, sampleRate);
    const std::uint32_t wanted = std::min(GetOutputChannelCount(0), maxChannels);
    // Records are obtained again only when the channel count changes or there are none yet. A
    // plain change of rate or block size keeps the memory and merely clears it below.
    if (wanted != channelCount || channelRecords == nullptr)
    {
        if (arena != nullptr)
        {
            auto* memory = arena->AllocateArray<DigitalEqChannel>(wanted);
            channelRecords = memory;
            // If the arena has no room the count becomes 0, so every loop over channels, here and
            // in ProcessAudio, does nothing instead of following a null pointer.
            channelCount = memory != nullptr ? wanted : 0;
            // The arena hands out raw memory, so each record is constructed in place before Reset
            // touches it.
            for (std::uint32_t c = 0; c < channelCount; ++c)
                new (channelRecords + c) DigitalEqChannel();
        }
        else
        {
            heapChannels.resize(wanted);
            channelRecords = heapChannels.data();
            channelCount = wanted;
        }
    }
    Reset();
    // Makes the reload interval count as already over. Otherwise a band loaded shortly before
    // could hold its design for the old rate in spite of its dirty bit.
    for (auto& band : bands)
        band.framesSinceLoad = DigitalEqBand::nearLoadFrames;
    MarkDirty(allBands); // the new rate redesigns every band, at once
}

void DigitalEqState::Reset() noexcept
{
    for (std::uint32_t c = 0; c < channelCount; ++c)
        ResetChannel(c);
}

// Clears both kinds of section in every band, including those the current designs do not use. The
// channel must be below channelCount, which is not checked here.
void DigitalEqState::ResetChannel(std::uint32_t channel) noexcept
{
    auto& record = channelRecords[channel];
    for (auto& block : record.sections)
        for (auto& section : block)
            section.Reset();
    for (auto& section : record.firstOrder)
        section.Reset();
}

//==================================================================================================
const DigitalEq::ParameterIds& DigitalEq::Ids()
{
    static const ParameterIds ids = RegisterDigitalEqParameters();
    return ids;
}

DigitalEq::DigitalEq(const String& instanceName)
    : FilterEffect("DigitalEq", instanceName, KeyTracking::none, LegacyFreq::asRead)
{
    SetStates(std::make_unique<DigitalEqState>(*this), std::make_unique<DigitalEqState>(*this));
    const auto& ids = Ids();
    auto& registry = ParameterRegistry::GetInstance();
    ParameterInfoList<float> floats;
    ParameterInfoList<int> ints;
    ParameterInfoList<bool> bools;
    ints.push_back(MakeParameterInfo(*registry.FindInt(ids.stereoMode), *this, &DigitalEq::SetStereoMode,
                                     &DigitalEq::GetStereoMode));
    floats.push_back(MakeParameterInfo(*registry.FindFloat(ids.transpose), *this, &DigitalEq::SetTranspose,
                                       &DigitalEq::GetTranspose));
    floats.push_back(MakeParameterInfo(*registry.FindFloat(ids.keyTracking), *this, &DigitalEq::SetEqKeyTracking,
                                       &DigitalEq::GetEqKeyTracking));
    floats.push_back(MakeParameterInfo(*registry.FindFloat(ids.overallGain), *this, &DigitalEq::SetOverallGain,
                                       &DigitalEq::GetOverallGain));
    floats.push_back(MakeParameterInfo(*registry.FindFloat(ids.gainScale), *this, &DigitalEq::SetGainScale,
                                       &DigitalEq::GetGainScale));
    // Positions in genericTargets are what MapParameterId resolves, so this order is a contract:
    // five global ids first, then nine for each band. Band index 1 starts at 5 + 9 = 14, and its
    // frequency, sixth of the nine, is at 19.
    std::size_t n = 0;
    for (const std::uint32_t id : { ids.stereoMode, ids.transpose, ids.keyTracking, ids.overallGain, ids.gainScale })
        genericTargets[n++] = id;
    for (int b = 0; b < int(DigitalEqState::bandCount); ++b)
    {
        const auto& band = ids.bands[std::size_t(b)];
        // The trailing b is the band index these shared accessors receive, so one setter and
        // getter pair per field serves all the bands.
        bools.push_back(MakeParameterInfo(*registry.FindBool(band.enabled), *this, &DigitalEq::SetBandEnabled,
                                          &DigitalEq::GetBandEnabled, b));
        bools.push_back(MakeParameterInfo(*registry.FindBool(band.visible), *this, &DigitalEq::SetBandVisible,
                                          &DigitalEq::GetBandVisible, b));
        ints.push_back(MakeParameterInfo(*registry.FindInt(band.type), *this, &DigitalEq::SetBandType,
                                         &DigitalEq::GetBandType, b));
        ints.push_back(MakeParameterInfo(*registry.FindInt(band.slope), *this, &DigitalEq::SetBandSlope,
                                         &DigitalEq::GetBandSlope, b));
        ints.push_back(MakeParameterInfo(*registry.FindInt(band.channels), *this, &DigitalEq::SetBandChannels,
                                         &DigitalEq::GetBandChannels, b));
        floats.push_back(MakeParameterInfo(*registry.FindFloat(band.freq), *this, &DigitalEq::SetBandFreq,
                                           &DigitalEq::GetBandFreq, b));
        floats.push_back(MakeParameterInfo(*registry.FindFloat(band.q), *this, &DigitalEq::SetBandQ,
                                           &DigitalEq::GetBandQ, b));
        floats.push_back(MakeParameterInfo(*registry.FindFloat(band.gain), *this, &DigitalEq::SetBandGain,
                                           &DigitalEq::GetBandGain, b));
        floats.push_back(MakeParameterInfo(*registry.FindFloat(band.bandwidth), *this, &DigitalEq::SetBandBandwidth,
                                           &DigitalEq::GetBandBandwidth, b));
        // Ids that no longer fit are dropped instead of written past the end; those parameters can
        // still be reached by their own ids.
        for (const std::uint32_t id : { band.enabled, band.visible, band.type, band.slope, band.channels, band.freq,
                                        band.q, band.gain, band.bandwidth })
            if (n < genericTargets.size())
                genericTargets[n++] = id;
    }
    AddParameters("DigitalEq", std::move(floats), std::move(bools), std::move(ints));
}

void DigitalEq::SetTranspose(DigitalEqState& state, float value) noexcept
{
    // The value is stored before the bits are raised. The other way round, a block could take the
    // bits, design from the old value and leave the new one without a mark.
    state.transpose.Store(value);
    state.MarkDirty(DigitalEqState::allBands);
}

void DigitalEq::SetEqKeyTracking(DigitalEqState& state, float value) noexcept
{
    state.keyTracking.Store(value);
    state.MarkDirty(DigitalEqState::allBands);
}

// Every band is marked because the scale goes into each band's designed gain. The overall gain
// needs no mark, as ProcessAudio works it out anew in every block.
void DigitalEq::SetGainScale(DigitalEqState& state, float value) noexcept
{
    state.gainScale.Store(value);
    state.MarkDirty(DigitalEqState::allBands);
}

// Generates the setter and getter of one per-band field. "marks" says whether a change calls for a
// new design of that band; the band index is used unchecked and must be a valid one.
#define QEL_DIGITAL_EQ_BAND_FIELD(Name, field, Type, marks)                                                      \
    void DigitalEq::SetBand##Name(DigitalEqState& state, int band, Type value) noexcept                          \
    {                                                                                                          \
        state.bands[std::size_t(band)].field.Store(value);                                                     \
        if (marks)                                                                                             \
            state.MarkDirty(EqBandBit(band));                                                                    \
    }                                                                                                          \
    Type DigitalEq::GetBand##Name(const DigitalEqState& state, int band) const noexcept                        \
    {                                                                                                          \
        return state.bands[std::size_t(band)].field.Load();                                                    \
    }

// Enabling marks the band too: ProcessAudio loads coefficients only for a marked band, so one
// switched on needs its bit. Visibility has no part in the sound and marks nothing.
QEL_DIGITAL_EQ_BAND_FIELD(Enabled, enabled, bool, true)
QEL_DIGITAL_EQ_BAND_FIELD(Visible, visible, bool, false)
QEL_DIGITAL_EQ_BAND_FIELD(Type, type, int, true)
QEL_DIGITAL_EQ_BAND_FIELD(Slope, slope, int, true)
QEL_DIGITAL_EQ_BAND_FIELD(Channels, channels, int, true)
QEL_DIGITAL_EQ_BAND_FIELD(Freq, frequency, float, true)
QEL_DIGITAL_EQ_BAND_FIELD(Q, q, float, true)
QEL_DIGITAL_EQ_BAND_FIELD(Gain, gain, float, true)
QEL_DIGITAL_EQ_BAND_FIELD(Bandwidth, bandwidth, float, true)

#undef QEL_DIGITAL_EQ_BAND_FIELD

std::uint32_t DigitalEq::MapParameterId(std::uint32_t parameterId) const
{
    // Ids from the generic base upwards are offsets into genericTargets: base + 4 gives GainScale
    // and base + 10 the first band's frequency. The first comparison also keeps the unsigned
    // subtraction from wrapping; an id outside the table passes through unchanged.
    const std::uint32_t base = ElementParameterIds::Get().GenericBase();
    if (parameterId >= base && parameterId - base < genericTargets.size())
        return genericTargets[parameterId - base];
    return parameterId;
}

void DigitalEq::StartVoice(RenderContext& context, const RenderEvent& noteEvent)
{
    FilterEffect::StartVoice(context, noteEvent);
    // GetBandFrequency measures key tracking from this note number, reading it whenever a band is
    // designed. A context without a filter state is skipped.
    if (auto* state = GetFilterStateFor(context))
        state->note.Store(static_cast<float>(noteEvent.data1));
}

void DigitalEq::RetriggerVoice(RenderContext& context, const RenderEvent& noteEvent)
{
    FilterEffect::RetriggerVoice(context, noteEvent);
    if (auto* state = GetFilterStateFor(context))
        state->note.Store(static_cast<float>(noteEvent.data1));
}

std::uint32_t DigitalEq::GetTailSamples() const noexcept
{
    // One second, whatever the bands are set to.
    return static_cast<std::uint32_t>(GetSampleRate());
}

double DigitalEq::GetBandFrequency(const DigitalEqState& state, std::uint32_t band) const noexcept
{
    const float rate = static_cast<float>(GetSampleRate());
    if (! (rate > 0.0f))
        return 0.0;
    // Transpose and key tracking add up in octaves; 0.0833 is one twelfth, a semitone. With
    // Transpose 1, KeyTracking 1 and note 72 the exponent is 1 + 12/12 = 2, so 1000 Hz becomes
    // 4000 Hz, or 0.0833 of a 48 kHz rate.
    const float factor =
        std::exp2(state.transpose.Load() + state.keyTracking.Load() * 0.083333336f * (state.note.Load() - 60.0f));
    return std::min(factor * state.bands[band].frequency.Load() / rate, eqHighestNormalisedFrequency);
}

void DigitalEq::ProcessAudio(RenderContext&, ProcessingElementState& base, std::uint32_t numFrames,
                             float* const* buffers, std::uint8_t*) noexcept
{
    auto& state = static_cast<DigitalEqState&>(base);
    // The records hold at most the channels of the last Prepare.
    const std::uint32_t count = std::min(GetChannelCount(), state.GetChannelCount());
    DigitalEqChannel* const records = state.GetChannels();
    // Settled once per block, so the conversion back at the end matches this one even if the mode
    // changes meanwhile. Both the element and the records must have exactly two channels.
    const bool midSide = count == 2 && GetChannelCount() == 2 && state.stereoMode.Load() != 0;
    if (midSide)
        SwapEqMidSide(buffers[0], buffers[1], numFrames);

    const float gainScale = state.gainScale.Load();
    // Taking the mask up front means a change made during the block raises its bit for the next
    // one. Bits not served now are collected in stillDirty and raised again after the loop.
    const std::uint32_t dirty = state.TakeDirty();
    std::uint32_t stillDirty = 0;
    for (std::uint32_t b = 0; b < DigitalEqState::bandCount; ++b)
    {
        auto& band = state.bands[b];
        const std::uint32_t bit = 1u << b;
        // A band that is off keeps its dirty bit for when it returns. The loaded type of -1
        // matches no real type, so on its return it counts as a new structure: it skips the
        // waiting interval and starts with cleared memories.
        if (! band.enabled.Load())
        {
            stillDirty |= dirty & bit;
            band.loadedType = -1;
            continue;
        }
        auto& design = band.design;
        const int selection = band.channels.Load();
        const int type = band.type.Load();
        const unsigned order = DigitalFilterOrderOfSlope(band.slope.Load());
        const bool sameStructure =
            type == band.loadedType && order == band.loadedOrder && selection == band.loadedChannels;
        if ((dirty & bit) != 0 && sameStructure && band.framesSinceLoad < DigitalEqBand::nearLoadFrames)
        {
            // Switched at every frame or two, close resonant designs ring up far beyond either
            // held: the sections keep the design they have until the interval is over.
            stillDirty |= bit;
        }
        else if ((dirty & bit) != 0)
        {
            design.Design(static_cast<DigitalFilterType>(type), order, GetBandFrequency(state, b),
                          static_cast<double>(gainScale * band.gain.Load()), static_cast<double>(band.q.Load()),
                          static_cast<double>(band.bandwidth.Load()));
            // Another type or order puts other poles in each section, and a band switched back on
            // or a channel selected again holds memories of an old design: those start at rest.
            // So does a design far from the one the memories were shaped by (an octave, a doubled
            // damping or tap weight), whose taps would meet them ringing many times louder than
            // either design held.
            bool far = false;
            // Looking at the first channel is enough, because a load gives all channels the same
            // coefficients, even those the band does not process. The count test guards records[0]
            // when there are no records.
            for (std::size_t s = 0; s < design.GetNumSections() && ! far && count > 0; ++s)
                far = IsFarFrom(records[0].sections[b][s].GetCoefficients(), design.GetSvfSection(s));
            if (far || type != band.loadedType || order != band.loadedOrder || selection != band.loadedChannels)
            {
                for (std::uint32_t c = 0; c < count; ++c)
                {
                    for (auto& section : records[c].sections[b])
                        section.Reset();
                    records[c].firstOrder[b].Reset();
                }
                band.loadedType = type;
                band.loadedOrder = order;
                band.loadedChannels = selection;
            }
            // Counting restarts on every load, near or far. This block's own frames are added at
            // the end, so a block at least as long as the interval lets the next one load again.
            band.framesSinceLoad = 0;
            for (std::uint32_t c = 0; c < count; ++c)
            {
                auto& block = records[c].sections[b];
                for (std::size_t s = 0; s < design.GetNumSections(); ++s)
                    block[s].SetCoefficients(design.GetSvfSection(s));
                if (design.HasFirstOrder())
                    records[c].firstOrder[b].SetCoefficients(design.GetFirstOrder());
            }
        }
        // Both loops share this counter. With five channels the pairs are 0 with 1 and 2 with 3,
        // and the second loop picks up channel 4 alone. With one channel selected the pair loop
        // does not run and the second starts at 0.
        std::uint32_t c = 0;
        // A band on every channel runs them in pairs, two recursions side by side.
        for (; selection == 0 && c + 1 < count; c += 2)
        {
            auto& left = records[c].sections[b];
            auto& right = records[c + 1].sections[b];
            for (std::size_t s = 0; s < design.GetNumSections(); ++s)
                SvfSection::ProcessPair(left[s], buffers[c], right[s], buffers[c + 1], numFrames);
            if (design.HasFirstOrder())
            {
                records[c].firstOrder[b].Process(buffers[c], numFrames);
                records[c + 1].firstOrder[b].Process(buffers[c + 1], numFrames);
            }
        }
        for (; c < count; ++c)
        {
            // Selection 2 leaves only channel index 1. A selection beyond the channels present
            // matches none, and the band then changes nothing.
            if (selection != 0 && static_cast<std::uint32_t>(selection - 1) != c)
                continue;
            auto& block = records[c].sections[b];
            for (std::size_t s = 0; s < design.GetNumSections(); ++s)
                block[s].Process(buffers[c], numFrames);
            if (design.HasFirstOrder())
                records[c].firstOrder[b].Process(buffers[c], numFrames);
        }
    }
    if (stillDirty != 0)
        state.MarkDirty(stillDirty);
    // The count stops at the interval, so a band left untouched for hours cannot wrap round to a
    // small value and hold back its next change.
    for (auto& band : state.bands)
        band.framesSinceLoad = std::min(band.framesSinceLoad + numFrames, DigitalEqBand::nearLoadFrames);

    // Uses the gainScale read at the start of the block, so the overall gain and the bands
    // designed in this block agree on one scale.
    const float gain = DecibelsToGain(gainScale * state.overallGain.Load());
    for (std::uint32_t c = 0; c < count; ++c)
    {
        if (gain != 1.0f)
            for (std::uint32_t i = 0; i < numFrames; ++i)
                buffers[c][i] *= gain;
        // A non-finite sample must not stay in the recursions, nor reach the bus: the channel
        // starts afresh and this block is silent. (A redesign jumping from a low, loud band to a
        // resonant one can overflow a float with the bands' state of the old design.)
        if (! IsFiniteBlock(buffers[c], numFrames))
        {
            state.ResetChannel(c);
            std::fill_n(buffers[c], numFrames, 0.0f);
        }
    }
    // Comes after the finite check on purpose: each output mixes both buffers, so a NaN in mid or
    // side alone would otherwise spread to left and right.
    if (midSide)
        SwapEqMidSide(buffers[0], buffers[1], numFrames);
}

} // namespace qel
