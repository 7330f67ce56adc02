#include "engine/modulation/LFO.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <tinyxml2.h>

#include "engine/element/ElementLoadContext.h"
#include "engine/element/ElementParameterIds.h"
#include "engine/element/ElementSaveContext.h"
#include "engine/element/ParameterInfo.h"
#include "engine/element/RenderContext.h"
#include "engine/modulation/SourceSupport.h"
#include "engine/parameters/CurveMapper.h"
#include "engine/parameters/ElementTypeRegistration.h"
#include "engine/parameters/LogMapper.h"
#include "engine/parameters/MultiplicativeParameterModulation.h"
#include "engine/parameters/ParameterRegistry.h"
#include "engine/synth/Keygroup.h"

namespace qel
{

namespace
{
namespace ss = source_support;
using LfoIds = LFO::ParameterIds;

constexpr float lfoSqrt2 = 1.41421353816986f;
constexpr float lfoLorenzScale = 0.05107f;
constexpr float lfoRosslerScale = 0.05757f;
constexpr float lfoRosslerSpeed = 2.91f;
constexpr float lfoLog2Of3 = 1.58496249f;

std::uint32_t LfoRegisterTime(const char* name, const char* displayName)
{
    ParameterDescription<float> d(name, 0.0f, 10.0f, ParameterUnit::Seconds, 0, nullptr, ParameterAccess::ReadWrite,
                                  ParameterScope::State, 0.0f);
    d.SetDisplayName(displayName);
    d.SetControlMapper(std::make_shared<CurveMapper>(0.0f, 10.0f, 0.9f));
    return ParameterRegistry::GetInstance().RegisterFloat(d);
}

LfoIds LfoRegisterAll()
{
    auto& registry = ParameterRegistry::GetInstance();
    LfoIds ids;
    ids.delayTime = LfoRegisterTime("DelayTime", "Delay Time");
    ids.riseTime = LfoRegisterTime("RiseTime", "Rise Time");
    {
        ParameterDescription<float> d("Freq", 0.0f, 20.0f, ParameterUnit::SyncHertz, 0, nullptr,
                                      ParameterAccess::ReadWrite, ParameterScope::State, 0.5f);
        d.SetDisplayName("Frequency");
        d.SetControlMapper(std::make_shared<LogMapper>(0.0f, 20.0f, 0.01f));
        ids.freq = registry.RegisterFloat(d);
    }
    {
        ParameterDescription<float> d("Depth", 0.0f, 1.0f, ParameterUnit::PercentNormalized, 0, nullptr,
                                      ParameterAccess::ReadWrite, ParameterScope::State, 1.0f);
        d.SetModulationType(std::make_shared<MultiplicativeParameterModulation>());
        d.SetVoiceCombination(VoiceCombination::Multiply);
        ids.depth = registry.RegisterFloat(d);
    }
    ids.phase = ss::RegisterStateFloat("Phase", "Phase", 0.0f, 1.0f, 0.0f, 0);
    {
        ParameterDescription<int> d("WaveFormType", 0, 0, 9, ParameterUnit::Generic, 4, ParameterAccess::ReadWrite,
                                    ParameterScope::Element);
        d.SetDisplayName("Waveform");
        d.SetFlag(ParameterFlags::Modulatable, false);
        d.SetValueToTextFunction(
            [](const Element*, int value) -> String
            {
                static const char* const texts[] = {"Sinus",        "Square",     "Triangle",     "RampUp",
                                                    "RampDown",     "AnalogSquare", "Random S&H", "Chaos Lorenz",
                                                    "Chaos Rossler", "User"};
                return value >= 0 && value <= 9 ? String(texts[value]) : String();
            });
        ids.waveForm = registry.RegisterInt(d);
    }
    {
        ParameterDescription<float> d("ManualTrigger", 0.0f, 1.0f, ParameterUnit::Generic, 0, nullptr,
                                      ParameterAccess::ReadWrite, ParameterScope::State, 0.0f);
        d.SetDisplayName("Manual Trigger");
        d.SetFlag(ParameterFlags::Saved, false);
        ids.manualTrigger = registry.RegisterFloat(d);
    }
    ids.retrigger = ss::RegisterTriggerMode("Retrigger", 1, 4);
    ids.bipolar = ss::RegisterElementBool("Bipolar", "Bipolar", true);
    {
        ParameterDescription<float> d("Smooth", 0.0f, 1.0f, ParameterUnit::Seconds, 0, nullptr,
                                      ParameterAccess::ReadWrite, ParameterScope::State, 0.0f);
        d.SetControlMapper(std::make_shared<CurveMapper>(0.0f, 1.0f, 0.5f, 0.1f));
        ids.smooth = registry.RegisterFloat(d);
    }
    return ids;
}

[[maybe_unused]] const LfoIds& lfoIdsAtStart = LFO::RegisterParameters();

// 32-bit phase of a cycle fraction: truncated, 1.0 saturating one step short of a whole cycle.
std::uint32_t LfoPhaseBits(double cycles) noexcept
{
    if (! (cycles > 0.0))
        return 0;
    const double bits = cycles * 4294967296.0;
    return bits >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(bits);
}

std::uint32_t LfoSubBlockLength(float seconds, float rate) noexcept
{
    const double samples = static_cast<double>(seconds) * static_cast<double>(rate);
    if (! (samples >= 1.0))
        return 0;
    const double capped = std::min(samples, 4294967295.0 - 32.0);
    return static_cast<std::uint32_t>((static_cast<std::uint64_t>(capped) + 31) / 32 * 32);
}

void LfoResetAttractor(LFOAttractor& a, float phase) noexcept
{
    const double angle = static_cast<double>(static_cast<float>(phase * 2.0 * std::numbers::pi)) + std::numbers::pi / 4;
    a.x = static_cast<float>(lfoSqrt2 * std::cos(angle));
    a.y = static_cast<float>(lfoSqrt2 * std::sin(angle));
    a.z = 1.0f;
}

float LfoClampChaos(float v) noexcept
{
    return v >= -1.0f ? std::min(v, 1.0f) : -1.0f;
}

float LfoPowerOf(float c, std::uint32_t q) noexcept
{
    if (q != 32)
        return std::pow(c, static_cast<float>(q));
    for (int i = 0; i < 5; ++i)
        c *= c;
    return c;
}
} // namespace

//==================================================================================================
// LFOState

LFOState::LFOState(LFO& owner) noexcept : ControlSignalSourceState(owner)
{
    lorenz.a = 10.0f;
    lorenz.b = 28.0f;
    lorenz.c = 2.666f;
    lorenz.step = 440.0f / 44100.0f;
    rossler.a = 0.15f;
    rossler.b = 0.2f;
    rossler.c = 10.0f;
    rossler.step = 440.0f * lfoRosslerSpeed / 44100.0f;
}

ElementState* LFOState::CloneInto(BlockArena& arena) const
{
    LFOState* copy = CloneStateInto(arena, *this);
    if (copy != nullptr)
    {
        copy->heldNotes = 0;
        copy->restart = false;
    }
    return copy;
}

void LFOState::Prepare(std::uint16_t blockSize, float sampleRate)
{
    ControlSignalSourceState::Prepare(blockSize, sampleRate);
    table.SetSampleRate(sampleRate);
    lorenz.sampleRate = sampleRate;
    rossler.sampleRate = sampleRate;
    if (sampleRate > 0.0f)
    {
        lorenz.step = lorenz.frequency / sampleRate;
        rossler.step = rossler.frequency * lfoRosslerSpeed / sampleRate;
    }
}

void LFOState::Release(const RenderEvent& noteEvent) noexcept
{
    ControlSignalSourceState::Release(noteEvent);
    ss::ReleaseHeldNote(heldNotes);
}

//==================================================================================================
// LFO: construction and parameters

const LFO::ParameterIds& LFO::RegisterParameters()
{
    static const ParameterIds ids = LfoRegisterAll();
    return ids;
}

LFO::LFO(const String& instanceName)
    : ControlSignalSource("LFO", instanceName, Polarity::Bipolar), randomState(ss::FreshSeed())
{
    ResetUserTable();
    SetStates(std::make_unique<LFOState>(*this), std::make_unique<LFOState>(*this));

    const auto& ids = RegisterParameters();
    auto& registry = ParameterRegistry::GetInstance();
    ParameterInfoList<float> floats;
    floats.push_back(MakeParameterInfo(*registry.FindFloat(ids.delayTime), *this, &LFO::SetDelayTime, &LFO::GetDelayTime));
    floats.push_back(MakeParameterInfo(*registry.FindFloat(ids.riseTime), *this, &LFO::SetRiseTime, &LFO::GetRiseTime));
    floats.push_back(MakeParameterInfo(*registry.FindFloat(ids.freq), *this, &LFO::SetFreq, &LFO::GetFreq));
    floats.push_back(MakeParameterInfo(*registry.FindFloat(ids.depth), *this, &LFO::SetDepth, &LFO::GetDepth));
    floats.push_back(MakeParameterInfo(*registry.FindFloat(ids.phase), *this, &LFO::SetPhase, &LFO::GetPhase));
    floats.push_back(MakeParameterInfo(*registry.FindFloat(ids.manualTrigger), *this, &LFO::SetManualTrigger,
                                       &LFO::GetManualTrigger));
    floats.push_back(MakeParameterInfo(*registry.FindFloat(ids.smooth), *this, &LFO::SetSmooth, &LFO::GetSmooth));

    ParameterInfoList<bool> bools;
    bools.push_back(MakeParameterInfo(*registry.FindBool(ids.bipolar), *this, &LFO::SetBipolar, &LFO::GetBipolar));
    bools.push_back(MakeParameterInfo(*registry.FindBool(GetSyncToHostParameterId()), *this, &LFO::SetSyncToHost,
                                      &LFO::GetSyncToHost));

    ParameterInfoList<int> ints;
    ints.push_back(MakeParameterInfo(*registry.FindInt(ids.waveForm), *this, &LFO::SetWaveform, &LFO::GetWaveform));
    ints.push_back(MakeParameterInfo(*registry.FindInt(ids.retrigger), *this, &LFO::SetTriggerMode,
                                     &LFO::GetTriggerMode));

    AddParameters("LFO", std::move(floats), std::move(bools), std::move(ints));
    ClearModifiedFlag();
}

void LFO::ResetUserTable() noexcept
{
    for (int i = 0; i < userTableSize; ++i)
    {
        const float x = static_cast<float>(i) / 256.0f;
        userTable[static_cast<std::size_t>(i)] =
            static_cast<float>(std::tanh(3.0 * std::sin(2.0 * std::numbers::pi * static_cast<double>(x))));
    }
    userTable[userTableSize] = userTable[0];
}

void LFO::SetUserTableEntry(int index, float value) noexcept
{
    if (index < 0 || index >= userTableSize || ! std::isfinite(value))
        return;
    userTable[static_cast<std::size_t>(index)] = value;
    userTable[userTableSize] = userTable[0];
    userTableModified = true;
}

void LFO::SetTriggerMode(int mode)
{
    triggerMode = ss::SwitchLfoTriggerMode<LFOState>(*this, mode);
}

void LFO::SetBipolar(bool on) noexcept
{
    bipolar = on;
    SetPolarity(on ? Polarity::Bipolar : Polarity::Unipolar);
}

void LFO::SetSyncToHost(bool on)
{
    if (on == syncToHost)
        return;
    syncToHost = on;
    ss::ConvertTemplateRate<LFOState>(*this, on, tempo, 20.0f, RegisterParameters().freq);
}

void LFO::SetFreq(LFOState& state, float value) noexcept
{
    ss::StoreRestartingInSongMode<LFOState>(*this, triggerMode, state.freq, value);
}

void LFO::SetPhase(LFOState& state, float value) noexcept
{
    ss::StoreRestartingInSongMode<LFOState>(*this, triggerMode, state.phaseParameter, value);
}

void LFO::SetManualTrigger(LFOState& state, float value) noexcept
{
    ss::ApplyManualTrigger(*this, state, value);
}

//==================================================================================================
// Ids and XML

std::uint32_t LFO::MapParameterId(std::uint32_t parameterId) const
{
    const auto& ids = RegisterParameters();
    const std::uint32_t positional[] = {ids.delayTime, ids.riseTime, ids.freq, ids.depth,
                                        ids.waveForm,  ids.phase,    ids.bipolar, ids.retrigger,   ids.smooth};
    return source_support::MapPositionalId(parameterId, positional);
}

std::uint32_t LFO::GetParameterIdByName(const char* name) const
{
    if (const std::uint32_t id = ControlSignalSource::GetParameterIdByName(name); id != 0)
        return id;
    if (name != nullptr && std::strcmp(name, "LfoEnvelopeFreq") == 0)
        return RegisterParameters().freq;
    return 0;
}

void LFO::SaveToXml(tinyxml2::XMLNode& parent, ElementSaveContext& context)
{
    Element::SaveToXml(parent, context);
    tinyxml2::XMLElement* xml = parent.LastChildElement();
    if (xml == nullptr)
        return;

    if (context.flatLayout)
    {
        xml->SetName("LfoEnvelope");
        static const char* const renames[][2] = {{"Freq", "LfoEnvelopeFreq"},
                                                 {"RiseTime", "LfoEnvelopeRiseTime"},
                                                 {"DelayTime", "LfoEnvelopePreDelay"},
                                                 {"Retrigger", "EnableReTrigger"}};
        for (const auto& rename : renames)
            if (const char* value = xml->Attribute(rename[0]))
            {
                const std::string text = value;
                xml->DeleteAttribute(rename[0]);
                xml->SetAttribute(rename[1], text.c_str());
            }
        if (xml->Attribute("WaveFormType") != nullptr)
        {
            const int type = xml->IntAttribute("WaveFormType");
            xml->DeleteAttribute("WaveFormType");
            xml->SetAttribute("LfoEnvelopeType", type + 1);
        }
        xml->SetAttribute("Version", "1");
    }

    if (userTableModified)
    {
        const std::string text = ss::FormatFloatList(userTable.data(), userTableSize);
        xml->InsertNewChildElement("UserTable")->SetText(text.c_str());
    }
}

bool LFO::ReadProperties(const tinyxml2::XMLElement& xml, int version)
{
    const bool result = ControlSignalSource::ReadProperties(xml, version);
    const auto& ids = RegisterParameters();

    if (version == ElementLoadContext::legacyLayout)
    {
        float value = 2.0f;
        if (xml.QueryFloatAttribute("LfoEnvelopeFreq", &value) != tinyxml2::XML_SUCCESS)
            value = 2.0f;
        SetFloatParameter(ids.freq, value);
        if (xml.QueryFloatAttribute("LfoEnvelopeRiseTime", &value) == tinyxml2::XML_SUCCESS)
            SetFloatParameter(ids.riseTime, value);
        if (xml.QueryFloatAttribute("LfoEnvelopePreDelay", &value) == tinyxml2::XML_SUCCESS)
            SetFloatParameter(ids.delayTime, value);
        int type = 0;
        if (xml.QueryIntAttribute("LfoEnvelopeType", &type) == tinyxml2::XML_SUCCESS)
            SetIntParameter(ids.waveForm, type - 1);
        const tinyxml2::XMLElement* parentXml = xml.Parent() != nullptr ? xml.Parent()->ToElement() : nullptr;
        int retrigger = parentXml != nullptr && std::strcmp(parentXml->Name(), "Keygroup") == 0 ? 1 : 0;
        xml.QueryIntAttribute("EnableReTrigger", &retrigger);
        SetIntParameter(ids.retrigger, retrigger > 0 ? 1 : 0);
    }

    if (userTableModified)
    {
        ResetUserTable();
        userTableModified = false;
    }
    if (const tinyxml2::XMLElement* table = xml.FirstChildElement("UserTable"))
        if (const char* text = table->GetText(); text != nullptr && *text != '\0')
        {
            ss::ParseFloatList(text, userTable.data(), userTableSize);
            userTable[userTableSize] = userTable[0];
            userTableModified = true;
            NotifyParameterChanged(ids.waveForm);
        }
    return result;
}

//==================================================================================================
// Voices and rendering

float LFO::NextRandom() noexcept
{
    return ss::LcgToBipolar(ss::NextLcg(randomState));
}

void LFO::TriggerVoice(RenderContext& context, const RenderEvent& noteEvent, std::uint32_t startOffset)
{
    ControlSignalSource::TriggerVoice(context, noteEvent, startOffset);
    ElementState* base = GetStateFor(context);
    if (base == nullptr)
        return;
    auto& state = static_cast<LFOState&>(*base);
    ss::RequestRestartForNote(context, state, triggerMode, noteEvent);
    if (waveform == randomSampleHold)
        state.heldValue = NextRandom();
}

void LFO::Restart(LFOState& state) const noexcept
{
    const std::uint32_t u = LfoPhaseBits(static_cast<double>(state.phaseParameter));
    state.table.SetPhase(u);
    state.holdPhase = u;
    state.holdPreviousPhase = u;
    state.riseLevel = 0.0f;
    state.elapsed = 0;
    state.smoothedValue = 0.0f;
    state.smoothingDistance = 32;
    LfoResetAttractor(state.lorenz, state.phaseParameter);
    LfoResetAttractor(state.rossler, state.phaseParameter);
}

void LFO::Generate(LFOState& state, float* out, std::uint32_t frames, double hz) noexcept
{
    const std::uint32_t numValues = (frames + 31) / 32;
    const float fs = GetSampleRate();
    const auto f = static_cast<float>(hz);

    switch (waveform)
    {
        case randomSampleHold:
        {
            const std::uint32_t increment = LFOHelper::ComputeIncrement(f, fs);
            if (increment == 0)
            {
                if (state.restart)
                {
                    state.smoothedValue = state.heldValue;
                    state.restart = false;
                }
                std::fill(out, out + numValues + 1, state.heldValue);
                return;
            }
            std::uint32_t left = frames;
            for (std::uint32_t j = 0; j < numValues; ++j)
            {
                const std::uint32_t length = std::min<std::uint32_t>(left, 32);
                for (std::uint32_t i = 0; i < length; ++i)
                {
                    if (state.holdPhase <= state.holdPreviousPhase)
                        state.heldValue = NextRandom();
                    state.holdPreviousPhase = state.holdPhase;
                    state.holdPhase += increment;
                }
                left -= length;
                if (state.restart)
                {
                    state.smoothedValue = state.heldValue;
                    state.restart = false;
                }
                out[j] = state.heldValue;
            }
            out[numValues] = state.heldValue;
            return;
        }
        case chaosLorenz:
        case chaosRossler:
        {
            const bool lorenz = waveform == chaosLorenz;
            LFOAttractor& a = lorenz ? state.lorenz : state.rossler;
            a.frequency = f;
            a.step = a.sampleRate > 0.0f ? (lorenz ? f : f * lfoRosslerSpeed) / a.sampleRate : 0.0f;
            std::uint32_t left = frames;
            for (std::uint32_t j = 0; j < numValues; ++j)
            {
                const std::uint32_t length = std::min<std::uint32_t>(left, 32);
                left -= length;
                const float h = a.step * static_cast<float>(length);
                float dx, dy, dz;
                if (lorenz)
                {
                    dx = a.a * (a.y - a.x);
                    dy = (a.b - a.z) * a.x - a.y;
                    dz = a.x * a.y - a.c * a.z;
                }
                else
                {
                    dx = -(a.y + a.z);
                    dy = a.x + a.a * a.y;
                    dz = a.b + a.z * (a.x - a.c);
                }
                a.x += h * dx;
                a.y += h * dy;
                a.z += h * dz;
                // A rate too high for the integration blows the attractor up: it starts over
                // instead of sticking at the bound.
                if (! std::isfinite(a.x) || ! std::isfinite(a.y) || ! std::isfinite(a.z))
                    LfoResetAttractor(a, state.phaseParameter);
                out[j] = LfoClampChaos(a.x * (lorenz ? lfoLorenzScale : lfoRosslerScale));
            }
            const auto pad = static_cast<float>((0u - frames) & 31u);
            const float end = lorenz ? (a.x + a.step * pad * a.a * (a.y - a.x)) * lfoLorenzScale
                                     : (a.x - a.step * pad * (a.y + a.z)) * lfoRosslerScale;
            out[numValues] = LfoClampChaos(end);
            return;
        }
        default:
        {
            const float* table = waveform == user ? userTable.data()
                                                  : WaveTables::Get(static_cast<WaveShape>(std::clamp(waveform, 0, 5)));
            const std::uint32_t increment = LFOHelper::ComputeIncrement(f, fs);
            const std::uint32_t phase = state.table.GetPhase();
            for (std::uint32_t j = 0; j <= numValues; ++j)
                out[j] = LFOHelper::ReadTable(table, phase + increment * 32u * j);
            state.table.SetPhaseIncrement(increment);
            state.table.SetPhase(phase + increment * frames);
            return;
        }
    }
}

void LFO::ComputeSignal(RenderContext& context, ControlSignalSourceState& base, std::uint32_t numFrames,
                        bool wholeBlock) noexcept
{
    auto& state = static_cast<LFOState&>(base);
    state.previousConstant = state.constant;
    state.constant = false;
    if (state.restart)
        Restart(state);

    if (std::isfinite(context.tempo) && context.tempo >= 0.0f)
        tempo = context.tempo;
    const float fs = GetSampleRate();
    const std::uint32_t n = numFrames;
    const std::uint32_t numValues = ((n + 31) >> 5) + 1;
    float* const out = state.GetValuePointer(context);
    const std::uint32_t delayLength = LfoSubBlockLength(state.delayTime, fs);

    if (triggerMode == 3 &&
        (state.restart || context.positionChanged || dynamic_cast<Keygroup*>(GetParent()) != nullptr))
    {
        const double song = context.songPosition;
        const double frames = static_cast<double>(fs) * 60.0 * song / static_cast<double>(tempo);
        state.elapsed = frames > 0.0 && frames < 4294967295.0 ? static_cast<std::uint32_t>(frames) : 0;
        const double beatsPerCycle =
            syncToHost ? static_cast<double>(state.freq)
                       : static_cast<double>(static_cast<float>(tempo * (1.0 / 60.0) / state.freq));
        // A cycle of no length (frequency 0 synced, or a tempo of 0) has no position: the phase holds.
        if (beatsPerCycle > 0.0 && std::isfinite(beatsPerCycle))
        {
            const double p = ss::FlooredFraction(song / beatsPerCycle + static_cast<double>(state.phaseParameter));
            const std::uint32_t bits = LfoPhaseBits(p);
            state.table.SetPhase(bits);
            state.holdPhase = bits;
            state.holdPreviousPhase = bits;
        }
    }

    std::uint32_t k = 0;
    std::uint32_t d = n;
    const float silent = bipolar ? 0.0f : -1.0f;
    if (state.elapsed < delayLength)
    {
        const std::uint32_t remaining = delayLength - state.elapsed;
        const std::uint32_t m = std::min(remaining, n);
        if (remaining >= n && wholeBlock)
        {
            state.constant = true;
            state.SetSingleValue(silent);
            d = 0;
        }
        else
        {
            k = (m + 31) / 32;
            std::fill(out, out + k, silent);
            if (32 * k < n)
                d = n - 32 * k;
            else
            {
                out[k] = silent;
                d = 0;
            }
        }
        state.elapsed += m;
    }

    if (d > 0)
    {
        Generate(state, out + k, d, ss::CyclesPerSecond(state.freq, syncToHost, tempo));

        const std::uint32_t riseLength = LfoSubBlockLength(state.riseTime, fs);
        const std::uint32_t b = state.elapsed;
        if (b >= delayLength && b - delayLength < riseLength)
        {
            const std::uint32_t r = delayLength + riseLength - b;
            const std::uint32_t m = std::min(d, r);
            const float g0 = state.riseLevel;
            const float slope = (1.0f - g0) / static_cast<float>(r);
            const auto apply = [this](float& v, float g)
            { v = bipolar ? g * v : g * (v + 1.0f) - 1.0f; };
            const std::uint32_t count = (m + 31) / 32;
            for (std::uint32_t j = 0; j < count; ++j)
                apply(out[k + j], g0 + 32.0f * slope * static_cast<float>(j));
            const float g1 = g0 + slope * static_cast<float>(m);
            if (g1 < 1.0f)
                apply(out[k + count], g1 + slope);
            state.riseLevel = g1;
        }
    }

    if (state.smooth > 0.0f && fs > 0.0f)
    {
        const float c = std::exp2(-lfoLog2Of3 / (fs * state.smooth));
        state.smoothingCoefficient = c;
        if (state.constant)
            state.smoothedValue = state.GetSingleValue();
        else if (d > 0)
        {
            float y = state.smoothedValue;
            std::uint32_t q = state.smoothingDistance;
            const std::uint32_t count = (d + 31) / 32;
            std::uint32_t left = d;
            for (std::uint32_t j = 0; j < count; ++j)
            {
                float& v = out[k + j];
                y = v + (y - v) * LfoPowerOf(c, q);
                v = y;
                q = std::min<std::uint32_t>(32, left);
                left -= q;
            }
            float& end = out[k + count];
            end = end + (y - end) * LfoPowerOf(c, q);
            state.smoothedValue = y;
            state.smoothingDistance = q;
        }
    }

    // Output mapping over every value of the call.
    float* const mapped = state.constant ? state.values : out;
    const std::uint32_t count = state.constant ? 1 : numValues;
    const float depth = state.depth;
    for (std::uint32_t j = 0; j < count; ++j)
        mapped[j] = bipolar ? mapped[j] * depth : (mapped[j] + 1.0f) * depth * 0.5f;

    state.elapsed += d;
    state.restart = false;
}

} // namespace qel

QEL_REGISTER_ELEMENT(LFO, &qel::ElementTypeRegistration::CreateNamed<qel::LFO>)
