#include "effects/filters/VowelFilter.h"

#include "dsp/BasicDesigns.h"
#include "effects/filters/FilterParameters.h"
#include "effects/support/SampleChecks.h"
#include "engine/element/ParameterInfo.h"
#include "engine/parameters/ElementTypeRegistration.h"
#include "engine/parameters/ParameterDescription.h"
#include "engine/parameters/ParameterRegistry.h"

#include <algorithm>
#include <cmath>

QEL_REGISTER_ELEMENT(VowelFilter, &qel::ElementTypeRegistration::CreateNamed<qel::VowelFilter>)

namespace qel
{

const std::array<std::array<double, 4>, VowelFilter::vowelCount> VowelFilter::VowelFormants { {
    { 700.0, 1100.0, 2450.0, 2900.0 }, // A
    { 500.0, 1350.0, 1700.0, 2900.0 }, // E (/er/)
    { 250.0, 1700.0, 2500.0, 2700.0 }, // I
    { 570.0, 840.0, 2400.0, 3500.0 },  // O
    { 300.0, 870.0, 2240.0, 2650.0 },  // U (/oo/)
    { 440.0, 1020.0, 2240.0, 2900.0 }, // /u/
    { 520.0, 1190.0, 2390.0, 2900.0 }, // /uh/
    { 660.0, 1720.0, 2410.0, 2900.0 }, // /ae/
    { 530.0, 1840.0, 2480.0, 2900.0 }, // /e/
    { 390.0, 1990.0, 2550.0, 2900.0 }, // /i/
    { 270.0, 2290.0, 3010.0, 3500.0 }, // /iy/
} };

namespace
{
[[maybe_unused]] const auto& vowelIdsRegisteredAtStart = VowelFilter::Ids();

std::uint32_t RegisterVowelFloat(const char* name, float min, float max, ParameterUnit unit, float defaultValue)
{
    return ParameterRegistry::GetInstance().RegisterFloat(ParameterDescription<float>(
        name, min, max, unit, 0, nullptr, ParameterAccess::ReadWrite, ParameterScope::State, defaultValue));
}

VowelFilter::ParameterIds RegisterVowelParameters()
{
    const std::initializer_list<const char*> vowels { "A",    "E (/er/)", "I",   "O",   "U (/oo/)", "/u/",
                                                      "/uh/", "/ae/",     "/e/", "/i/", "/iy/" };
    VowelFilter::ParameterIds ids {};
    ids.morph = RegisterVowelFloat("Morph", 0.0f, 1.0f, ParameterUnit::PercentNormalized, 0.0f);
    ids.q = RegisterVowelFloat("Q", 10.0f, 20.0f, ParameterUnit::Generic, 10.0f);
    ids.formant = RegisterVowelFloat("Formant", -1.0f, 1.0f, ParameterUnit::PercentNormalized, 0.0f);
    ids.filterA = RegisterNamedIntParameter("FilterA", 0, vowels, "Filter A");
    ids.filterB = RegisterNamedIntParameter("FilterB", 2, vowels, "Filter B");
    ids.mode = RegisterNamedIntParameter("Mode", 1, { "LP2", "BP2", "HP2" });
    ParameterDescription<int> count("NumFormants", 3, 1, VowelFilterState::maxFormants, ParameterUnit::Generic);
    count.SetDisplayName("Num Formants");
    ids.numFormants = ParameterRegistry::GetInstance().RegisterInt(count);
    return ids;
}

[[nodiscard]] int FormantCountForUse(const VowelFilterState& state) noexcept
{
    return std::clamp(state.formantCount.Load(), 1, VowelFilterState::maxFormants);
}

[[nodiscard]] const std::array<double, 4>& VowelRow(int index) noexcept
{
    return VowelFilter::VowelFormants[static_cast<std::size_t>(
        std::clamp(index, 0, static_cast<int>(VowelFilter::vowelCount) - 1))];
}

constexpr int bandPass = 1;
constexpr int highPass = 2;
constexpr std::uint32_t vowelChunkFrames = 64;
} // namespace

void VowelFilterState::Prepare(std::uint16_t blockSize, float sampleRate)
{
    FilterEffectState::Prepare(blockSize, sampleRate);
    Reset();
}

void VowelFilterState::Reset() noexcept
{
    for (auto& formant : sections)
        formant.fill({});
}

const VowelFilter::ParameterIds& VowelFilter::Ids()
{
    static const ParameterIds ids = RegisterVowelParameters();
    return ids;
}

VowelFilter::VowelFilter(const String& instanceName)
    : FilterEffect("VowelFilter", instanceName, KeyTracking::none, LegacyFreq::asRead)
{
    SetStates(std::make_unique<VowelFilterState>(*this), std::make_unique<VowelFilterState>(*this));
    const auto& ids = Ids();
    auto& registry = ParameterRegistry::GetInstance();
    ParameterInfoList<float> floats;
    floats.push_back(
        MakeParameterInfo(*registry.FindFloat(ids.morph), *this, &VowelFilter::SetMorph, &VowelFilter::GetMorph));
    floats.push_back(
        MakeParameterInfo(*registry.FindFloat(ids.q), *this, &VowelFilter::SetFormantQ, &VowelFilter::GetFormantQ));
    floats.push_back(MakeParameterInfo(*registry.FindFloat(ids.formant), *this, &VowelFilter::SetFormant,
                                       &VowelFilter::GetFormant));
    ParameterInfoList<int> ints;
    ints.push_back(
        MakeParameterInfo(*registry.FindInt(ids.filterA), *this, &VowelFilter::SetFilterA, &VowelFilter::GetFilterA));
    ints.push_back(
        MakeParameterInfo(*registry.FindInt(ids.filterB), *this, &VowelFilter::SetFilterB, &VowelFilter::GetFilterB));
    ints.push_back(MakeParameterInfo(*registry.FindInt(ids.mode), *this, &VowelFilter::SetMode, &VowelFilter::GetMode));
    ints.push_back(MakeParameterInfo(*registry.FindInt(ids.numFormants), *this, &VowelFilter::SetNumFormants,
                                     &VowelFilter::GetNumFormants));
    AddParameters("VowelFilter", std::move(floats), {}, std::move(ints));
    SetGenericIds({ ids.morph, ids.q, ids.formant, ids.filterA, ids.filterB, ids.mode, ids.numFormants });
}

std::uint32_t VowelFilter::GetTailSamples() const noexcept
{
    const float rate = GetSampleRate();
    return rate > 0.0f ? static_cast<std::uint32_t>(rate) : 0;
}

void VowelFilter::UpdateCoefficients(VowelFilterState& state) const noexcept
{
    state.dirty.Take();
    const float rate = GetSampleRate();
    if (! (rate > 0.0f))
        return;
    const auto& a = VowelRow(state.vowelA.Load());
    const auto& b = VowelRow(state.vowelB.Load());
    const double morph = ClampForUse(state.morph.Load(), 0.0f, 1.0f);
    const double scale = std::exp2(double(ClampForUse(state.shift.Load(), -1.0f, 1.0f))) / double(rate);
    const double q = ClampForUse(state.formantQ.Load(), 10.0f, 20.0f);
    const int type = state.type.Load();
    const int count = FormantCountForUse(state);
    for (int i = 0; i < count; ++i)
    {
        const auto f = static_cast<std::size_t>(i);
        const double t = (a[f] + (b[f] - a[f]) * morph) * scale;
        state.designs[f] = type == bandPass   ? MakeBandpassSvf(t, q)
                           : type == highPass ? MakeHighpassSvf(t, q)
                                              : MakeLowpassSvf(t, q);
    }
}

void VowelFilter::ProcessAudio(RenderContext&, ProcessingElementState& base, std::uint32_t numFrames,
                               float* const* channels, std::uint8_t*) noexcept
{
    auto& state = static_cast<VowelFilterState&>(base);
    if (state.dirty.IsRaised())
        UpdateCoefficients(state);
    const auto count = static_cast<std::size_t>(FormantCountForUse(state));
    const float outputScale = state.type.Load() == bandPass ? 1.0f : static_cast<float>(1.0 / double(count));
    const std::uint32_t channelCount = std::min(GetChannelCount(), FilterEffectState::maxChannels);
    for (std::uint32_t c = 0; c < channelCount; ++c)
    {
        float* const buffer = channels[c];
        // Each section runs over the block a chunk at a time: the same samples as one pass.
        for (std::uint32_t start = 0; start < numFrames; start += vowelChunkFrames)
        {
            const std::uint32_t n = std::min(vowelChunkFrames, numFrames - start);
            std::array<float, vowelChunkFrames> sum {};
            std::array<float, vowelChunkFrames> work;
            for (std::size_t f = 0; f < count; ++f)
            {
                std::copy_n(buffer + start, n, work.begin());
                auto& section = state.sections[f][c];
                ProcessSvf(state.designs[f], section.s1, section.s2, work.data(), n);
                for (std::uint32_t i = 0; i < n; ++i)
                    sum[i] += work[i];
            }
            for (std::uint32_t i = 0; i < n; ++i)
                buffer[start + i] = sum[i] * outputScale;
        }
        if (! IsFiniteBlock(buffer, numFrames))
            for (auto& formant : state.sections)
                formant[c] = {};
    }
}

void VowelFilter::ProcessIdle(RenderContext&, ProcessingElementState& base, std::uint32_t) noexcept
{
    // The ring has died away: no frozen memory plays back when sound returns.
    static_cast<VowelFilterState&>(base).Reset();
}

} // namespace qel
