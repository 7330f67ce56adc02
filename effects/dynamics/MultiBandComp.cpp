/*
 * Splits the signal into three bands at two crossover frequencies, compresses each band with its
 * own DynamicsCore and sums them again, with solo, mix and gain controls. Setters store values in
 * MultiBandCompState; SetSplit also raises a dirty flag, and the audio thread turns the values
 * into core settings and filter designs at its next block. Cores and filter sections live in a Dsp
 * that the shared state owns and voice copies borrow, so Prepare has to run before ProcessAudio
 * does anything. The low band passes two additional sections before the sum, so that its phase
 * matches the bands that went through the second split.
 */
#include "effects/dynamics/MultiBandComp.h"

#include "dsp/BasicDesigns.h"
#include "dsp/Crossover.h"
#include "effects/dynamics/DynamicsSupport.h"
#include "effects/support/SampleChecks.h"
#include "engine/element/BlockArena.h"
#include "engine/element/ElementLoadContext.h"
#include "engine/element/ElementParameterIds.h"
#include "engine/element/ParameterInfo.h"
#include "engine/element/RenderContext.h"
#include "engine/parameters/CurveMapper.h"
#include "engine/parameters/ElementTypeRegistration.h"
#include "engine/parameters/LogMapper.h"
#include "engine/parameters/ParameterDescription.h"
#include "engine/parameters/ParameterRegistry.h"
#include "foundation/Decibels.h"
#include "foundation/VectorOps.h"

#include <algorithm>
#include <memory>
#include <new>
#include <string>

// The registered type name is ThreeBandComp, the same string the constructor gives the base class,
// although the C++ class is called MultiBandComp.
QEL_REGISTER_ELEMENT(ThreeBandComp, &qel::ElementTypeRegistration::CreateNamed<qel::MultiBandComp>)

namespace qel
{
namespace
{

// The crossovers' normalising rate, whatever the element's own: kept so that saved settings
// split where they always did at 44.1 kHz.
constexpr double kCrossoverDivisor = 44100.0;

std::uint32_t RegisterFloat(const std::string& name, const std::string& displayName, float min, float max,
                            ParameterUnit unit, float defaultValue, float curveMidValue = 0.0f, bool logMapped = false)
{
    // A positive curveMidValue takes precedence over logMapped; with neither, the mapper stays
    // null. The curve pairs position 0.5 with the mid value, as for Attack, which runs from 0 to
    // 500 ms with 30 ms there.
    ParameterDescription<float>::MapperPointer mapper;
    if (curveMidValue > 0.0f)
        mapper = std::make_shared<CurveMapper>(min, max, 0.5f, curveMidValue);
    else if (logMapped)
        mapper = std::make_shared<LogMapper>(min, max, 0.0f);
    ParameterDescription<float> description(name.c_str(), min, max, unit, logMapped ? 7 : 0, mapper,
                                            ParameterAccess::ReadWrite, ParameterScope::State, defaultValue);
    description.SetDisplayName(displayName.c_str());
    return ParameterRegistry::GetInstance().RegisterFloat(description);
}

std::uint32_t RegisterBool(const std::string& name, const std::string& displayName)
{
    ParameterDescription<bool> description(name.c_str(), false);
    description.SetDisplayName(displayName.c_str());
    return ParameterRegistry::GetInstance().RegisterBool(description);
}

MultiBandCompParameterIds RegisterMultiBandCompParameters()
{
    MultiBandCompParameterIds ids{};
    ids.gainIn = RegisterFloat("GainIn", "Gain In", -30.0f, 30.0f, ParameterUnit::Decibels, 0.0f);
    ids.gainOut = RegisterFloat("GainOut", "Gain Out", -30.0f, 30.0f, ParameterUnit::Decibels, 0.0f);
    ids.globalMix = RegisterFloat("GlobalMix", "Mix", 0.0f, 1.0f, ParameterUnit::PercentNormalized, 1.0f);
    // The upper limit of 22000 Hz divided by kCrossoverDivisor is 0.499, just under half the
    // sampling rate, so a split at the end of its range still gives a usable filter design.
    ids.split[0] = RegisterFloat("LowMidFreq", "Split Freq 0", 10.0f, 22000.0f, ParameterUnit::Hertz, 400.0f, 0.0f, true);
    ids.split[1] = RegisterFloat("MidHighFreq", "Split Freq 1", 10.0f, 22000.0f, ParameterUnit::Hertz, 800.0f, 0.0f, true);
    for (std::size_t b = 0; b < 3; ++b)
    {
        // The band number, 0 to 2, is part of the registered name, as in Threshold0.
        // ReadProperties appends the same number to the legacy names.
        const std::string n = std::to_string(b);
        ids.solo[b] = RegisterBool("Solo" + n, "Solo " + n);
        ids.threshold[b] = RegisterFloat("Threshold" + n, "Threshold " + n, -130.0f, 0.0f, ParameterUnit::Decibels, 0.0f);
        ids.ratio[b] = RegisterFloat("Ratio" + n, "Ratio " + n, 1.0f, 30.0f, ParameterUnit::Generic, 10.0f);
        ids.attack[b] = RegisterFloat("Attack" + n, "Attack " + n, 0.0f, 500.0f, ParameterUnit::MilliSeconds, 10.0f, 30.0f);
        ids.release[b] =
            RegisterFloat("Release" + n, "Release " + n, 0.0f, 5000.0f, ParameterUnit::MilliSeconds, 100.0f, 100.0f);
        ids.makeup[b] = RegisterFloat("Makeup" + n, "Gain " + n, -30.0f, 30.0f, ParameterUnit::Decibels, 0.0f);
        ids.mix[b] = RegisterFloat("Mix" + n, "Mix " + n, 0.0f, 1.0f, ParameterUnit::PercentNormalized, 1.0f);
        ids.autoMakeup[b] = RegisterBool("AutoMakeup" + n, "Auto-Makeup " + n);
    }
    return ids;
}

[[maybe_unused]] const MultiBandCompParameterIds& multiBandIdsRegisteredAtStart = MultiBandComp::Ids();

/** Registration order: GainIn, GainOut, GlobalMix, the splits, then per band Solo, Threshold,
    Ratio, Attack, Release, Makeup, Mix, AutoMakeup. */
std::array<std::uint32_t, 29> RegistrationOrder()
{
    const auto& ids = MultiBandComp::Ids();
    std::array<std::uint32_t, 29> order{ ids.gainIn, ids.gainOut, ids.globalMix, ids.split[0], ids.split[1] };
    for (std::size_t b = 0; b < 3; ++b)
    {
        const std::uint32_t row[8] = { ids.solo[b],    ids.threshold[b], ids.ratio[b], ids.attack[b],
                                       ids.release[b], ids.makeup[b],    ids.mix[b],   ids.autoMakeup[b] };
        // Five global entries come first, then eight for each band: band 1 starts at 13 and band 2
        // ends at 28. A parameter added to a band has to change the 8, the row and the array size
        // together.
        std::copy(std::begin(row), std::end(row), order.begin() + 5 + 8 * static_cast<std::ptrdiff_t>(b));
    }
    return order;
}

} // namespace

// Takes over the values but neither dsp nor dirty. Prepare applies the values of a borrowed copy
// without looking at the flag, so nothing is lost by that.
MultiBandCompState::MultiBandCompState(const MultiBandCompState& other) noexcept
    : ProcessingElementState(other), gainIn(other.gainIn), gainOut(other.gainOut), globalMix(other.globalMix),
      split(other.split), bands(other.bands)
{
}

MultiBandCompState::~MultiBandCompState() = default;

void MultiBandCompState::Prepare(std::uint16_t blockSize, float sampleRate)
{
    ProcessingElementState::Prepare(blockSize, sampleRate);
    if (dsp.IsBorrowed())
    {
        // A voice starts from rest with its own values and crossover.
        dirty.Take();
        // The borrowed Dsp still holds the settings of whichever voice used it before, so the
        // values are applied here whether or not the flag was raised.
        ApplyValues();
        Reset();
        // Reset covers the cores alone, and DesignCrossover keeps section memories when a split
        // has moved little, so without this loop a voice could begin with the tail of an earlier
        // one.
        for (auto& set : dsp.Get()->sections)
            for (auto& section : set)
                section.Reset();
        return;
    }
    if (GetOwner().GetSharedState() != this)
        return; // the voice template renders nothing: no storage
    PrepareCores(dsp.MakeOwn(), blockSize, sampleRate);
    // Taken before the values are read: a setter that arrives during ApplyValues raises the flag
    // again and is picked up by the next Update. Taking it afterwards could lose that change.
    dirty.Take();
    ApplyValues();
    ReserveVoiceCopies();
}

// Works on the Dsp it is given, so the shared state's own processing and each reserved voice copy
// are prepared alike.
void MultiBandCompState::PrepareCores(Dsp& d, std::uint16_t blockSize, float sampleRate) const
{
    const std::uint32_t channels = std::min(GetOutputChannelCount(0), kMaxChannels);
    for (DynamicsCore& core : d.cores)
        core.Prepare(blockSize, channels, sampleRate);
}

void MultiBandCompState::ReserveVoiceCopies()
{
    const float rate = GetSampleRate();
    const std::uint16_t blockSize = GetBlockSize();
    const auto& owner = static_cast<const BasicProcessingElement&>(GetOwner());
    // Three cores, each a look-ahead ring of 1 ms for each channel a bus can have.
    const std::size_t bytes =
        sizeof(Dsp) + 3 * DynamicsCore::kMaxChannels * (static_cast<std::size_t>(0.001f * rate) + 1) * sizeof(float);
    // At 44.1 kHz each ring counts as 44 + 1 floats in the estimate. A rate of zero, as before
    // Prepare, reserves nothing.
    const std::uint32_t count = rate > 0.0f ? owner.GetVoiceCopyCount(bytes) : 0;
    dsp.Reserve(count, [&] {
        auto made = std::make_unique<Dsp>();
        PrepareCores(*made, blockSize, rate);
        return made;
    });
}

// Clears the cores and leaves the crossover sections as they are; Prepare resets those itself for
// a voice.
void MultiBandCompState::Reset() noexcept
{
    if (dsp.Get() != nullptr)
        for (DynamicsCore& core : dsp.Get()->cores)
            core.Reset();
}

void MultiBandCompState::Update() noexcept
{
    // The Dsp is tested first so that a state without one does not consume the flag, and
    // ApplyValues can rely on having a Dsp.
    if (dsp.Get() != nullptr && dirty.Take())
        ApplyValues();
}

// Expects a Dsp. Solo and the input and output gains are not handled here: ProcessAudio reads them
// afresh in each block.
void MultiBandCompState::ApplyValues() noexcept
{
    const float global = globalMix.Load();
    for (std::size_t b = 0; b < 3; ++b)
    {
        DynamicsCore& core = dsp.Get()->cores[b];
        const Band& band = bands[b];
        core.SetCompThreshold(band.threshold.Load());
        core.SetCompRatio(band.ratio.Load());
        core.SetCompAttack(band.attack.Load());
        core.SetCompRelease(band.release.Load());
        core.SetMakeUpGain(band.makeup.Load());
        core.SetAutoMakeUp(band.autoMakeup.Load());
        // The global mix scales each band's own mix: 0.5 in the band and 0.5 globally give the
        // core 0.25. ProcessAudio accounts for the global value a second time when it scales the
        // sum.
        core.SetMix(band.mix.Load() * global);
    }
    DesignCrossover(0);
    DesignCrossover(1);
}

void MultiBandCompState::DesignCrossover(int k) noexcept
{
    // A setting of 400 Hz gives 400 / 44100 = 0.00907 at any sample rate.
    const double f = static_cast<double>(split[static_cast<std::size_t>(k)].Load()) / kCrossoverDivisor;
    const SvfCoeffs lowpass = MakeLowpassSvf(f, 0.5);
    const SvfCoeffs highpass = MakeHighpassSvf(f, 0.5);
    // A split moved an octave or more leaves memories its new design meets ringing many times
    // louder than either setting held: the sections on that split then start at rest.
    double& designed = dsp.Get()->designedSplit[static_cast<std::size_t>(k)];
    // Compared with the previous design before that is overwritten on the next line; the other
    // order would compare f with itself and always keep the memories.
    const bool keep = DesignWithinAnOctave(designed, f);
    designed = f;
    const auto load = [keep](SvfSection& section, const SvfCoeffs& design) {
        section.SetCoefficients(design);
        if (! keep)
            section.Reset();
    };
    for (auto& set : dsp.Get()->sections)
    {
        // Split 0 uses section 0 for its low pass and 2 for its high pass. Split 1 uses 1 and 3
        // for the mid and high bands, and 4 and 5 as a second pair for the low band. ProcessAudio
        // addresses them by these numbers.
        if (k == 0)
        {
            load(set[0], lowpass);
            load(set[2], highpass);
        }
        else
        {
            load(set[1], lowpass);
            load(set[4], lowpass);
            load(set[3], highpass);
            load(set[5], highpass);
        }
    }
}

//==================================================================================================

const MultiBandCompParameterIds& MultiBandComp::Ids()
{
    static const MultiBandCompParameterIds ids = RegisterMultiBandCompParameters();
    return ids;
}

MultiBandComp::MultiBandComp(const String& instanceName) : BasicProcessingElement("ThreeBandComp", instanceName)
{
    SetStates(std::make_unique<MultiBandCompState>(*this), std::make_unique<MultiBandCompState>(*this));
    SetDisplayType("3 Band Compressor");
    // Fetching the ids guarantees that the parameters are registered before FindFloat and FindBool
    // look them up; their results are dereferenced unchecked.
    const auto& ids = Ids();
    auto& registry = ParameterRegistry::GetInstance();
    using S = MultiBandCompState;
    using B = MultiBandCompState::Band;
    using M = MultiBandComp;
    ParameterInfoList<float> floats;
    ParameterInfoList<bool> bools;
    floats.push_back(MakeParameterInfo(*registry.FindFloat(ids.gainIn), *this, &M::Set<&S::gainIn>, &M::Get<&S::gainIn>));
    floats.push_back(
        MakeParameterInfo(*registry.FindFloat(ids.gainOut), *this, &M::Set<&S::gainOut>, &M::Get<&S::gainOut>));
    floats.push_back(
        MakeParameterInfo(*registry.FindFloat(ids.globalMix), *this, &M::Set<&S::globalMix>, &M::Get<&S::globalMix>));
    // The last argument is the index handed back to the accessor, so one SetSplit serves both
    // frequencies. The band parameters below use b in the same way.
    for (std::uint16_t k = 0; k < 2; ++k)
        floats.push_back(MakeParameterInfo(*registry.FindFloat(ids.split[k]), *this, &M::SetSplit, &M::GetSplit, k));
    for (std::uint16_t b = 0; b < 3; ++b)
    {
        const auto bandFloat = [&](std::uint32_t id, auto setter, auto getter)
        { floats.push_back(MakeParameterInfo(*registry.FindFloat(id), *this, setter, getter, b)); };
        const auto bandBool = [&](std::uint32_t id, auto setter, auto getter)
        { bools.push_back(MakeParameterInfo(*registry.FindBool(id), *this, setter, getter, b)); };
        bandBool(ids.solo[b], &M::SetBand<bool, &B::solo>, &M::GetBand<bool, &B::solo>);
        bandFloat(ids.threshold[b], &M::SetBand<float, &B::threshold>, &M::GetBand<float, &B::threshold>);
        bandFloat(ids.ratio[b], &M::SetBand<float, &B::ratio>, &M::GetBand<float, &B::ratio>);
        bandFloat(ids.attack[b], &M::SetBand<float, &B::attack>, &M::GetBand<float, &B::attack>);
        bandFloat(ids.release[b], &M::SetBand<float, &B::release>, &M::GetBand<float, &B::release>);
        bandFloat(ids.makeup[b], &M::SetBand<float, &B::makeup>, &M::GetBand<float, &B::makeup>);
        bandFloat(ids.mix[b], &M::SetBand<float, &B::mix>, &M::GetBand<float, &B::mix>);
        bandBool(ids.autoMakeup[b], &M::SetBand<bool, &B::autoMakeup>, &M::GetBand<bool, &B::autoMakeup>);
    }
    AddParameters("ThreeBandComp", std::move(floats), std::move(bools), {}, {});
}

void MultiBandComp::SetSplit(MultiBandCompState& state, std::uint16_t k, float value) noexcept
{
    // Stored only: the audio thread redesigns every channel's sections at its next block.
    state.split[k].Store(value);
    // Raised after the store. The other way round, the audio thread could take the flag, design
    // from the old frequency and leave the new one waiting for another change.
    state.dirty.Raise();
}

float MultiBandComp::GetSplit(const MultiBandCompState& state, std::uint16_t k) const noexcept
{
    return state.split[k].Load();
}

std::uint32_t MultiBandComp::GetLatencySamples() const noexcept
{
    // One millisecond rounded to whole frames, less one: 48 kHz gives 48 and a latency of 47. The
    // test for 0 stops the unsigned subtraction from wrapping around when no rate is set.
    const auto length =
        static_cast<std::uint32_t>(static_cast<double>(static_cast<std::uint32_t>(GetSampleRate())) * 0.001 + 0.5);
    return length == 0 ? 0 : length - 1;
}

std::uint32_t MultiBandComp::MapParameterId(std::uint32_t parameterId) const
{
    // RegistrationOrder supplies the generic numbering, so number 13 means Solo1. An id that comes
    // back unchanged is left to the base class.
    const std::uint32_t mapped =
        MapGenericParameterId(parameterId, ElementParameterIds::Get().GenericBase(), RegistrationOrder());
    return mapped != parameterId ? mapped : BasicProcessingElement::MapParameterId(parameterId);
}

bool MultiBandComp::ReadProperties(const tinyxml2::XMLElement& xml, int version)
{
    // Runs first, so that in the legacy layout the values read below replace what the base class
    // has set.
    BasicProcessingElement::ReadProperties(xml, version);
    if (version != ElementLoadContext::legacyLayout)
        return true;
    const auto& ids = Ids();
    // A value that is absent leaves the parameter as it stands. Band1_2 is the split between the
    // low and mid bands, Band2_3 the one between mid and high.
    if (const auto value = ReadLegacyFloat(xml, "Band1_2"))
        SetFloatParameter(ids.split[0], *value);
    if (const auto value = ReadLegacyFloat(xml, "Band2_3"))
        SetFloatParameter(ids.split[1], *value);
    for (std::size_t b = 0; b < 3; ++b)
    {
        const std::pair<const char*, std::uint32_t> legacy[] = {
            { "CompThres", ids.threshold[b] }, { "CompRatio", ids.ratio[b] },   { "CompAttack", ids.attack[b] },
            { "CompRelease", ids.release[b] }, { "CompMakeUp", ids.makeup[b] } };
        for (const auto& [name, id] : legacy)
            if (const auto value = ReadLegacyFloat(xml, (std::string(name) + std::to_string(b)).c_str()))
                SetFloatParameter(id, *value);
    }
    return true;
}

std::uint32_t MultiBandComp::GetTailSamples() const noexcept
{
    const float rate = GetSampleRate();
    return rate > 0.0f ? static_cast<std::uint32_t>(rate) : 0u;
}

void MultiBandComp::ProcessAudio(RenderContext& context, ProcessingElementState& base, std::uint32_t numFrames,
                                 float* const* channels, std::uint8_t*) noexcept
{
    auto& state = static_cast<MultiBandCompState&>(base);
    MultiBandCompState::Dsp* const dsp = state.GetDsp();
    // Channels beyond kMaxChannels have no sections, so they are neither filtered nor silenced.
    const std::uint32_t count = std::min(GetChannelCount(), MultiBandCompState::kMaxChannels);
    if (dsp == nullptr || count == 0 || numFrames == 0)
        return; // a copy that was never prepared has no crossover sections: nothing to run
    state.Update();

    BlockArena& arena = context.GetBlockArena();
    // Remembered so that the scratch buffers can be handed back on both ways out below; mid, high
    // and compensation must not be used after that.
    const BlockArena::Position position = arena.GetPosition();
    std::array<float*, MultiBandCompState::kMaxChannels> mid{}, high{};
    for (std::uint32_t c = 0; c < count; ++c)
    {
        mid[c] = arena.AllocateArray<float>(numFrames);
        high[c] = arena.AllocateArray<float>(numFrames);
    }
    float* const compensation = arena.AllocateArray<float>(numFrames);
    // Checked before any filter or core runs, so a block without room leaves both the audio and
    // the processing memories as they were.
    if (compensation == nullptr || mid[count - 1] == nullptr || high[count - 1] == nullptr
        || std::find(mid.begin(), mid.begin() + count, nullptr) != mid.begin() + count
        || std::find(high.begin(), high.begin() + count, nullptr) != high.begin() + count)
    {
        arena.SetPosition(position);
        return; // no room this block: the input passes dry
    }

    // The input gain drives the compressors and is applied where the signal leaves them: scaled
    // on the way in and undone on the way out by the block's own value, a sample that entered the
    // look-ahead and the crossovers' memories under another value left up to 60 dB off.
    const float gainIn = DecibelsToGain(state.gainIn.Load());
    for (DynamicsCore& core : dsp->cores)
        core.SetDetectorGain(gainIn);

    // One crossover section of every channel over the channel's buffer, a stereo pair's side by
    // side in one loop.
    const auto runSection = [&](std::size_t index, float* const* buffers) {
        // Channels go two at a time and an odd last one alone: with five, the pairs are 0 and 1, 2
        // and 3, and channel 4 is processed singly.
        std::uint32_t c = 0;
        for (; c + 1 < count; c += 2)
            SvfSection::ProcessPair(dsp->sections[c][index], buffers[c], dsp->sections[c + 1][index], buffers[c + 1],
                                    numFrames);
        if (c < count)
            dsp->sections[c][index].Process(buffers[c], numFrames);
    };
    // low = LP0(x), mid = -LP1(HP0(x)), high = HP1(HP0(x)).
    float* const* bandsIn[3] = { channels, mid.data(), high.data() };
    for (int k = 0; k < 2; ++k)
    {
        float* const* lower = bandsIn[k];
        float* const* upper = bandsIn[k + 1];
        // The copy has to be taken before the lower band is filtered and compressed in place,
        // since the upper band needs the unsplit signal.
        for (std::uint32_t c = 0; c < count; ++c)
            std::copy_n(lower[c], numFrames, upper[c]);
        runSection(k == 0 ? 2 : 3, upper);
        // A second-order low pass and high pass of the same design are half a cycle apart, so
        // summing them unflipped would leave a notch at the split. The high band is flipped in
        // both rounds and ends up upright, while mid stays inverted.
        for (std::uint32_t c = 0; c < count; ++c)
            VecScale(numFrames, upper[c], -1.0f);
        runSection(k == 0 ? 0 : 1, lower);
        // Set again for each block, because Prepare sized the cores for the output's channel count
        // while this block may carry another number.
        dsp->cores[static_cast<std::size_t>(k)].SetChannelCount(count);
        dsp->cores[static_cast<std::size_t>(k)].Process(numFrames, lower);
    }
    dsp->cores[2].SetChannelCount(count);
    dsp->cores[2].Process(numFrames, high.data());

    const bool solo[3] = { state.bands[0].solo.Load(), state.bands[1].solo.Load(), state.bands[2].solo.Load() };
    const bool anySolo = solo[0] || solo[1] || solo[2];
    for (std::uint32_t c = 0; c < count; ++c)
    {
        auto& set = dsp->sections[c];
        // A muted low band is zeroed, not skipped, so that sections 4 and 5 keep running and their
        // memories ring out.
        if (anySolo && ! solo[0])
            std::fill_n(channels[c], numFrames, 0.0f);
        // The low band has not been through the second split. Taking LP1(low) - HP1(low) turns its
        // phase as mid and high were turned, without changing its level at any frequency, so the
        // three bands add up evenly.
        std::copy_n(channels[c], numFrames, compensation);
        set[4].Process(channels[c], numFrames);
        set[5].Process(compensation, numFrames);
        VecSub(numFrames, compensation, channels[c]);
        // Mid and high were filtered and compressed above even when another band is soloed, so
        // their memories are current when they return to the sum.
        if (! anySolo || solo[1])
            VecAdd(numFrames, mid[c], channels[c]);
        if (! anySolo || solo[2])
            VecAdd(numFrames, high[c], channels[c]);
    }

    const float global = state.globalMix.Load();
    // The cores heard gainIn in their detectors alone, so it reaches the audio here. At a global
    // mix of 1, +6 dB in and -6 dB out give a scale of 1. At 0.5 with +6 dB out and 0 dB in it is
    // 1.995 * 0.5 + 0.5 = 1.5. At 0 it is 1, whatever the gains.
    const float scale = DecibelsToGain(state.gainOut.Load()) * gainIn * global + (1.0f - global);
    for (std::uint32_t c = 0; c < count; ++c)
    {
        VecScale(numFrames, channels[c], scale);
        // Tested after scaling, so a value that overflows in the multiplication is caught as well.
        // Only the affected channel's sections are cleared and its block silenced.
        if (! IsFiniteBlock(channels[c], numFrames))
        {
            // A NaN or infinity reached the crossover memories: forget it rather than latch.
            for (SvfSection& section : dsp->sections[c])
                section.Reset();
            std::fill_n(channels[c], numFrames, 0.0f);
        }
    }
    arena.SetPosition(position);
}

//==================================================================================================

ElementState* MultiBandCompState::CloneInto(BlockArena& arena) const
{
    // The processing is lent by the shared state, while the values come from this object, which
    // may be a different state.
    const auto* shared = static_cast<const MultiBandCompState*>(GetOwner().GetSharedState());
    if (shared == nullptr)
        return nullptr;
    return shared->dsp.LendTo(
        [&]() -> MultiBandCompState* {
            // A full arena gives nullptr and no copy is constructed.
            void* memory = arena.Allocate(sizeof(MultiBandCompState));
            return memory != nullptr ? new (memory) MultiBandCompState(*this) : nullptr;
        },
        &MultiBandCompState::dsp);
}

void MultiBandComp::OnVoiceCopiesChanged()
{
    // Nothing is made if no rate is set yet; Prepare calls the same function once it is.
    static_cast<MultiBandCompState*>(GetSharedState())->ReserveVoiceCopies();
}

} // namespace qel
