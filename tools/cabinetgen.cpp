// Writes the guitar cabinet's 45 built-in impulse responses (15 boxes x 3 microphones, mono
// 16-bit little-endian PCM at 44.1 kHz) as a C++ source file. Usage: cabinetgen <output .cpp>
//
// Each response is a unit impulse through a model of its box and microphone, cut to its fixed
// length under a half-cosine fade over the last 30 %:
// - amplifiers: two high-passes at the cabinet's low cut, the cone's resonance above it, two
//   cabinet modes, a mid scoop, the cone's break-up peak, then three low-passes at the speaker's
//   top (3.5 to 6.2 kHz);
// - devices: a small radio's 450 Hz to 3 kHz band with a nasal peak; a metal bowl's and a tin
//   can's inharmonic resonances;
// - effect boxes: a glass's sparse high resonances, a shock's sparse noise under a fast decay, a
//   sweep from 150 Hz to 9 kHz;
// - microphones: "Dynamic" close, with a presence peak at 5 kHz and a top at 11 kHz; "Condenser"
//   open to 18 kHz, "Ribbon" dark (two low-passes near 7 kHz) with a proximity lift at 150 Hz, both
//   with early reflections of the room over the extra 10 ms their responses hold.
// Every response is scaled so that its largest gain between 40 Hz and 16 kHz is 0 dB (and its
// largest sample stays below full scale). From that peak the amplifiers then lie at least 15 dB
// down at 40 Hz (6 dB for the bass cabinet) and 25 dB down at 10 kHz; the radio at least 20 dB
// down at 100 Hz and at 8 kHz.

#include <algorithm>
#include <array>
#include <initializer_list>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <numbers>
#include <string>
#include <vector>

namespace
{

constexpr double kRate = 44100.0;
constexpr double kPi = std::numbers::pi;

class Random
{
public:
    explicit Random(std::uint64_t seed) : state(seed * 0x9E3779B97F4A7C15ull + 1) {}
    double Uniform()
    {
        state ^= state >> 12;
        state ^= state << 25;
        state ^= state >> 27;
        return double((state * 0x2545F4914F6CDD1Dull) >> 11) * (1.0 / 9007199254740992.0);
    }

private:
    std::uint64_t state;
};

/** Cookbook second-order sections, transposed direct form II, run over a whole buffer. */
struct Biquad
{
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;

    static Biquad Make(double b0, double b1, double b2, double a0, double a1, double a2)
    {
        return {b0 / a0, b1 / a0, b2 / a0, a1 / a0, a2 / a0};
    }
    static Biquad Lowpass(double f, double q)
    {
        const double w = 2 * kPi * f / kRate, c = std::cos(w), alpha = std::sin(w) / (2 * q);
        return Make((1 - c) / 2, 1 - c, (1 - c) / 2, 1 + alpha, -2 * c, 1 - alpha);
    }
    static Biquad Highpass(double f, double q)
    {
        const double w = 2 * kPi * f / kRate, c = std::cos(w), alpha = std::sin(w) / (2 * q);
        return Make((1 + c) / 2, -(1 + c), (1 + c) / 2, 1 + alpha, -2 * c, 1 - alpha);
    }
    static Biquad Bandpass(double f, double q)
    {
        const double w = 2 * kPi * f / kRate, c = std::cos(w), alpha = std::sin(w) / (2 * q);
        return Make(alpha, 0, -alpha, 1 + alpha, -2 * c, 1 - alpha);
    }
    static Biquad Peak(double f, double db, double q)
    {
        const double w = 2 * kPi * f / kRate, c = std::cos(w), alpha = std::sin(w) / (2 * q);
        const double a = std::pow(10.0, db / 40.0);
        return Make(1 + alpha * a, -2 * c, 1 - alpha * a, 1 + alpha / a, -2 * c, 1 - alpha / a);
    }
    void Run(std::vector<double>& x) const
    {
        double s1 = 0, s2 = 0;
        for (double& v : x)
        {
            const double y = b0 * v + s1;
            s1 = b1 * v - a1 * y + s2;
            s2 = b2 * v - a2 * y;
            v = y;
        }
    }
};

struct Amp
{
    double lowCut, resonance, resonanceDb, mode1, mode2, scoop, scoopDb, cone, coneDb, top;
};

// Allston Classic, Boxboro Combo, Boxboro Jazz, Chelsea Classic, Grafton Bass Deluxe, Leicester
// Combo, Lincoln Standard, Mansfield Vintage, Northbridge 1x12.
constexpr Amp kAmps[9] = {
    {70, 95, 5, 140, 310, 800, -4, 2200, 4, 5200},  {90, 110, 3, 180, 420, 650, -3, 2800, 5, 5800},
    {75, 100, 3, 160, 350, 900, -2, 1600, 2, 3800}, {65, 85, 6, 120, 260, 700, -5, 2500, 6, 5000},
    {40, 60, 5, 90, 200, 500, -3, 1200, 3, 3500},   {85, 105, 4, 170, 380, 750, -3, 3200, 5, 6200},
    {70, 90, 4, 130, 290, 850, -4, 2400, 4, 5500},  {60, 80, 5, 115, 240, 600, -4, 1900, 5, 4600},
    {80, 100, 4, 200, 450, 1000, -3, 3000, 4, 6000},
};

// Lengths at 44.1 kHz by model and microphone.
constexpr std::size_t kLengths[15][3] = {
    {880, 1321, 1320}, {676, 1117, 1116}, {600, 1041, 1040},  {880, 1321, 1320},  {1114, 1555, 1554},
    {688, 1129, 1128}, {814, 1255, 1254}, {1294, 1735, 1734}, {852, 1293, 1292},  {111, 552, 552},
    {1094, 1535, 1534}, {600, 1041, 1040}, {882, 1323, 1322}, {1513, 1954, 1954}, {882, 1323, 1322},
};

void RunAmp(const Amp& a, std::vector<double>& x)
{
    Biquad::Highpass(a.lowCut, 0.8).Run(x);
    Biquad::Highpass(a.lowCut, 0.6).Run(x);
    Biquad::Peak(a.resonance, a.resonanceDb, 2.0).Run(x);
    Biquad::Peak(a.mode1, 3.0, 6.0).Run(x);
    Biquad::Peak(a.mode2, 2.0, 5.0).Run(x);
    Biquad::Peak(a.scoop, a.scoopDb, 1.4).Run(x);
    Biquad::Peak(a.cone, a.coneDb, 1.5).Run(x);
    Biquad::Lowpass(a.top, 0.8).Run(x);
    Biquad::Lowpass(a.top * 1.15, 0.6).Run(x);
    Biquad::Lowpass(a.top * 1.3, 0.55).Run(x);
}

/** A bank of resonances (frequency, Q, gain) excited in parallel by the signal. */
void Resonate(std::vector<double>& x, std::initializer_list<std::array<double, 3>> modes, double direct)
{
    std::vector<double> sum(x.size(), 0.0);
    for (const auto& m : modes)
    {
        std::vector<double> band = x;
        Biquad::Bandpass(m[0], m[1]).Run(band);
        for (std::size_t i = 0; i < x.size(); ++i)
            sum[i] += m[2] * band[i];
    }
    for (std::size_t i = 0; i < x.size(); ++i)
        x[i] = direct * x[i] + sum[i];
}

void RunBox(int model, std::vector<double>& x)
{
    if (model < 9)
    {
        RunAmp(kAmps[model], x);
        return;
    }
    switch (model)
    {
        case 9: // cheap radio
            Biquad::Highpass(450, 1.0).Run(x);
            Biquad::Highpass(450, 0.7).Run(x);
            Biquad::Peak(1100, 6, 2.0).Run(x);
            Biquad::Lowpass(3000, 1.0).Run(x);
            Biquad::Lowpass(3000, 0.7).Run(x);
            break;
        case 10: // metal bowl
            Resonate(x, {{{520, 40, 1.0}}, {{1390, 50, 0.8}}, {{2460, 55, 0.6}}, {{3710, 60, 0.5}}, {{5150, 60, 0.3}}}, 0.2);
            Biquad::Highpass(200, 0.7).Run(x);
            break;
        case 11: // tin can
            Biquad::Highpass(300, 0.7).Run(x);
            Resonate(x, {{{900, 12, 1.0}}, {{2100, 15, 0.9}}, {{3400, 18, 0.7}}, {{5200, 10, 0.4}}}, 0.3);
            Biquad::Lowpass(8000, 0.7).Run(x);
            break;
        case 12: // chipped glass
            Resonate(x, {{{3100, 80, 1.0}}, {{4700, 80, 0.8}}, {{6900, 90, 0.7}}, {{9300, 90, 0.5}}, {{12400, 100, 0.4}}}, 0.1);
            Biquad::Highpass(2000, 0.7).Run(x);
            break;
        case 13: // electric shock
        {
            Random random(13);
            const double tau = 0.008 * kRate;
            std::vector<double> shock(x.size(), 0.0);
            for (std::size_t i = 0; i < x.size(); ++i)
                if (random.Uniform() < 2000.0 / kRate)
                    shock[i] = (random.Uniform() < 0.5 ? -1.0 : 1.0) * std::exp(-double(i) / tau);
            shock[0] = 1.0;
            Biquad::Highpass(800, 0.7).Run(shock);
            Biquad::Lowpass(7000, 0.7).Run(shock);
            x = shock;
            break;
        }
        default: // sweep
        {
            const double length = double(x.size());
            for (std::size_t i = 0; i < x.size(); ++i)
            {
                const double t = double(i) / kRate;
                const double span = length / kRate;
                const double phase = 2 * kPi * (150.0 * t + (9000.0 - 150.0) * t * t / (2 * span));
                x[i] = std::sin(phase) * std::sin(kPi * double(i) / length);
            }
            break;
        }
    }
}

void RunMic(int mic, std::size_t closeLength, std::vector<double>& x)
{
    if (mic == 0)
    {
        Biquad::Peak(5000, 4, 1.0).Run(x);
        Biquad::Lowpass(11000, 0.7).Run(x);
        return;
    }
    if (mic == 1)
    {
        Biquad::Peak(10000, 2, 0.7).Run(x);
        Biquad::Lowpass(18000, 0.7).Run(x);
    }
    else
    {
        Biquad::Peak(150, 3, 0.8).Run(x);
        Biquad::Lowpass(7000, 0.7).Run(x);
        Biquad::Lowpass(8000, 0.5).Run(x);
    }
    // The room: a few early reflections, each later one weaker and duller.
    const std::vector<double> direct = x;
    constexpr double delays[] = {0.0029, 0.0047, 0.0066, 0.0083, 0.0097};
    constexpr double gains[] = {0.32, 0.22, 0.15, 0.1, 0.06};
    for (int r = 0; r < 5; ++r)
    {
        std::vector<double> reflection = direct;
        Biquad::Lowpass(6000.0 - 900.0 * r, 0.7).Run(reflection);
        const auto delay = std::size_t(delays[r] * kRate);
        const double sign = r % 2 == 0 ? 1.0 : -1.0;
        for (std::size_t i = delay; i < x.size(); ++i)
            x[i] += sign * gains[r] * (mic == 2 ? 0.8 : 1.0) * reflection[i - delay];
    }
    (void)closeLength;
}

/** The largest gain at 1,001 frequencies spaced evenly in log from 40 Hz to 16 kHz. */
double LargestGain(const std::vector<double>& x)
{
    double largest = 0.0;
    for (int k = 0; k <= 1000; ++k)
    {
        const double f = 40.0 * std::pow(400.0, k / 1000.0);
        const std::complex<double> step = std::polar(1.0, -2 * kPi * f / kRate);
        std::complex<double> z = 1.0, sum = 0.0;
        for (const double v : x)
        {
            sum += v * z;
            z *= step;
        }
        largest = std::max(largest, std::abs(sum));
    }
    return largest;
}

std::vector<std::int16_t> Response(int model, int mic)
{
    const std::size_t length = kLengths[model][mic];
    std::vector<double> x(length, 0.0);
    x[0] = 1.0;
    RunBox(model, x);
    RunMic(mic, kLengths[model][0], x);
    const auto fade = std::size_t(0.3 * double(length));
    for (std::size_t i = 0; i < fade; ++i)
        x[length - 1 - i] *= 0.5 - 0.5 * std::cos(kPi * double(i) / double(fade));
    double scale = 1.0 / LargestGain(x);
    double peak = 0.0;
    for (const double v : x)
        peak = std::max(peak, std::fabs(v));
    scale = std::min(scale, 0.98 / peak);
    std::vector<std::int16_t> out(length);
    for (std::size_t i = 0; i < length; ++i)
        out[i] = std::int16_t(std::lround(std::clamp(x[i] * scale * 32768.0, -32768.0, 32767.0)));
    return out;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: cabinetgen <output .cpp>\n");
        return 2;
    }
    std::FILE* file = std::fopen(argv[1], "w");
    if (file == nullptr)
    {
        std::fprintf(stderr, "cabinetgen: cannot write %s\n", argv[1]);
        return 1;
    }
    std::fprintf(file, "// Generated by tools/cabinetgen.cpp: do not edit.\n\n"
                       "#include \"effects/drive/BoxModelerImpulses.h\"\n\n"
                       "namespace qel\n{\n\nnamespace\n{\n\n");
    std::vector<std::string> names;
    for (int model = 0; model < 15; ++model)
        for (int mic = 0; mic < 3; ++mic)
        {
            const auto samples = Response(model, mic);
            std::fprintf(file, "const unsigned char model%dMic%d[%zu] = {\n", model, mic, 2 * samples.size());
            for (std::size_t i = 0; i < samples.size(); ++i)
            {
                const auto v = std::uint16_t(samples[i]);
                std::fprintf(file, "%s%u,%u,%s", i % 12 == 0 ? "    " : "", v & 0xFFu, v >> 8,
                             i % 12 == 11 || i + 1 == samples.size() ? "\n" : "");
            }
            std::fprintf(file, "};\n\n");
            names.push_back("Model" + std::to_string(model) + ".dat" + std::to_string(mic));
        }
    // Stored in the byte order of the names.
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) { return std::strcmp(a.c_str(), b.c_str()) < 0; });
    std::fprintf(file, "} // namespace\n\nconst BoxModelerImpulseRecord kBoxModelerImpulseTable[kBoxModelerImpulseRecords] = {\n");
    for (const std::string& name : names)
    {
        int model = 0, mic = 0;
        std::sscanf(name.c_str(), "Model%d.dat%d", &model, &mic);
        std::fprintf(file, "    {%zu, model%dMic%d, \"%s\"},\n", 2 * kLengths[model][mic], model, mic, name.c_str());
    }
    std::fprintf(file, "    {0, nullptr, nullptr},\n};\n\n} // namespace qel\n");
    const bool written = std::fclose(file) == 0;
    return written ? 0 : 1;
}
