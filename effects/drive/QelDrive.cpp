/*
 * Shapes audio with a soft saturation curve, then a knob-controlled filter, then an output gain.
 * The four parameters are registered at program start, and the constructor ties each id to a field
 * of the element's state. When the state is marked dirty, the next ProcessAudio call turns drive,
 * cutoff and q into a saturation factor and filter settings, while gain is read afresh for each
 * block. Prepare raises the same flag, so a newly prepared state takes its settings before its
 * first audio.
 */
#include "effects/drive/QelDrive.h"

#include "effects/drive/DriveParameters.h"
#include "effects/drive/KnobFilterTail.h"
#include "effects/drive/SoftSaturation.h"
#include "effects/support/SampleChecks.h"
#include "engine/element/ParameterInfo.h"
#include "engine/parameters/ElementTypeRegistration.h"
#include "engine/parameters/ParameterRegistry.h"
#include "foundation/VectorOps.h"

#include <tinyxml2.h>

#include <algorithm>
#include <utility>

QEL_REGISTER_ELEMENT(QelDrive, &qel::ElementTypeRegistration::CreateNamed<qel::QelDrive>)

namespace qel
{

namespace
{
QelDrive::Ids RegisterQelDriveParameters()
{
    QelDrive::Ids ids{};
    ids.drive = RegisterDriveFloat("Drive", nullptr, 0.0f, 1.0f, ParameterUnit::PercentNormalized, 0.0f);
    ids.cutoff = RegisterDriveFloat("Cutoff", nullptr, -1.0f, 1.0f, ParameterUnit::QelFilter, 0.0f);
    ids.q = RegisterDriveFloat("Q", nullptr, 0.0f, 1.0f, ParameterUnit::Generic, 0.0f);
    ids.gain = RegisterDriveFloat("Gain", nullptr, 0.0f, 1.0f, ParameterUnit::LinearGain, 1.0f);
    return ids;
}

// Initialising this reference calls GetIds, so registration does not wait for the first QelDrive
// to be built.
[[maybe_unused]] const QelDrive::Ids& qelDriveIdsRegisteredAtStart = QelDrive::GetIds();
} // namespace

QelDriveState::QelDriveState(ProcessingElement& owner) noexcept : ProcessingElementState(owner)
{
    // KnobFilterTailSamples designs with this same mapping. Changing one alone would make the
    // reported tail describe a different filter.
    filter.SetMode(static_cast<int>(KnobMapping::Legacy2));
}

void QelDriveState::Prepare(std::uint16_t blockSize, float sampleRate)
{
    ProcessingElementState::Prepare(blockSize, sampleRate);
    filter.Prepare(GetOutputChannelCount(0), GetOwner().GetSampleRate());
    dirty.Raise();
}

const QelDrive::Ids& QelDrive::GetIds()
{
    // The local static registers once, whichever caller comes first during static initialisation.
    static const Ids ids = RegisterQelDriveParameters();
    return ids;
}

QelDrive::QelDrive(const String& instanceName) : DriveEffectOf<QelDriveState>("QelDrive", instanceName)
{
    SetStates(std::make_unique<QelDriveState>(*this), std::make_unique<QelDriveState>(*this));
    const Ids& ids = GetIds();
    auto& registry = ParameterRegistry::GetInstance();
    // The result of FindFloat is dereferenced at once, which relies on GetIds having registered
    // the ids just above.
    const auto bind = [&](std::uint32_t id, auto setter, auto getter)
    { return MakeParameterInfo(*registry.FindFloat(id), *this, setter, getter); };
    ParameterInfoList<float> floats;
    floats.push_back(
        bind(ids.drive, &QelDrive::Set<&QelDriveState::drive>, &QelDrive::Get<&QelDriveState::drive>));
    floats.push_back(
        bind(ids.cutoff, &QelDrive::Set<&QelDriveState::cutoff>, &QelDrive::Get<&QelDriveState::cutoff>));
    floats.push_back(bind(ids.q, &QelDrive::Set<&QelDriveState::q>, &QelDrive::Get<&QelDriveState::q>));
    floats.push_back(bind(ids.gain, &QelDrive::Set<&QelDriveState::gain>, &QelDrive::Get<&QelDriveState::gain>));
    AddParameters("QelDrive", std::move(floats));
    SetGenericIds({ids.drive, ids.cutoff, ids.q, ids.gain});
}

std::uint32_t QelDrive::GetTailSamples() const noexcept
{
    const auto* state = static_cast<const QelDriveState*>(GetSharedState());
    // q is held to 0..1 as in ProcessAudio, so the tail is worked out for the resonance the filter
    // really uses.
    return state == nullptr ? 0u
                            : KnobFilterTailSamples(state->cutoff.Load(), ClampForUse(state->q.Load(), 0.0f, 1.0f),
                                                    GetSampleRate());
}

bool QelDrive::ReadProperties(const tinyxml2::XMLElement& xml, int version)
{
    DriveEffect::ReadProperties(xml, version);
    const Ids& ids = GetIds();
    // Two old names differ from today's parameters: QelDriveFreq feeds Cutoff and Volume feeds
    // Gain.
    const std::pair<const char*, std::uint32_t> legacy[] = {
        {"QelDriveQ", ids.q}, {"QelDriveFreq", ids.cutoff}, {"QelDriveDrive", ids.drive}, {"Volume", ids.gain}};
    ReadLegacyFloats(xml, version, legacy);
    return true;
}

void QelDrive::ProcessAudio(RenderContext&, ProcessingElementState& base, std::uint32_t numFrames,
                            float* const* channels, std::uint8_t*) noexcept
{
    auto& state = static_cast<QelDriveState&>(base);
    if (state.dirty.Take())
    {
        // By the formula in the header, a drive of 0.5 gives 0.95 / 0.525, about 1.81, and a drive
        // of 1 gives 1.9 / 0.05 = 38.
        state.driveFactor = SoftSaturationFactor(state.drive.Load());
        state.filter.SetFrequency(state.cutoff.Load());
        // A resonance of 1 + 24 Q: below Q 0 the design's Q would reach 0.
        state.filter.SetQ(ClampForUse(state.q.Load(), 0.0f, 1.0f));
    }
    const std::uint32_t count = std::min(GetChannelCount(), QelFilterHelper2::kMaxChannels);
    for (std::uint32_t c = 0; c < count; ++c)
        ApplySoftSaturation(channels[c], numFrames, state.driveFactor);
    // Takes no channel count; that was fixed when the filter was prepared.
    state.filter.Process(channels, numFrames);
    // A NaN or infinity reached the filter memories: they start again, the block is dropped.
    if (! DropNonFiniteChannels(channels, count, numFrames))
        state.filter.Prepare(count, GetSampleRate());
    // Loaded outside the dirty block, so a new gain needs no flag. One value scales the whole
    // block.
    const float gain = state.gain.Load();
    for (std::uint32_t c = 0; c < count; ++c)
        VecScale(numFrames, channels[c], gain);
}

} // namespace qel
