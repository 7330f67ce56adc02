// Writes the vinyl effect's eighteen built-in noise recordings (16-bit PCM at 44.1 kHz) as a C++
// source file. Usage: vinylgen <output .cpp>
//
// Deterministic synthesis from fixed seeds, one model per role:
// - dust: one to four clicks early in the recording, each a sharp bipolar tick (a derivative of
//   a Gaussian a few samples wide) driving a damped resonance of the stylus (1.5 to 7 kHz, 0.1 to
//   0.6 ms), over a faint high-passed surface noise that fades out; peaks 0.3 to 0.9 of full scale.
// - scratch (stereo): a strong tick, then band-passed noise (1 to 3 kHz) under a fast attack and
//   an exponential decay; the two sides share most of the noise (0.8 common, 0.4 own).
// - mechanical noise: turntable rumble (white noise through two one-pole low-passes at 25 Hz) and
//   groove hiss (band 1 to 10 kHz), looped by a crossfade of its end into its start.
// - electrical noise: mains hum of exactly 13 periods over the loop (60.02 Hz) with a buzz of
//   twelve harmonics, plus a little hiss under the same loop crossfade.
// The crackles and scratches start at 0 and fade to 0 at their end; the loops join seamlessly.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <numbers>
#include <vector>

namespace
{

constexpr double kRate = 44100.0;
constexpr double kPi = std::numbers::pi;

/** xorshift64*: the same sequence on every platform. */
class Random
{
public:
    explicit Random(std::uint64_t seed) : state(seed * 0x9E3779B97F4A7C15ull + 1) {}
    std::uint64_t Next()
    {
        state ^= state >> 12;
        state ^= state << 25;
        state ^= state >> 27;
        return state * 0x2545F4914F6CDD1Dull;
    }
    /** Uniform in [0, 1). */
    double Uniform() { return double(Next() >> 11) * (1.0 / 9007199254740992.0); }
    double Between(double lo, double hi) { return lo + (hi - lo) * Uniform(); }
    /** Zero mean, unit variance (Box-Muller). */
    double Gaussian()
    {
        const double u = std::max(Uniform(), 1e-300);
        return std::sqrt(-2.0 * std::log(u)) * std::cos(2.0 * kPi * Uniform());
    }

private:
    std::uint64_t state;
};

/** Cookbook band-pass (constant peak 0 dB) and high-pass, transposed direct form II. */
struct Biquad
{
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0, s1 = 0, s2 = 0;

    static Biquad Make(bool bandpass, double frequency, double q)
    {
        const double w = 2.0 * kPi * frequency / kRate;
        const double alpha = std::sin(w) / (2.0 * q);
        const double c = std::cos(w);
        const double a0 = 1.0 + alpha;
        Biquad f;
        if (bandpass)
        {
            f.b0 = alpha / a0;
            f.b1 = 0.0;
            f.b2 = -alpha / a0;
        }
        else
        {
            f.b0 = (1.0 + c) / 2.0 / a0;
            f.b1 = -(1.0 + c) / a0;
            f.b2 = f.b0;
        }
        f.a1 = -2.0 * c / a0;
        f.a2 = (1.0 - alpha) / a0;
        return f;
    }
    double Tick(double x)
    {
        const double y = b0 * x + s1;
        s1 = b1 * x - a1 * y + s2;
        s2 = b2 * x - a2 * y;
        return y;
    }
};

/** One-pole low-pass at a corner frequency. */
struct OnePole
{
    double k = 0, y = 0;
    explicit OnePole(double frequency) : k(1.0 - std::exp(-2.0 * kPi * frequency / kRate)) {}
    double Tick(double x) { return y += k * (x - y); }
};

void FadeEnds(std::vector<double>& x, std::size_t fadeIn, std::size_t fadeOut)
{
    const std::size_t n = x.size();
    for (std::size_t i = 0; i < std::min(fadeIn, n); ++i)
        x[i] *= double(i) / double(fadeIn);
    for (std::size_t i = 0; i < std::min(fadeOut, n); ++i)
        x[n - 1 - i] *= double(i) / double(fadeOut);
}

/** Makes the recording loop: its last `fade` samples cross into its first ones (equal power). */
std::vector<double> Loop(const std::vector<double>& longer, std::size_t length, std::size_t fade)
{
    std::vector<double> out(longer.begin(), longer.begin() + std::ptrdiff_t(length));
    for (std::size_t i = 0; i < fade; ++i)
    {
        const double t = (double(i) + 0.5) / double(fade) * 0.5 * kPi;
        out[i] = longer[i] * std::sin(t) + longer[length + i] * std::cos(t);
    }
    return out;
}

void Normalise(std::vector<double>& x, double peak)
{
    double largest = 1e-12;
    for (const double v : x)
        largest = std::max(largest, std::fabs(v));
    for (double& v : x)
        v *= peak / largest;
}

std::vector<double> Dust(std::size_t length, Random& random)
{
    std::vector<double> x(length, 0.0);
    Biquad hiss = Biquad::Make(false, 2000.0, 0.7);
    for (std::size_t i = 0; i < length; ++i)
    {
        const double fade = std::exp(-double(i) / (0.4 * double(length)));
        x[i] = 0.004 * fade * hiss.Tick(random.Gaussian());
    }
    const int clicks = 1 + int(random.Next() % 4);
    for (int c = 0; c < clicks; ++c)
    {
        const double at = random.Between(0.02, 0.6) * double(length);
        const double amplitude = random.Between(0.3, 1.0) * (random.Next() % 2 != 0 ? 1.0 : -1.0);
        const double width = random.Between(0.6, 2.0);
        const double ring = random.Between(1500.0, 7000.0);
        const double decay = random.Between(0.1e-3, 0.6e-3) * kRate;
        const double phase = random.Between(0.0, 2.0 * kPi);
        for (std::size_t i = std::size_t(std::max(0.0, at - 8.0 * width)); i < length; ++i)
        {
            const double t = double(i) - at;
            const double tick = -t / width * std::exp(0.5 - 0.5 * t * t / (width * width));
            const double resonance = t >= 0.0 ? 0.5 * std::exp(-t / decay) * std::sin(2.0 * kPi * ring * t / kRate + phase) : 0.0;
            x[i] += amplitude * (tick + resonance);
            if (t > 12.0 * decay && t > 8.0 * width)
                break;
        }
    }
    FadeEnds(x, 1, 64);
    Normalise(x, random.Between(0.3, 0.9));
    return x;
}

std::vector<double> Scratch(std::size_t frames, Random& random)
{
    Biquad common = Biquad::Make(true, random.Between(1000.0, 3000.0), 1.2);
    Biquad leftOwn = Biquad::Make(true, random.Between(1000.0, 3000.0), 1.2);
    Biquad rightOwn = Biquad::Make(true, random.Between(1000.0, 3000.0), 1.2);
    const double attack = 0.001 * kRate;
    const double decay = random.Between(0.15, 0.35) * double(frames);
    std::vector<double> x(2 * frames, 0.0);
    for (std::size_t i = 0; i < frames; ++i)
    {
        const double t = double(i);
        const double envelope = (1.0 - std::exp(-t / attack)) * std::exp(-t / decay);
        const double shared = 0.8 * common.Tick(random.Gaussian());
        const double tick = -(t - 20.0) / 2.0 * std::exp(0.5 - 0.125 * (t - 20.0) * (t - 20.0));
        x[2 * i] = envelope * (shared + 0.4 * leftOwn.Tick(random.Gaussian())) + 0.6 * tick;
        x[2 * i + 1] = envelope * (shared + 0.4 * rightOwn.Tick(random.Gaussian())) + 0.5 * tick;
    }
    for (std::size_t i = 0; i < 64 && i < frames; ++i)
    {
        const double g = double(i) / 64.0;
        x[2 * (frames - 1 - i)] *= g;
        x[2 * (frames - 1 - i) + 1] *= g;
    }
    x[0] = x[1] = 0.0;
    Normalise(x, random.Between(0.5, 0.8));
    return x;
}

std::vector<double> Mechanical(std::size_t length, Random& random)
{
    const std::size_t fade = 4410;
    std::vector<double> x(length + fade);
    OnePole rumble1(25.0), rumble2(25.0);
    Biquad hissHigh = Biquad::Make(false, 1000.0, 0.7);
    OnePole hissLow(10000.0);
    for (double& v : x)
        v = 1.5 * rumble2.Tick(rumble1.Tick(random.Gaussian())) + 0.02 * hissLow.Tick(hissHigh.Tick(random.Gaussian()));
    return Loop(x, length, fade);
}

std::vector<double> Electrical(std::size_t length, Random& random)
{
    const std::size_t fade = 1024;
    std::vector<double> hiss(length + fade);
    Biquad high = Biquad::Make(false, 3000.0, 0.7);
    for (double& v : hiss)
        v = 0.004 * high.Tick(random.Gaussian());
    std::vector<double> x = Loop(hiss, length, fade);
    const double periods = 13.0;
    for (int k = 1; k <= 12; ++k)
    {
        const double amplitude = (k % 2 != 0 ? 0.04 : 0.012) / k;
        const double phase = random.Between(0.0, 2.0 * kPi);
        for (std::size_t i = 0; i < length; ++i)
            x[i] += amplitude * std::sin(2.0 * kPi * periods * k * double(i) / double(length) + phase);
    }
    return x;
}

void Write(std::FILE* file, const char* name, const std::vector<double>& x)
{
    std::fprintf(file, "const std::int16_t %s[%zu] = {\n", name, x.size());
    for (std::size_t i = 0; i < x.size(); ++i)
    {
        const long v = std::lround(std::clamp(x[i] * 32768.0, -32768.0, 32767.0));
        std::fprintf(file, "%s%ld,%s", i % 16 == 0 ? "    " : "", v, i % 16 == 15 || i + 1 == x.size() ? "\n" : "");
    }
    std::fprintf(file, "};\n\n");
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: vinylgen <output .cpp>\n");
        return 2;
    }
    constexpr std::size_t dustLengths[13] = {3689, 5889, 5889, 4352, 9216, 12289, 8961, 9473, 5505, 7169, 7680, 9856, 5760};
    constexpr std::size_t scratchFrames[3] = {1808, 919, 2124};

    std::FILE* file = std::fopen(argv[1], "w");
    if (file == nullptr)
    {
        std::fprintf(stderr, "vinylgen: cannot write %s\n", argv[1]);
        return 1;
    }
    std::fprintf(file, "// Generated by tools/vinylgen.cpp: do not edit.\n\n"
                       "#include \"effects/drive/VinylRecordings.h\"\n\n"
                       "namespace qel\n{\n\nnamespace\n{\n\n");
    char name[32];
    for (int d = 0; d < 13; ++d)
    {
        Random random(100 + std::uint64_t(d));
        std::snprintf(name, sizeof name, "dust%d", d);
        Write(file, name, Dust(dustLengths[d], random));
    }
    for (int s = 0; s < 3; ++s)
    {
        Random random(200 + std::uint64_t(s));
        std::snprintf(name, sizeof name, "scratch%d", s);
        Write(file, name, Scratch(scratchFrames[s], random));
    }
    Random mechanicalRandom(300);
    Write(file, "mechanical", Mechanical(124930, mechanicalRandom));
    Random electricalRandom(400);
    Write(file, "electrical", Electrical(9552, electricalRandom));

    std::fprintf(file, "} // namespace\n\nconst VinylNoiseSource kVinylRecordings[kVinylRecordingCount] = {\n");
    for (int d = 0; d < 13; ++d)
        std::fprintf(file, "    {dust%d, %zu},\n", d, dustLengths[d]);
    for (int s = 0; s < 3; ++s)
        std::fprintf(file, "    {scratch%d, %zu},\n", s, 2 * scratchFrames[s]);
    std::fprintf(file, "    {mechanical, 124930},\n    {electrical, 9552},\n};\n\n} // namespace qel\n");
    const bool written = std::fclose(file) == 0;
    return written ? 0 : 1;
}
