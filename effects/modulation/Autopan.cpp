#include "effects/modulation/Autopan.h"

#include "engine/element/ElementLoadContext.h"
#include "engine/element/ElementParameterIds.h"
#include "engine/element/ParameterInfo.h"
#include "engine/element/RenderContext.h"
#include "engine/parameters/ElementTypeRegistration.h"
#include "engine/parameters/LogMapper.h"
#include "engine/parameters/MultiplicativeParameterModulation.h"
#include "engine/parameters/ParameterDescription.h"
#include "engine/parameters/ParameterRegistry.h"

#include <tinyxml2.h>

#include <algorithm>
#include <cmath>

QEL_REGISTER_ELEMENT(Autopan, &qel::ElementTypeRegistration::CreateNamed<qel::Autopan>)

namespace qel
{

namespace
{
constexpr float autopanSpeedMax = 20.0f;

Autopan::Ids RegisterAutopanParameters()
{
    auto& registry = ParameterRegistry::GetInstance();
    Autopan::Ids ids{};
    ParameterDescription<float> depth("Depth", 0.0f, 1.0f, ParameterUnit::PercentNormalized, 0, nullptr,
                                      ParameterAccess::ReadWrite, ParameterScope::State, 1.0f);
    depth.SetModulationType(std::make_shared<MultiplicativeParameterModulation>());
    ids.depth = registry.RegisterFloat(depth);
    ParameterDescription<float> speed("Speed", 0.0f, autopanSpeedMax, ParameterUnit::SyncHertz, 0, nullptr,
                                      ParameterAccess::ReadWrite, ParameterScope::State, 3.0f);
    speed.SetControlMapper(std::make_shared<LogMapper>(0.0f, autopanSpeedMax, 1.0f));
    ids.speed = registry.RegisterFloat(speed);
    ParameterDescription<int> mode("Mode", 2, 0, 3, ParameterUnit::Generic, 4);
    mode.SetValueToTextFunction(
        [](const Element*, int value)
        {
            static const char* const names[] = {"Linear", "Equal-power", "Balance", "Rotate"};
            return value >= 0 && value < 4 ? String(names[value]) : String("");
        });
    ids.mode = registry.RegisterInt(mode);
    return ids;
}

[[maybe_unused]] const Autopan::Ids& autopanIdsRegisteredAtStart = Autopan::GetIds();
} // namespace

AutopanState::AutopanState(ProcessingElement& owner) noexcept : ProcessingElementState(owner)
{
    lfo.SetFrequency(speed.Load());
}

void AutopanState::Prepare(std::uint16_t blockSize, float sampleRate)
{
    ProcessingElementState::Prepare(blockSize, sampleRate);
    lfo.SetSampleRate(sampleRate);
}

const Autopan::Ids& Autopan::GetIds()
{
    static const Ids ids = RegisterAutopanParameters();
    return ids;
}

Autopan::Autopan(const String& instanceName) : BasicProcessingElement("Autopan", instanceName)
{
    SetStates(std::make_unique<AutopanState>(*this), std::make_unique<AutopanState>(*this));
    const Ids& ids = GetIds();
    auto& registry = ParameterRegistry::GetInstance();
    using S = AutopanState;
    ParameterInfoList<float> floats;
    floats.push_back(MakeParameterInfo(*registry.FindFloat(ids.speed), *this, &Autopan::Set<&S::speed>,
                                       &Autopan::Get<&S::speed>));
    floats.push_back(MakeParameterInfo(*registry.FindFloat(ids.depth), *this, &Autopan::Set<&S::depth>,
                                       &Autopan::Get<&S::depth>));
    ParameterInfoList<bool> bools;
    bools.push_back(MakeParameterInfo(*registry.FindBool(GetSyncToHostParameterId()), *this, &Autopan::SetSyncToHost,
                                      &Autopan::GetSyncToHost));
    ParameterInfoList<int> ints;
    ints.push_back(MakeParameterInfo(*registry.FindInt(ids.mode), *this, &Autopan::Set<&S::mode>,
                                     &Autopan::Get<&S::mode>));
    AddParameters("Autopan", std::move(floats), std::move(bools), std::move(ints));
}

void Autopan::PanFrame(int mode, float depth, float p, float& left, float& right) noexcept
{
    const float d = depth > 0.0f ? std::min(depth, 1.0f) : 0.0f; // held to 0..1 where used
    const float l = left;
    const float r = right;
    switch (mode)
    {
    case 0:
    {
        const float s = l + r;
        left = (1.0f - d * p) * s;
        right = (1.0f - d + d * p) * s;
        break;
    }
    case 1:
    {
        const float s = (l + r) * 0.70710677f;
        const float u = (p - 0.5f) * d;
        left = std::sqrt(0.5f - u) * s;
        right = std::sqrt(0.5f + u) * s;
        break;
    }
    case 3:
    {
        const auto a = static_cast<float>(static_cast<double>(d * 0.5f) * 3.141592653589793 * static_cast<double>(p - 0.5f));
        const float c = std::cos(a);
        const float s = std::sin(a);
        left = c * l - s * r;
        right = s * l + c * r;
        break;
    }
    default:
    {
        const float t = (p - 0.5f) * d;
        const float u = t + 0.5f;
        if (u < 0.5f)
            left = 2.0f * u * l;
        else
            right = (1.0f - 2.0f * t) * r;
        break;
    }
    }
}

void Autopan::SetSyncToHost(bool value)
{
    const auto& source = *static_cast<const AutopanState*>(GetTemplateState());
    sync.Set(*this, value, GetIds().speed, source.speed.Load(), 0.0f, autopanSpeedMax);
}

std::uint32_t Autopan::MapParameterId(std::uint32_t parameterId) const
{
    const std::uint32_t base = ElementParameterIds::Get().GenericBase();
    const Ids& ids = GetIds();
    const std::uint32_t generic[] = {ids.speed, ids.depth, ids.mode};
    if (parameterId >= base && parameterId - base < 3)
        return generic[parameterId - base];
    return BasicProcessingElement::MapParameterId(parameterId);
}

void Autopan::WriteProperties(tinyxml2::XMLElement& xml, int& version)
{
    version = 1;
    BasicProcessingElement::WriteProperties(xml, version);
}

bool Autopan::ReadProperties(const tinyxml2::XMLElement& xml, int version)
{
    BasicProcessingElement::ReadProperties(xml, version);
    const Ids& ids = GetIds();
    if (version == ElementLoadContext::legacyLayout)
        for (const auto& [name, id] : {std::pair{"AutopanDepth", ids.depth}, std::pair{"AutopanSpeed", ids.speed}})
        {
            float value = 0.0f;
            if (xml.QueryFloatAttribute(name, &value) == tinyxml2::XML_SUCCESS)
                SetFloatParameter(id, value);
        }
    if (version < 1)
        SetIntParameter(ids.mode, 0);
    return true;
}

void Autopan::ApplyBlockRate(AutopanState& state, float tempo) noexcept
{
    sync.NoteTempo(tempo);
    const float rate = BlockRate(state.speed.Load(), sync.IsOn(), tempo);
    state.lfo.SetPhaseIncrement(SaturatedPhaseIncrement(rate, state.lfo.GetSampleRate()));
}

void Autopan::ProcessAudio(RenderContext& context, ProcessingElementState& base, std::uint32_t numFrames,
                           float* const* channels, std::uint8_t* inputSilent) noexcept
{
    auto& state = static_cast<AutopanState&>(base);
    ApplyBlockRate(state, context.GetMusicalContext().tempo);
    const std::uint32_t count = GetChannelCount();
    if ((inputSilent != nullptr && *inputSilent != 0) || count == 0)
    {
        state.lfo.Advance(numFrames);
        return;
    }
    const float depth = state.depth.Load();
    const int mode = state.mode.Load();
    const float d = depth > 0.0f ? std::min(depth, 1.0f) : 0.0f;
    for (std::uint32_t j = 0; j < numFrames; ++j)
    {
        const float p = 0.5f + 0.5f * state.lfo.GetValue();
        state.lfo.Advance(1);
        if (count == 2)
            PanFrame(mode, depth, p, channels[0][j], channels[1][j]);
        else
            for (std::uint32_t c = 0; c < count; ++c)
                channels[c][j] *= 1.0f - d * p;
    }
}

void Autopan::ProcessIdle(RenderContext& context, ProcessingElementState& base, std::uint32_t numFrames) noexcept
{
    auto& state = static_cast<AutopanState&>(base);
    ApplyBlockRate(state, context.GetMusicalContext().tempo);
    state.lfo.Advance(numFrames);
}

} // namespace qel
