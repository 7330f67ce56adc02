/*
 * Prepares what the stretch scheduler needs to know about a sample before it plays. AnalyseSample
 * lays a grid of overlapping segments over the sample, then finds a period, a window shape and a
 * level for the grid points, and a list of transients. The onset curve must exist before
 * transients are picked from it, and the grid must be set before periods are measured.
 * FindStrongestTransient and the CrossfadeWindows lookups are the parts that read these results
 * during playback.
 */
#include "dsp/stretch/StretchAnalysis.h"

#include "dsp/FFT.h"
#include "dsp/OnePole.h"
#include "dsp/Windows.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace qel::vARuzur
{

// The lower sensitivity limit also bounds the threshold in PickTransients, which divides by it:
// 0.1 gives 5.5 and 10 gives 0.055.
StretchSettings ClampedSettings(StretchSettings settings) noexcept
{
    settings.windowMillis = std::clamp(settings.windowMillis, 10.0f, 100.0f);
    settings.transientSensitivity = std::clamp(settings.transientSensitivity, 0.1f, 10.0f);
    return settings;
}

void AnalyseOnsets(OnsetAnalysis& onsets, const float* const* channels, int channelCount, int frames,
    float sampleRate)
{
    // At 48 kHz, 4 ms is 192 frames, so K becomes 256 and the hop 128.
    int K = 16;
    while (double(K) < 0.004 * double(sampleRate))
        K *= 2;
    const int H = K / 2;
    onsets.hop = H;
    const int Q = frames / H;
    // Too short for a frame with neighbours on both sides, so the curve is four zeros and later
    // steps still have entries to work on.
    if (Q <= 3 || channelCount < 1)
    {
        onsets.curve.assign(4, 0.0f);
        onsets.strengths.assign(4, 0.0f);
        return;
    }

    std::vector<float> window(static_cast<std::size_t>(K));
    ApplyCosineWindow(window.data(), K, 1, 1.0f);
    FFT fft;
    fft.SetMode(std::uint32_t(K));
    std::vector<float> frame(static_cast<std::size_t>(K)), spectrum(static_cast<std::size_t>(K + 2));
    std::vector<float> previous(static_cast<std::size_t>(H)), current(static_cast<std::size_t>(H));

    onsets.curve.assign(std::size_t(Q), 0.0f);
    for (int i = 0; i < Q; ++i)
    {
        const int start = i * H;
        for (int k = 0; k < K; ++k)
        {
            const int s = start + k;
            float x = s < frames ? channels[0][s] : 0.0f;
            if (channelCount >= 2 && s < frames)
                x += channels[1][s];
            frame[std::size_t(k)] = window[std::size_t(k)] * x;
        }
        fft.Forward(frame.data(), spectrum.data());
        for (int b = 0; b < H; ++b)
        {
            const float re = spectrum[std::size_t(2 * b)], im = spectrum[std::size_t(2 * b + 1)];
            // The square root of the magnitude keeps loud bins from drowning out rises in quiet
            // ones.
            current[std::size_t(b)] = std::sqrt(std::sqrt(re * re + im * im));
        }
        // The first frame has nothing to compare with, and both ends of the curve stay 0.
        if (i > 0 && i < Q - 1)
        {
            double flux = 0.0;
            for (int b = 0; b < H; ++b)
                flux += std::max(0.0f, current[std::size_t(b)] - previous[std::size_t(b)]);
            // Dividing by the number of bins keeps the scale comparable between frame sizes.
            onsets.curve[std::size_t(i)] = float(10.0 / H * flux);
        }
        // Runs for frame 0 as well, since frame 1 needs its spectrum as the previous one.
        std::swap(previous, current);
    }
}

void PickTransients(OnsetAnalysis& onsets, float sampleRate, float sensitivity, float radiusSeconds)
{
    std::vector<float> copy = onsets.curve;
    const int D = int(copy.size());
    if (D > 2 && onsets.hop > 0)
    {
        // With a 0.09 s radius, 48 kHz and hop 128, this is 34 curve entries to each side.
        const int r = int(double(radiusSeconds) * sampleRate / onsets.hop + 0.5);
        for (int i = 1; i <= D - 2; ++i)
        {
            const float value = copy[std::size_t(i)];
            // Entries already zeroed no longer compete: with r = 1, the curve 0, 5, 4, 3, 0
            // becomes 0, 5, 0, 3, 0, because the 4 is gone when the 3 is tested. Equal peaks both
            // survive.
            for (int k = std::max(i - r, 0); k <= std::min(i + r, D - 1); ++k)
                if (copy[std::size_t(k)] > value)
                {
                    copy[std::size_t(i)] = 0.0f;
                    break;
                }
        }
    }
    const float threshold = 0.55f / sensitivity;
    onsets.strengths.assign(std::size_t(D), 0.0f);
    for (int j = 0; j < D; ++j)
        if (copy[std::size_t(j)] > threshold)
            onsets.strengths[std::size_t(j)] = copy[std::size_t(j)];
    // Makes the end of the curve count as a transient whatever the threshold, so a search reaching
    // it can report the position size * hop.
    if (D > 0)
        onsets.strengths.back() = 100.0f;
}

std::int64_t FindStrongestTransient(const OnsetAnalysis& onsets, std::int64_t a, std::int64_t b) noexcept
{
    const std::int64_t H = onsets.hop;
    const auto D = std::int64_t(onsets.strengths.size());
    if (H <= 0 || b <= 0 || a < 0)
        return -1;
    // With H 128, a 1000 and b 400, entries 7 to 10 are searched. If 8 wins, the result is 9 * 128
    // = 1152. If 10 wins, 1408 lies outside the span and the result is -1, even if a weaker entry
    // would have fitted.
    const std::int64_t first = a / H;
    const std::int64_t last = std::min((a + b - 1) / H, D - 1);
    if (first > last)
        return -1;
    std::int64_t best = first;
    for (std::int64_t i = first + 1; i <= last; ++i)
        if (onsets.strengths[std::size_t(i)] > onsets.strengths[std::size_t(best)])
            best = i;
    if (onsets.strengths[std::size_t(best)] == 0.0f)
        return -1;
    const std::int64_t p = (best + 1) * H;
    return a <= p && p < a + b ? p : -1;
}

// Relies on lengths never falling from one index to the next, as BuildCrossfadeWindows fills them.
// Index 0 can still be longer than the threshold, so callers must limit the fade themselves.
int CrossfadeWindows::FindLength(std::int64_t threshold) const noexcept
{
    int index = 0;
    for (int j = 0; j < lengthCount; ++j)
        if (lengths[j] <= threshold)
            index = j;
    return index;
}

const float* CrossfadeWindows::Table(int shape, int lengthIndex) const noexcept
{
    const auto j = std::size_t(std::clamp(lengthIndex, 0, lengthCount - 1));
    if (shape >= shapeCount)
        return plain[j].data();
    return shaped[std::clamp(shape, 0, shapeCount - 1)][j].data();
}

// The lengths form a geometric series: for X = 4800 they run from 48 to 4800, each about 16 %
// longer than the last before rounding.
void BuildCrossfadeWindows(int X, CrossfadeWindows& bank)
{
    const float shortest = std::log(float(std::max(X / 100, 1)));
    const float longest = std::log(float(std::max(X, 1)));
    for (int j = 0; j < CrossfadeWindows::lengthCount; ++j)
    {
        // The small allowance keeps exp(ln X) from truncating to X - 1 at the ends of the series.
        const int L = std::max(1, int(std::exp((float(31 - j) * shortest + float(j) * longest) / 31.0f) + 0.001f));
        bank.lengths[j] = L;
        std::vector<float> base(static_cast<std::size_t>(L));
        // The half-frame shift makes the window symmetric, so its first half serves as a fade-in
        // and its second as a fade-out. For even L, the plain halves add up to 1.
        for (int k = 0; k < L; ++k)
            base[std::size_t(k)] = float(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * (k + 0.5) / L));
        bank.plain[j] = base;
        for (int s = 0; s < CrossfadeWindows::shapeCount; ++s)
        {
            // An exponent near 0.5 gives an equal-power crossfade, suited to unrelated signals,
            // and one near 1 an equal-gain crossfade, suited to similar ones. AnalysePeriods picks
            // the higher shapes for more periodic segments.
            const float e = 0.5f + (0.5f * float(s) + 0.25f) / 4.0f;
            auto& table = bank.shaped[s][j];
            table.resize(std::size_t(L));
            for (int k = 0; k < L; ++k)
                table[std::size_t(k)] = std::pow(base[std::size_t(k)], e);
        }
    }
}

namespace
{
long AnalysisRound(double x) { return std::lround(x); }

/** The lag of the largest local maximum of the smoothed autocorrelation in [from, to) (the
    first of equal ones), or ArgMax when the range holds none. A lag at the start of the range
    whose value still falls from the lag before it is the slope of a peak below the range, not
    a period: taking it would splice segments a fraction of a period apart. */
int StrongestPeakLag(const float* A, int from, int to) noexcept
{
    int best = -1;
    // Starts at 1 or later because the test reads the lag before, and it also reads A[to], so the
    // array must extend past the range.
    for (int k = std::max(from, 1); k < to; ++k)
        if (A[k] >= A[k - 1] && A[k] >= A[k + 1] && (best < 0 || A[k] > A[best]))
            best = k;
    return best >= 0 ? best : ArgMax(A, from, to);
}
} // namespace

// Finds each period in two stages: a smoothed autocorrelation picks the likely region, then the
// segment's own autocorrelation gives the exact lag. Levels and shapes come from the same frame,
// and a last pass limits jumps between neighbours.
void AnalysePeriods(const float* const* channels, int C, int frames, SampleInfo& info, int S, float R,
    int smallestLag, int H)
{
    const int hop = info.segmentStep;
    const int m = info.segmentCount;
    const int N = 4 * H;
    // Zero padding to at least 6 * H keeps the circular autocorrelation from wrapping into the
    // lags up to H that are searched. H = 600 gives N = 2400 and F = 4096.
    int F = 128;
    while (1.5 * N > F)
        F *= 2;
    FFT fft;
    fft.SetMode(std::uint32_t(F));
    std::vector<float> frame(static_cast<std::size_t>(F)), spectrum(static_cast<std::size_t>(F + 2)), r(static_cast<std::size_t>(F)), A(std::size_t(F), 0.0f);
    const float a = OnePoleTimeCoefficient(0.01f, R / float(std::max(hop, 1))).coefficient;

    for (int j = 0; j < m; ++j)
    {
        // Centres the 4 * H frames on the grid point. Frames outside the sample count as zeros,
        // which also lowers the level near its ends.
        const std::int64_t s = -2 * std::int64_t(H) + std::int64_t(j) * hop;
        if (s >= frames)
            break;
        double energy = 0.0;
        std::fill(frame.begin(), frame.end(), 0.0f);
        for (int k = 0; k < N; ++k)
        {
            const std::int64_t at = s + k;
            if (at < 0 || at >= frames)
                continue;
            float x = channels[0][at];
            if (C >= 2)
                x += channels[1][at];
            frame[std::size_t(k)] = x;
            energy += double(x) * x;
        }
        info.levels[std::size_t(j)] = N > 0 ? float(std::sqrt(energy / N)) : 0.0f;
        fft.Forward(frame.data(), spectrum.data());
        // The inverse transform of the power spectrum is the autocorrelation, far cheaper than
        // summing products lag by lag.
        for (int b = 0; b <= F / 2; ++b)
        {
            const float re = spectrum[std::size_t(2 * b)], im = spectrum[std::size_t(2 * b + 1)];
            spectrum[std::size_t(2 * b)] = re * re + im * im;
            spectrum[std::size_t(2 * b + 1)] = 0.0f;
        }
        fft.Inverse(spectrum.data(), r.data());
        for (int k = 0; k <= F / 2 && k < F; ++k)
            A[std::size_t(k)] += (r[std::size_t(k)] - A[std::size_t(k)]) * a;

        int P = StrongestPeakLag(A.data(), smallestLag, H);
        // Guards against dropping an octave. After a period of 400, a peak at 205 gives way to 409
        // or 410 if that lag is more than two thirds as strong.
        if (j >= 1 && 2 * P + 1 <= H)
        {
            const int Q = A[std::size_t(2 * P - 1)] >= A[std::size_t(2 * P)] ? 2 * P - 1 : 2 * P;
            if (1.5f * A[std::size_t(Q)] > A[std::size_t(P)] && int(info.periods[std::size_t(j - 1)]) > (3 * P) / 2)
                P = Q;
        }
        // For P = 400 the exact lag is sought between 320 and 480, still within the allowed range.
        const int from = std::max(int(AnalysisRound(0.8 * P)), smallestLag);
        const int to = std::min(int(AnalysisRound(1.2 * P)), H);
        info.periods[std::size_t(j)] = std::uint32_t(ArgMax(r.data(), from, to));

        const int period = int(info.periods[std::size_t(j)]);
        // Maps periodicity to a shape: with S = 4, a correlation of 50 against an energy of 100
        // gives 0.5 * 4.4 = 2.2, so shape 2. Near silence gives 0.44, so shape 0.
        const double L = energy > 1e-12 ? std::trunc(double(r[std::size_t(period)])) / energy * (S + 0.4) : 0.1 * (S + 0.4);
        info.shapes[std::size_t(j)] = L > 0.0 ? std::uint32_t(std::min<long>(S - 1, AnalysisRound(L))) : 0u;
    }

    if (m >= 2)
    {
        // With hop 200 at 48 kHz, d is 62.5, so a fall from 400 to 200 is held at 337. The next
        // segment is then compared with 337.
        const double d = double(hop) * 15000.0 / R;
        for (int j = 1; j < m; ++j)
        {
            const double p = info.periods[std::size_t(j - 1)];
            const double here = info.periods[std::size_t(j)];
            if (p - d > here)
                info.periods[std::size_t(j)] = std::uint32_t(std::max(0.0, p - d));
            else if (p + d < here)
                info.periods[std::size_t(j)] = std::uint32_t(p + d);
        }
    }
}

void AnalyseSample(SampleInfo& info, float R, int shapeCount)
{
    const auto& desc = info.description;
    const int C = int(desc.channels);
    const int frames = int(desc.frames);

    // Must outlive the analysis calls below, because planar points into it when the source is
    // interleaved.
    std::vector<std::vector<float>> split;
    std::vector<const float*> planar(static_cast<std::size_t>(C));
    if (desc.planarData != nullptr)
    {
        for (int c = 0; c < C; ++c)
            planar[std::size_t(c)] = desc.planarData[c];
    }
    else
    {
        split.assign(std::size_t(C), std::vector<float>(std::size_t(frames)));
        for (int f = 0; f < frames; ++f)
            for (int c = 0; c < C; ++c)
            {
                const std::size_t at = std::size_t(f) * std::size_t(C) + std::size_t(c);
                split[std::size_t(c)][std::size_t(f)] = desc.floatData != nullptr ? desc.floatData[at] : float(desc.int16Data[at]) / 32768.0f;
            }
        for (int c = 0; c < C; ++c)
            planar[std::size_t(c)] = split[std::size_t(c)].data();
    }

    const auto& st = info.settings;
    const double W = st.solo && st.windowMillis == 37.1f ? 25.0 : std::trunc(1.5 * double(st.windowMillis));
    // For 37.1 ms without solo, W is 55, so at 48 kHz l is 2640, the hop 440 and H 1320.
    const int l = int(AnalysisRound(0.001 * double(R) * W));
    const int hop = l / 6;
    // At least two segments, even for a sample shorter than one window.
    const int m = hop == 0 ? 2 : std::max(2, (frames - l) / hop);
    info.segmentLength = l;
    info.segmentStep = hop;
    info.segmentCount = m;
    info.transientHandling = !st.solo;
    // At 48 kHz, solo with a 1200-frame window searches lags from 60 up to 600, roughly 800 down
    // to 80 Hz.
    const int smallestLag = st.solo ? l / 20 : l / 4;
    const int H = l / 2;
    // AnalysePeriods writes these by index and does not resize them.
    info.periods.assign(std::size_t(m), 0u);
    info.shapes.assign(std::size_t(m), 0u);
    info.levels.assign(std::size_t(m), 0.0f);
    AnalysePeriods(planar.data(), C, frames, info, shapeCount, R, smallestLag, H);
    AnalyseOnsets(info.onsets, planar.data(), C, frames, R);
    PickTransients(info.onsets, R, st.transientSensitivity, 0.09f);
}

} // namespace qel::vARuzur
