// Writes the Wavetable oscillator's default table, "RiroD pure 1.wav": one mono cycle of 2048
// frames, 16-bit PCM at 44.1 kHz. Usage: wavetablegen <output .wav>
//
// A warm analog-style wave: 128 harmonics of a saw (1/k) through a gentle two-pole roll-off
// (corner at harmonic 24), with every odd harmonic a little stronger (a hint of square), normalised
// to a peak of 0.9. The file carries no cycle length: the oscillator takes a sample file of at most
// 32768 frames as one wave per channel.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <numbers>
#include <vector>

namespace
{

constexpr int kFrames = 2048;
constexpr int kHarmonics = 128;
constexpr std::uint32_t kRate = 44100;

std::vector<double> Synthesise()
{
    std::vector<double> wave(kFrames, 0.0);
    for (int k = 1; k <= kHarmonics; ++k)
    {
        const double corner = static_cast<double>(k) / 24.0;
        const double rolloff = 1.0 / (1.0 + corner * corner);
        const double odd = (k % 2) != 0 ? 1.25 : 1.0;
        const double amplitude = odd * rolloff / static_cast<double>(k);
        for (int j = 0; j < kFrames; ++j)
            wave[static_cast<std::size_t>(j)] +=
                amplitude * std::sin(2.0 * std::numbers::pi * static_cast<double>(k) * j / kFrames);
    }
    double peak = 0.0;
    for (const double v : wave)
        peak = std::max(peak, std::fabs(v));
    for (double& v : wave)
        v *= 0.9 / peak;
    return wave;
}

void Put16(std::FILE* f, std::uint16_t v)
{
    const unsigned char b[2] = { static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8) };
    std::fwrite(b, 1, 2, f);
}

void Put32(std::FILE* f, std::uint32_t v)
{
    Put16(f, static_cast<std::uint16_t>(v));
    Put16(f, static_cast<std::uint16_t>(v >> 16));
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: wavetablegen <output .wav>\n");
        return 2;
    }
    std::FILE* f = std::fopen(argv[1], "wb");
    if (f == nullptr)
    {
        std::perror(argv[1]);
        return 1;
    }
    const std::vector<double> wave = Synthesise();
    const std::uint32_t dataBytes = kFrames * 2;
    std::fwrite("RIFF", 1, 4, f);
    Put32(f, 36 + dataBytes);
    std::fwrite("WAVEfmt ", 1, 8, f);
    Put32(f, 16);
    Put16(f, 1); // PCM
    Put16(f, 1); // mono
    Put32(f, kRate);
    Put32(f, kRate * 2);
    Put16(f, 2);
    Put16(f, 16);
    std::fwrite("data", 1, 4, f);
    Put32(f, dataBytes);
    for (const double v : wave)
        Put16(f, static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(v * 32767.0))));
    const bool ok = std::fclose(f) == 0;
    return ok ? 0 : 1;
}
