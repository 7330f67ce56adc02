/*
 * Registers three element types by name and describes their display settings as parameters bound
 * to plain members of the element. RegisterParameters of each class registers its descriptions on
 * the first call and returns the same ids afterwards; the references at namespace scope make that
 * first call during static initialisation. A constructor then looks each description up by id and
 * ties it to a setter and getter, and MapParameterId turns the element model's generic ids into
 * these ids. The defaults given here repeat the member initialisers in the header, so a change to
 * one belongs in both.
 */
#include "effects/dynamics/AnalysisElements.h"

#include "engine/element/ElementParameterIds.h"
#include "engine/element/ParameterInfo.h"
#include "engine/element/ProcessingElementState.h"
#include "engine/parameters/ElementTypeRegistration.h"
#include "engine/parameters/ParameterDescription.h"
#include "engine/parameters/ParameterRegistry.h"

#include <initializer_list>
#include <vector>

QEL_REGISTER_ELEMENT(PhaseMeter, &qel::ElementTypeRegistration::CreateNamed<qel::PhaseMeter>)
QEL_REGISTER_ELEMENT(SpectrumAnalyzer, &qel::ElementTypeRegistration::CreateNamed<qel::SpectrumAnalyzer>)
QEL_REGISTER_ELEMENT(Tuner, &qel::ElementTypeRegistration::CreateNamed<qel::Tuner>)

namespace qel
{
namespace
{

std::uint32_t RegisterSettingFloat(const char* name, const char* display, float min, float max, ParameterUnit unit,
                                   float defaultValue)
{
    // The float description takes its default as the last argument, after the scope.
    ParameterDescription<float> d(name, min, max, unit, 0, nullptr, ParameterAccess::ReadWrite,
                                  ParameterScope::Element, defaultValue);
    d.SetDisplayName(display);
    return ParameterRegistry::GetInstance().RegisterFloat(d);
}

// Without a text function the value has no custom display; the default argument is an empty
// function, which tests false below.
std::uint32_t RegisterSettingInt(const char* name, const char* display, int min, int max, ParameterUnit unit,
                                 int defaultValue, ParameterDescription<int>::ValueToTextFunction text = {})
{
    // Here the default comes straight after the name, before min and max, unlike the float
    // description. The three are plain ints, so a mixed-up order would still compile. The test of
    // text has to stay ahead of the move further down.
    ParameterDescription<int> d(name, defaultValue, min, max, unit, text ? 4 : 0, ParameterAccess::ReadWrite,
                                ParameterScope::Element);
    d.SetDisplayName(display);
    if (text)
        d.SetValueToTextFunction(std::move(text));
    return ParameterRegistry::GetInstance().RegisterInt(d);
}

/** Index to text; an index outside the list shows as the empty text. */
ParameterDescription<int>::ValueToTextFunction TextList(std::initializer_list<const char*> names)
{
    // The names are copied into Strings that the returned function captures by value, because the
    // initializer list's array is gone once the registering call ends.
    std::vector<String> texts(names.begin(), names.end());
    return [texts](const Element*, int value) {
        // With { "Linear", "dB" } the value 1 gives "dB", while 2 and -1 give the empty text.
        return value >= 0 && static_cast<std::size_t>(value) < texts.size() ? texts[static_cast<std::size_t>(value)]
                                                                            : String();
    };
}

/** Generic id k of the element model to the k-th id of the list; other ids pass unchanged. */
std::uint32_t MapGeneric(std::uint32_t parameterId, std::initializer_list<std::uint32_t> ids)
{
    const std::uint32_t base = ElementParameterIds::Get().GenericBase();
    // Testing against base first keeps the unsigned subtraction from wrapping. With three ids,
    // base + 1 returns the second one and base + 3 comes back unchanged.
    if (parameterId >= base && parameterId - base < ids.size())
        return *(ids.begin() + (parameterId - base));
    return parameterId;
}

// Binding these references runs the registrations while the program starts, so the descriptions
// need not wait for a first element. Nothing reads the references, hence maybe_unused.
[[maybe_unused]] const auto& phaseMeterIdsAtStart = PhaseMeter::RegisterParameters();
[[maybe_unused]] const auto& spectrumIdsAtStart = SpectrumAnalyzer::RegisterParameters();
[[maybe_unused]] const auto& tunerIdsAtStart = Tuner::RegisterParameters();

} // namespace

//==================================================================================================

const PhaseMeter::Ids& PhaseMeter::RegisterParameters()
{
    // The braces fill Ids by position and every member is the same integer type, so the calls must
    // follow the order refreshRate, decay, ampMode; a swap would compile and bind the wrong
    // setting. Being a local static, the list is initialised once even when several threads call.
    static const Ids ids {
        RegisterSettingFloat("RefreshRate", "Refresh", 20.0f, 100.0f, ParameterUnit::MilliSeconds, 20.0f),
        RegisterSettingFloat("Decay", "Decay", 0.0f, 1000.0f, ParameterUnit::MilliSeconds, 100.0f),
        RegisterSettingInt("AmpMode", "Amp Mode", 0, 1, ParameterUnit::Generic, 0, TextList({ "Linear", "dB" })),
    };
    return ids;
}

PhaseMeter::PhaseMeter(const String& instanceName) : BasicProcessingElement("PhaseMeter", instanceName)
{
    SetDisplayType("Phase Meter");
    // Both states are of the plain base type, as the settings live in the element itself and need
    // no fields per state.
    SetStates(std::make_unique<ProcessingElementState>(*this), std::make_unique<ProcessingElementState>(*this));
    const Ids& ids = RegisterParameters();
    const ParameterRegistry& registry = ParameterRegistry::GetInstance();
    ParameterInfoList<float> floats;
    // The lookup result is dereferenced, so the id must already be registered as a float; the
    // RegisterParameters call above sees to that.
    floats.push_back(MakeParameterInfo(*registry.FindFloat(ids.refreshRate), *this, &PhaseMeter::SetRefreshRate,
                                       &PhaseMeter::GetRefreshRate));
    floats.push_back(
        MakeParameterInfo(*registry.FindFloat(ids.decay), *this, &PhaseMeter::SetDecay, &PhaseMeter::GetDecay));
    ParameterInfoList<int> ints;
    ints.push_back(
        MakeParameterInfo(*registry.FindInt(ids.ampMode), *this, &PhaseMeter::SetAmpMode, &PhaseMeter::GetAmpMode));
    AddParameters("PhaseMeter", std::move(floats), {}, std::move(ints));
}

// Generic ids count in the order the constructor adds the parameters, floats before ints: 0 is the
// refresh rate, 1 the decay, 2 the amplitude mode.
std::uint32_t PhaseMeter::MapParameterId(std::uint32_t parameterId) const
{
    const Ids& ids = RegisterParameters();
    return MapGeneric(parameterId, { ids.refreshRate, ids.decay, ids.ampMode });
}

//==================================================================================================

const SpectrumAnalyzer::Ids& SpectrumAnalyzer::RegisterParameters()
{
    // Positions again follow the member order of Ids, which here puts the four ints ahead of the
    // three floats.
    static const Ids ids {
        RegisterSettingInt("LogFFTSize", "FFT size", 10, 15, ParameterUnit::Generic, 11,
                           [](const Element*, int value) {
                               // The value is the log2 of the size, so 11 shows as "2048" and the
                               // range 10 to 15 as "1024" to "32768". The bounds keep the shift
                               // defined and its result a positive int.
                               return value >= 0 && value < 31 ? String(std::to_string(1 << value).c_str()) : String();
                           }),
        RegisterSettingInt("GraphType", "Draw Type", 0, 2, ParameterUnit::Generic, 0,
                           TextList({ "Line", "Bin", "Bands" })),
        RegisterSettingInt("XScaleType", "X scale", 0, 3, ParameterUnit::Generic, 1,
                           TextList({ "Linear", "Log", "Semitones", "3rd Octave" })),
        RegisterSettingInt("WindowType", "Window type", 0, 2, ParameterUnit::Generic, 1,
                           TextList({ "Hanning", "Blackman-Harris", "Blackman" })),
        RegisterSettingFloat("RefreshRate", "Refresh", 40.0f, 200.0f, ParameterUnit::MilliSeconds, 100.0f),
        RegisterSettingFloat("MaxDecibels", "Max dB", -200.0f, 40.0f, ParameterUnit::Decibels, 0.0f),
        RegisterSettingFloat("RangeDecibels", "dB range", 10.0f, 200.0f, ParameterUnit::Decibels, 90.0f),
    };
    return ids;
}

SpectrumAnalyzer::SpectrumAnalyzer(const String& instanceName)
    : BasicProcessingElement("SpectrumAnalyzer", instanceName)
{
    SetDisplayType("Spectrum Analyzer");
    // The states hold no settings here either; the bindings below point at the element's own
    // members.
    SetStates(std::make_unique<ProcessingElementState>(*this), std::make_unique<ProcessingElementState>(*this));
    const Ids& ids = RegisterParameters();
    const ParameterRegistry& registry = ParameterRegistry::GetInstance();
    using Self = SpectrumAnalyzer;
    ParameterInfoList<float> floats;
    floats.push_back(
        MakeParameterInfo(*registry.FindFloat(ids.refreshRate), *this, &Self::SetRefreshRate, &Self::GetRefreshRate));
    floats.push_back(
        MakeParameterInfo(*registry.FindFloat(ids.maxDecibels), *this, &Self::SetMaxDecibels, &Self::GetMaxDecibels));
    floats.push_back(MakeParameterInfo(*registry.FindFloat(ids.rangeDecibels), *this, &Self::SetRangeDecibels,
                                       &Self::GetRangeDecibels));
    ParameterInfoList<int> ints;
    ints.push_back(
        MakeParameterInfo(*registry.FindInt(ids.logFftSize), *this, &Self::SetLogFftSize, &Self::GetLogFftSize));
    ints.push_back(MakeParameterInfo(*registry.FindInt(ids.graphType), *this, &Self::SetGraphType, &Self::GetGraphType));
    ints.push_back(
        MakeParameterInfo(*registry.FindInt(ids.xScaleType), *this, &Self::SetXScaleType, &Self::GetXScaleType));
    ints.push_back(
        MakeParameterInfo(*registry.FindInt(ids.windowType), *this, &Self::SetWindowType, &Self::GetWindowType));
    AddParameters("SpectrumAnalyzer", std::move(floats), {}, std::move(ints));
}

std::uint32_t SpectrumAnalyzer::MapParameterId(std::uint32_t parameterId) const
{
    const Ids& ids = RegisterParameters();
    // This order follows the constructor's lists, not the member order of Ids: generic id 0 is the
    // refresh rate and 3 the FFT size. Reordering it would make existing generic ids reach other
    // settings.
    return MapGeneric(parameterId, { ids.refreshRate, ids.maxDecibels, ids.rangeDecibels, ids.logFftSize,
                                     ids.graphType, ids.xScaleType, ids.windowType });
}

//==================================================================================================

const Tuner::Ids& Tuner::RegisterParameters()
{
    // Both note bounds span the full MIDI key range 0 to 127 and are stored independently of each
    // other. The defaults 24 and 127 match the header's.
    static const Ids ids {
        RegisterSettingFloat("RefreshRate", "Refresh", 40.0f, 200.0f, ParameterUnit::MilliSeconds, 100.0f),
        RegisterSettingInt("FreqMin", "Freq Min", 0, 127, ParameterUnit::MidiKey, 24),
        RegisterSettingInt("FreqMax", "Freq Max", 0, 127, ParameterUnit::MidiKey, 127),
    };
    return ids;
}

Tuner::Tuner(const String& instanceName) : BasicProcessingElement("Tuner", instanceName)
{
    SetDisplayType("Tuner");
    SetStates(std::make_unique<ProcessingElementState>(*this), std::make_unique<ProcessingElementState>(*this));
    const Ids& ids = RegisterParameters();
    const ParameterRegistry& registry = ParameterRegistry::GetInstance();
    ParameterInfoList<float> floats;
    floats.push_back(
        MakeParameterInfo(*registry.FindFloat(ids.refreshRate), *this, &Tuner::SetRefreshRate, &Tuner::GetRefreshRate));
    // Ints go into their own list, looked up with FindInt, since they were registered through
    // RegisterInt.
    ParameterInfoList<int> ints;
    ints.push_back(MakeParameterInfo(*registry.FindInt(ids.freqMin), *this, &Tuner::SetFreqMin, &Tuner::GetFreqMin));
    ints.push_back(MakeParameterInfo(*registry.FindInt(ids.freqMax), *this, &Tuner::SetFreqMax, &Tuner::GetFreqMax));
    AddParameters("Tuner", std::move(floats), {}, std::move(ints));
}

std::uint32_t Tuner::MapParameterId(std::uint32_t parameterId) const
{
    const Ids& ids = RegisterParameters();
    // Generic id 0 is the refresh rate, 1 the lowest key and 2 the highest; a new setting changes
    // this list together with the constructor.
    return MapGeneric(parameterId, { ids.refreshRate, ids.freqMin, ids.freqMax });
}

} // namespace qel
