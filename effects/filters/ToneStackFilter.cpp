#include "effects/filters/ToneStackFilter.h"

#include "effects/support/EffectTail.h"
#include "engine/element/ParameterInfo.h"
#include "engine/parameters/ElementTypeRegistration.h"
#include "engine/parameters/ParameterDescription.h"
#include "engine/parameters/ParameterRegistry.h"

#include <algorithm>
#include <cmath>

QEL_REGISTER_ELEMENT(ToneStack, &qel::ElementTypeRegistration::CreateNamed<qel::ToneStackFilter>)

namespace qel
{

namespace
{
[[maybe_unused]] const auto& toneStackIdsRegisteredAtStart = ToneStackFilter::Ids();

std::uint32_t RegisterControl(const char* name, float defaultValue)
{
    return ParameterRegistry::GetInstance().RegisterFloat(
        ParameterDescription<float>(name, 0.0f, 1.0f, ParameterUnit::PercentNormalized, 0, nullptr,
                                    ParameterAccess::ReadWrite, ParameterScope::State, defaultValue));
}

ToneStackFilter::ParameterIds RegisterToneStackParameters()
{
    ToneStackFilter::ParameterIds ids {};
    ids.bass = RegisterControl("Bass", 0.5f);
    ids.mid = RegisterControl("Mid", 0.5f);
    ids.treble = RegisterControl("Treble", 0.5f);
    ids.gain = RegisterControl("Gain", 0.3f);
    const int last = static_cast<int>(ToneStackModels().size()) - 1;
    ParameterDescription<int> model("Model", 0, 0, last, ParameterUnit::Generic, 4);
    model.SetValueToTextFunction([](const Element*, int value) {
        const auto& models = ToneStackModels();
        return value >= 0 && static_cast<std::size_t>(value) < models.size()
                   ? String(models[static_cast<std::size_t>(value)].name.c_str())
                   : String("");
    });
    ids.model = ParameterRegistry::GetInstance().RegisterInt(model);
    return ids;
}

[[nodiscard]] bool ToneStackBlockIsFinite(const float* buffer, std::uint32_t count) noexcept
{
    float sum = 0.0f;
    for (std::uint32_t i = 0; i < count; ++i)
        sum += buffer[i] * 0.0f;
    return sum == 0.0f;
}
} // namespace

void ToneStackFilterState::Prepare(std::uint16_t blockSize, float sampleRate)
{
    FilterEffectState::Prepare(blockSize, sampleRate);
    // A new rate starts from rest, so the design is taken at once rather than glided to.
    for (auto& record : records)
    {
        record.sampleRate = sampleRate;
        record.ClearState();
    }
    Update();
}

void ToneStackFilterState::Reset() noexcept
{
    for (auto& record : records)
        record.ClearState();
}

void ToneStackFilterState::Update() noexcept
{
    if (! dirty.Take())
        return;
    const auto& models = ToneStackModels();
    const auto index = static_cast<std::size_t>(std::clamp(model.Load(), 0, static_cast<int>(models.size()) - 1));
    const float b = ClampForUse(bass.Load(), 0.0f, 1.0f);
    const float m = ClampForUse(middle.Load(), 0.0f, 1.0f);
    const float t = ClampForUse(treble.Load(), 0.0f, 1.0f);
    // A running network glides to the new design; one at rest takes it at once.
    for (auto& record : records)
        record.GlideTo(models[index], b, m, t);
}

const ToneStackFilter::ParameterIds& ToneStackFilter::Ids()
{
    static const ParameterIds ids = RegisterToneStackParameters();
    return ids;
}

ToneStackFilter::ToneStackFilter(const String& instanceName)
    : FilterEffect("ToneStack", instanceName, KeyTracking::none, LegacyFreq::asRead)
{
    SetStates(std::make_unique<ToneStackFilterState>(*this), std::make_unique<ToneStackFilterState>(*this));
    const auto& ids = Ids();
    auto& registry = ParameterRegistry::GetInstance();
    ParameterInfoList<float> floats;
    floats.push_back(MakeParameterInfo(*registry.FindFloat(ids.bass), *this, &ToneStackFilter::SetBass,
                                       &ToneStackFilter::GetBass));
    floats.push_back(MakeParameterInfo(*registry.FindFloat(ids.mid), *this, &ToneStackFilter::SetMid,
                                       &ToneStackFilter::GetMid));
    floats.push_back(MakeParameterInfo(*registry.FindFloat(ids.treble), *this, &ToneStackFilter::SetTreble,
                                       &ToneStackFilter::GetTreble));
    floats.push_back(MakeParameterInfo(*registry.FindFloat(ids.gain), *this, &ToneStackFilter::SetGain,
                                       &ToneStackFilter::GetGain));
    ParameterInfoList<int> ints;
    ints.push_back(MakeParameterInfo(*registry.FindInt(ids.model), *this, &ToneStackFilter::SetModel,
                                     &ToneStackFilter::GetModel));
    AddParameters("ToneStack", std::move(floats), {}, std::move(ints));
    SetGenericIds({ ids.model, ids.bass, ids.mid, ids.treble, ids.gain });
}

void ToneStackFilter::SetModel(ToneStackFilterState& state, int value) noexcept
{
    state.model.Store(value);
    state.dirty.Raise();
    ResetTail();
}

std::uint32_t ToneStackFilter::GetTailSamples() const noexcept
{
    const auto* state = static_cast<const ToneStackFilterState*>(GetSharedState());
    const float rate = GetSampleRate();
    if (state == nullptr || ! (rate > 0.0f))
        return 0;
    // The network's own decay from its slowest poles, not by running it (4.6 ms of it at 384 kHz):
    // a copy of the first record lands on its design (the end of any glide).
    ToneStack probe = state->records.front();
    probe.ClearState();
    const auto slowest = FindSlowestRoots(std::array<double, 4> { 1.0, probe.a1, probe.a2, probe.a3 });
    return DecayTailSamples(slowest.radius, slowest.count, rate, 1.0);
}

void ToneStackFilter::ProcessAudio(RenderContext&, ProcessingElementState& base, std::uint32_t numFrames,
                                   float* const* channels, std::uint8_t*) noexcept
{
    auto& state = static_cast<ToneStackFilterState&>(base);
    state.Update();
    const auto gain = static_cast<float>(std::pow(10.0, double(ClampForUse(state.gainExponent.Load(), 0.0f, 1.0f))));
    const std::uint32_t count = std::min(GetChannelCount(), FilterEffectState::maxChannels);
    for (std::uint32_t c = 0; c < count; ++c)
    {
        float* const buffer = channels[c];
        auto& record = state.records[c];
        record.Process(buffer, static_cast<int>(numFrames));
        if (gain != 1.0f)
            for (std::uint32_t i = 0; i < numFrames; ++i)
                buffer[i] *= gain;
        if (! ToneStackBlockIsFinite(buffer, numFrames))
            record.ClearState();
    }
}

void ToneStackFilter::ProcessIdle(RenderContext&, ProcessingElementState& base, std::uint32_t) noexcept
{
    // The response has died away: no frozen memory plays back when sound returns.
    static_cast<ToneStackFilterState&>(base).Reset();
}

} // namespace qel
