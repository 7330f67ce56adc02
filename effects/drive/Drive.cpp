#include "effects/drive/Drive.h"

#include "effects/drive/DriveParameters.h"
#include "engine/element/ElementSaveContext.h"
#include "engine/element/ParameterInfo.h"
#include "engine/element/RenderContext.h"
#include "engine/parameters/ElementTypeRegistration.h"
#include "engine/parameters/ParameterRegistry.h"

#include <tinyxml2.h>

#include <cmath>

QEL_REGISTER_ELEMENT(Drive, &qel::Drive::Create)

namespace qel
{

namespace
{
[[maybe_unused]] const std::uint32_t driveIdsRegisteredAtStart =
    Drive::AmountId() + Drive::ModeId() + Drive::OversamplingId();

constexpr const char* legacyNames[] = {"AnalogDrive", "MildDrive", "StrongDrive"};

/** The amount the curves use: 1.9a / (1 - 0.95a) has its pole at a = 1/0.95, so an amount
    modulated beyond 1 (or NaN) is held to 0..1. */
[[nodiscard]] float UsableAmount(float amount) noexcept
{
    return ClampForUse(amount, 0.0f, 1.0f);
}

void ShapeStrong(float* x, std::uint32_t n, float gain) noexcept
{
    for (std::uint32_t i = 0; i < n; ++i)
    {
        const float v = x[i] * gain;
        x[i] = v > 1.0f ? 1.0f : (v < -1.0f ? -1.0f : v);
    }
}

void ShapeStrongRamp(float* x, std::uint32_t n, const float* gains) noexcept
{
    for (std::uint32_t i = 0; i < n; ++i)
    {
        const float v = x[i] * gains[i];
        x[i] = v > 1.0f ? 1.0f : (v < -1.0f ? -1.0f : v);
    }
}

void ShapeMild(float* x, std::uint32_t n, float a) noexcept
{
    const float linear = 1.0f + 2.0f * a;
    const float cubic = 4.0f * a;
    for (std::uint32_t i = 0; i < n; ++i)
        x[i] = (linear - cubic * x[i] * x[i]) * x[i];
}

void ShapeMildRamp(float* x, std::uint32_t n, const float* a) noexcept
{
    for (std::uint32_t i = 0; i < n; ++i)
    {
        const float v = x[i];
        const float t = v + (2.0f * a[i]) * v;
        x[i] = t + (-4.0f * v * v * v) * a[i];
    }
}

void ShapeAnalog(float* x, std::uint32_t n, float k) noexcept
{
    for (std::uint32_t i = 0; i < n; ++i)
        x[i] = x[i] * (k + 1.0f) / (1.0f + std::fabs(x[i]) * k);
}

void ShapeAnalogRamp(float* x, std::uint32_t n, const float* a) noexcept
{
    for (std::uint32_t i = 0; i < n; ++i)
    {
        const float k = (a[i] * 1.9f) / (1.0f - 0.95f * a[i]);
        const float v = x[i];
        x[i] = (v + k * v) / (1.0f + k * std::fabs(v));
    }
}
} // namespace

void DriveState::Prepare(std::uint16_t blockSize, float sampleRate)
{
    ProcessingElementState::Prepare(blockSize, sampleRate);
    samplers.Design(sampleRate);
    amountRamp.Init(UsableAmount(amount.Load()));
    dirty.Raise();
    static_cast<const Drive&>(GetOwner()).UpdateCoefficients(*this);
}

std::uint32_t Drive::AmountId()
{
    static const std::uint32_t id =
        RegisterDriveFloat("DriveAmount", "Drive amount", 0.0f, 1.0f, ParameterUnit::PercentNormalized, 0.0f);
    return id;
}

std::uint32_t Drive::ModeId()
{
    static const std::uint32_t id = RegisterNamedDriveInt("Mode", 0, {"Analog", "Mild", "Strong"});
    return id;
}

std::uint32_t Drive::OversamplingId()
{
    static const std::uint32_t id = RegisterOversamplingParameter();
    return id;
}

Drive::Drive(const String& instanceName) : DriveEffect("Drive", instanceName)
{
    SetStates(std::make_unique<DriveState>(*this), std::make_unique<DriveState>(*this));
    auto& registry = ParameterRegistry::GetInstance();
    ParameterInfoList<float> floats;
    floats.push_back(MakeParameterInfo(*registry.FindFloat(AmountId()), *this, &Drive::SetAmount, &Drive::GetAmount));
    ParameterInfoList<int> ints;
    ints.push_back(MakeParameterInfo(*registry.FindInt(ModeId()), *this, &Drive::SetMode, &Drive::GetMode));
    ints.push_back(MakeOversamplingInfo(OversamplingId()));
    AddParameters("Drive", std::move(floats), {}, std::move(ints));
    SetGenericIds({ModeId(), AmountId(), OversamplingId()});
}

std::shared_ptr<Element> Drive::Create(const String& requestedName)
{
    auto drive = std::make_shared<Drive>(String());
    for (int mode = 0; mode < 3; ++mode)
        if (requestedName == legacyNames[mode])
            drive->SetIntParameter(ModeId(), mode);
    return drive;
}

void Drive::SetAmount(DriveState& state, float value) noexcept
{
    state.amount.Store(value);
    state.dirty.Raise();
}

void Drive::SetMode(DriveState& state, int value) noexcept
{
    state.mode.Store(value);
    state.dirty.Raise();
}

void Drive::SaveToXml(tinyxml2::XMLNode& parent, ElementSaveContext& context)
{
    DriveEffect::SaveToXml(parent, context);
    const auto* state = static_cast<const DriveState*>(GetTemplateState());
    if (! context.flatLayout || state == nullptr)
        return;
    const int mode = state->mode.Load();
    if (mode < 0 || mode > 2)
        return;
    if (tinyxml2::XMLElement* saved = parent.LastChildElement())
        saved->SetName(legacyNames[mode]);
}

void Drive::UpdateCoefficients(DriveState& state) const noexcept
{
    if (! state.dirty.Take())
        return;
    const float a = UsableAmount(state.amount.Load());
    state.analogFactor = (a * 1.9f) / (1.0f - a * 0.95f);
    state.strongGain = a * 32.0f + 1.0f;
    if (state.amountRamp.GetEnd() != a)
    {
        const double samples = static_cast<double>(GetSampleRate()) * 0.01 * double(1 << GetOversamplingStages());
        state.amountRamp.SetTarget(static_cast<int>(samples), a);
    }
}

void Drive::ProcessAudio(RenderContext& context, ProcessingElementState& base, std::uint32_t numFrames,
                         float* const* channels, std::uint8_t* inputSilent) noexcept
{
    if (inputSilent != nullptr && *inputSilent != 0)
        return;
    auto& state = static_cast<DriveState&>(base);
    UpdateCoefficients(state);
    const int stages = GetOversamplingStages();
    const int mode = state.mode.Load();
    // Analog and Mild at amount 0 are the identity; a glide towards 0 is played to its end.
    if (stages == 0 && mode != 2 && state.amountRamp.GetEnd() == 0.0f && ! state.amountRamp.IsRamping())
        return;

    BlockArena& scratch = context.GetBlockArena();
    state.samplers.Run(
        scratch, channels, GetChannelCount(), numFrames, stages,
        [&](float* const* x, std::uint32_t count, std::uint32_t n) noexcept
        {
            const ScopedArenaPosition keep(scratch);
            float* ramp = nullptr;
            if (state.amountRamp.IsRamping() && (ramp = scratch.AllocateArray<float>(n)) != nullptr)
                state.amountRamp.Fill(ramp, static_cast<int>(n));
            const float a = state.amountRamp.GetEnd();
            switch (mode)
            {
                case 0:
                    for (std::uint32_t c = 0; c < count; ++c)
                        ramp != nullptr ? ShapeAnalogRamp(x[c], n, ramp) : ShapeAnalog(x[c], n, state.analogFactor);
                    break;
                case 1:
                    for (std::uint32_t c = 0; c < count; ++c)
                        ramp != nullptr ? ShapeMildRamp(x[c], n, ramp) : ShapeMild(x[c], n, a);
                    break;
                case 2:
                    if (ramp != nullptr)
                        for (std::uint32_t i = 0; i < n; ++i)
                            ramp[i] = ramp[i] * 32.0f + 1.0f;
                    for (std::uint32_t c = 0; c < count; ++c)
                        ramp != nullptr ? ShapeStrongRamp(x[c], n, ramp) : ShapeStrong(x[c], n, state.strongGain);
                    break;
                default:
                    break;
            }
        });
}

} // namespace qel
