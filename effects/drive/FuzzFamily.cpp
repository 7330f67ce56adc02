#include "effects/drive/FuzzFamily.h"

#include "effects/drive/DriveParameters.h"
#include "engine/element/ElementLoadContext.h"
#include "engine/element/ParameterInfo.h"
#include "engine/element/RenderContext.h"
#include "engine/parameters/ParameterRegistry.h"
#include "foundation/Decibels.h"

#include <tinyxml2.h>

#include <string>

namespace qel
{

namespace
{
/** (value - min) / (max - min), 0 for an empty range: the laws' position along a range. */
[[nodiscard]] float Along(float value, float min, float max) noexcept
{
    return max == min ? 0.0f : (value - min) / (max - min);
}
} // namespace

FuzzFamilyIds RegisterFuzzFamilyParameters()
{
    FuzzFamilyIds ids;
    ids.inputGain = RegisterDriveFloat("InputGain", "Input Gain", -30.0f, 20.0f, ParameterUnit::Decibels, 0.0f);
    ids.overdrive = RegisterDriveFloat("Overdrive", nullptr, 0.0f, 10.0f, ParameterUnit::Generic, 0.0f);
    ids.trash = RegisterDriveFloat("Trash", nullptr, 0.0f, 1.0f, ParameterUnit::PercentNormalized, 0.0f);
    ids.mix = RegisterDriveFloat("Mix", nullptr, 0.0f, 100.0f, ParameterUnit::Percent, 100.0f);
    ids.outputGain = RegisterDriveFloat("OutputGain", "Output Gain", -40.0f, 10.0f, ParameterUnit::Decibels, 0.0f);
    ids.oversampling = RegisterOversamplingParameter();
    return ids;
}

void FuzzFamilyState::Prepare(std::uint16_t blockSize, float sampleRate)
{
    ProcessingElementState::Prepare(blockSize, sampleRate);
    samplers.Design(sampleRate);
    dirty.Raise();
}

FuzzFamilyEffect::FuzzFamilyEffect(const char* type, const String& instanceName, const FuzzFamilyIds& memberIds,
                                   float wetTrimDb)
    : DriveEffect(type, instanceName), typeName(type), ids(memberIds), wetTrim(DecibelsToGain(wetTrimDb))
{
    auto& registry = ParameterRegistry::GetInstance();
    if (const auto* d = registry.FindFloat(ids.overdrive))
    {
        overdriveMin = d->GetMin();
        overdriveMax = d->GetMax();
    }
    if (const auto* d = registry.FindFloat(ids.trash))
    {
        trashMin = d->GetMin();
        trashMax = d->GetMax();
    }
    SetStates(std::make_unique<FuzzFamilyState>(*this), std::make_unique<FuzzFamilyState>(*this));
    AddFamilyParameters();
}

void FuzzFamilyEffect::AddFamilyParameters()
{
    auto& registry = ParameterRegistry::GetInstance();
    const auto bind = [&](std::uint32_t id, auto setter, auto getter)
    { return MakeParameterInfo(*registry.FindFloat(id), *this, setter, getter); };
    ParameterInfoList<float> floats;
    floats.push_back(bind(ids.inputGain, &FuzzFamilyEffect::SetInputGain, &FuzzFamilyEffect::GetInputGain));
    floats.push_back(bind(ids.overdrive, &FuzzFamilyEffect::SetOverdrive, &FuzzFamilyEffect::GetOverdrive));
    floats.push_back(bind(ids.trash, &FuzzFamilyEffect::SetTrash, &FuzzFamilyEffect::GetTrash));
    floats.push_back(bind(ids.mix, &FuzzFamilyEffect::SetMix, &FuzzFamilyEffect::GetMix));
    floats.push_back(bind(ids.outputGain, &FuzzFamilyEffect::SetOutputGain, &FuzzFamilyEffect::GetOutputGain));
    ParameterInfoList<int> ints;
    ints.push_back(MakeOversamplingInfo(ids.oversampling));
    AddParameters(typeName, std::move(floats), {}, std::move(ints));
    SetGenericIds({ids.inputGain, ids.overdrive, ids.trash, ids.mix, ids.outputGain, ids.oversampling});
}

std::uint32_t FuzzFamilyEffect::GetTailSamples() const noexcept
{
    const float samples = GetSampleRate() * 0.001f;
    return samples > 0.0f ? static_cast<std::uint32_t>(samples) : 0u;
}

bool FuzzFamilyEffect::ReadProperties(const tinyxml2::XMLElement& xml, int version)
{
    DriveEffect::ReadProperties(xml, version);
    if (version != ElementLoadContext::legacyLayout)
        return true;
    const std::pair<const char*, std::uint32_t> legacy[] = {{"InputGain", ids.inputGain},
                                                            {"Overdrive", ids.overdrive},
                                                            {"Trash", ids.trash},
                                                            {"Mix", ids.mix},
                                                            {"OutputGain", ids.outputGain}};
    for (const auto& [name, id] : legacy)
    {
        float value = 0.0f;
        if (xml.QueryFloatAttribute((std::string(typeName) + name).c_str(), &value) == tinyxml2::XML_SUCCESS)
            SetFloatParameter(id, value);
    }
    return true;
}

void FuzzFamilyEffect::UpdateGains(FuzzFamilyState& state) const noexcept
{
    if (! state.dirty.Take())
        return;
    state.inputGain = DecibelsToGain(state.inputGainDb.Load());
    state.driveGain = DecibelsToGain(40.0f * Along(state.overdrive.Load(), overdriveMin, overdriveMax));
    ApplyTrashLaw(state, Along(state.trash.Load(), trashMin, trashMax));
    const float mix = state.mix.Load();
    state.dryGain = 1.0f - mix * 0.01f;
    state.wetGain = mix * 0.01f * wetTrim;
    state.outputGain = DecibelsToGain(state.outputGainDb.Load());
}

void FuzzFamilyEffect::ProcessAudio(RenderContext& context, ProcessingElementState& base, std::uint32_t numFrames,
                                    float* const* channels, std::uint8_t*) noexcept
{
    auto& state = static_cast<FuzzFamilyState&>(base);
    UpdateGains(state);
    state.samplers.Run(context.GetBlockArena(), channels, GetChannelCount(), numFrames, GetOversamplingStages(),
                       [&](float* const* x, std::uint32_t count, std::uint32_t n) noexcept
                       { Shape(state, x, count, n); });
}

} // namespace qel
