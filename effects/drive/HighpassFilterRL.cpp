#include "effects/drive/HighpassFilterRL.h"

#include "effects/drive/CircuitParameters.h"
#include "effects/drive/DriveParameters.h"
#include "engine/element/ParameterInfo.h"
#include "engine/parameters/ElementTypeRegistration.h"
#include "engine/parameters/ParameterRegistry.h"
#include "foundation/Decibels.h"

#include <algorithm>

QEL_REGISTER_ELEMENT(HighpassFilterRL, &qel::ElementTypeRegistration::CreateNamed<qel::HighpassFilterRLProcessor>)

namespace qel
{

namespace
{
HighpassFilterRLProcessor::Ids RegisterHighpassFilterRLParameters()
{
    // One table of texts: "Model" shows from its start, "Inductor" three entries on.
    const std::initializer_list<const char*> texts = {"Lin",      "Model C",   "Model I",     "Custom 1",
                                                      "Custom 2", "Fasel Red", "Fasel Yellow"};
    HighpassFilterRLProcessor::Ids ids{};
    ids.highPass = RegisterLogDriveFloat("HighPass", nullptr, 1.0f, 500.0f, ParameterUnit::Hertz, 1.0f, 1.0f, 7);
    ids.drive = RegisterDriveFloat("Drive", nullptr, 0.0f, 30.0f, ParameterUnit::Decibels, 0.0f);
    ids.inputGain = RegisterDriveFloat("InputGain", nullptr, -30.0f, 30.0f, ParameterUnit::Decibels, 0.0f);
    ids.outputGain = RegisterDriveFloat("OutputGain", nullptr, -30.0f, 30.0f, ParameterUnit::Decibels, 0.0f);
    ids.model = RegisterIndexedDriveInt("Model", 1, 1, 2, texts, 0);
    ids.inductor = RegisterIndexedDriveInt("Inductor", 2, 2, 3, texts, 3);
    return ids;
}

[[maybe_unused]] const HighpassFilterRLProcessor::Ids& highpassFilterRLIdsRegisteredAtStart =
    HighpassFilterRLProcessor::GetIds();

void TakeGains(HighpassFilterRLState& state) noexcept
{
    state.core.SetGains(DecibelsToGain(state.inputGainDb.Load()), DecibelsToGain(state.driveDb.Load()),
                        DecibelsToGain(state.outputGainDb.Load()));
}
} // namespace

void HighpassFilterRLState::Prepare(std::uint16_t blockSize, float sampleRate)
{
    ProcessingElementState::Prepare(blockSize, sampleRate);
    (void)circuitDirty.Take();
    (void)highPassDirty.Take();
    (void)gainsDirty.Take();
    core.SetCircuit(model.Load(), inductor.Load());
    core.SetHighPass(highPass.Load());
    TakeGains(*this);
    core.Prepare(static_cast<double>(GetOwner().GetSampleRate()));
}

void HighpassFilterRLState::TakeChanges() noexcept
{
    if (circuitDirty.Take())
        core.SetCircuit(model.Load(), inductor.Load());
    if (highPassDirty.Take())
        core.SetHighPass(highPass.Load());
    if (gainsDirty.Take())
        TakeGains(*this);
}

const HighpassFilterRLProcessor::Ids& HighpassFilterRLProcessor::GetIds()
{
    static const Ids ids = RegisterHighpassFilterRLParameters();
    return ids;
}

HighpassFilterRLProcessor::HighpassFilterRLProcessor(const String& instanceName)
    : DriveEffect("HighpassFilterRL", instanceName)
{
    SetStates(std::make_unique<HighpassFilterRLState>(*this), std::make_unique<HighpassFilterRLState>(*this));
    const Ids& ids = GetIds();
    auto& registry = ParameterRegistry::GetInstance();
    using S = HighpassFilterRLState;
    using P = HighpassFilterRLProcessor;
    ParameterInfoList<float> floats;
    floats.push_back(MakeParameterInfo(*registry.FindFloat(ids.highPass), *this, &P::SetHighPass, &P::GetHighPass));
    floats.push_back(MakeParameterInfo(*registry.FindFloat(ids.drive), *this, &P::SetGain<&S::driveDb>,
                                       &P::GetGain<&S::driveDb>));
    floats.push_back(MakeParameterInfo(*registry.FindFloat(ids.inputGain), *this, &P::SetGain<&S::inputGainDb>,
                                       &P::GetGain<&S::inputGainDb>));
    floats.push_back(MakeParameterInfo(*registry.FindFloat(ids.outputGain), *this, &P::SetGain<&S::outputGainDb>,
                                       &P::GetGain<&S::outputGainDb>));
    ParameterInfoList<int> ints;
    ints.push_back(MakeParameterInfo(*registry.FindInt(ids.model), *this, &P::SetIndex<&S::model>,
                                     &P::GetIndex<&S::model>));
    ints.push_back(MakeParameterInfo(*registry.FindInt(ids.inductor), *this, &P::SetIndex<&S::inductor>,
                                     &P::GetIndex<&S::inductor>));
    AddParameters("HighpassFilterRL", std::move(floats), {}, std::move(ints));
    SetGenericIds({ids.inputGain, ids.drive, ids.highPass, ids.model, ids.inductor, ids.outputGain});
}

void HighpassFilterRLProcessor::SetHighPass(HighpassFilterRLState& state, float value) noexcept
{
    state.highPass.Store(value);
    state.highPassDirty.Raise();
}

void HighpassFilterRLProcessor::ProcessAudio(RenderContext&, ProcessingElementState& base, std::uint32_t numFrames,
                                             float* const* channels, std::uint8_t* inputSilent) noexcept
{
    auto& state = static_cast<HighpassFilterRLState&>(base);
    state.TakeChanges();
    state.core.Process(channels, std::min(GetChannelCount(), state.GetOutputChannelCount(0)), numFrames);
    if (inputSilent != nullptr)
        *inputSilent = 0;
}

} // namespace qel
