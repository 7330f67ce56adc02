#include "effects/drive/DoubleDrive.h"

#include "effects/drive/DriveParameters.h"
#include "effects/drive/KnobFilterTail.h"
#include "effects/drive/SoftSaturation.h"
#include "engine/element/ParameterInfo.h"
#include "engine/parameters/ElementTypeRegistration.h"
#include "engine/parameters/ParameterRegistry.h"
#include "foundation/VectorOps.h"

#include <tinyxml2.h>

#include <algorithm>
#include <utility>

QEL_REGISTER_ELEMENT(DoubleDrive, &qel::ElementTypeRegistration::CreateNamed<qel::DoubleDrive>)

namespace qel
{

namespace
{
/** The knob curve of the filters: low-pass below the centre, high-pass above it. */
constexpr int doubleDriveKnobMapping = static_cast<int>(KnobMapping::Legacy2);

DoubleDrive::Ids RegisterDoubleDriveParameters()
{
    DoubleDrive::Ids ids{};
    ids.preDrive = RegisterDriveFloat("PreDrive", "Pre Drive", 0.0f, 1.0f, ParameterUnit::PercentNormalized, 0.0f);
    ids.postDrive = RegisterDriveFloat("PostDrive", "Post Drive", 0.0f, 1.0f, ParameterUnit::PercentNormalized, 0.0f);
    ids.lowFreq = RegisterDriveFloat("LowFreq", "Low Freq", -1.0f, 0.0f, ParameterUnit::QelFilter, 0.0f);
    ids.highFreq = RegisterDriveFloat("HighFreq", "High Freq", 0.0f, 1.0f, ParameterUnit::QelFilter, 0.0f);
    ids.gain = RegisterDriveFloat("Gain", nullptr, 0.0f, 1.0f, ParameterUnit::LinearGain, 1.0f);
    return ids;
}

[[maybe_unused]] const DoubleDrive::Ids& doubleDriveIdsRegisteredAtStart = DoubleDrive::GetIds();
} // namespace

DoubleDriveState::DoubleDriveState(ProcessingElement& owner) noexcept : ProcessingElementState(owner)
{
    lowFilter.SetMode(doubleDriveKnobMapping);
    highFilter.SetMode(doubleDriveKnobMapping);
}

void DoubleDriveState::Prepare(std::uint16_t blockSize, float sampleRate)
{
    ProcessingElementState::Prepare(blockSize, sampleRate);
    const std::uint32_t count = GetOutputChannelCount(0);
    const float rate = GetOwner().GetSampleRate();
    lowFilter.Prepare(count, rate);
    highFilter.Prepare(count, rate);
    dirty.Raise();
}

const DoubleDrive::Ids& DoubleDrive::GetIds()
{
    static const Ids ids = RegisterDoubleDriveParameters();
    return ids;
}

DoubleDrive::DoubleDrive(const String& instanceName) : DriveEffectOf<DoubleDriveState>("DoubleDrive", instanceName)
{
    SetStates(std::make_unique<DoubleDriveState>(*this), std::make_unique<DoubleDriveState>(*this));
    const Ids& ids = GetIds();
    auto& registry = ParameterRegistry::GetInstance();
    const auto bind = [&](std::uint32_t id, auto setter, auto getter)
    { return MakeParameterInfo(*registry.FindFloat(id), *this, setter, getter); };
    ParameterInfoList<float> floats;
    floats.push_back(bind(ids.preDrive, &DoubleDrive::Set<&DoubleDriveState::preDrive>,
                          &DoubleDrive::Get<&DoubleDriveState::preDrive>));
    floats.push_back(bind(ids.postDrive, &DoubleDrive::Set<&DoubleDriveState::postDrive>,
                          &DoubleDrive::Get<&DoubleDriveState::postDrive>));
    floats.push_back(bind(ids.lowFreq, &DoubleDrive::Set<&DoubleDriveState::lowFreq>,
                          &DoubleDrive::Get<&DoubleDriveState::lowFreq>));
    floats.push_back(bind(ids.highFreq, &DoubleDrive::Set<&DoubleDriveState::highFreq>,
                          &DoubleDrive::Get<&DoubleDriveState::highFreq>));
    floats.push_back(
        bind(ids.gain, &DoubleDrive::Set<&DoubleDriveState::gain>, &DoubleDrive::Get<&DoubleDriveState::gain>));
    AddParameters("DoubleDrive", std::move(floats));
    SetGenericIds({ids.preDrive, ids.highFreq, ids.lowFreq, ids.postDrive, ids.gain});
}

std::uint32_t DoubleDrive::GetTailSamples() const noexcept
{
    const float rate = GetSampleRate();
    const float samples = rate * 0.01f;
    const std::uint32_t minimum = samples > 0.0f ? static_cast<std::uint32_t>(samples) : 0u;
    const auto* state = static_cast<const DoubleDriveState*>(GetSharedState());
    if (state == nullptr)
        return minimum;
    // The two filters in series ring for at most the sum of their rings.
    return std::max(minimum, KnobFilterTailSamples(state->lowFreq.Load(), 0.0f, rate)
                                 + KnobFilterTailSamples(state->highFreq.Load(), 0.0f, rate));
}

bool DoubleDrive::ReadProperties(const tinyxml2::XMLElement& xml, int version)
{
    DriveEffect::ReadProperties(xml, version);
    const Ids& ids = GetIds();
    const std::pair<const char*, std::uint32_t> legacy[] = {{"DoubleDriveLowFreq", ids.lowFreq},
                                                            {"DoubleDriveHighFreq", ids.highFreq},
                                                            {"DoubleDrivePreDrive", ids.preDrive},
                                                            {"DoubleDrivePostDrive", ids.postDrive},
                                                            {"Volume", ids.gain}};
    ReadLegacyFloats(xml, version, legacy);
    return true;
}

void DoubleDrive::ProcessAudio(RenderContext&, ProcessingElementState& base, std::uint32_t numFrames,
                               float* const* channels, std::uint8_t*) noexcept
{
    auto& state = static_cast<DoubleDriveState&>(base);
    if (state.dirty.Take())
    {
        state.preFactor = SoftSaturationFactor(state.preDrive.Load());
        state.postGain = HardClipGain(state.postDrive.Load());
        state.lowFilter.SetFrequency(state.lowFreq.Load());
        state.highFilter.SetFrequency(state.highFreq.Load());
    }
    const std::uint32_t count = std::min(GetChannelCount(), QelFilterHelper2::kMaxChannels);
    for (std::uint32_t c = 0; c < count; ++c)
        ApplySoftSaturation(channels[c], numFrames, state.preFactor);
    state.lowFilter.Process(channels, numFrames);
    state.highFilter.Process(channels, numFrames);
    // A NaN or infinity reached the filter memories: they start again, the block is dropped.
    if (! DropNonFiniteChannels(channels, count, numFrames))
    {
        state.lowFilter.Prepare(count, GetSampleRate());
        state.highFilter.Prepare(count, GetSampleRate());
    }
    const float gain = state.gain.Load();
    for (std::uint32_t c = 0; c < count; ++c)
    {
        ApplyHardClip(channels[c], numFrames, state.postGain);
        VecScale(numFrames, channels[c], gain);
    }
}

} // namespace qel
