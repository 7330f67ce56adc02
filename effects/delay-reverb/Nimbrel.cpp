#include "effects/delay-reverb/Nimbrel.h"

#include "engine/element/ElementParameterIds.h"
#include "engine/element/ParameterInfo.h"
#include "engine/parameters/ElementTypeRegistration.h"
#include "engine/parameters/LogMapper.h"
#include "engine/parameters/ParameterDescription.h"
#include "engine/parameters/ParameterRegistry.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

QEL_REGISTER_ELEMENT(Nimbrel, &qel::ElementTypeRegistration::CreateNamed<qel::Nimbrel>)

namespace qel
{
namespace
{

using P = NimbrelParam;

/** Defaults in NimbrelParam order (PreDelay in seconds). */
constexpr std::array<float, std::size_t(P::Count)> kDefaults { 4.0f,   1.0f,  20.0f, 1.0f, 1.0f,  1.0f,   250.0f, 12000.0f,
                                                               0.5f,   0.0f,  3.0f,  1.0f, 0.0f,  0.618f, 5.0f,   0.0f,
                                                               1.0f,   0.0f,  0.0f,  20000.0f, 1.0f, 0.0f, 1.0f };

std::string Trim(const std::string& text)
{
    const auto first = text.find_first_not_of(' ');
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

bool ParseTimes(const String& text, float& value)
{
    std::string s = Trim(text.CStr());
    if (s.rfind("x ", 0) == 0)
        s = s.substr(2);
    const auto number = ParseDecimal(s);
    if (! number)
        return false;
    value = *number;
    return true;
}

NimbrelParameterIds RegisterNimbrelParameters()
{
    auto& registry = ParameterRegistry::GetInstance();
    NimbrelParameterIds ids {};
    const auto log = [](float min, float max) { return std::make_shared<LogMapper>(min, max, 0.0f); };
    const auto addFloat = [&](P id, const char* name, const char* display, float min, float max, ParameterUnit unit,
                              ParameterDescription<float>::MapperPointer mapper, float value,
                              ParameterDescription<float>::ValueToTextFunction text = {},
                              ParameterDescription<float>::TextToValueFunction parse = {}) {
        ParameterDescription<float> d(name, min, max, unit, 0, std::move(mapper), ParameterAccess::ReadWrite,
                                      ParameterScope::State, value);
        d.SetDisplayName(display);
        if (text)
            d.SetValueToTextFunction(std::move(text));
        if (parse)
            d.SetTextToValueFunction(std::move(parse));
        ids[std::size_t(id)] = registry.RegisterFloat(d);
    };
    const auto addInt = [&](P id, const char* name, const char* display, int value, int min, int max,
                            std::vector<const char*> texts) {
        ParameterDescription<int> d(name, value, min, max, ParameterUnit::Generic);
        d.SetDisplayName(display);
        d.SetValueToTextFunction([texts, min](const Element*, int v) {
            const int index = v - min;
            return index >= 0 && index < static_cast<int>(texts.size()) ? String(texts[std::size_t(index)])
                                                                          : String(std::to_string(v).c_str());
        });
        ids[std::size_t(id)] = registry.RegisterInt(d);
    };
    const auto addBool = [&](P id, const char* name, const char* display, bool value, const char* description,
                             bool saved = true) {
        ParameterDescription<bool> d(name, value);
        d.SetDisplayName(display);
        if (description != nullptr)
            d.SetDescriptionText(description);
        d.SetFlag(ParameterFlags::Saved, saved);
        ids[std::size_t(id)] = registry.RegisterBool(d);
    };
    const auto times = [](const Element*, float v) { return String(("x " + FormatTwoDecimals(v)).c_str()); };

    addFloat(P::ModDepth, "ModDepth", "Modulation", 0.0f, 20.0f, ParameterUnit::Cents, nullptr, 4.0f);
    addFloat(P::ModRate, "ModRate", "Mod. Rate", 0.25f, 4.0f, ParameterUnit::Generic, log(0.25f, 4.0f), 1.0f, times,
             [](const Element*, const String& t, float& v) { return ParseTimes(t, v); });
    addFloat(P::RoomSize, "RoomSize", "Room Size", 4.0f, 50.0f, ParameterUnit::Generic, log(4.0f, 50.0f), 20.0f,
             [](const Element*, float v) { return String((FormatTwoDecimals(v) + " m").c_str()); });
    addFloat(
        P::DecayTime, "DecayTime", "Decay Time", 0.1f, 10.0f, ParameterUnit::Generic, log(0.1f, 10.0f), 1.0f,
        [](const Element* e, float v) {
            const float room = e != nullptr ? e->GetFloatParameter(Nimbrel::Ids()[std::size_t(P::RoomSize)]) : 20.0f;
            return String((FormatTwoDecimals(v * 0.1f * room) + " s").c_str());
        },
        [](const Element* e, const String& t, float& v) {
            std::string s = Trim(t.CStr());
            if (s.size() > 1 && s.back() == 's')
                s = Trim(s.substr(0, s.size() - 1));
            const auto seconds = ParseDecimal(s);
            if (! seconds)
                return false;
            const float room = e != nullptr ? e->GetFloatParameter(Nimbrel::Ids()[std::size_t(P::RoomSize)]) : 20.0f;
            v = std::clamp(*seconds * 10.0f / room, 0.1f, 10.0f);
            return true;
        });
    const auto parseTimes = [](const Element*, const String& t, float& v) { return ParseTimes(t, v); };
    addFloat(P::DecayLow, "DecayLow", "Bass Decay", 0.1f, 10.0f, ParameterUnit::Generic, log(0.1f, 10.0f), 1.0f, times,
             parseTimes);
    addFloat(P::DecayHigh, "DecayHigh", "Hi Decay", 0.1f, 10.0f, ParameterUnit::Generic, log(0.1f, 10.0f), 1.0f, times,
             parseTimes);
    addFloat(P::FreqLow, "FreqLow", "Bass Xover", 10.0f, 1000.0f, ParameterUnit::Hertz, log(10.0f, 1000.0f), 250.0f);
    addFloat(P::FreqHigh, "FreqHigh", "Hi Xover", 2000.0f, 20000.0f, ParameterUnit::Hertz, log(2000.0f, 20000.0f),
             12000.0f);
    addFloat(P::Mix, "Mix", "Mix", 0.0f, 1.0f, ParameterUnit::PercentNormalized, nullptr, 0.5f);
    addFloat(P::Shape, "Shape", "Shape", 0.0f, 1.0f, ParameterUnit::PercentNormalized, nullptr, 0.0f);
    addInt(P::Quality, "Quality", "Density", 3, 2, 4, { "Low", "Medium", "High" });
    addInt(P::Mode, "Mode", "Mode", 1, 0, 2, { "Lo-Fi", "Dark", "Bright" });
    addBool(P::Freeze, "Freeze", "Freeze", false, nullptr);
    addFloat(P::Diffusion, "Diffusion", "Diffusion", 0.0f, 1.0f, ParameterUnit::PercentNormalized, nullptr, 0.618f);
    addFloat(P::DiffusionStart, "DiffusionStart", "Diffusion start", 1.0f, 10.0f, ParameterUnit::MilliSeconds, nullptr,
             5.0f);
    addBool(P::DiffusionOnOff, "DiffusionOnOff", "Diffusion On/Off", false, "Enable diffusion");
    addFloat(P::Width, "Width", "Width", 0.0f, 1.0f, ParameterUnit::PercentNormalized, nullptr, 1.0f);
    addBool(P::HiCut, "HiCut", "Decay Hi-Cut", false,
            "change High frequency decay filter to a -6dB/octave lowpass filter instead of a shelf");
    addBool(P::LowCut, "LowCut", "Decay Low-Cut", false,
            "change Low frequency decay filter to a 6dB/octave highpass filter instead of a shelf");
    addFloat(P::Rolloff, "Rolloff", "Rolloff", 2000.0f, 20000.0f, ParameterUnit::Hertz, log(2000.0f, 20000.0f),
             20000.0f);
    addBool(P::ClearOnChange, "ClearOnChange", "ClearOnChange", true, nullptr, false);
    addFloat(P::PreDelay, "PreDelay", "Pre Delay", 0.0f, 100.0f, ParameterUnit::MilliSeconds, nullptr, 0.0f);
    addInt(P::MixMode, "MixMode", "MixMode", 1, 0, 1, { "Linear", "EqualPower" });
    return ids;
}

} // namespace

std::string FormatTwoDecimals(float value)
{
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 2);
    return result.ec == std::errc() ? std::string(buffer, result.ptr) : std::string("0.00");
}

std::optional<float> ParseDecimal(const std::string& text)
{
    std::string s = Trim(text);
    std::replace(s.begin(), s.end(), ',', '.');
    if (s.empty())
        return std::nullopt;
    float value = 0.0f;
    const char* begin = s.data() + (s[0] == '+' ? 1 : 0);
    const auto result = std::from_chars(begin, s.data() + s.size(), value);
    if (result.ec != std::errc() || result.ptr != s.data() + s.size() || ! std::isfinite(value))
        return std::nullopt;
    return value;
}

//==================================================================================================

NimbrelState::NimbrelState(ProcessingElement& owner) : ProcessingElementState(owner)
{
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i].Store(kDefaults[i]);
}

NimbrelState::NimbrelState(const NimbrelState& other) noexcept : ProcessingElementState(other), values(other.values)
{
}

NimbrelState::~NimbrelState() = default;

void NimbrelState::Set(NimbrelParam id, float value) noexcept
{
    values[std::size_t(id)].Store(value);
    if (core != nullptr)
        core->Set(id, value);
}

void NimbrelState::Prepare(std::uint16_t blockSize, float sampleRate)
{
    ProcessingElementState::Prepare(blockSize, sampleRate);
    if (GetOwner().GetSharedState() != this)
        return; // the voice template and any copy hold no network
    if (core == nullptr)
        core = std::make_unique<NimbrelCore>();
    for (std::size_t i = 0; i < values.size(); ++i)
        core->Set(static_cast<NimbrelParam>(i), values[i].Load());
    core->Configure(blockSize, GetOutputChannelCount(0), sampleRate);
}

void NimbrelState::Reset() noexcept
{
    if (core != nullptr)
        core->Clear();
}

//==================================================================================================

const NimbrelParameterIds& Nimbrel::Ids()
{
    static const NimbrelParameterIds ids = RegisterNimbrelParameters();
    return ids;
}

template <NimbrelParam Id>
void Nimbrel::SetFloat(NimbrelState& state, float value)
{
    state.Set(Id, Id == P::PreDelay ? value * 0.001f : value);
    if constexpr (Id == P::RoomSize)
        NotifyParameterChanged(Ids()[std::size_t(P::DecayTime)]); // its text depends on the room
    // Every value the tail formula reads renews the tail.
    if constexpr (Id == P::RoomSize || Id == P::DecayTime || Id == P::DecayLow || Id == P::DecayHigh ||
                  Id == P::Freeze || Id == P::LowCut || Id == P::HiCut || Id == P::PreDelay)
        ResetTail();
}

Nimbrel::Nimbrel(const String& instanceName) : BasicProcessingElement("Nimbrel", instanceName)
{
    SetStates(std::make_unique<NimbrelState>(*this), std::make_unique<NimbrelState>(*this));
    // A core's clear keeps its pre-delay lines: a voice taking over a core an ended voice gave
    // back would hear that voice's last 100 ms.
    SetBusOnly();
    const auto& ids = Ids();
    auto& registry = ParameterRegistry::GetInstance();
    ParameterInfoList<float> floats;
    ParameterInfoList<int> ints;
    ParameterInfoList<bool> bools;
    const auto id = [&](P p) { return ids[std::size_t(p)]; };
#define QEL_NIMBREL_FLOAT(p)                                                                                          \
    floats.push_back(MakeParameterInfo(*registry.FindFloat(id(P::p)), *this, &Nimbrel::SetFloat<P::p>,                \
                                       &Nimbrel::GetFloat<P::p>))
#define QEL_NIMBREL_INT(p)                                                                                            \
    ints.push_back(MakeParameterInfo(*registry.FindInt(id(P::p)), *this, &Nimbrel::SetInt<P::p>, &Nimbrel::GetInt<P::p>))
#define QEL_NIMBREL_BOOL(p)                                                                                           \
    bools.push_back(                                                                                                  \
        MakeParameterInfo(*registry.FindBool(id(P::p)), *this, &Nimbrel::SetBool<P::p>, &Nimbrel::GetBool<P::p>))
    QEL_NIMBREL_FLOAT(ModDepth);
    QEL_NIMBREL_FLOAT(ModRate);
    QEL_NIMBREL_FLOAT(Diffusion);
    QEL_NIMBREL_FLOAT(DiffusionStart);
    QEL_NIMBREL_FLOAT(Width);
    QEL_NIMBREL_FLOAT(RoomSize);
    QEL_NIMBREL_FLOAT(DecayTime);
    QEL_NIMBREL_FLOAT(DecayLow);
    QEL_NIMBREL_FLOAT(DecayHigh);
    QEL_NIMBREL_FLOAT(FreqLow);
    QEL_NIMBREL_FLOAT(FreqHigh);
    QEL_NIMBREL_FLOAT(Shape);
    QEL_NIMBREL_FLOAT(Mix);
    QEL_NIMBREL_FLOAT(Rolloff);
    QEL_NIMBREL_FLOAT(PreDelay);
    QEL_NIMBREL_INT(Quality);
    QEL_NIMBREL_INT(Mode);
    QEL_NIMBREL_INT(MixMode);
    QEL_NIMBREL_BOOL(Freeze);
    QEL_NIMBREL_BOOL(HiCut);
    QEL_NIMBREL_BOOL(LowCut);
    QEL_NIMBREL_BOOL(DiffusionOnOff);
    QEL_NIMBREL_BOOL(ClearOnChange);
#undef QEL_NIMBREL_FLOAT
#undef QEL_NIMBREL_INT
#undef QEL_NIMBREL_BOOL
    AddParameters("Nimbrel", std::move(floats), std::move(bools), std::move(ints), {});
    SetBoolParameter(id(P::ClearOnChange), registry.FindBool(id(P::ClearOnChange))->GetDefault());
}

std::uint32_t Nimbrel::GetTailSamples() const noexcept
{
    const auto& s = *static_cast<const NimbrelState*>(GetSharedState());
    if (s.Get(P::Freeze) >= 0.5f)
        return std::numeric_limits<std::uint32_t>::max();
    const float low = s.Get(P::LowCut) >= 0.5f ? 1.0f : s.Get(P::DecayLow);
    const float high = s.Get(P::HiCut) >= 0.5f ? 1.0f : s.Get(P::DecayHigh);
    const double factor = std::max({ 1.0f, ClampForUse(low, 0.0f, 10.0f), ClampForUse(high, 0.0f, 10.0f) });
    const double seconds = factor * (0.2 * ClampForUse(s.Get(P::DecayTime), 0.0f, 10.0f) *
                                     ClampForUse(s.Get(P::RoomSize), 0.0f, 50.0f)) +
                           ClampForUse(s.Get(P::PreDelay), 0.0f, 0.1f);
    return static_cast<std::uint32_t>(seconds * static_cast<double>(GetSampleRate()));
}

std::uint32_t Nimbrel::MapParameterId(std::uint32_t parameterId) const
{
    static constexpr P order[] = { P::RoomSize, P::Shape,   P::Quality,        P::DecayTime,  P::DecayLow,
                                   P::FreqLow,  P::HiCut,   P::DecayHigh,      P::FreqHigh,   P::LowCut,
                                   P::Freeze,   P::ModDepth, P::ModRate,       P::Mode,       P::DiffusionOnOff,
                                   P::Diffusion, P::DiffusionStart, P::Rolloff, P::Mix,        P::Width,
                                   P::PreDelay };
    const std::uint32_t base = ElementParameterIds::Get().GenericBase();
    if (parameterId >= base && parameterId < base + std::size(order))
        return Ids()[std::size_t(order[parameterId - base])];
    return BasicProcessingElement::MapParameterId(parameterId);
}

void Nimbrel::WriteProperties(tinyxml2::XMLElement& xml, int& version)
{
    version = 1;
    BasicProcessingElement::WriteProperties(xml, version);
}

bool Nimbrel::ReadProperties(const tinyxml2::XMLElement& xml, int version)
{
    if (! BasicProcessingElement::ReadProperties(xml, version))
        return false;
    if (version == 0)
        SetIntParameter(Ids()[std::size_t(P::MixMode)], 0); // saved before the mix law existed
    return true;
}

void Nimbrel::ProcessAudio(RenderContext&, ProcessingElementState& base, std::uint32_t numFrames,
                           float* const* channels, std::uint8_t*) noexcept
{
    NimbrelCore* const core = static_cast<NimbrelState&>(base).GetCore();
    if (core == nullptr)
        return;
    // A non-finite sample never enters the network (its lines would hold it for ever).
    const std::uint32_t c = GetChannelCount();
    for (std::uint32_t ch = 0; ch < c; ++ch)
        for (std::uint32_t i = 0; i < numFrames; ++i)
            if (! std::isfinite(channels[ch][i]))
                channels[ch][i] = 0.0f;
    core->Process(channels, numFrames);
    float probe = 0.0f; // stays 0 unless an output is not finite
    for (std::uint32_t ch = 0; ch < c; ++ch)
        for (std::uint32_t i = 0; i < numFrames; ++i)
            probe += channels[ch][i] * 0.0f;
    if (probe != 0.0f)
        core->Clear();
}

} // namespace qel
