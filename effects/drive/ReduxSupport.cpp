/*
 * Registers the parameters of both reducers and supplies the steps their processing shares: the
 * resonant filter's design, the dry copy for the mix and the removal of non-finite input. The
 * registration helpers run once per table and return ids that the elements use to look their
 * parameters up again. The rest is called per block on raw channel pointers; only ReduxDryCopy
 * holds anything, and only for as long as the object lives.
 */
#include "effects/drive/ReduxSupport.h"

#include "dsp/BasicDesigns.h"
#include "dsp/DesignFrequency.h"
#include "effects/drive/DriveParameters.h"
#include "effects/support/RelaxedValue.h"
#include "effects/support/SampleChecks.h"
#include "engine/element/Element.h"
#include "engine/parameters/LogMapper.h"
#include "engine/parameters/ParameterDescription.h"
#include "engine/parameters/ParameterRegistry.h"

#include <cmath>
#include <cstring>

namespace qel
{

namespace
{
/** One text array for the four list parameters, each reading from its own start. */
constexpr const char* listTexts[] = {"Decimate", "Blocker", "Linear", "MuLaw", "LP", "BP", "HP", "Off", "Pre", "Post"};

// Values run from 0 to count - 1 and first is the list's offset in listTexts: "Filter Position"
// starts at 7, so its value 2 reads entry 9, "Post". Reordering or inserting texts means changing
// the offsets passed below.
std::uint32_t RegisterList(const char* name, const char* displayName, int defaultValue, int first, int count)
{
    ParameterDescription<int> description(name, defaultValue, 0, count - 1, ParameterUnit::Generic, 4);
    // first and count are captured by value because the function outlives this call. A value
    // outside the list gives an empty text instead of reading a neighbouring list's entry.
    description.SetValueToTextFunction(
        [first, count](const Element*, int value)
        { return value >= 0 && value < count ? String(listTexts[first + value]) : String(""); });
    if (displayName != nullptr)
        description.SetDisplayName(displayName);
    return ParameterRegistry::GetInstance().RegisterInt(description);
}

// A logarithmic scale needs min above 0; the smallest one passed below is 1.
std::uint32_t RegisterLogFloat(const char* name, const char* displayName, float min, float max, ParameterUnit unit,
                               float defaultValue)
{
    ParameterDescription<float> description(name, min, max, unit, 7, std::make_shared<LogMapper>(min, max, 0.0f),
                                            ParameterAccess::ReadWrite, ParameterScope::State, defaultValue);
    if (displayName != nullptr)
        description.SetDisplayName(displayName);
    return ParameterRegistry::GetInstance().RegisterFloat(description);
}
} // namespace

ReduxIds RegisterReduxParameters(bool second)
{
    auto& registry = ParameterRegistry::GetInstance();
    ReduxIds ids{};
    ids.frequency = RegisterLogFloat("Frequency", nullptr, 200.0f, 44100.0f, ParameterUnit::Hertz, 44100.0f);
    // As a float, "Bits" can fall between whole numbers: 8.5 gives 2^7.5, about 181 levels, in
    // Redux2.
    if (second)
        ids.bits = RegisterLogFloat("Bits", nullptr, 1.0f, 32.0f, ParameterUnit::Generic, 32.0f);
    else
    {
        const ParameterDescription<int> bits("Bits", 32, 1, 32, ParameterUnit::Generic);
        ids.bits = registry.RegisterInt(bits);
    }
    ids.jitter = RegisterDriveFloat("Jitter", nullptr, 0.0f, 1.0f, ParameterUnit::PercentNormalized, 0.0f);
    ids.type = RegisterList("Type", nullptr, 1, 0, 2);
    ids.quantizeLaw = RegisterList("QuantizeLaw", "Quantize Law", 0, 2, 2);
    // The amount scales a triangular value in -1..1 in Redux2, so its upper end of 2 moves a
    // sample by up to two levels either way.
    ids.dither = RegisterDriveFloat("Dither", nullptr, 0.0f, second ? 2.0f : 1.0f, ParameterUnit::PercentNormalized, 0.0f);
    ids.filterFreq = RegisterLogFloat("FilterFreq", "Filter Freq", 20.0f, 20000.0f, ParameterUnit::Hertz, 10000.0f);
    ids.filterRes = RegisterDriveFloat("FilterRes", "Filter Res", 0.0f, 1.0f, ParameterUnit::PercentNormalized, 0.0f);
    ids.filterMode = RegisterList("FilterMode", "Filter Mode", 0, 4, 3);
    ids.filterPosition = RegisterList("FilterPosition", "Filter Position", 0, 7, 3);
    const ParameterDescription<bool> antialiasing("Antialiasing", true);
    ids.antialiasing = registry.RegisterBool(antialiasing);
    ids.mix = RegisterDriveFloat("Mix", nullptr, 0.0f, 1.0f, ParameterUnit::PercentNormalized, 1.0f);
    // The first reducer has no such parameter and gets 0 as a placeholder, which must not be
    // looked up.
    ids.bandLimitFreq =
        second ? RegisterLogFloat("BandLimitFreq", nullptr, 200.0f, 20000.0f, ParameterUnit::Hertz, 20000.0f) : 0u;
    return ids;
}

// The rate has to be positive, as it divides the frequency. Redux2 takes its tail length from
// these coefficients.
BiquadCoeffs ReduxFilterCoefficients(int mode, float frequency, float resonance, float rate) noexcept
{
    const double f = ClampDesignFrequency(static_cast<double>(frequency) / static_cast<double>(rate));
    // Resonance 0 gives a quality of 0.5, 0.5 gives 5.25 and 1 gives 10.
    const double q = 0.5 + 9.5 * static_cast<double>(ClampForUse(resonance, 0.0f, 1.0f));
    if (mode == 1)
        return MakeBandpassCoeffs(f, q);
    if (mode == 2)
        return MakeHighpassCoeffs(f, q);
    return MakeLowpassCoeffs(f, q);
}

// Frequency, quality and mode have to be mapped exactly as in ReduxFilterCoefficients; otherwise
// the tail would be worked out for a different filter from the one that is heard.
SvfCoeffs ReduxFilterSvf(int mode, float frequency, float resonance, float rate) noexcept
{
    const double f = ClampDesignFrequency(static_cast<double>(frequency) / static_cast<double>(rate));
    const double q = 0.5 + 9.5 * static_cast<double>(ClampForUse(resonance, 0.0f, 1.0f));
    if (mode == 1)
        return MakeBandpassSvf(f, q);
    if (mode == 2)
        return MakeHighpassSvf(f, q);
    return MakeLowpassSvf(f, q);
}

ReduxDryCopy::ReduxDryCopy(BlockArena& arena, float mix, float* const* channels, std::uint32_t channelCount,
                           std::uint32_t frameCount) noexcept
    : keep(arena), wet(ClampForUse(mix, 0.0f, 1.0f))
{
    // A fully wet mix copies nothing and leaves count at 0, which turns Blend into a no-op.
    if (! (1.0f - wet > 0.0f))
        return;
    frames = frameCount;
    for (std::uint32_t c = 0; c < channelCount && c < maxChannels; ++c)
    {
        // When the arena runs out, copying stops: the channels already copied are still blended,
        // the others stay fully wet.
        float* copy = arena.AllocateArray<float>(frames);
        if (copy == nullptr)
            break;
        std::memcpy(copy, channels[c], frames * sizeof(float));
        dry[c] = copy;
        // count grows only after a copy is complete, so Blend never meets a null pointer in dry.
        count = c + 1;
    }
}

void ReduxDryCopy::Blend(float* const* channels) const noexcept
{
    // The weights add up to 1: a mix of 0.25 takes a quarter of the processed signal and three
    // quarters of the dry one.
    const float dryWeight = 1.0f - wet;
    for (std::uint32_t c = 0; c < count; ++c)
        for (std::uint32_t i = 0; i < frames; ++i)
            channels[c][i] = channels[c][i] * wet + dry[c][i] * dryWeight;
}

void ReduxClearNonFinite(float* const* channels, std::uint32_t count, std::uint32_t frames) noexcept
{
    for (std::uint32_t c = 0; c < count; ++c)
        if (! IsFiniteBlock(channels[c], frames))
            for (std::uint32_t i = 0; i < frames; ++i)
                if (! std::isfinite(channels[c][i]))
                    channels[c][i] = 0.0f;
}

} // namespace qel
