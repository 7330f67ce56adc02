/*
 * Doubles or halves a signal's rate once per stage, running two allpass chains side by side at the
 * lower rate of each step. Design must come first, as it sets the coefficients and section counts
 * that the templated loops are chosen by. Upsample climbs the stages and Downsample descends them.
 * Both keep their history in the same stage memories, so each direction of a stream needs its own
 * object.
 */
#include "dsp/Oversampler.h"

#include "dsp/DesignFrequency.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace qel
{

namespace oversampler
{

using Lanes = Oversampler::Lanes;
using Stage = Oversampler::Stage;

// One sample pair through the chain: section p reads its previous input from state[p - 1] and
// its previous output from state[p], so five memories serve four sections.
template <int Pairs>
inline Lanes Chain(Stage& s, Lanes x) noexcept
{
    for (int p = 0; p < Pairs; ++p)
    {
        Lanes y;
        // First-order allpass: previous input plus a times (input minus previous output). state[p
        // + 1] still holds the previous sample's value here, because it is overwritten only in the
        // next turn or after the loop.
        for (int l = 0; l < 2; ++l)
            y.v[l] = s.state[std::size_t(p)].v[l] + (x.v[l] - s.state[std::size_t(p + 1)].v[l]) * s.coefficients[std::size_t(p)].v[l];
        s.state[std::size_t(p)] = x;
        x = y;
    }
    s.state[std::size_t(Pairs)] = x;
    return x;
}

// Reads m samples at in and writes 2m ending at out + 2m; out may start below in (the in-place
// step of Upsample): every input is read before the outputs that could cover it are written.
template <int Pairs>
void Up(Stage& s, const float* in, float* out, std::uint32_t m) noexcept
{
    for (std::uint32_t t = 0; t < m; ++t)
    {
        const float x = in[t];
        const Lanes y = Chain<Pairs>(s, Lanes { { x, x } });
        out[2 * t] = y.v[0];
        out[2 * t + 1] = y.v[1];
    }
}

// Lane 0 takes the later sample of each pair and lane 1 the earlier, which supplies the one-sample
// delay between the two branches. Output t is written after inputs 2t and 2t + 1 are read, so out
// may equal in.
template <int Pairs>
void Down(Stage& s, const float* in, float* out, std::uint32_t m) noexcept
{
    for (std::uint32_t t = 0; t < m; ++t)
    {
        const Lanes y = Chain<Pairs>(s, Lanes { { in[2 * t + 1], in[2 * t] } });
        out[t] = 0.5f * (y.v[0] + y.v[1]);
    }
}

void UpStage(Stage& s, const float* in, float* out, std::uint32_t m) noexcept
{
    switch (s.pairCount)
    {
        case 1: Up<1>(s, in, out, m); break;
        case 2: Up<2>(s, in, out, m); break;
        case 3: Up<3>(s, in, out, m); break;
        case 4: Up<4>(s, in, out, m); break;
        // Before Design pairCount is 0: this repeats each sample, and DownStage averages each
        // pair.
        default: Up<0>(s, in, out, m); break;
    }
}

void DownStage(Stage& s, const float* in, float* out, std::uint32_t m) noexcept
{
    switch (s.pairCount)
    {
        case 1: Down<1>(s, in, out, m); break;
        case 2: Down<2>(s, in, out, m); break;
        case 3: Down<3>(s, in, out, m); break;
        case 4: Down<4>(s, in, out, m); break;
        default: Down<0>(s, in, out, m); break;
    }
}

} // namespace oversampler

void Oversampler::Design(double transition, double attenuationDb) noexcept
{
    const double pi = std::numbers::pi;
    const double edge = ClampDesignFrequency(transition, kMaxTransition);
    for (int i = 0; i < kMaxStages; ++i)
    {
        Stage& stage = stages[std::size_t(i)];
        // Stage i outputs at 2^(i + 1) times the base rate, so the same edge lies relatively lower
        // in later stages and they need fewer sections. An edge below 0.5 keeps t, and so k, below
        // 1, as the roots below require.
        const double t = std::tan(pi * edge / double(2 << i));
        const double k = t * t;
        const double h = std::pow(1.0 - k * k, 0.25);
        const double e = 0.5 * (1.0 - h) / (1.0 + h);
        const double e4 = e * e * e * e;
        const double q = e * (1.0 + e4 * (2.0 + e4 * (15.0 + 150.0 * e4)));
        const double r = std::pow(10.0, -attenuationDb / 10.0);
        const double f = r / (1.0 - r);
        const double g = std::log(f * f / 16.0);
        // Smallest section count whose order 2 o + 1 meets the attenuation, then made even so both
        // lanes get equally many. At edge 0.48 and 78 dB, stage 0 gives about 7.64, so 8; stage 1
        // gives about 2.49, so 3, raised to 4.
        int o = int(std::ceil(g / (2.0 * std::log(q)) - 0.5));
        o += o % 2;
        // Four pairs are all a stage holds; asking for more gives a little less rejection.
        const int d = std::clamp(o, 2, 2 * kMaxPairs);
        stage.pairCount = d / 2;
        const double order = 2.0 * d + 1.0;
        const double q4 = std::pow(q, 0.25);
        for (int j = 1; j <= d; ++j)
        {
            const double num = 2.0 * q4 *
                               (std::sin(pi * j / order) - q * q * std::sin(3.0 * pi * j / order) +
                                std::pow(q, 6) * std::sin(5.0 * pi * j / order) -
                                std::pow(q, 12) * std::sin(7.0 * pi * j / order));
            const double den = 1.0 + 2.0 * (-q * std::cos(2.0 * pi * j / order) +
                                             std::pow(q, 4) * std::cos(4.0 * pi * j / order) -
                                             std::pow(q, 9) * std::cos(6.0 * pi * j / order));
            const double w = (num / den) * (num / den);
            const double x = std::sqrt((1.0 - w * k) * (1.0 - w / k)) / (1.0 + w);
            const int index = j - 1;
            // Coefficients alternate between the lanes: with d = 4, j = 1 and 3 go to lane 0, j =
            // 2 and 4 to lane 1.
            stage.coefficients[std::size_t(index / 2)].v[index % 2] = float((1.0 - x) / (1.0 + x));
        }
        for (int j = d; j < 2 * kMaxPairs; ++j)
            stage.coefficients[std::size_t(j / 2)].v[j % 2] = 0.0f;
        // Old memories belong to the previous coefficients, and the slot holding the chain's
        // output moves with pairCount.
        stage.state = {};
    }
}

void Oversampler::Reset() noexcept
{
    for (Stage& s : stages)
        s.state = {};
}

float Oversampler::GetCoefficient(int stage, int index) const noexcept
{
    return stages[std::size_t(stage)].coefficients[std::size_t(index / 2)].v[index % 2];
}

void Oversampler::Upsample(float* destination, const float* source, std::uint32_t n, int stageCount) noexcept
{
    // A count of 0 still runs one stage, so the larger buffer must hold at least 2n samples.
    const int s = std::clamp(stageCount, 1, kMaxStages);
    float* const end = destination + (std::size_t(n) << s);
    const float* in = source;
    for (int i = 0; i < s; ++i)
    {
        const std::uint32_t m = n << i;
        // Each stage's output ends at the buffer's end, leaving the next stage room to expand in
        // place. With n = 4 and s = 2, stage 0 fills samples 8 to 15, then stage 1 reads those and
        // fills 0 to 15.
        float* out = end - 2 * std::size_t(m);
        oversampler::UpStage(stages[std::size_t(i)], in, out, m);
        in = out;
    }
}

void Oversampler::Downsample(float* destination, float* source, std::uint32_t n, int stageCount) noexcept
{
    const int s = std::clamp(stageCount, 1, kMaxStages);
    // Highest rate first, so each stage works at the rate it was designed for; only stage 0 writes
    // to destination.
    for (int k = s - 1; k >= 0; --k)
    {
        const std::uint32_t m = n << k;
        oversampler::DownStage(stages[std::size_t(k)], source, k == 0 ? destination : source, m);
    }
}

} // namespace qel
