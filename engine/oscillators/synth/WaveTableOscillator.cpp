/*
 * Implements the wavetable oscillator element around its voices: parameter registration, table
 * loading, saving and loading in documents, and the setters that write into a state. The parameter
 * ids are registered once and shared by all instances, and the constructor binds each to a setter
 * and getter. A table path, from the constructor or a document, goes through LoadWavetable, which
 * reads the table first and then swaps it in under the layer's lock and refreshes both states.
 * Loading a document therefore sets the parameters first, corrects those that older documents lack
 * or name differently, and only then resolves the path and loads the table.
 */
#include "engine/oscillators/synth/WaveTableOscillator.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <ctime>
#include <utility>

#include <tinyxml2.h>

#include "engine/element/ElementLoadContext.h"
#include "engine/element/ElementParameterIds.h"
#include "engine/element/ElementSaveContext.h"
#include "engine/element/ParameterInfo.h"
#include "engine/parameters/ElementTypeRegistration.h"
#include "engine/parameters/LogMapper.h"
#include "engine/oscillators/synth/FmOperatorTexts.h"
#include "engine/parameters/ParameterRegistry.h"
#include "vfs/Path.h"
#include "vfs/ReservedVolumePrefix.h"
#include "vfs/StoredReference.h"

namespace qel
{

namespace wavetable_element
{

// A text's position is the parameter's stored value, so reordering this list or the ones below
// would change what saved documents mean. LoadFromXml relies on 0 being PWM here.
const char* const distortionModeTexts[] = { "PWM",     "PWM2+",   "PWM2",  "Bend+", "Bend-",
                                            "Bend+-",  "Formant", "SymForm", "Fuzzy", "ResoForm" };
const char* const detuneModeTexts[] = { "Standard", "Large" };
const char* const stereoSpreadModeTexts[] = { "Uniform", "Hard" };
const char* const phaseSpreadTexts[] = { "Uniform", "Exponential", "Random" };
// The positions are the cases of QuantizeFmRatio and FmRatioText, which must change together with
// this list.
const char* const fmRatioModeTexts[] = { "Free", "Harmonic", "Chromatic", "Octaves", "Oct + 5th", "Fourths", "Fifths" };
const char* const fmMultiplierTexts[] = { "1 Hz", "10 Hz", "100 Hz", "1 kHz", "10 kHz" };

// Where a moved table may be found: the same name with another extension, in this order.
std::atomic<WaveTableOscillator::CollectStep> collectStep { nullptr };

// Each entry is appended to the bare stem, so a missing table with the stem pad is looked for as
// pad.wav, pad.aif, pad.aif.aif and pad.flac, and the first that exists wins.
const char* const otherExtensions[] = { ".wav", ".aif", ".aif.aif", ".flac" };

// Host attribute 4 marks a list of named choices.
constexpr std::int32_t listAttribute = 4;

// The range comes from the array's length, so ten texts give 0 to 9 and the two cannot drift
// apart. The text function keeps a reference to the array, which must therefore live as long as
// the program; a value outside the range shows as an empty text.
template <std::size_t N>
ParameterDescription<int> ListParameter(const char* name, const char* displayName, int defaultValue,
                                        const char* const (&texts)[N], std::int32_t attribute = listAttribute)
{
    ParameterDescription<int> d(name, defaultValue, 0, static_cast<int>(N) - 1, ParameterUnit::Generic, attribute);
    d.SetDisplayName(displayName);
    d.SetValueToTextFunction([&texts](const Element*, int value)
                             { return value >= 0 && value < static_cast<int>(N) ? String(texts[value]) : String(); });
    return d;
}

// Among the parameters registered below, only the phase distortion amount and the wave index
// replace the control rate of 32, both with 1.
ParameterDescription<float> FloatParameter(const char* name, const char* displayName, float min, float max,
                                           float defaultValue, ParameterUnit unit = ParameterUnit::PercentNormalized,
                                           std::int32_t controlRate = 32)
{
    ParameterDescription<float> d(name, min, max, unit, 0, nullptr, ParameterAccess::ReadWrite, ParameterScope::State,
                                  defaultValue, controlRate);
    d.SetDisplayName(displayName);
    return d;
}

ParameterDescription<bool> BoolParameter(const char* name, const char* displayName, bool defaultValue,
                                         ParameterScope scope = ParameterScope::State)
{
    ParameterDescription<bool> d(name, defaultValue, ParameterAccess::ReadWrite, scope);
    d.SetDisplayName(displayName);
    return d;
}

// Lets a text function work without an element. The fallbacks passed in this file, 1 for the ratio
// mode and 3 for the frequency multiplier, equal those parameters' registered defaults and must
// follow them.
int ElementInt(const Element* element, std::uint32_t id, int fallback)
{
    return element != nullptr ? element->GetIntParameter(id) : fallback;
}

// Shows the ratio after snapping, not the raw knob value. In harmonic mode 19 semitones is a ratio
// of about 2.997, snaps to 3 and reads "x 3"; -12 is a ratio of 0.5 and reads "x 1/2".
String FmRatioText(const Element* element, float value)
{
    const int mode = ElementInt(element, WaveTableOscillator::ParameterIds::Get().fmRatioMode, 1);
    const double q = WaveTableOscillator::QuantizeFmRatio(mode, value);
    switch (mode)
    {
    case 1:
    {
        // q already stands for a whole ratio or its reciprocal; the rounding below only removes
        // the error of going through log2 and exp2, which a plain cast could turn from 3 into 2.
        const double r = std::exp2(q / 12.0);
        if (r >= 1.0)
            return String("x %1").Arg(static_cast<long long>(std::floor(r + 0.5)));
        return String("x 1/%1").Arg(static_cast<long long>(std::floor(1.0 / r + 0.5)));
    }
    case 3: return String("%1 oct").Arg(static_cast<long long>(std::floor(q / 12.0 + 0.5)));
    case 2:
    case 4:
    case 5:
    // In these four modes q is a whole number of semitones, so the cast drops nothing.
    case 6: return String("%1 semi").Arg(static_cast<long long>(q));
    default: return fm_texts::FixedText(q, 2) + " semi";
    }
}

// Runs inside the initialisation of the static in ParameterIds::Get. The text functions set here
// call Get themselves, so they must not be run before this function has returned.
WaveTableOscillator::ParameterIds RegisterWavetableParameters()
{
    ParameterRegistry& registry = ParameterRegistry::GetInstance();
    WaveTableOscillator::ParameterIds ids;

    ParameterDescription<String> path("WavetablePath", "?????", ParameterAccess::ReadWrite, ParameterScope::Element);
    ids.wavetablePath = registry.RegisterString(path);
    ids.startPhase = registry.RegisterFloat(FloatParameter("StartPhase", "Start Phase", 0.0f, 1.0f, 0.0f));
    ids.phaseDistortionAmount = registry.RegisterFloat(
        FloatParameter("PhaseDistortionAmount", "PhaseDistortion Amount", 0.0f, 1.0f, 0.0f,
                       ParameterUnit::PercentNormalized, 1));
    ids.phaseDistortionMode =
        registry.RegisterInt(ListParameter("PhaseDistortionMode", "PhaseDistortion Mode", 3, distortionModeTexts));
    ids.spread = registry.RegisterFloat(FloatParameter("Spread", "Detune", 0.0f, 1.0f, 0.1f));
    ids.detuneMode = registry.RegisterInt(ListParameter("DetuneMode", "Detune Mode", 0, detuneModeTexts));
    ids.waveIndex = registry.RegisterFloat(
        FloatParameter("WaveIndex", "Wave Index", 0.0f, 1.0f, 0.0f, ParameterUnit::PercentNormalized, 1));
    ids.waveIndexSpread = registry.RegisterFloat(FloatParameter("WaveIndexSpread", "Wave Index Spread", 0.0f, 1.0f, 0.0f));
    ids.stereoSpread = registry.RegisterFloat(FloatParameter("StereoSpread", "Stereo Spread", 0.0f, 1.0f, 0.1f));
    ids.stereoSpreadMode =
        registry.RegisterInt(ListParameter("StereoSpreadMode", "Stereo Spread Mode", 1, stereoSpreadModeTexts));

    // The upper bound is the same maxCopies that SetNumOscs clamps to.
    ParameterDescription<int> unison("NumOscs", 1, 1, WaveTableOscillatorState::maxCopies, ParameterUnit::Generic, 0);
    unison.SetDisplayName("Unison");
    ids.numOscs = registry.RegisterInt(unison);

    ids.fadeMipMap = registry.RegisterBool(BoolParameter("FadeMipMap", "Smooth Octaves", false));
    ids.fadeWaveIndex = registry.RegisterBool(BoolParameter("FadeWaveIndex", "Smooth Wave Index", true));
    ParameterDescription<bool> stereo = BoolParameter("Stereo", "Stereo", false, ParameterScope::Element);
    stereo.SetFlag(ParameterFlags::Immediate, true);
    ids.stereo = registry.RegisterBool(stereo);
    ids.phaseSpread = registry.RegisterInt(ListParameter("PhaseSpread", "Phase Spread", 1, phaseSpreadTexts));
    ids.enableFm = registry.RegisterBool(BoolParameter("EnableFM", "EnableFM", false, ParameterScope::Element));
    ids.fmDepth = registry.RegisterFloat(FloatParameter("FMDepth", "FM Depth", 0.0f, 1.0f, 0.1f));

    // Four octaves either way: in harmonic mode the ends are the ratios 1/16 and 16.
    ParameterDescription<float> ratio = FloatParameter("FMRatio", "FM Ratio", -48.0f, 48.0f, 0.0f, ParameterUnit::SemiTones);
    ratio.SetValueToTextFunction(&FmRatioText);
    ids.fmRatio = registry.RegisterFloat(ratio);

    ParameterDescription<float> fine =
        FloatParameter("FMRatioFine", "FM Ratio Fine", -1200.0f, 1200.0f, 0.0f, ParameterUnit::Cents);
    fine.SetValueToTextFunction([](const Element*, float value) { return fm_texts::RatioFineText(value); });
    ids.fmRatioFine = registry.RegisterFloat(fine);

    ids.fmRatioMode = registry.RegisterInt(ListParameter("FMRatioMode", "FM Ratio Mode", 1, fmRatioModeTexts));

    ParameterDescription<float> freq("FMFreq", 0.0f, 2.0f, ParameterUnit::Generic, 7,
                                     std::make_shared<LogMapper>(0.0f, 2.0f, 0.001f), ParameterAccess::ReadWrite,
                                     ParameterScope::State, 0.1f);
    freq.SetDisplayName("FM Freq");
    // The mantissa; the decade is FMFreqMultiplier's.
    freq.SetValueToTextFunction([](const Element* element, float value) {
        return fm_texts::FrequencyText(value, ElementInt(element, WaveTableOscillator::ParameterIds::Get().fmFreqMultiplier, 3));
    });
    // Parsing uses the same multiplier as the display above, so a text typed back in is read in
    // the decade it was shown in.
    freq.SetTextToValueFunction([](const Element* element, const String& text, float& value) {
        return fm_texts::ParseFrequency(text, ElementInt(element, WaveTableOscillator::ParameterIds::Get().fmFreqMultiplier, 3),
                                        value);
    });
    ids.fmFreq = registry.RegisterFloat(freq);

    ids.fmFixedFreq = registry.RegisterBool(BoolParameter("FMFixedFreq", "FM Fixed Freq", false));
    // Passes 0 in place of the list attribute, so unlike the other lists this one is not marked
    // for the host as named choices; its texts still come from the text function.
    ParameterDescription<int> multiplier = ListParameter("FMFreqMultiplier", "FM Freq Mult", 3, fmMultiplierTexts, 0);
    multiplier.SetFlag(ParameterFlags::Immediate, true);
    ids.fmFreqMultiplier = registry.RegisterInt(multiplier);
    return ids;
}

// Initialising this reference registers the parameters while the program starts, before an
// oscillator has to be built. Nothing reads it afterwards.
[[maybe_unused]] const WaveTableOscillator::ParameterIds& wavetableRegisteredAtStart =
    WaveTableOscillator::ParameterIds::Get();

// An empty path counts as missing without a query to the file system.
bool PathExists(const Path& path)
{
    return ! path.IsEmpty() && path.GetInfo().exists;
}

/** Where a stored table path points now: joined to the document's folder, the reserved volume
    prefix dropped when only the plain volume is mounted, then the same name with another
    extension. */
Path ResolveStoredTable(const String& stored, const String& baseFolder)
{
    // An empty path comes straight back. Otherwise the candidates are tried from the most to the
    // least literal, so a file at the stored place wins over a neighbour with another extension.
    Path path(stored);
    if (path.IsEmpty())
        return path;
    // A relative path without a base folder stays as it is.
    if (! path.IsAbsolute() && ! baseFolder.IsEmpty())
        path = FromStoredReference(path, Path(baseFolder));
    if (PathExists(path))
        return path;
    // Overwrites path, so the extension search below looks in the folder without the prefix, and
    // so does the fallback at the end.
    path = DropReservedVolumePrefix(path);
    if (PathExists(path))
        return path;
    const Path folder = path.GetParent();
    const String stem = path.GetFileNameWithoutExtension();
    for (const char* extension : otherExtensions)
    {
        const Path candidate = folder / Path(stem + extension);
        if (PathExists(candidate))
            return candidate;
    }
    // Nothing was found: the path still goes back, so that LoadWavetable can name it in its error
    // report.
    return path;
}

} // namespace wavetable_element


//==================================================================================================

const WaveTableOscillator::ParameterIds& WaveTableOscillator::ParameterIds::Get()
{
    // The first caller, on whichever thread, runs the registration; the language makes other
    // callers wait for it, so the ids are handed out once.
    static const ParameterIds ids = wavetable_element::RegisterWavetableParameters();
    return ids;
}

WaveTableOscillator::WaveTableOscillator(const String& path)
    : Oscillator("WaveTableOscillator", String()), randomSeed(static_cast<std::uint64_t>(std::clock())),
      stereoPost(std::make_unique<AsyncSignal<>>())
{
    SetDisplayName("Wavetable");
    // The states must exist before LoadWavetable, whose RefreshStates hands the new table to both
    // of them.
    SetStates(std::make_unique<WaveTableOscillatorState>(*this), std::make_unique<WaveTableOscillatorState>(*this));
    LoadWavetable(path);

    const ParameterIds& ids = ParameterIds::Get();
    const ParameterRegistry& registry = ParameterRegistry::GetInstance();
    using W = WaveTableOscillator;

    ParameterInfoList<float> floats;
    floats.push_back(MakeParameterInfo(*registry.FindFloat(ids.startPhase), *this, &W::SetStartPhase, &W::GetStartPhase));
    floats.push_back(MakeParameterInfo(*registry.FindFloat(ids.phaseDistortionAmount), *this,
                                       &W::SetPhaseDistortionAmount, &W::GetPhaseDistortionAmount));
    // back() is the entry just pushed, so this line has to stay directly behind that push_back.
    // The same holds for waveIndexParameter below.
    amountParameter = floats.back().get();
    floats.push_back(MakeParameterInfo(*registry.FindFloat(ids.spread), *this, &W::SetSpread, &W::GetSpread));
    floats.push_back(
        MakeParameterInfo(*registry.FindFloat(ids.stereoSpread), *this, &W::SetStereoSpread, &W::GetStereoSpread));
    floats.push_back(MakeParameterInfo(*registry.FindFloat(ids.waveIndex), *this, &W::SetWaveIndex, &W::GetWaveIndex));
    waveIndexParameter = floats.back().get();
    floats.push_back(MakeParameterInfo(*registry.FindFloat(ids.fmDepth), *this, &W::SetFmDepth, &W::GetFmDepth));
    floats.push_back(MakeParameterInfo(*registry.FindFloat(ids.fmRatio), *this, &W::SetFmRatio, &W::GetFmRatio));
    floats.push_back(
        MakeParameterInfo(*registry.FindFloat(ids.fmRatioFine), *this, &W::SetFmRatioFine, &W::GetFmRatioFine));
    floats.push_back(MakeParameterInfo(*registry.FindFloat(ids.fmFreq), *this, &W::SetFmFreq, &W::GetFmFreq));
    floats.push_back(MakeParameterInfo(*registry.FindFloat(ids.waveIndexSpread), *this, &W::SetWaveIndexSpread,
                                       &W::GetWaveIndexSpread));

    ParameterInfoList<bool> bools;
    bools.push_back(MakeParameterInfo(*registry.FindBool(ids.fadeMipMap), *this, &W::SetFadeMipMap, &W::GetFadeMipMap));
    bools.push_back(MakeParameterInfo(*registry.FindBool(ids.stereo), *this, &W::SetStereo, &W::GetStereo));
    bools.push_back(
        MakeParameterInfo(*registry.FindBool(ids.fadeWaveIndex), *this, &W::SetFadeWaveIndex, &W::GetFadeWaveIndex));
    bools.push_back(MakeParameterInfo(*registry.FindBool(ids.enableFm), *this, &W::SetEnableFm, &W::GetEnableFm));
    bools.push_back(
        MakeParameterInfo(*registry.FindBool(ids.fmFixedFreq), *this, &W::SetFmFixedFreq, &W::GetFmFixedFreq));

    ParameterInfoList<int> ints;
    ints.push_back(MakeParameterInfo(*registry.FindInt(ids.numOscs), *this, &W::SetNumOscs, &W::GetNumOscs));
    ints.push_back(MakeParameterInfo(*registry.FindInt(ids.phaseSpread), *this, &W::SetPhaseSpread, &W::GetPhaseSpread));
    ints.push_back(MakeParameterInfo(*registry.FindInt(ids.phaseDistortionMode), *this, &W::SetPhaseDistortionMode,
                                     &W::GetPhaseDistortionMode));
    ints.push_back(MakeParameterInfo(*registry.FindInt(ids.detuneMode), *this, &W::SetDetuneMode, &W::GetDetuneMode));
    ints.push_back(MakeParameterInfo(*registry.FindInt(ids.stereoSpreadMode), *this, &W::SetStereoSpreadMode,
                                     &W::GetStereoSpreadMode));
    ints.push_back(MakeParameterInfo(*registry.FindInt(ids.fmRatioMode), *this, &W::SetFmRatioMode, &W::GetFmRatioMode));
    ints.push_back(MakeParameterInfo(*registry.FindInt(ids.fmFreqMultiplier), *this, &W::SetFmFreqMultiplier,
                                     &W::GetFmFreqMultiplier));

    ParameterInfoList<String> strings;
    strings.push_back(
        MakeParameterInfo(*registry.FindString(ids.wavetablePath), *this, &W::SetWavetablePath, &W::GetWavetablePath));
    AddParameters("WaveTableOscillator", std::move(floats), std::move(bools), std::move(ints), std::move(strings));

    // The callback captures a bare this, so the signal must not outlive the oscillator; SetStereo
    // passes this same signal on with the new value.
    stereoPost->Connect(this, [this] { ApplyStereo(); });
}

WaveTableOscillator::~WaveTableOscillator()
{
    // The post goes first: a rebuild still queued is skipped once its signal is gone.
    stereoPost.reset();
}

// One step serves all oscillators, and null turns collecting off. The release store pairs with the
// acquire load in SaveToXml, so whatever was set up before this call is visible to a save that
// sees the step.
void WaveTableOscillator::SetCollectStep(CollectStep step) noexcept
{
    wavetable_element::collectStep.store(step, std::memory_order_release);
}

std::shared_ptr<Element> WaveTableOscillator::Create(const String&)
{
    // The argument is ignored: a new element starts with the default table, and LoadFromXml
    // replaces it when a document is loaded.
    return std::make_shared<WaveTableOscillator>(String(defaultWavetablePath));
}

//==================================================================================================
// The table.

void WaveTableOscillator::LoadWavetable(const String& path)
{
    const String requested = path; // path may be the field itself
    // The path is kept even when loading fails, while mipMap keeps the previous table. A document
    // with a missing table therefore still holds its reference when saved again.
    wavetablePath = requested;

    String refusal;
    // The table is fetched before the lock is taken, so voices never wait for a file to be read.
    MipMapHandle loaded = MipMapFactory::GetInstance().GetMipMap(requested, &refusal);
    if (loaded != nullptr)
    {
        // Voices read the field at every sub-block under the layer's lock: swap under it, and let
        // the old table go after the lock is released.
        const ScopedSpinLock hold(GetLock());
        // loaded is declared outside the lock's scope, so after the swap it carries the old
        // table's handle until the function ends.
        std::swap(mipMap, loaded);
        // Stays under the lock so that the states change over together with the field.
        RefreshStates();
    }
    else if (wavetable_element::PathExists(Path(requested)))
    {
        // The file is there, so its content was refused; the factory's reason is added in brackets
        // if it gave one.
        const String message = String("Couldn't load the file '%1'. Invalid wavetable format").Arg(requested);
        ReportErrorMessage("File Format", refusal.IsEmpty() ? message : message + " (" + refusal + ")");
    }
    else
    {
        ReportErrorMessage("Sample Not Found", String("Couldn't load the file '%1'").Arg(requested));
    }

    // Reached on success and failure alike, since the path has changed either way, and with the
    // lock already released, so listeners do not run while voices wait.
    WavetableChanged.Emit(this, requested);
    ParameterChanged(ParameterIds::Get().wavetablePath, true);
}

void WaveTableOscillator::RefreshStates()
{
    // The cast yields null for a missing state or one of another type, and such a state is
    // skipped.
    for (ElementState* state : { GetTemplateState(), GetSharedState() })
        if (auto* s = dynamic_cast<WaveTableOscillatorState*>(state))
            s->RefreshMipMaps(mipMap);
}

void WaveTableOscillator::SetWavetablePath(const String& path)
{
    // Only records the path and reads no table. LoadFromXml depends on this: the stored path must
    // first be resolved against the document's folder before LoadWavetable gets it.
    wavetablePath = path;
}

//==================================================================================================
// Element operations.

std::uint32_t WaveTableOscillator::MapParameterId(std::uint32_t parameterId) const
{
    // Generic ids are offsets into this list: base + 0 is the start phase, base + 4 the number of
    // oscillators, and base + 22 lies past the end and comes back unchanged. Reordering the
    // entries would point existing generic ids at other parameters.
    const ParameterIds& ids = ParameterIds::Get();
    const std::array<std::uint32_t, 22> generic { ids.startPhase,      ids.phaseDistortionMode, ids.phaseDistortionAmount,
                                                  ids.fadeMipMap,      ids.numOscs,             ids.detuneMode,
                                                  ids.spread,          ids.stereo,              ids.stereoSpread,
                                                  ids.stereoSpreadMode, ids.phaseSpread,        ids.waveIndex,
                                                  ids.fadeWaveIndex,   ids.waveIndexSpread,     ids.enableFm,
                                                  ids.fmDepth,         ids.fmRatio,             ids.fmRatioFine,
                                                  ids.fmRatioMode,     ids.fmFreq,              ids.fmFixedFreq,
                                                  ids.fmFreqMultiplier };
    const std::uint32_t base = ElementParameterIds::Get().GenericBase();
    // The first test must come first: the ids are unsigned, and an id under base would wrap in the
    // subtraction.
    if (parameterId >= base && parameterId - base < generic.size())
        return generic[parameterId - base];
    return parameterId;
}

std::uint32_t WaveTableOscillator::GetParameterIdByName(const char* name) const
{
    // The base lookup goes first, and the alias applies only when it returns 0. The null test
    // guards the string_view, which must not be built from a null pointer.
    const std::uint32_t id = Oscillator::GetParameterIdByName(name);
    if (id == 0 && name != nullptr && std::string_view(name) == "Symmetry")
        return ParameterIds::Get().phaseDistortionAmount;
    return id;
}

ChannelSetType WaveTableOscillator::GetOutputLayout() const noexcept
{
    return GetStereo() ? ChannelSetType::Stereo : ChannelSetType::Mono;
}

void WaveTableOscillator::SaveToXml(tinyxml2::XMLNode& parent, ElementSaveContext& context)
{
    // The base class must write first: the element it appends is then the parent's last child, and
    // the path is added to that one. If the last child is no element, the path is not written.
    Oscillator::SaveToXml(parent, context);
    tinyxml2::XMLNode* const last = parent.LastChild();
    tinyxml2::XMLElement* const own = last != nullptr ? last->ToElement() : nullptr;
    if (own == nullptr)
        return;
    const CollectStep collect = wavetable_element::collectStep.load(std::memory_order_acquire);
    // Collecting happens only in a save that copies files. A non-empty result becomes the
    // oscillator's own path, so the reference written below, and later saves, point to the
    // collected file; an empty one leaves the path alone.
    if (context.copyFiles && collect != nullptr)
    {
        const Path collected = collect(*this, Path(wavetablePath), context);
        if (! collected.IsEmpty())
            wavetablePath = collected.GetString();
    }
    const Path stored = ToStoredReferenceWithoutCopy(Path(wavetablePath), context);
    own->SetAttribute("WavetablePath", stored.GetString().CStr());
}

bool WaveTableOscillator::LoadFromXml(const tinyxml2::XMLElement& xml, ElementLoadContext& context, int version)
{
    // Has to run before the corrections below, which overwrite what it set.
    const bool loaded = Oscillator::LoadFromXml(xml, context, version);
    if (loaded)
    {
        // Older documents lack these and mean the first choice of each, not today's defaults.
        const ParameterIds& ids = ParameterIds::Get();
        for (const auto& [name, id] : { std::pair { "PhaseSpread", ids.phaseSpread },
                                        std::pair { "DetuneMode", ids.detuneMode },
                                        std::pair { "StereoSpreadMode", ids.stereoSpreadMode } })
        {
            // Only probes for the attribute; its value is not used here. An attribute that does
            // not parse as an integer counts as absent and also gives 0.
            int value = 0;
            if (xml.QueryIntAttribute(name, &value) != tinyxml2::XML_SUCCESS)
                SetIntParameter(id, 0);
        }
        float symmetry = 0.0f;
        if (xml.QueryFloatAttribute("Symmetry", &symmetry) == tinyxml2::XML_SUCCESS)
        {
            // Maps -1 to 1 onto 0 to 1: -1 gives 0, -0.5 gives 0.25 and 0 gives the middle, 0.5.
            // The mode is forced to PWM, because Symmetry is an amount for that mode.
            SetFloatParameter(ids.phaseDistortionAmount, 0.5f * symmetry + 0.5f);
            SetIntParameter(ids.phaseDistortionMode, 0);
        }
    }

    // Runs even when the base class reports failure. The resolved path replaces the stored one, so
    // the next save starts from where the table was looked for last.
    LoadWavetable(wavetable_element::ResolveStoredTable(wavetablePath, context.baseFolder).GetString());
    return loaded;
}

//==================================================================================================
// Parameters.

void WaveTableOscillator::SetStereo(bool value)
{
    SetStereoSwitch(stereo, value, stereoPost.get());
}

void WaveTableOscillator::SetPhaseDistortionAmount(S& s, float v) noexcept
{
    // Writes all readers, not just the numOscs in use, so that raising the unison count later
    // needs no catching up. The other setters that loop over readers do the same.
    for (MipMapReader& r : s.readers)
        r.SetPhaseDistortionAmount(v);
}

void WaveTableOscillator::SetPhaseDistortionMode(S& s, int v) noexcept
{
    for (MipMapReader& r : s.readers)
        r.SetPhaseDistortionMode(v);
}

void WaveTableOscillator::SetSpread(S& s, float v) noexcept
{
    // Amount, mode and number of copies all feed the detuning, so the setter of each ends in
    // UpdateDetune.
    s.detune = v;
    s.UpdateDetune();
}

void WaveTableOscillator::SetDetuneMode(S& s, int v) noexcept
{
    s.detuneMode = v;
    s.UpdateDetune();
}

void WaveTableOscillator::SetNumOscs(S& s, int v) noexcept
{
    // A count of 0 or less becomes 1, so at least one copy remains. Phases and detuning are both
    // spread over the copies and have to be worked out again.
    s.numOscs = std::clamp(v, 1, WaveTableOscillatorState::maxCopies);
    s.UpdatePhases();
    s.UpdateDetune();
}

void WaveTableOscillator::SetFadeMipMap(S& s, bool v) noexcept
{
    for (MipMapReader& r : s.readers)
        r.fadeLevels = v;
}

void WaveTableOscillator::SetFadeWaveIndex(S& s, bool v) noexcept
{
    for (MipMapReader& r : s.readers)
        r.fadeWaves = v;
}

void WaveTableOscillator::SetPhaseSpread(S& s, int v) noexcept
{
    s.phaseSpread = v;
    s.UpdatePhases();
}

void WaveTableOscillator::SetFmRatioMode(S& s, int v)
{
    s.fmRatioMode = v;
    // The ratio's value stays the same, but its snapped meaning and text depend on the mode, so
    // its displays must be told.
    NotifyParameterChanged(ParameterIds::Get().fmRatio);
}

void WaveTableOscillator::SetFmFreqMultiplier(S& s, int v)
{
    s.fmFreqMultiplier = v;
    // As with the ratio mode: the frequency's number is unchanged, but its text depends on the
    // multiplier.
    NotifyParameterChanged(ParameterIds::Get().fmFreq);
}

// Takes and returns semitones, snapped to the grid of the mode. Halves round upwards through
// floor(x + 0.5), so in chromatic mode 2.5 gives 3 and -2.5 gives -2.
double WaveTableOscillator::QuantizeFmRatio(int mode, double s) noexcept
{
    switch (mode)
    {
    case 1:
    {
        // Ratios from 1 up snap to whole numbers, smaller ones to reciprocals of whole numbers: 19
        // semitones becomes 3, or 19.02 semitones, and -19 becomes 1/3. Rounding a small ratio
        // directly could give 0, whose logarithm is minus infinity; 1 / r is above 1 there, so the
        // divisor is at least 1.
        const double r = std::exp2(s / 12.0);
        if (r >= 1.0)
            return 12.0 * std::log2(std::floor(r + 0.5));
        return 12.0 * std::log2(1.0 / std::floor(1.0 / r + 0.5));
    }
    case 2: return std::floor(s + 0.5);
    // Nearest octave: 17 gives 12, and 18, half way, gives 24.
    case 3: return 12.0 * std::floor(s / 12.0 + 0.5);
    case 4:
    {
        // Down to the octave at or below, or the fifth above it.
        if (! std::isfinite(s))
            return 0.0;
        // Lifts a negative value by whole octaves until it is not below 0, because integer
        // division and remainder cut towards zero. The check above keeps NaN and infinities from
        // the integer cast, which is undefined for them.
        const double octaves = s < 0.0 ? std::ceil(-s / 12.0) : 0.0;
        const auto t = static_cast<long long>(s + 12.0 * octaves);
        // The remainder divided by 7 is 1 for 7 to 11 and otherwise 0, which picks the fifth. For
        // s = 20, t is 20 and the result 12 + 7 = 19; for s = -3, octaves is 1, t is 9 and the
        // result -12 + 7 = -5.
        return 12.0 * (static_cast<double>(t / 12) - octaves) + 7.0 * static_cast<double>((t % 12) / 7);
    }
    // Nearest multiple of five semitones: 8 gives 10.
    case 5: return 5.0 * std::floor(0.2 * s + 0.5);
    // The float constant lies slightly above 1/7, which pushes half-way values away from zero: 3.5
    // gives 7 and -3.5 gives -7.
    case 6: return 7.0 * std::floor(s * static_cast<double>(0.14285715f) + 0.5);
    // Free mode, and any value outside the list, leaves the ratio unsnapped.
    default: return s;
    }
}

} // namespace qel

// Stands outside the namespace, hence the qualified name of Create. The type name must stay the
// one that SynthOscillatorTypes.cpp declares and lists.
QEL_REGISTER_ELEMENT(WaveTableOscillator, &qel::WaveTableOscillator::Create)
