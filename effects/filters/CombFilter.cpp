#include "effects/filters/CombFilter.h"

#include "effects/filters/FilterParameters.h"
#include "engine/element/ParameterInfo.h"
#include "engine/parameters/ElementTypeRegistration.h"
#include "engine/parameters/ParameterRegistry.h"

#include <tinyxml2.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

QEL_REGISTER_ELEMENT(CombFilter, &qel::ElementTypeRegistration::CreateNamed<qel::CombFilter>)

namespace qel
{

namespace
{
[[maybe_unused]] const std::uint32_t combModeRegisteredAtStart = CombFilter::ModeId();
} // namespace

CombFilterState::CombFilterState(const CombFilterState& other) noexcept
    : FilterEffectState(other), mode(other.mode), wholeDelay(other.wholeDelay), fraction(other.fraction)
{
}

ElementState* CombFilterState::CloneInto(BlockArena& target) const
{
    auto* clone = CloneStateInto(target, *this);
    clone->arena = &target;
    return clone;
}

void CombFilterState::Prepare(std::uint16_t blockSize, float sampleRate)
{
    FilterEffectState::Prepare(blockSize, sampleRate);
    const auto room = static_cast<std::uint32_t>(blockSize) + static_cast<std::uint32_t>(std::ceil(0.05 * sampleRate)) + 1u;
    const std::uint32_t length = std::bit_ceil(room);
    const std::uint32_t channels = std::min(GetOutputChannelCount(0), maxChannels);
    if (length != lineLength || channels != lineCount || lines == nullptr)
    {
        lineLength = length;
        lineCount = channels;
        const std::size_t total = static_cast<std::size_t>(length) * channels;
        if (arena != nullptr)
        {
            lines = arena->AllocateArray<float>(total);
            if (lines == nullptr)
                lineCount = 0; // no room in the voice: the comb passes this voice dry
        }
        else
        {
            heapLines.assign(total, 0.0f);
            lines = heapLines.data();
        }
    }
    writeIndex = 0;
    Reset();
    static_cast<CombFilter&>(GetProcessingElement()).UpdateDelay(*this);
}

void CombFilterState::Reset() noexcept
{
    if (lines != nullptr)
        std::fill(lines, lines + static_cast<std::size_t>(lineLength) * lineCount, 0.0f);
}

std::uint32_t CombFilter::ModeId()
{
    static const std::uint32_t id = RegisterNamedIntParameter("Mode", 0, { "Plus", "Minus" });
    return id;
}

CombFilter::CombFilter(const String& instanceName)
    : FilterEffect("CombFilter", instanceName, KeyTracking::followsNote, LegacyFreq::missingIs20Hz)
{
    SetStates(std::make_unique<CombFilterState>(*this), std::make_unique<CombFilterState>(*this));
    const auto& ids = RegisterFilterParameters();
    ParameterInfoList<float> floats = MakeFreqQKeyTrackingInfos();
    ParameterInfoList<int> ints;
    ints.push_back(MakeParameterInfo(*ParameterRegistry::GetInstance().FindInt(ModeId()), *this,
                                     &CombFilter::SetMode, &CombFilter::GetMode));
    AddParameters("CombFilter", std::move(floats), {}, std::move(ints));
    SetGenericIds({ ModeId(), ids.freq, ids.q, ids.keyTracking });
}

std::uint32_t CombFilter::GetTailSamples() const noexcept
{
    const auto* state = static_cast<const FilterEffectState*>(GetSharedState());
    if (state != nullptr && std::fabs(state->q.Load()) >= 0.6f)
        return 0xFFFFFFFFu;
    return static_cast<std::uint32_t>(GetSampleRate());
}

bool CombFilter::LoadFromXml(const tinyxml2::XMLElement& xml, ElementLoadContext& context, int version)
{
    const bool result = FilterEffect::LoadFromXml(xml, context, version);
    if (std::strcmp(xml.Name(), "PlusCombFilter") == 0)
        SetIntParameter(ModeId(), 0);
    else if (std::strcmp(xml.Name(), "MinusCombFilter") == 0)
        SetIntParameter(ModeId(), 1);
    return result;
}

void CombFilter::UpdateDelay(CombFilterState& state) const noexcept
{
    state.dirty.Take();
    const float rate = GetSampleRate();
    if (! (rate > 0.0f) || state.lineLength < 4)
        return;
    const float tracked = state.GetTrackedFrequency();
    const float f = tracked > 0.0f ? std::min(rate / 2.0f, tracked) : rate / 2.0f;
    // Two frames at least; the two taps read must stay inside the line.
    const float period = std::clamp(std::fabs(2.0f * rate / (2.0f * f)), 2.0f, static_cast<float>(state.lineLength - 2));
    state.wholeDelay = static_cast<std::uint32_t>(period);
    state.fraction = period - std::trunc(period);
}

void CombFilter::ProcessAudio(RenderContext&, ProcessingElementState& base, std::uint32_t numFrames,
                              float* const* channels, std::uint8_t*) noexcept
{
    auto& state = static_cast<CombFilterState&>(base);
    if (state.dirty.IsRaised())
        UpdateDelay(state);
    const float magnitude = ClampForUse(state.q.Load(), 0.0f, maxFeedback);
    const float g = state.mode.Load() == 0 ? magnitude : -magnitude;
    const std::uint32_t mask = state.lineLength - 1;
    const std::uint32_t d = state.wholeDelay;
    const float fraction = state.fraction;
    const std::uint32_t count = std::min(GetChannelCount(), state.lineCount);
    const std::uint32_t start = state.writeIndex;
    std::uint32_t w = start;
    for (std::uint32_t c = 0; c < count; ++c)
    {
        float* const line = state.GetLine(c);
        float* const buffer = channels[c];
        w = start;
        float sum = 0.0f; // not finite once any sample is not
        for (std::uint32_t i = 0; i < numFrames; ++i)
        {
            const float a = line[(w - d) & mask];
            const float b = line[(w - d - 1) & mask];
            const float y = g * ((b - a) * fraction + a) + buffer[i];
            sum += y;
            buffer[i] = y;
            line[w] = y;
            w = (w + 1) & mask;
        }
        if (! std::isfinite(sum))
            std::fill(line, line + state.lineLength, 0.0f);
    }
    if (count > 0)
        state.writeIndex = w;
}

} // namespace qel
