/*
 * Turns grid indices and pixel densities into step lengths, snapped times and label texts. Synced
 * mode takes its steps, in beats, from a fixed table, while seconds mode derives them from the
 * time that ten pixels cover. No function keeps state, so each result depends on its arguments
 * alone.
 */
#include "ui/widgets/EnvelopeGrid.h"

#include <cmath>

namespace qel::EnvelopeGrid
{
namespace
{

// Lengths in beats, strictly descending. FormatStepTime relies on that order, since it takes the
// first entry that fits.
constexpr std::array<float, resolutionCount> lengths{
    128.0f, 64.0f, 32.0f, 28.0f, 24.0f, 20.0f, 16.0f, 12.0f, 8.0f, 6.0f,
    4.0f,   3.0f,  8.0f / 3.0f, 2.0f, 1.5f, 4.0f / 3.0f, 1.0f, 0.75f, 2.0f / 3.0f, 0.5f,
    0.375f, 1.0f / 3.0f, 0.25f, 0.1875f, 1.0f / 6.0f, 0.125f, 0.09375f, 1.0f / 12.0f, 0.0625f, 1.0f / 24.0f,
};

// Shifted by one against lengths, as index 0 has its own text: labels[9], "1/1", names index 10,
// which is 4 beats.
constexpr std::array<const char*, resolutionCount - 1> labels{
    "16x", "8x", "7x", "6x", "5x", "4x", "3x", "2x", "1/1 dot", "1/1", "1/2 dot", "1/1 tri", "1/2", "1/4 dot",
    "1/2 tri", "1/4", "1/8 dot", "1/4 tri", "1/8", "1/16 dot", "1/8 tri", "1/16", "1/32 dot", "1/16 tri",
    "1/32", "1/64 dot", "1/32 tri", "1/64", "1/64 tri",
};

juce::String Fixed(double value, int decimals)
{
    // The toolkit's decimal-places form prints every digit for 0 places.
    if (decimals <= 0)
        return juce::String(static_cast<juce::int64>(std::llround(value)));
    return juce::String(value, decimals);
}

} // namespace

double GetLength(int index) noexcept
{
    return index >= 0 && index < resolutionCount ? static_cast<double>(lengths[static_cast<std::size_t>(index)]) : 0.25;
}

juce::String GetLabel(int index)
{
    if (index == 0)
        return "32x";
    return index > 0 && index < resolutionCount ? juce::String(labels[static_cast<std::size_t>(index - 1)]) : juce::String();
}

SecondsStep GetSecondsStep(float timePerPixel) noexcept
{
    const float tenPixels = 10.0f * timePerPixel;
    // Rounding the logarithm picks the power. At 0.002 s per pixel, ten pixels cover 0.02 s, which
    // gives 0.01; that is below 0.02, so lines run every 0.05 s. At 0.005 the power is 0.1 and
    // serves as it is. Either way lines are at least ten pixels apart.
    const float power = static_cast<float>(std::pow(10.0, std::floor(std::log10(static_cast<double>(tenPixels)) + 0.5)));
    return { power, ! (tenPixels <= power) };
}

float SnapTime(const SnapSettings& settings, float time) noexcept
{
    if (! settings.snapToGrid.value_or(false))
        return time;
    double step = 0.25;
    if (settings.syncToHost)
    {
        // Without a chosen resolution the step stays at 0.25 beats, which is also what GetLength
        // returns for an index out of range.
        if (settings.gridResolution)
            step = GetLength(*settings.gridResolution);
    }
    else
    {
        // Same rule as GetSecondsStep, in double precision; the two must agree or times snap
        // beside the drawn lines.
        const double tenPixels = 10.0 * static_cast<double>(settings.timePerPixel);
        const double power = std::pow(10.0, std::floor(std::log10(tenPixels) + 0.5));
        step = tenPixels <= power ? power : 5.0 * power;
    }
    // A zero timePerPixel ends here as step 0, which would divide by zero below. The negated test
    // also catches NaN.
    if (! (step > 0.0) || ! std::isfinite(step))
        return time;
    // Rounds to the nearest multiple, halves upwards: with step 0.25, 0.4 becomes 0.5.
    return static_cast<float>(step * std::floor(static_cast<double>(time) / step + 0.5));
}

juce::String FormatTimeLabel(float time, float timePerPixel, float step)
{
    int decimals = 0;
    if (step <= 0.01f || timePerPixel < 1e-6f)
        decimals = 2;
    else if (step <= 0.1f || timePerPixel < 1e-4f)
        decimals = 1;

    double value = time;
    const char* unit = " s";
    // Zero is shown in seconds; other times below a microsecond, negative ones included, get an
    // empty label.
    if (time >= 1.0f || time == 0.0f)
        unit = " s";
    else if (time >= 0.001f)
    {
        value = time * 1000.0;
        unit = " ms";
    }
    else if (time >= 1e-6f)
    {
        value = time * 1000000.0;
        unit = " us";
    }
    else
        return {};

    // Drops trailing zeros after the unit is chosen: 1.5 s with two decimals tests 150, then 15,
    // and prints "1.5 s".
    while (decimals > 0 && static_cast<long long>(std::floor(value * std::pow(10.0, decimals) + 0.5)) % 10 == 0)
        --decimals;
    return Fixed(value, decimals) + unit;
}

juce::String FormatBeatLabel(float beats)
{
    // Four beats to the bar, all parts counted from 1: 5.5 beats gives "2.2.3".
    const float bar = std::floor(beats / 4.0f);
    const float inBar = beats - 4.0f * bar;
    const float beat = std::floor(inBar);
    const float sixteenth = std::floor((inBar - beat) * 4.0f + 0.5f);
    return juce::String(static_cast<int>(bar) + 1) + "." + juce::String(static_cast<int>(beat) + 1) + "."
           + juce::String(static_cast<int>(sixteenth) + 1);
}

juce::String FormatStepTime(float time, bool syncToHost)
{
    if (syncToHost)
    {
        // The small allowance lets a value just short of its note length still match: 0.3333 reads
        // as "1/8 tri".
        const float v = time + 0.0001f;
        if (v >= 128.0f)
            return "32x";
        for (int index = 1; index <= 28; ++index)
            if (lengths[static_cast<std::size_t>(index)] <= v)
                return GetLabel(index);
        return "1/64 tri";
    }
    // Decimals shrink as the number grows, keeping about three digits below one second: "5.00 ms",
    // "50.0 ms", "500 ms".
    const double t = time;
    if (t <= 0.0)
        return "0 s";
    if (t < 0.00001)
        return Fixed(t * 1000000.0, 2) + " us";
    if (t < 0.0001)
        return Fixed(t * 1000000.0, 1) + " us";
    if (t < 0.001)
        return Fixed(t * 1000000.0, 0) + " us";
    if (t < 0.01)
        return Fixed(t * 1000.0, 2) + " ms";
    if (t < 0.1)
        return Fixed(t * 1000.0, 1) + " ms";
    if (t < 1.0)
        return Fixed(t * 1000.0, 0) + " ms";
    return Fixed(t, 2) + " s";
}

} // namespace qel::EnvelopeGrid
