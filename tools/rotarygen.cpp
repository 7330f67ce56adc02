// Writes the Rotary's two built-in horn responses, one coefficient list per supported rate, as a
// C++ source file. Usage: rotarygen <output .cpp>
//
// At 44.1 kHz each response starts with its four fixed taps and continues as the sum of a fast
// and a slow decay (a fast decay for the horn's throat, a slow one for its mouth), under a
// half-cosine fade over its last 30 %; the slow decay's weight is solved so that the list sums to
// the response's DC gain exactly:
// - response A, 100 taps (2.3 ms): fast 2.5 taps, slow 10 taps, DC gain 1.69;
// - response B, 300 taps (6.8 ms): fast 2 taps, slow 60 taps of opposite sign, DC gain -0.086
//   (it blocks the bass).
// The lists for the other rates are the 44.1 kHz ones band-limited-interpolated (a Lanczos kernel
// of 16 lobes) at the new spacing and scaled by 44100 / rate, so that each keeps its span and its
// DC gain (the small change of DC gain the cut-off interpolation makes is put back into the slow
// decay).
//
// Rotary2's sets: horns A and B as above, horn C (307 taps, DC gain 2.24) and drum A (200 taps,
// 4.5 ms, a slow low-pass with DC gain 7.08), made the same way; at the other rates they are not
// scaled, so their DC gain grows with the rate as the 44100 / rate factors of the effect expect.
// Its cabinet impulse: 4,778 samples at 44.1 kHz of a small closed box, early reflections over
// the first 6 ms (a fixed pattern of alternating sign, falling with distance) and then decaying
// noise (60 dB in 100 ms) through a one-pole low-pass at 5 kHz, from a fixed-seed generator.

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <numbers>
#include <string>
#include <vector>

namespace
{

struct Shape
{
    std::array<double, 4> head;
    std::size_t taps;
    double fast;
    double slow;
    double slowSign;
    double dcGain;
};

constexpr Shape kResponseA{{-0.00145147, 0.0885754, 0.248335, 0.308336}, 100, 2.5, 10.0, 1.0, 1.69};
constexpr Shape kResponseB{{0.195945, 0.327048, 0.328197, 0.247772}, 300, 2.0, 60.0, -1.0, -0.086};
constexpr Shape kResponseC{{0.121, 0.297, 0.361, 0.318}, 307, 3.0, 25.0, 1.0, 2.24};
constexpr Shape kDrumA{{0.021, 0.058, 0.103, 0.151}, 200, 12.0, 45.0, 1.0, 7.08};

double Fade(std::size_t n, std::size_t taps)
{
    const double start = 0.7 * static_cast<double>(taps);
    if (static_cast<double>(n) < start)
        return 1.0;
    const double x = (static_cast<double>(n) - start) / (static_cast<double>(taps) - start);
    return 0.5 * (1.0 + std::cos(std::numbers::pi * x));
}

std::vector<double> Make44100(const Shape& shape)
{
    // h = head for n < 4; for k = n - 3: last head tap x e^(-k/fast) + w x (e^(-k/slow) - e^(-k/fast)).
    std::vector<double> fixed(shape.taps, 0.0), weighted(shape.taps, 0.0);
    for (std::size_t n = 0; n < shape.taps; ++n)
    {
        if (n < 4)
        {
            fixed[n] = shape.head[n];
            continue;
        }
        const double k = static_cast<double>(n - 3);
        const double fast = std::exp(-k / shape.fast);
        fixed[n] = shape.head[3] * fast * Fade(n, shape.taps);
        weighted[n] = shape.slowSign * (std::exp(-k / shape.slow) - fast) * Fade(n, shape.taps);
    }
    double sumFixed = 0.0, sumWeighted = 0.0;
    for (std::size_t n = 0; n < shape.taps; ++n)
    {
        sumFixed += fixed[n];
        sumWeighted += weighted[n];
    }
    const double w = (shape.dcGain - sumFixed) / sumWeighted;
    std::vector<double> h(shape.taps);
    for (std::size_t n = 0; n < shape.taps; ++n)
        h[n] = fixed[n] + w * weighted[n];
    return h;
}

double Lanczos(double x)
{
    constexpr double lobes = 16.0;
    if (x == 0.0)
        return 1.0;
    if (std::abs(x) >= lobes)
        return 0.0;
    const double px = std::numbers::pi * x;
    return lobes * std::sin(px) * std::sin(px / lobes) / (px * px);
}

std::vector<double> Resample(const Shape& shape, const std::vector<double>& h44, double rate, std::size_t taps,
                             bool keepDcGain = true)
{
    const double step = 44100.0 / rate;
    std::vector<double> out(taps, 0.0);
    for (std::size_t n = 0; n < taps; ++n)
    {
        const double t = static_cast<double>(n) * step;
        double sum = 0.0;
        for (std::size_t m = 0; m < h44.size(); ++m)
            sum += h44[m] * Lanczos(t - static_cast<double>(m));
        out[n] = sum * step;
    }
    // The interpolator's ringing before the first tap is cut off, which moves the DC gain a
    // little: the difference goes back into the slow decay.
    std::vector<double> slow(taps, 0.0);
    const double dc = keepDcGain ? shape.dcGain : shape.dcGain * rate / 44100.0;
    if (!keepDcGain)
        for (auto& h : out)
            h /= step;
    double error = dc, weight = 0.0;
    for (std::size_t n = 0; n < taps; ++n)
    {
        slow[n] = std::exp(-static_cast<double>(n) * step / shape.slow) * Fade(n, taps);
        error -= out[n];
        weight += slow[n];
    }
    for (std::size_t n = 0; n < taps; ++n)
        out[n] += error * slow[n] / weight;
    return out;
}

struct RateRow
{
    std::uint32_t rate;
    std::size_t tapsA;
    std::size_t tapsB;
};

constexpr RateRow kRates[] = {{44100, 100, 300}, {88200, 200, 600}, {176400, 400, 1200},
                              {48000, 108, 326}, {96000, 217, 653}, {192000, 435, 1306}};

struct Rotary2Row
{
    std::uint32_t rate;
    std::size_t tapsA, tapsB, tapsC, tapsDrum;
};

constexpr Rotary2Row kRotary2Rates[] = {{44100, 100, 300, 307, 200}, {88200, 200, 600, 614, 400},
                                        {176400, 400, 1200, 1228, 800}, {48000, 108, 326, 334, 217},
                                        {96000, 217, 653, 668, 435}, {192000, 435, 1306, 1336, 870}};

class Random
{
public:
    explicit Random(std::uint64_t seed) : state(seed * 0x9E3779B97F4A7C15ull + 1) {}
    double Uniform() // -1 .. 1
    {
        state ^= state >> 12;
        state ^= state << 25;
        state ^= state >> 27;
        return double((state * 0x2545F4914F6CDD1Dull) >> 11) * (2.0 / 9007199254740992.0) - 1.0;
    }

private:
    std::uint64_t state;
};

std::vector<double> CabinetImpulse()
{
    constexpr std::size_t length = 4778;
    constexpr double rate = 44100.0;
    std::vector<double> h(length, 0.0);
    h[0] = 1.0;
    // Early reflections of the box's walls: 1.1 to 6 ms, alternating sign, falling with distance.
    const double reflections[] = {1.1, 1.6, 2.3, 2.9, 3.4, 4.2, 4.8, 5.5, 6.0};
    for (std::size_t r = 0; r < std::size(reflections); ++r)
    {
        const auto at = static_cast<std::size_t>(reflections[r] * 0.001 * rate);
        h[at] += (r % 2 == 0 ? -0.62 : 0.55) * 1.1 / reflections[r];
    }
    // The diffuse decay from 6 ms on: 60 dB in 100 ms.
    Random random(22206);
    const double lowpass = std::exp(-2.0 * std::numbers::pi * 5000.0 / rate);
    double y = 0.0;
    for (std::size_t n = 0; n < length; ++n)
    {
        const double t = static_cast<double>(n) / rate;
        const double envelope = t < 0.006 ? 0.0 : 0.35 * std::pow(10.0, -3.0 * (t - 0.006) / 0.1);
        y += (envelope * random.Uniform() - y) * (1.0 - lowpass);
        h[n] += y;
    }
    return h;
}

void WriteList(std::FILE* out, const std::string& name, const std::vector<double>& h)
{
    std::fprintf(out, "const float %s[%zu] = {\n", name.c_str(), h.size());
    for (std::size_t n = 0; n < h.size(); ++n)
        std::fprintf(out, "%s%#.9gf,%s", n % 6 == 0 ? "    " : " ", static_cast<float>(h[n]),
                     n % 6 == 5 || n + 1 == h.size() ? "\n" : "");
    std::fprintf(out, "};\n\n");
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: rotarygen <output .cpp>\n");
        return 2;
    }
    std::FILE* out = std::fopen(argv[1], "w");
    if (out == nullptr)
    {
        std::perror(argv[1]);
        return 1;
    }
    const auto a44 = Make44100(kResponseA);
    const auto b44 = Make44100(kResponseB);
    std::fprintf(out, "// Generated by tools/rotarygen.cpp: do not edit.\n\n");
    std::fprintf(out, "#include \"effects/modulation/RotaryHornData.h\"\n\nnamespace qel\n{\n\nnamespace\n{\n\n");
    for (const auto& row : kRates)
    {
        const bool native = row.rate == 44100;
        WriteList(out, "hornA" + std::to_string(row.rate), native ? a44 : Resample(kResponseA, a44, row.rate, row.tapsA));
        WriteList(out, "hornB" + std::to_string(row.rate), native ? b44 : Resample(kResponseB, b44, row.rate, row.tapsB));
    }
    const auto c44 = Make44100(kResponseC);
    const auto d44 = Make44100(kDrumA);
    for (const auto& row : kRotary2Rates)
    {
        const bool native = row.rate == 44100;
        const std::string rate = std::to_string(row.rate);
        WriteList(out, "rotary2HornA" + rate, native ? a44 : Resample(kResponseA, a44, row.rate, row.tapsA, false));
        WriteList(out, "rotary2HornB" + rate, native ? b44 : Resample(kResponseB, b44, row.rate, row.tapsB, false));
        WriteList(out, "rotary2HornC" + rate, native ? c44 : Resample(kResponseC, c44, row.rate, row.tapsC, false));
        WriteList(out, "rotary2DrumA" + rate, native ? d44 : Resample(kDrumA, d44, row.rate, row.tapsDrum, false));
    }
    std::fprintf(out, "} // namespace\n\n");
    WriteList(out, "kRotary2CabinetImpulse", CabinetImpulse());
    std::fprintf(out, "const Rotary2FirSet kRotary2FirSets[kRotaryHornSetCount] = {\n");
    for (const auto& row : kRotary2Rates)
        std::fprintf(out, "    {%u, {rotary2HornA%u, rotary2HornB%u, rotary2HornC%u, rotary2DrumA%u}, {%zu, %zu, %zu, %zu}},\n",
                     row.rate, row.rate, row.rate, row.rate, row.rate, row.tapsA, row.tapsB, row.tapsC, row.tapsDrum);
    std::fprintf(out, "};\n\n");
    std::fprintf(out, "const RotaryHornSet kRotaryHornSets[kRotaryHornSetCount] = {\n");
    for (const auto& row : kRates)
        std::fprintf(out, "    {%u, hornA%u, %zu, hornB%u, %zu},\n", row.rate, row.rate, row.tapsA, row.rate,
                     row.tapsB);
    std::fprintf(out, "};\n\n} // namespace qel\n");
    const bool ok = std::fclose(out) == 0;
    return ok ? 0 : 1;
}
