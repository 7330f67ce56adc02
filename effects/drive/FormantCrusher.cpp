#include "effects/drive/FormantCrusher.h"

#include "dsp/BasicDesigns.h"
#include "effects/drive/DriveParameters.h"
#include "engine/element/ParameterInfo.h"
#include "engine/element/RenderContext.h"
#include "engine/parameters/ElementTypeRegistration.h"
#include "engine/parameters/ParameterRegistry.h"

#include <algorithm>
#include <cmath>
#include <cstring>

QEL_REGISTER_ELEMENT(FormantCrusher, &qel::ElementTypeRegistration::CreateNamed<qel::FormantCrusher>)

namespace qel
{

namespace
{
constexpr FormantCrusher::Vowel vowels[FormantCrusher::vowelCount] = {
    {"A", 700.0, 1100.0},     {"E (/er/)", 500.0, 1350.0}, {"I", 250.0, 1700.0}, {"O", 570.0, 840.0},
    {"U (/oo/)", 300.0, 870.0}, {"/u/", 440.0, 1020.0},    {"/uh/", 520.0, 1190.0}, {"/ae/", 660.0, 1720.0},
    {"/e/", 530.0, 1840.0},   {"/i/", 390.0, 1990.0},      {"/iy/", 270.0, 2290.0},
};

FormantCrusher::Ids RegisterFormantCrusher()
{
    FormantCrusher::Ids ids{};
    ids.morph = RegisterDriveFloat("Morph", nullptr, 0.0f, 1.0f, ParameterUnit::PercentNormalized, 0.0f);
    ids.q = RegisterDriveFloat("Q", nullptr, 10.0f, 20.0f, ParameterUnit::Generic, 10.0f);
    ids.formant = RegisterDriveFloat("Formant", nullptr, -1.0f, 1.0f, ParameterUnit::PercentNormalized, 0.0f);
    ids.mix = RegisterDriveFloat("Mix", nullptr, 0.0f, 1.0f, ParameterUnit::PercentNormalized, 1.0f);
    ids.bite = RegisterDriveFloat("Bite", nullptr, 0.0f, 1.0f, ParameterUnit::PercentNormalized, 0.0f);
    const auto vowel = [](const char* name, const char* displayName, int defaultValue)
    {
        ParameterDescription<int> description(name, defaultValue, 0, FormantCrusher::vowelCount - 1,
                                              ParameterUnit::Generic, 4);
        description.SetValueToTextFunction(
            [](const Element*, int value)
            { return value >= 0 && value < FormantCrusher::vowelCount ? String(vowels[value].text) : String(""); });
        description.SetDisplayName(displayName);
        return ParameterRegistry::GetInstance().RegisterInt(description);
    };
    ids.filterA = vowel("FilterA", "Filter A", 0);
    ids.filterB = vowel("FilterB", "Filter B", 2);
    return ids;
}

[[maybe_unused]] const FormantCrusher::Ids& formantCrusherIdsRegisteredAtStart = FormantCrusher::GetIds();
} // namespace

void FormantCrusherState::Prepare(std::uint16_t blockSize, float sampleRate)
{
    ProcessingElementState::Prepare(blockSize, sampleRate);
    Reset();
    dirty.Take();
    static_cast<const FormantCrusher&>(GetOwner()).Update(*this);
}

void FormantCrusherState::Reset() noexcept
{
    for (std::uint32_t c = 0; c < maxChannels; ++c)
    {
        sections[c] = {};
        decimators[c].phase = 0.0;
        decimators[c].current = 0.0f;
    }
}

const FormantCrusher::Ids& FormantCrusher::GetIds()
{
    static const Ids ids = RegisterFormantCrusher();
    return ids;
}

const FormantCrusher::Vowel& FormantCrusher::VowelAt(int index) noexcept
{
    return vowels[std::clamp(index, 0, vowelCount - 1)];
}

FormantCrusher::FormantCrusher(const String& instanceName) : DriveEffect("FormantCrusher", instanceName)
{
    SetStates(std::make_unique<FormantCrusherState>(*this), std::make_unique<FormantCrusherState>(*this));
    const Ids& ids = GetIds();
    auto& registry = ParameterRegistry::GetInstance();
    using S = FormantCrusherState;
    using F = FormantCrusher;
    ParameterInfoList<float> floats;
    const auto addFloat = [&](std::uint32_t id, auto setter, auto getter)
    { floats.push_back(MakeParameterInfo(*registry.FindFloat(id), *this, setter, getter)); };
    addFloat(ids.morph, &F::Set<float, &S::morph>, &F::Get<float, &S::morph>);
    addFloat(ids.q, &F::Set<float, &S::q>, &F::Get<float, &S::q>);
    addFloat(ids.formant, &F::Set<float, &S::formant>, &F::Get<float, &S::formant>);
    addFloat(ids.mix, &F::SetMix, &F::Get<float, &S::mix>);
    addFloat(ids.bite, &F::Set<float, &S::bite>, &F::Get<float, &S::bite>);
    ParameterInfoList<int> ints;
    ints.push_back(MakeParameterInfo(*registry.FindInt(ids.filterA), *this, &F::Set<int, &S::filterA>,
                                     &F::Get<int, &S::filterA>));
    ints.push_back(MakeParameterInfo(*registry.FindInt(ids.filterB), *this, &F::Set<int, &S::filterB>,
                                     &F::Get<int, &S::filterB>));
    AddParameters("FormantCrusher", std::move(floats), {}, std::move(ints));
    SetGenericIds({ids.morph, ids.formant, ids.bite, ids.filterA, ids.filterB, ids.mix, ids.q});
}

void FormantCrusher::Update(FormantCrusherState& state) const noexcept
{
    const double fs = GetSampleRate();
    if (! (fs > 0.0))
        return;
    // Values are used within their ranges; the vowel indexes never read past the table.
    const Vowel& a = VowelAt(state.filterA.Load());
    const Vowel& b = VowelAt(state.filterB.Load());
    const double morph = ClampForUse(state.morph.Load(), 0.0f, 1.0f);
    const double shift = std::exp2(static_cast<double>(ClampForUse(state.formant.Load(), -1.0f, 1.0f)));
    const double f1 = a.f1 * shift * std::pow(b.f1 / a.f1, morph) / fs;
    const double f2 = a.f2 * shift * std::pow(b.f2 / a.f2, morph) / fs;
    state.design = MakeLowpassSvf(f1, ClampForUse(state.q.Load(), 10.0f, 20.0f));
    const double period = 1.0 / static_cast<double>(static_cast<float>(f1 + f2));
    const float bite = ClampForUse(state.bite.Load(), 0.0f, 1.0f);
    for (std::uint32_t c = 0; c < FormantCrusherState::maxChannels; ++c)
    {
        state.decimators[c].period = period;
        state.decimators[c].bite = bite;
    }
}

std::uint32_t FormantCrusher::GetTailSamples() const noexcept
{
    const float rate = GetSampleRate();
    return rate > 0.0f ? static_cast<std::uint32_t>(rate) : 0u;
}

void FormantCrusher::ProcessAudio(RenderContext& context, ProcessingElementState& base, std::uint32_t numFrames,
                                  float* const* channels, std::uint8_t*) noexcept
{
    auto& state = static_cast<FormantCrusherState&>(base);
    if (state.dirty.Take())
        Update(state);
    BlockArena& scratch = context.GetBlockArena();
    const ScopedArenaPosition keep(scratch);
    float* w = scratch.AllocateArray<float>(numFrames);
    if (w == nullptr || numFrames == 0)
        return;
    const float mix = ClampForUse(state.mix.Load(), 0.0f, 1.0f);
    const std::uint32_t count = std::min(GetChannelCount(), FormantCrusherState::maxChannels);
    for (std::uint32_t c = 0; c < count; ++c)
    {
        float* x = channels[c];
        // A non-finite input would stay in the filter and the ramp: it reaches them as 0.
        for (std::uint32_t i = 0; i < numFrames; ++i)
            w[i] = std::isfinite(x[i]) ? x[i] : 0.0f;
        ProcessSvf(state.design, state.sections[c].s1, state.sections[c].s2, w, numFrames);
        auto& d = state.decimators[c];
        const auto period = static_cast<float>(d.period);
        for (std::uint32_t i = 0; i < numFrames; ++i)
        {
            float jump;
            if (d.phase <= 0.0)
            {
                const float captured = w[i];
                jump = captured - d.current;
                d.increment = jump / period;
                d.target = captured;
                d.phase += d.period;
            }
            else
                jump = d.target - d.current;
            w[i] = d.current + d.bite * jump;
            d.current += d.increment;
            d.phase -= 1.0;
        }
        for (std::uint32_t i = 0; i < numFrames; ++i)
            x[i] = x[i] * (1.0f - mix) + w[i] * mix;
    }
}

} // namespace qel
