/*
 * Turns a raw impulse into the frames a convolution engine is built from. PrepareImpulseResponse
 * runs the stages in a fixed order on one destination buffer. The helpers before it work in place
 * on that buffer, and the two public functions after it supply the tail length and the damping
 * weights. All channels share one length from the copy stage onwards, which the damping and
 * trimming stages rely on. No state outlives a call.
 */
#include "effects/delay-reverb/ImpulsePreparation.h"

#include "dsp/ResampleSignal.h"
#include "dsp/Windows.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace qel
{
namespace impulse_preparation
{

// Magnitudes below this become exact zeros, so recursive filter tails and long fades end instead
// of running down into denormals.
constexpr float kFlushLevel = 1.0e-10f;
constexpr std::uint32_t kAnalysisWindow = 2048;
constexpr double kSilentDb = -400.0;

inline float Flush(float v) noexcept
{
    return std::abs(v) < kFlushLevel ? 0.0f : v;
}

// Rounds half away from zero; negative results become 0 (a length or a delay cannot be negative).
inline std::uint32_t RoundToFrames(double v) noexcept
{
    // Converting a negative double to an unsigned type is undefined, so this test has to come
    // before the cast.
    if (v <= 0.0)
        return 0;
    return static_cast<std::uint32_t>(v + 0.5);
}

void ApplyWidth(std::vector<std::vector<float>>& out, const std::vector<std::uint32_t>& pairs, float width)
{
    const auto channels = static_cast<std::uint32_t>(out.size());
    const float h = width;
    // Scales the pair so that c * c + s * s = 1. Width 0 gives c = 1 and s = 0, leaving the pair
    // unchanged; width 1 gives about 0.949 and -0.316. The root is never zero, as its argument is
    // at least 2 (at width -1).
    const float k = 1.0f / std::sqrt((h + 2.0f) * (h + 2.0f) + h * h);
    const float c = (h + 2.0f) * k;
    const float s = -h * k;
    // Entries are taken two at a time; an odd last entry is ignored.
    for (std::size_t p = 0; p + 1 < pairs.size(); p += 2)
    {
        if (pairs[p] >= channels || pairs[p + 1] >= channels || pairs[p] == pairs[p + 1])
            continue;
        auto& a = out[pairs[p]];
        auto& b = out[pairs[p + 1]];
        for (std::size_t i = 0; i < a.size(); ++i)
        {
            a[i] = a[i] * c + b[i] * s;
            b[i] = b[i] * c + a[i] * s; // uses the a[i] just computed, as the rendering always has
        }
    }
}

void ApplyDamping(std::vector<std::vector<float>>& out, float lowAmount, float highAmount)
{
    const std::size_t length = out.empty() ? 0 : out[0].size();
    // The curves are twice the impulse length because only their second half, from index length
    // on, is used as weights.
    std::vector<float> low(2 * length), high(2 * length), lowPart(length);
    MakeDampingCurve(low, lowAmount);
    MakeDampingCurve(high, highAmount);
    for (auto& r : out)
    {
        if (r.empty())
            continue;
        // Zero-phase low part: a forward and a backward one-pole pass.
        lowPart[0] = r[0];
        // The weights 0.6 and 0.4 add up to 1, so a constant signal passes at unchanged level.
        for (std::size_t k = 1; k < length; ++k)
            lowPart[k] = Flush(0.6f * r[k] + 0.4f * lowPart[k - 1]);
        // Starts at the last frame but one; the last frame keeps its forward-pass value as the
        // seed of the backward pass.
        for (std::size_t k = length - 1; k-- > 0;)
            lowPart[k] = Flush(0.6f * lowPart[k] + 0.4f * lowPart[k + 1]);
        for (std::size_t k = 0; k < length; ++k)
        {
            // The high part is what the low part leaves over, so with both curves at 1 the sum
            // gives the impulse back, apart from rounding and flushing.
            const float highPart = r[k] - lowPart[k];
            r[k] = Flush(highPart * high[length + k] + lowPart[k] * low[length + k]);
        }
    }
}

void NormalisePower(std::vector<std::vector<float>>& out)
{
    double energy = 0.0;
    for (const auto& ch : out)
        for (float v : ch)
            energy += static_cast<double>(v) * v;
    // Energy is summed over frames and averaged over channels, so one common gain keeps the
    // balance: energies 3 and 1 have mean 2 and become 1.5 and 0.5. The floor limits the gain to
    // 100,000 and keeps a silent impulse from dividing by zero.
    const double mean = std::max(energy / static_cast<double>(out.size()), 1.0e-10);
    const auto gain = static_cast<float>(1.0 / std::sqrt(mean));
    for (auto& ch : out)
        for (float& v : ch)
            v *= gain;
}

} // namespace impulse_preparation

void PrepareImpulseResponse(std::uint32_t channels, std::uint32_t sourceRate, std::uint32_t sourceLength,
                            const float* const* source, std::vector<std::vector<float>>& destination,
                            const ImpulsePreparationSettings& settings)
{
    namespace ip = impulse_preparation;
    destination.assign(channels, {});
    if (channels == 0)
        return;

    // 1. Resampling (source channels are read in place at equal rates).
    std::vector<std::vector<float>> resampled;
    std::vector<const float*> from(source, source + channels);
    std::vector<std::uint32_t> fromLength(channels, sourceLength);
    if (sourceRate != settings.targetRate)
    {
        // One converter for every channel: its kernel is the costly part.
        SignalResampler converter(sourceRate, settings.targetRate);
        resampled.resize(channels);
        for (std::uint32_t c = 0; c < channels; ++c)
        {
            converter.Process(sourceLength, source[c], resampled[c]);
            from[c] = resampled[c].data();
            fromLength[c] = static_cast<std::uint32_t>(resampled[c].size());
        }
    }
    // Channel 0's length after resampling is the reference for the cut.
    const std::uint32_t full = fromLength[0];

    // 2. Cut length, at least 2 frames.
    std::uint32_t cut = ip::RoundToFrames(static_cast<double>(static_cast<float>(full) * settings.timeRatio));
    // At least 2 frames remain even for a ratio of 0. A ratio above 1 makes the cut longer than
    // the source, and the copy then leaves zeros at the end.
    if (cut < 3)
        cut = 2;

    // 3. Half-cosine fade, from 1 at the first frame towards 0 at the last.
    std::vector<float> window(cut, 1.0f);
    if (cut != full || settings.windowAtFullLength)
    {
        // Dividing by cut + 1 keeps the last frame above zero: a cut of 3 gives the weights 1,
        // 0.854 and 0.5.
        const auto step = static_cast<float>(std::numbers::pi / (static_cast<double>(cut) + 1.0));
        for (std::uint32_t i = 0; i < cut; ++i)
            window[i] = ip::Flush(0.5f + 0.5f * std::cos(static_cast<float>(i) * step));
    }

    // 4. Copy (missing source frames read as zeros), and find the useful length unwindowed.
    for (std::uint32_t c = 0; c < channels; ++c)
    {
        destination[c].assign(cut, 0.0f);
        const std::uint32_t n = std::min(cut, fromLength[c]);
        if (from[c] != nullptr)
            std::copy(from[c], from[c] + n, destination[c].begin());
    }
    // Measured before the fade, which would lower the tail's levels and move the cut.
    const std::uint32_t useful = settings.optimiseLength ? FindImpulseCutLength(destination) : cut;

    // 5. Windowing.
    for (auto& ch : destination)
        for (std::uint32_t i = 0; i < cut; ++i)
            ch[i] = ip::Flush(ch[i] * window[i]);

    // 6. Width (pairs only; a true-stereo matrix keeps its channels).
    if (! settings.trueStereo && settings.channelPairs.size() >= 2)
        ip::ApplyWidth(destination, settings.channelPairs, settings.width);

    // 7. Damping of the low and the high part over time.
    ip::ApplyDamping(destination, settings.lowDamping, settings.highDamping);

    // 8. Length optimisation: channel 0 decides where the tail falls below -140 dB.
    if (settings.optimiseLength)
    {
        // The useful length is a multiple of 2,048 and can exceed the buffer: for a cut of 5,000
        // frames it may be 6,144. An entirely silent channel 0 brings n down to 0 and empties
        // every channel.
        std::uint32_t n = std::min(useful, cut);
        while (n > 0 && std::abs(destination[0][n - 1]) < 1.0e-7f)
            --n;
        for (auto& ch : destination)
            ch.resize(n);
    }

    // 9. Power normalisation.
    if (settings.normalisePower)
        ip::NormalisePower(destination);

    // 10. Pre-delay.
    const std::uint32_t delay = ip::RoundToFrames(static_cast<double>(settings.targetRate) * 0.001 *
                                                  static_cast<double>(settings.preDelayMs));
    // Comes last, so the silence is neither trimmed nor counted as time by the damping curves. At
    // 44,100 Hz, 10 ms adds 441 frames.
    if (delay > 0)
        for (auto& ch : destination)
            ch.insert(ch.begin(), delay, 0.0f);
}

std::uint32_t FindImpulseCutLength(const std::vector<std::vector<float>>& channels)
{
    namespace ip = impulse_preparation;
    std::size_t longest = 0;
    for (const auto& ch : channels)
        longest = std::max(longest, ch.size());
    if (longest == 0)
        return 0;

    std::vector<double> levels, peaks;
    for (std::size_t t = 0; t < longest; t += ip::kAnalysisWindow)
    {
        // The statistics are pooled: one mean power over all channels' frames and the largest peak
        // of any channel.
        double sum = 0.0;
        std::size_t count = 0;
        float largest = 0.0f;
        for (const auto& ch : channels)
        {
            const std::size_t end = std::min(t + ip::kAnalysisWindow, ch.size());
            for (std::size_t i = t; i < end; ++i)
            {
                sum += static_cast<double>(ch[i]) * ch[i];
                largest = std::max(largest, std::abs(ch[i]));
                ++count;
            }
        }
        const double mean = count > 0 ? sum / static_cast<double>(count) : 0.0;
        levels.push_back(mean > 0.0 ? 10.0 * std::log10(mean) : ip::kSilentDb);
        peaks.push_back(largest > 0.0f ? 20.0 * std::log10(static_cast<double>(largest)) : ip::kSilentDb);
    }

    const double loudest = *std::max_element(levels.begin(), levels.end());
    for (double& level : levels)
        level -= loudest;

    const std::size_t n = levels.size();
    std::size_t k = 1;
    // A last window that is still loud keeps everything. If no window reaches -70 dB, k stays 1
    // and one window is kept.
    if (peaks.back() >= -70.0)
        k = n;
    else
        for (std::size_t i = n; i-- > 0;)
            if (peaks[i] >= -70.0)
            {
                // Cannot pass n: the last window is known to be quiet here, so i is at most n - 2.
                k = i + 2; // the first silent window after the last loud one stays in
                break;
            }

    // Each round skips the leading windows above the mean of the rest, then takes a new mean. With
    // -80, -90, -120 and -130 left, the mean -105 passes two, then -125 passes one; -130 equals
    // its own mean and ends the loop, so three of the four are kept.
    while (k < n)
    {
        double mean = 0.0;
        for (std::size_t i = k; i < n; ++i)
            mean += levels[i];
        mean /= static_cast<double>(n - k);
        // Equal levels must not count as above their own mean through rounding of the sum.
        const double above = mean + 1.0e-9 * std::max(1.0, std::abs(mean));
        std::size_t j = k;
        while (j < n && levels[j] > above)
            ++j;
        if (j == k)
            break;
        k = j;
    }
    return static_cast<std::uint32_t>(k * ip::kAnalysisWindow);
}

void MakeDampingCurve(std::vector<float>& curve, float amount)
{
    namespace ip = impulse_preparation;
    std::fill(curve.begin(), curve.end(), 1.0f);
    const std::size_t n = curve.size() / 2;
    if (n == 0 || amount == 0.0f)
        return;

    if (amount > 0.0f)
    {
        const double beta = 6.0 * amount;
        const double norm = 1.0 / BesselI0(beta);
        const double last = static_cast<double>(2 * n - 1);
        for (std::size_t m = 0; m < 2 * n; ++m)
        {
            // Maps the curve onto -1 .. 1, so the second half starts just past the peak and falls
            // to the edge. The max below guards the root against a slightly negative argument from
            // rounding at the ends.
            const double x = 2.0 * static_cast<double>(m) / last - 1.0;
            curve[m] *= static_cast<float>(BesselI0(beta * std::sqrt(std::max(0.0, 1.0 - x * x))) * norm);
        }
        // The power steepens the fall as the amount grows: 0.1 gives 1.9 and a last weight near
        // 0.85, while 1 gives 91 and an end flushed to zero.
        const float power = 1.0f + 90.0f * amount * amount;
        for (std::size_t i = n; i < 2 * n; ++i)
            curve[i] = ip::Flush(std::pow(curve[i], power));
        return;
    }

    // Frame 0 always weighs 1, as the two terms of the denominator then add up to 1. At amount -1,
    // b is 1 and the curve is a pure exponential that stays below e^10, about 22,026.
    const float b = std::pow(-amount, 0.2f);
    for (std::size_t i = 0; i < n; ++i)
        curve[n + i] = 1.0f / ((1.0f - b) + b * std::exp(-10.0f * static_cast<float>(i) / static_cast<float>(n)));
}

} // namespace qel
