/*
 * Filters every output channel with a cascade of second-order state-variable sections followed by
 * an optional first-order section, all designed from one set of type, slope, frequency, Q, gain
 * and bandwidth values. Parameter changes mark the state dirty, and the next ProcessAudio call
 * takes that mark, redesigns and either loads or glides the coefficients; blocks without a mark
 * run the loaded sections as they are. Prepare must come before processing, because it provides
 * the channel records the audio thread writes to. A voice works on a clone whose records come from
 * the voice's arena, while other states keep theirs on the heap.
 */
#include "effects/filters/DigitalFilter.h"

#include "effects/filters/FilterParameters.h"
#include "effects/support/SampleChecks.h"
#include "engine/element/ParameterInfo.h"
#include "engine/element/RenderEvent.h"
#include "engine/parameters/ElementTypeRegistration.h"
#include "engine/parameters/FrequencyValueText.h"
#include "engine/parameters/LogMapper.h"
#include "engine/parameters/ParameterDescription.h"
#include "engine/parameters/ParameterRegistry.h"

#include <algorithm>
#include <cmath>
#include <new>

QEL_REGISTER_ELEMENT(DigitalFilter, &qel::ElementTypeRegistration::CreateNamed<qel::DigitalFilter>)

namespace qel
{

namespace
{
// Calling Ids() during static initialisation registers the parameters before the first element is
// constructed; nothing reads the reference itself.
[[maybe_unused]] const auto& digitalFilterIdsRegisteredAtStart = DigitalFilter::Ids();

// These limits serve twice: as the range of "Freq" and as the clamp in GetChannelCutoff after
// spread and key tracking have moved the frequency.
constexpr float minCutoff = 10.0f;
constexpr float maxCutoff = 22000.0f;
constexpr float butterworthQ = 0.70710677f;

std::uint32_t RegisterDigitalFloat(ParameterDescription<float> description)
{
    return ParameterRegistry::GetInstance().RegisterFloat(description);
}

DigitalFilter::ParameterIds RegisterDigitalFilterParameters()
{
    DigitalFilter::ParameterIds ids {};
    // ProcessAudio casts the stored index straight to DigitalFilterType, so the order of these
    // names has to match that enumeration.
    ids.type = RegisterNamedIntParameter("Type", 0,
                                         { "Low Pass", "High Pass", "Band Pass", "Notch", "Low Shelf", "High Shelf", "Peak" });
    // The stored value is a position in this list, not a slope in decibels: the default 1 is "12
    // dB". DigitalFilterOrderOfSlope turns it into a filter order.
    ids.slope = RegisterNamedIntParameter("Slope", 1,
                                          { "6 dB", "12 dB", "18 dB", "24 dB", "36 dB", "48 dB", "72 dB", "96 dB" });

    ParameterDescription<float> freq("Freq", minCutoff, maxCutoff, ParameterUnit::Hertz, 7,
                                     std::make_shared<LogMapper>(minCutoff, maxCutoff, 0.0f), ParameterAccess::ReadWrite,
                                     ParameterScope::State, 1000.0f);
    freq.SetValueToTextFunction(&FrequencyValueToText);
    freq.SetTextToValueFunction(&FrequencyTextToValue);
    ids.freq = RegisterDigitalFloat(freq);

    // A value of 1 moves the cutoff by one octave per twelve notes, and a negative value lowers it
    // as notes rise.
    ids.keyTracking = RegisterDigitalFloat(ParameterDescription<float>("KeyTracking", -1.0f, 1.0f,
                                                                ParameterUnit::PercentNormalized, 0, nullptr,
                                                                ParameterAccess::ReadWrite, ParameterScope::State, 0.0f));

    ParameterDescription<float> spread("Spread", -48.0f, 48.0f, ParameterUnit::SemiTones, 0, nullptr,
                                       ParameterAccess::ReadWrite, ParameterScope::State, 0.0f);
    // Whole semitones and above read as "Semi", smaller amounts as "Cents": -0.25 is shown as -25
    // cents. The test uses the magnitude, so both signs switch unit at the same distance from
    // zero.
    spread.SetValueToTextFunction([](const Element*, float value) {
        if (value == 0.0f)
            return String("None");
        if (std::fabs(value) >= 1.0f)
            return String("%1 Semi").Arg(value, 2);
        return String("%1 Cents").Arg(value * 100.0f, 0);
    });
    ids.spread = RegisterDigitalFloat(spread);

    // Forty times below and above the default, about 0.0177 to 28.28, which puts butterworthQ at
    // the geometric middle of the range.
    const float qMin = butterworthQ / 40.0f;
    const float qMax = butterworthQ * 40.0f;
    ids.q = RegisterDigitalFloat(ParameterDescription<float>("Q", qMin, qMax, ParameterUnit::Generic, 7,
                                                      std::make_shared<LogMapper>(qMin, qMax, 0.0f),
                                                      ParameterAccess::ReadWrite, ParameterScope::State, butterworthQ));
    ids.gain = RegisterDigitalFloat(ParameterDescription<float>("Gain", -30.0f, 30.0f, ParameterUnit::Decibels, 0, nullptr,
                                                         ParameterAccess::ReadWrite, ParameterScope::State, 0.0f));

    ParameterDescription<float> bandwidth("Bandwidth", 0.01f, 10.0f, ParameterUnit::Generic, 0, nullptr,
                                          ParameterAccess::ReadWrite, ParameterScope::State, 1.0f);
    bandwidth.SetValueToTextFunction([](const Element*, float value) { return String("%1 Oct").Arg(value, 2); });
    ids.bandwidth = RegisterDigitalFloat(bandwidth);
    return ids;
}

/** Which side of the stereo image each channel of a layout lies on: -1 left, +1 right, 0 centre. */
[[nodiscard]] float SideOfChannel(std::uint32_t channels, std::uint32_t channel) noexcept
{
    // Each table is indexed by channel and its length equals the channel count that selects it.
    // The centre entries differ by layout: channels 2 and 3 with six channels, but 2 and 7 with
    // twelve.
    static constexpr float two[] = { -1, 1 };
    static constexpr float four[] = { -1, 1, -1, 1 };
    static constexpr float six[] = { -1, 1, 0, 0, -1, 1 };
    static constexpr float seven[] = { -1, 1, 0, 0, -1, 1, 0 };
    static constexpr float eight[] = { -1, 1, 0, 0, -1, 1, -1, 1 };
    static constexpr float twelve[] = { -1, 1, 0, -1, 1, -1, 1, 0, -1, 1, -1, 1 };
    const float* table = nullptr;
    switch (channels)
    {
        case 2: table = two; break;
        case 4: table = four; break;
        case 6: table = six; break;
        case 7: table = seven; break;
        case 8: table = eight; break;
        case 12: table = twelve; break;
        // Mono and layouts without a table count as all centre, so "Spread" has no effect on them.
        default: return 0.0f;
    }
    // The bound keeps a channel index beyond the layout from reading past the end of the table.
    return channel < channels ? table[channel] : 0.0f;
}

// Both values go to SetCoefficientsSmoothed, which ProcessAudio uses when a new design is close
// enough to the current coefficients to glide.
constexpr double glideFactor = 1.0 / 32.0;
constexpr double glideThreshold = 0.001;
} // namespace

//==================================================================================================
DigitalFilterState::DigitalFilterState(ProcessingElement& owner) noexcept : FilterEffectState(owner)
{
    // Gives the inherited q the same starting value that the "Q" description registers as its
    // default.
    q.Store(butterworthQ);
}

// Copies settings but not the channel records, their count or the arena, since two states sharing
// records would write into each other's filter memories. The copy gets its own records in Prepare.
DigitalFilterState::DigitalFilterState(const DigitalFilterState& other) noexcept
    : FilterEffectState(other), type(other.type), slope(other.slope), spread(other.spread), gain(other.gain),
      bandwidth(other.bandwidth)
{
    // The copy has no design of its own yet, so its first block must make one.
    dirty.Raise();
}

ElementState* DigitalFilterState::CloneInto(BlockArena& target) const
{
    auto* clone = CloneStateInto(target, *this);
    // Prepare looks at this pointer to choose arena storage; without it the clone would resize its
    // heap vector instead.
    clone->arena = &target;
    return clone;
}

void DigitalFilterState::Prepare(std::uint16_t blockSize, float sampleRate)
{
    FilterEffectState::Prepare(blockSize, sampleRate); // raises dirty: a new rate redesigns
    // There is no earlier sound to glide from after preparing, so the next design is loaded at
    // once.
    immediate.Store(true);
    const std::uint32_t wanted = std::min(GetOutputChannelCount(0), maxChannels);
    // Preparing again with an unchanged channel count keeps the existing records, so a repeated
    // call takes no further arena memory.
    if (wanted != channelCount || channels == nullptr)
    {
        if (arena != nullptr)
        {
            auto* memory = arena->AllocateArray<DigitalFilterChannel>(wanted);
            channels = memory;
            // If the arena cannot supply the records the count becomes 0, and the channel loops in
            // ProcessAudio then do nothing.
            channelCount = memory != nullptr ? wanted : 0;
            for (std::uint32_t c = 0; c < channelCount; ++c)
                new (channels + c) DigitalFilterChannel();
        }
        else
        {
            heapChannels.resize(wanted);
            // Resizing may move the vector's storage, so the pointer is fetched again afterwards.
            channels = heapChannels.data();
            channelCount = wanted;
        }
    }
    // Runs even when the records were kept, so that old memories do not sound at the new rate.
    Reset();
}

void DigitalFilterState::Reset() noexcept
{
    for (std::uint32_t c = 0; c < channelCount; ++c)
        ResetChannel(c);
}

// Clears the memories of one channel. ProcessAudio may call this and then run later blocks without
// a redesign, which relies on the coefficients staying loaded.
void DigitalFilterState::ResetChannel(std::uint32_t channel) noexcept
{
    for (auto& section : channels[channel].sections)
        section.Reset();
    channels[channel].firstOrder.Reset();
}

//==================================================================================================
const DigitalFilter::ParameterIds& DigitalFilter::Ids()
{
    // The function-local static makes registration happen once, on whichever call comes first.
    static const ParameterIds ids = RegisterDigitalFilterParameters();
    return ids;
}

DigitalFilter::DigitalFilter(const String& instanceName)
    : FilterEffect("DigitalFilter", instanceName, KeyTracking::none, LegacyFreq::asRead)
{
    SetStates(std::make_unique<DigitalFilterState>(*this), std::make_unique<DigitalFilterState>(*this));
    const auto& ids = Ids();
    auto& registry = ParameterRegistry::GetInstance();
    ParameterInfoList<float> floats;
    floats.push_back(MakeParameterInfo(*registry.FindFloat(ids.freq), *this, &FilterEffect::SetFreq, &FilterEffect::GetFreq));
    floats.push_back(MakeParameterInfo(*registry.FindFloat(ids.keyTracking), *this, &FilterEffect::SetKeyTracking,
                                       &FilterEffect::GetKeyTracking));
    floats.push_back(MakeParameterInfo(*registry.FindFloat(ids.spread), *this, &DigitalFilter::SetSpread,
                                       &DigitalFilter::GetSpread));
    floats.push_back(MakeParameterInfo(*registry.FindFloat(ids.q), *this, &FilterEffect::SetQ, &FilterEffect::GetQ));
    floats.push_back(MakeParameterInfo(*registry.FindFloat(ids.gain), *this, &DigitalFilter::SetGain,
                                       &DigitalFilter::GetGain));
    floats.push_back(MakeParameterInfo(*registry.FindFloat(ids.bandwidth), *this, &DigitalFilter::SetBandwidth,
                                       &DigitalFilter::GetBandwidth));
    ParameterInfoList<int> ints;
    ints.push_back(MakeParameterInfo(*registry.FindInt(ids.type), *this, &DigitalFilter::SetType, &DigitalFilter::GetType));
    ints.push_back(MakeParameterInfo(*registry.FindInt(ids.slope), *this, &DigitalFilter::SetSlope,
                                     &DigitalFilter::GetSlope));
    AddParameters("DigitalFilter", std::move(floats), {}, std::move(ints));
    // The ids follow the order in which RegisterDigitalFilterParameters registers them, not the
    // order of the float and integer lists above.
    SetGenericIds({ ids.type, ids.slope, ids.freq, ids.keyTracking, ids.spread, ids.q, ids.gain, ids.bandwidth });
}

void DigitalFilter::StartVoice(RenderContext& context, const RenderEvent& noteEvent)
{
    FilterEffect::StartVoice(context, noteEvent);
    if (auto* state = static_cast<DigitalFilterState*>(GetFilterStateFor(context)))
    {
        // The base call comes first, then the note is stored for GetChannelCutoff to read at the
        // next design.
        state->note.Store(static_cast<float>(noteEvent.data1));
        // A new voice starts on the cutoff of its own note instead of gliding there from other
        // coefficients.
        state->immediate.Store(true);
    }
}

void DigitalFilter::RetriggerVoice(RenderContext& context, const RenderEvent& noteEvent)
{
    FilterEffect::RetriggerVoice(context, noteEvent);
    // Unlike StartVoice, this does not ask for an immediate load, so a sounding voice can glide to
    // the cutoff of its new note.
    if (auto* state = GetFilterStateFor(context))
        state->note.Store(static_cast<float>(noteEvent.data1));
}

std::uint32_t DigitalFilter::GetTailSamples() const noexcept
{
    // One second of samples, for example 48000 at 48 kHz.
    return static_cast<std::uint32_t>(GetSampleRate());
}

double DigitalFilter::GetChannelCutoff(const DigitalFilterState& state, std::uint32_t channel) const noexcept
{
    const double side = SideOfChannel(GetChannelCount(), channel);
    const double octaves = state.spread.Load() / 24.0 * side + state.keyTracking.Load() / 12.0 * (state.note.Load() - 60.0);
    // Clamping follows the shift, so 20000 Hz raised by an octave becomes 22000 Hz, not 40000.
    const double cutoff = std::clamp(static_cast<double>(state.freq.Load()) * std::exp2(octaves),
                                     static_cast<double>(minCutoff), static_cast<double>(maxCutoff));
    const double rate = GetSampleRate();
    return rate > 0.0 ? cutoff / rate : 0.0; // the design keeps it below half the rate
}

void DigitalFilter::ProcessAudio(RenderContext&, ProcessingElementState& base, std::uint32_t numFrames,
                                 float* const* buffers, std::uint8_t*) noexcept
{
    auto& state = static_cast<DigitalFilterState&>(base);
    // The layout and the prepared records may differ in number; the smaller count keeps both the
    // buffers and the records in bounds.
    const std::uint32_t count = std::min(GetChannelCount(), state.GetChannelCount());
    DigitalFilterChannel* const channels = state.GetChannels();
    bool immediate = state.immediate.Exchange(false);

    // The mark is taken before the values are read, so one raised during the redesign leads to
    // another in the next block.
    if (state.dirty.Take())
    {
        const auto type = static_cast<DigitalFilterType>(state.type.Load());
        const unsigned order = DigitalFilterOrderOfSlope(state.slope.Load());
        // Another type or order puts other poles in each section: gliding section by section
        // from the old ones, with their memories, can run away. The new structure starts at rest.
        if (static_cast<int>(type) != state.loadedType || order != state.loadedOrder)
        {
            // A negative loadedType means nothing has been loaded yet, and Prepare has already
            // cleared the memories.
            if (state.loadedType >= 0)
                state.Reset();
            immediate = true;
            state.loadedType = static_cast<int>(type);
            state.loadedOrder = order;
        }
        const double gain = state.gain.Load();
        const double q = state.q.Load();
        const double bandwidth = state.bandwidth.Load();
        const bool spread = state.spread.Load() != 0.0f;
        for (std::uint32_t c = 0; c < count; ++c)
        {
            // Without spread the channels share one cutoff, so the design made for channel 0 is
            // reused for the rest.
            if (c == 0 || spread)
                state.design.Design(type, order, GetChannelCutoff(state, c), gain, q, bandwidth);
            auto& channel = channels[c];
            const std::size_t sections = state.design.GetNumSections();
            // A design far from the one the memories were shaped by (an octave, a doubled damping
            // or tap weight) would meet them with taps that ring many times louder than either
            // design held: the channel starts at rest and loads at once. Nearer designs glide.
            bool load = immediate;
            // Stops at the first far section, because one is enough to make the whole channel
            // load.
            for (std::size_t s = 0; s < sections && ! load; ++s)
                load = IsFarFrom(channel.sections[s].GetCoefficients(), state.design.GetSvfSection(s));
            // An immediate load needs no clearing here: Prepare or the change of structure above
            // has already done it.
            if (load && ! immediate)
                state.ResetChannel(c);
            for (std::size_t s = 0; s < sections; ++s)
            {
                if (load)
                    channel.sections[s].SetCoefficients(state.design.GetSvfSection(s));
                else
                    channel.sections[s].SetCoefficientsSmoothed(state.design.GetSvfSection(s), glideFactor, glideThreshold);
                // Sections work in place and in series, each filtering the output of the one
                // before.
                channel.sections[s].Process(buffers[c], numFrames);
            }
            if (state.design.HasFirstOrder())
            {
                if (load)
                {
                    channel.firstOrder.SetCoefficients(state.design.GetFirstOrder());
                    channel.firstOrder.Process(buffers[c], numFrames);
                }
                else
                {
                    // The first-order part has no smoothed setter in use here; it is handed the
                    // new coefficients and ramps while it processes this block.
                    channel.firstOrder.ProcessRamped(buffers[c], state.design.GetFirstOrder(), numFrames);
                }
            }
            // A NaN or infinity held in a recursive memory would feed back into every later block,
            // so the channel's memories are cleared.
            if (! IsFiniteBlock(buffers[c], numFrames))
                state.ResetChannel(c);
        }
        // Remembered for blocks that skip the redesign.
        state.loadedSections = state.design.GetNumSections();
        return;
    }

    const std::size_t sections = state.loadedSections;
    // With spread, the design object holds the last channel's design. Reading the structure from
    // it relies on all channels sharing one type and order.
    const bool firstOrder = state.design.HasFirstOrder();
    std::uint32_t c = 0;
    // Channels in pairs: two recursions side by side.
    for (; c + 1 < count; c += 2)
        for (std::size_t s = 0; s < sections; ++s)
            SvfSection::ProcessPair(channels[c].sections[s], buffers[c], channels[c + 1].sections[s], buffers[c + 1],
                                    numFrames);
    // Continues from where the pairs stopped: with seven channels the pairs cover 0 to 5 and this
    // loop handles channel 6.
    for (; c < count; ++c)
        for (std::size_t s = 0; s < sections; ++s)
            channels[c].sections[s].Process(buffers[c], numFrames);
    // The first-order part follows the sections, as in the redesign path, and the finite check
    // comes last so that it sees the output of the whole chain.
    for (c = 0; c < count; ++c)
    {
        if (firstOrder)
            channels[c].firstOrder.Process(buffers[c], numFrames);
        if (! IsFiniteBlock(buffers[c], numFrames))
            state.ResetChannel(c);
    }
}

} // namespace qel
