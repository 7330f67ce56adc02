#include "effects/drive/Exciter.h"

#include "effects/drive/DriveParameters.h"
#include "engine/element/ElementLoadContext.h"
#include "engine/element/ParameterInfo.h"
#include "engine/element/RenderContext.h"
#include "engine/parameters/ElementTypeRegistration.h"
#include "engine/parameters/ParameterRegistry.h"
#include "foundation/Decibels.h"

#include <tinyxml2.h>

#include <cmath>

QEL_REGISTER_ELEMENT(Exciter, &qel::ElementTypeRegistration::CreateNamed<qel::Exciter>)

namespace qel
{

namespace
{
constexpr float sineScale = 0.8f;
constexpr float sineNorm = 0.95105654f; // sin(0.8 pi / 2)

Exciter::Ids RegisterExciterParameters()
{
    Exciter::Ids ids{};
    ids.inputGain = RegisterDriveFloat("InputGain", "Input Gain", -30.0f, 20.0f, ParameterUnit::Decibels, 0.0f);
    ids.amount = RegisterDriveFloat("Amount", nullptr, 0.0f, 15.0f, ParameterUnit::Generic, 0.0f);
    ids.mix = RegisterDriveFloat("Mix", nullptr, 0.0f, 100.0f, ParameterUnit::Percent, 100.0f);
    ids.mode = RegisterNamedDriveInt("Mode", 1, {"Tape", "Tube"});
    ids.outputGain = RegisterDriveFloat("OutputGain", "Output Gain", -40.0f, 10.0f, ParameterUnit::Decibels, 0.0f);
    ids.oversampling = RegisterOversamplingParameter();
    return ids;
}

[[maybe_unused]] const Exciter::Ids& exciterIdsRegisteredAtStart = Exciter::GetIds();

void ShapeTape(const ExciterState& state, float* const* x, std::uint32_t count, std::uint32_t n, float mix) noexcept
{
    const float in = state.inputGain;
    const float out = state.outputGain;
    const float drive = state.tapeDrive;
    const double scale = static_cast<double>(sineScale) * 1.5707963267948966;
    for (std::uint32_t c = 0; c < count; ++c)
        for (std::uint32_t i = 0; i < n; ++i)
        {
            const float t = x[c][i] * in;
            const float s = std::sin(static_cast<float>(scale * static_cast<double>(drive * t))) / sineNorm;
            x[c][i] = (t + mix * (s - t)) * out;
        }
}

void ShapeTube(ExciterState& state, float* const* x, std::uint32_t count, std::uint32_t n, float k,
               float mixPercent) noexcept
{
    const float in = state.inputGain;
    const float out = state.outputGain;
    const float drive = state.tubeDrive;
    const float dry = 1.0f + 0.002f * state.amount.Load() * mixPercent;
    const float g2 = 0.0002f * mixPercent;
    for (std::uint32_t c = 0; c < count; ++c)
    {
        float e = state.envelopes[c];
        for (std::uint32_t i = 0; i < n; ++i)
        {
            const float t = x[c][i] * in;
            e += (std::fabs(t) - e) * k;
            const float r = e < 0.001f ? 1000.0f : 1.0f / e;
            const float u = drive * t * r;
            const float h = u * u * (g2 * e);
            x[c][i] = (t * dry + (u * h + h)) * out;
        }
        // A NaN or infinity would stay in the envelope: start it again as Reset does.
        state.envelopes[c] = std::isfinite(e) ? e : 1.0f;
    }
}
} // namespace

const Exciter::Ids& Exciter::GetIds()
{
    static const Ids ids = RegisterExciterParameters();
    return ids;
}

float Exciter::EnvelopeCoefficient(double rate) noexcept
{
    const float fs = static_cast<float>(rate);
    return 1.0f - std::exp(-40.0f * std::pow(0.0025f * fs, 0.7f) / (0.5f * fs));
}

void ExciterState::Prepare(std::uint16_t blockSize, float sampleRate)
{
    ProcessingElementState::Prepare(blockSize, sampleRate);
    // The envelope's time constant in seconds stays that of the base rate: at 2^s times the rate
    // the pole is the base pole to the power 2^-s.
    const float base = Exciter::EnvelopeCoefficient(sampleRate);
    envelopeCoefficients[0] = base;
    for (int s = 1; s <= DriveOversampling::maxStages; ++s)
        envelopeCoefficients[static_cast<std::size_t>(s)] =
            static_cast<float>(-std::expm1(std::log1p(-static_cast<double>(base)) / static_cast<double>(1 << s)));
    samplers.Design(sampleRate);
    dirty.Raise();
    Reset();
}

void ExciterState::Reset() noexcept
{
    envelopes.fill(1.0f);
    samplers.Reset();
}

Exciter::Exciter(const String& instanceName) : DriveEffect("Exciter", instanceName)
{
    SetStates(std::make_unique<ExciterState>(*this), std::make_unique<ExciterState>(*this));
    const Ids& ids = GetIds();
    auto& registry = ParameterRegistry::GetInstance();
    if (const auto* d = registry.FindFloat(ids.amount))
    {
        amountMin = d->GetMin();
        amountMax = d->GetMax();
    }
    const auto bind = [&](std::uint32_t id, auto setter, auto getter)
    { return MakeParameterInfo(*registry.FindFloat(id), *this, setter, getter); };
    ParameterInfoList<float> floats;
    floats.push_back(
        bind(ids.inputGain, &Exciter::Set<&ExciterState::inputGainDb>, &Exciter::Get<&ExciterState::inputGainDb>));
    floats.push_back(bind(ids.amount, &Exciter::Set<&ExciterState::amount>, &Exciter::Get<&ExciterState::amount>));
    floats.push_back(bind(ids.mix, &Exciter::Set<&ExciterState::mix>, &Exciter::Get<&ExciterState::mix>));
    floats.push_back(
        bind(ids.outputGain, &Exciter::Set<&ExciterState::outputGainDb>, &Exciter::Get<&ExciterState::outputGainDb>));
    ParameterInfoList<int> ints;
    ints.push_back(MakeParameterInfo(*registry.FindInt(ids.mode), *this, &Exciter::SetMode, &Exciter::GetMode));
    ints.push_back(MakeOversamplingInfo(ids.oversampling));
    AddParameters("Exciter", std::move(floats), {}, std::move(ints));
    SetGenericIds({ids.inputGain, ids.amount, ids.mix, ids.mode, ids.outputGain, ids.oversampling});
}

std::uint32_t Exciter::GetTailSamples() const noexcept
{
    const float samples = GetSampleRate() * 0.01f;
    return samples > 0.0f ? static_cast<std::uint32_t>(samples) : 0u;
}

bool Exciter::ReadProperties(const tinyxml2::XMLElement& xml, int version)
{
    DriveEffect::ReadProperties(xml, version);
    if (version != ElementLoadContext::legacyLayout)
        return true;
    const Ids& ids = GetIds();
    float value = 0.0f;
    if (xml.QueryFloatAttribute("ExciterAmount", &value) == tinyxml2::XML_SUCCESS)
        SetFloatParameter(ids.amount, value);
    if (xml.QueryFloatAttribute("ExciterMix", &value) == tinyxml2::XML_SUCCESS)
        SetFloatParameter(ids.mix, value);
    int mode = 0;
    if (xml.QueryIntAttribute("ExciterMode", &mode) == tinyxml2::XML_SUCCESS)
        SetIntParameter(ids.mode, mode);
    return true;
}

void Exciter::UpdateGains(ExciterState& state) const noexcept
{
    if (! state.dirty.Take())
        return;
    const float amount = state.amount.Load();
    state.inputGain = DecibelsToGain(state.inputGainDb.Load());
    state.outputGain = DecibelsToGain(state.outputGainDb.Load());
    state.tapeDrive =
        DecibelsToGain(amountMax == amountMin ? 0.0f : (amount - amountMin) * 10.0f / (amountMax - amountMin));
    state.tubeDrive = DecibelsToGain(amount * 0.5f - 3.5f);
}

void Exciter::ProcessAudio(RenderContext& context, ProcessingElementState& base, std::uint32_t numFrames,
                           float* const* channels, std::uint8_t*) noexcept
{
    auto& state = static_cast<ExciterState&>(base);
    UpdateGains(state);
    const int stages = GetOversamplingStages();
    const int mode = state.mode.Load();
    const float mix = state.mix.Load();
    const float k = state.envelopeCoefficients[static_cast<std::size_t>(stages)];
    state.samplers.Run(context.GetBlockArena(), channels, GetChannelCount(), numFrames, stages,
                       [&](float* const* x, std::uint32_t count, std::uint32_t n) noexcept
                       {
                           if (mode == 0)
                               ShapeTape(state, x, count, n, mix * 0.01f);
                           else if (mode == 1)
                               ShapeTube(state, x, count, n, k, mix);
                       });
}

} // namespace qel
