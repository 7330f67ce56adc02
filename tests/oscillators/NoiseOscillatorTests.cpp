// The Noise oscillator: spectral slopes of the colours, the band-pass width and peak, bounds of
// the walks, maps and attractors, the attractors' trajectories against sixteen Euler steps a
// sample, hold lengths and event densities, mono and stereo, seeded
// replay, the Stereo switch off the message thread, the generic ids and no allocation.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <memory>
#include <numbers>
#include <utility>
#include <vector>

#include "OscillatorBaseTestSupport.h"
#include "StereoSwitchTestSupport.h"

#include "dsp/FFT.h"
#include "engine/element/ElementParameterIds.h"
#include "engine/oscillators/synth/NoiseChannelGenerator.h"
#include "engine/oscillators/synth/NoiseOscillator.h"
#include "support/AllocationCounter.h"

namespace
{

using qel::NoiseChannelGenerator;
using qel::NoiseOscillator;
using qel::NoiseType;
using qel::test::VoiceHarness;

constexpr float kNoiseRate = 48000.0f;

const NoiseOscillator::ParameterIds& NoiseIds()
{
    return NoiseOscillator::ParameterIds::Get();
}

// frames of one channel generator of the type at 48 kHz, seeded, tuned to frequency.
std::vector<float> RenderNoiseChannel(NoiseType type, float value, int frames, float frequency = 440.0f,
                                      std::uint64_t seed = 7)
{
    NoiseChannelGenerator g;
    g.SetSampleRate(kNoiseRate);
    g.type = static_cast<std::int32_t>(type);
    g.SetValue(value);
    qel::VoiceRandom random(seed);
    g.Reset(random);
    g.SetFrequency(frequency);
    std::vector<float> out(static_cast<std::size_t>(frames));
    for (int start = 0; start < frames; start += 32)
        g.Render(out.data() + start, std::min(32, frames - start));
    return out;
}

/** The mean and the root mean square of a render, in double. */
std::pair<double, double> NoiseMeanAndRms(const std::vector<float>& x)
{
    double sum = 0.0;
    double squares = 0.0;
    for (const float v : x)
    {
        sum += v;
        squares += static_cast<double>(v) * v;
    }
    const double n = static_cast<double>(x.size());
    return {sum / n, std::sqrt(squares / n)};
}

// Power (dB) in the third of an octave around each frequency, from Hann-windowed periodograms of
// 4096 points averaged over the whole signal.
std::vector<double> NoiseBandLevels(const std::vector<float>& x, const std::vector<double>& frequencies)
{
    constexpr std::uint32_t n = 4096;
    qel::FFT fft;
    fft.SetMode(n);
    std::vector<float> frame(n);
    std::vector<float> spectrum(n + 2);
    std::vector<double> power(n / 2 + 1, 0.0);
    for (std::size_t start = 0; start + n <= x.size(); start += n)
    {
        for (std::uint32_t i = 0; i < n; ++i)
            frame[i] = x[start + i] * static_cast<float>(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * i / n));
        fft.Forward(frame.data(), spectrum.data());
        for (std::uint32_t b = 0; b <= n / 2; ++b)
            power[b] += std::norm(std::complex<double>(spectrum[2 * b], spectrum[2 * b + 1]));
    }
    std::vector<double> levels;
    for (const double f : frequencies)
    {
        const auto low = static_cast<std::size_t>(std::ceil(f * std::exp2(-1.0 / 6.0) * n / kNoiseRate));
        const auto high = static_cast<std::size_t>(std::floor(f * std::exp2(1.0 / 6.0) * n / kNoiseRate));
        double sum = 0.0;
        for (std::size_t b = low; b <= high; ++b)
            sum += power[b];
        levels.push_back(10.0 * std::log10(sum / static_cast<double>(high - low + 1)));
    }
    return levels;
}

TEST(NoiseOscillator, ColoursFallOrRiseByTheirSlopeFromOneHundredHertzToTenKilohertz)
{
    struct NoiseSlopeCase
    {
        NoiseType type;
        double dbPerOctave;
    };
    const NoiseSlopeCase cases[] = {
        {NoiseType::white, 0.0},
        {NoiseType::pink, -3.0},
        {NoiseType::brown, -6.0},
        {NoiseType::violet, 6.0},
    };
    const std::vector<double> frequencies{100.0, 1000.0, 10000.0};
    for (const NoiseSlopeCase& c : cases)
    {
        const std::vector<double> levels = NoiseBandLevels(RenderNoiseChannel(c.type, 0.0f, 1 << 20), frequencies);
        for (std::size_t i = 1; i < levels.size(); ++i)
            EXPECT_NEAR(levels[i] - levels[i - 1], c.dbPerOctave * std::log2(frequencies[i] / frequencies[i - 1]), 1.5)
                << "type " << static_cast<int>(c.type) << " from " << frequencies[i - 1] << " Hz to " << frequencies[i]
                << " Hz";
    }
}

TEST(NoiseOscillator, TheBandIsAnOctaveWideAtValueZeroAndASixtyFourthAtOne)
{
    struct NoiseBandCase
    {
        float value;
        double octaves;
    };
    const NoiseBandCase cases[] = {{0.0f, 1.0}, {0.5f, 1.0 - 0.984375 * 0.5}, {1.0f, 1.0 / 64.0}};
    constexpr double centre = 1000.0;
    for (const NoiseBandCase& c : cases)
    {
        NoiseChannelGenerator g;
        g.SetSampleRate(kNoiseRate);
        g.SetValue(c.value);
        g.SetFrequency(static_cast<float>(centre));
        const double q = 0.5 / std::sinh(std::numbers::ln2 / 2.0 * c.octaves);
        // Gain of a sine through the band-pass, measured once it has settled.
        const auto gainAt = [&](double frequency)
        {
            qel::NoiseBandPass filter = g.bandPass;
            double sum = 0.0;
            for (int i = 0; i < 96000; ++i)
            {
                const float y =
                    filter.Process(static_cast<float>(std::sin(2.0 * std::numbers::pi * frequency * i / kNoiseRate)));
                if (i >= 48000)
                    sum += static_cast<double>(y) * y;
            }
            return std::sqrt(sum / 48000.0) * std::numbers::sqrt2;
        };
        const double peak = gainAt(centre);
        EXPECT_NEAR(peak / q, 1.0, 0.01) << "value " << c.value;
        for (const double edge : {centre * std::exp2(-c.octaves / 2.0), centre * std::exp2(c.octaves / 2.0)})
            EXPECT_NEAR(20.0 * std::log10(gainAt(edge) / peak), -3.01, 0.2) << "value " << c.value << " at " << edge;
    }
}

TEST(NoiseOscillator, WalksMapsAndAttractorsStayWithinTheirBounds)
{
    // A voice above half the sample rate holds the band at Nyquist: finite, and no louder than Q.
    const std::vector<float> high = RenderNoiseChannel(NoiseType::band, 0.0f, 48000, 30000.0f);
    for (const float v : high)
        ASSERT_TRUE(std::isfinite(v) && std::abs(v) < 1.5f) << v;

    for (const float value : {0.0f, 0.5f, 1.0f})
    {
        const std::vector<float> brown = RenderNoiseChannel(NoiseType::brown, value, 480000);
        EXPECT_LE(*std::max_element(brown.begin(), brown.end()), 1.0f);
        EXPECT_GE(*std::min_element(brown.begin(), brown.end()), -1.0f);

        const std::vector<float> logistic = RenderNoiseChannel(NoiseType::logistic, value, 480000);
        EXPECT_LE(*std::max_element(logistic.begin(), logistic.end()), 1.0f) << value;
        EXPECT_GE(*std::min_element(logistic.begin(), logistic.end()), 0.0f) << value;

        for (const NoiseType type : {NoiseType::lorenz, NoiseType::rossler})
        {
            const std::vector<float> flow = RenderNoiseChannel(type, value, 30 * 48000);
            float peak = 0.0f;
            for (const float v : flow)
            {
                ASSERT_TRUE(std::isfinite(v)) << "type " << static_cast<int>(type) << " value " << value;
                peak = std::max(peak, std::abs(v));
            }
            EXPECT_LT(peak, 4.0f) << "type " << static_cast<int>(type) << " value " << value;
            EXPECT_GT(peak, 0.1f) << "type " << static_cast<int>(type) << " value " << value;
        }
    }
}

// The attractors' trajectory as sixteen Euler steps a sample, from the generator's own start.
std::vector<float> EulerAttractor(NoiseType type, int frames, float frequency, std::uint64_t seed = 7)
{
    NoiseChannelGenerator g;
    g.SetSampleRate(kNoiseRate);
    g.type = static_cast<std::int32_t>(type);
    g.SetValue(0.5f);
    qel::VoiceRandom random(seed);
    g.Reset(random);
    g.SetFrequency(frequency);
    const bool lorenz = type == NoiseType::lorenz;
    qel::NoiseAttractor a = lorenz ? g.lorenz : g.rossler;
    std::vector<float> out(static_cast<std::size_t>(frames));
    for (float& v : out)
    {
        for (int step = 0; step < 16; ++step)
        {
            const float dx = lorenz ? a.p1 * (a.y - a.x) : -(a.y + a.z);
            const float dy = lorenz ? a.x * (a.p2 - a.z) - a.y : a.x + a.p1 * a.y;
            const float dz = lorenz ? a.x * a.y - a.p3 * a.z : a.p2 + a.z * (a.x - a.p3);
            a.x += a.step * dx;
            a.y += a.step * dy;
            a.z += a.step * dz;
        }
        v = a.x * (lorenz ? 0.05107f : 0.05757f);
    }
    return out;
}

TEST(NoiseOscillator, AttractorsFollowTheirEulerTrajectoryAndSpectrum)
{
    // The generator may integrate the flows more cheaply than by sixteen Euler steps a sample:
    // from one start it must stay on that trajectory for the first 5 ms (chaos parts any two
    // integrations later), and over 4 s keep its level and its spectrum.
    const std::vector<double> bands = {50.0, 200.0, 800.0, 3200.0, 12800.0};
    for (const NoiseType type : {NoiseType::lorenz, NoiseType::rossler})
        for (const float frequency : {65.0f, 261.6f, 1046.5f, 2093.0f, 4186.0f})
        {
            constexpr int frames = 4 * 48000;
            const std::vector<float> reference = EulerAttractor(type, frames, frequency);
            const std::vector<float> rendered = RenderNoiseChannel(type, 0.5f, frames, frequency);
            const auto label = ::testing::Message()
                               << "type " << static_cast<int>(type) << " at " << frequency << " Hz";
            float early = 0.0f;
            for (std::size_t i = 0; i < 240; ++i)
                early = std::max(early, std::abs(rendered[i] - reference[i]));
            const auto rms = [](const std::vector<float>& x)
            {
                double sum = 0.0;
                for (const float v : x)
                    sum += static_cast<double>(v) * v;
                return std::sqrt(sum / static_cast<double>(x.size()));
            };
            EXPECT_LT(early, 0.05f) << label;
            EXPECT_NEAR(rms(rendered) / rms(reference), 1.0, 0.05) << label;
            // Third-octave levels within 3 dB where the reference lies within 60 dB of its
            // strongest band (further down, a few dB are the estimate's own scatter). Rossler
            // from 1 kHz is nearly periodic: its bands more than 10 dB down move by up to 8 dB
            // from one start to the next, the Euler steps' too (the 200 Hz band at 1046.5 Hz from
            // 14.9 to 23.0 dB over six seeds, the two-stage step's from 20.4 to 28.3 dB); there
            // they are held within 15 dB.
            const std::vector<double> want = NoiseBandLevels(reference, bands);
            const std::vector<double> got = NoiseBandLevels(rendered, bands);
            const double strongest = *std::max_element(want.begin(), want.end());
            for (std::size_t b = 0; b < bands.size(); ++b)
            {
                if (want[b] > strongest - 60.0)
                {
                    const bool faint = type == NoiseType::rossler && frequency >= 1000.0f && want[b] < strongest - 10.0;
                    EXPECT_NEAR(got[b], want[b], faint ? 15.0 : 3.0) << label << ", band " << bands[b] << " Hz";
                }
            }
        }
}

// The attractors' step kernels this processor runs: the plain one everywhere, the fused one where
// it has fused multiply-adds.
std::vector<qel::NoiseStepKernel> NoiseStepKernels()
{
    std::vector<qel::NoiseStepKernel> kernels{qel::NoiseStepKernel::plain};
    if (NoiseChannelGenerator::HasFusedSteps())
        kernels.push_back(qel::NoiseStepKernel::automatic);
    return kernels;
}

// The attractors' two-stage steps written stage by stage, as their definition reads: the
// generator folds the two stages into one shorter chain of operations. A step of two samples
// (matched to 32 Euler steps) where it stays within the flow's limit (0.025 Lorenz, 0.08 Rossler
// of flow time), the sample between two of its states a one-sample step off the first; else a
// step a sample.
std::vector<float> StepwiseAttractor(NoiseType type, int frames, float frequency, std::uint64_t seed = 7)
{
    NoiseChannelGenerator g;
    g.SetSampleRate(kNoiseRate);
    g.type = static_cast<std::int32_t>(type);
    qel::VoiceRandom random(seed);
    g.Reset(random);
    g.SetFrequency(frequency);
    const bool lorenz = type == NoiseType::lorenz;
    const qel::NoiseAttractor a = lorenz ? g.lorenz : g.rossler;
    const auto flow = [&](float x, float y, float z, float& fx, float& fy, float& fz)
    {
        fx = lorenz ? a.p1 * (y - x) : -(y + z);
        fy = lorenz ? x * (a.p2 - z) - y : x + a.p1 * y;
        fz = lorenz ? x * y - a.p3 * z : a.p2 + z * (x - a.p3);
    };
    const auto step = [&](int samples, float& x, float& y, float& z)
    {
        const float b = 0.5f * (1.0f - 1.0f / (16.0f * static_cast<float>(samples)));
        const float t = 16.0f * static_cast<float>(samples) * a.step;
        float fx = 0.0f, fy = 0.0f, fz = 0.0f;
        flow(x, y, z, fx, fy, fz);
        float gx = 0.0f, gy = 0.0f, gz = 0.0f;
        flow(x + t * fx, y + t * fy, z + t * fz, gx, gy, gz);
        x += t * (1.0f - b) * fx + t * b * gx;
        y += t * (1.0f - b) * fy + t * b * gy;
        z += t * (1.0f - b) * fz + t * b * gz;
    };
    const bool twice = 32.0f * a.step <= (lorenz ? 0.025f : 0.08f);
    const float scale = lorenz ? 0.05107f : 0.05757f;
    float x = a.x;
    float y = a.y;
    float z = a.z;
    std::vector<float> out(static_cast<std::size_t>(frames));
    for (std::size_t i = 0; i < out.size(); ++i)
    {
        if (! twice)
        {
            step(1, x, y, z);
            out[i] = x * scale;
            continue;
        }
        float bx = x, by = y, bz = z;
        step(1, bx, by, bz);
        out[i] = bx * scale;
        if (++i == out.size())
            break;
        step(2, x, y, z);
        out[i] = x * scale;
    }
    return out;
}

TEST(NoiseOscillator, FoldedAttractorStepsKeepTheStepwiseTrajectoryAndStatistics)
{
    // Rounding apart, the folded step is the stepwise one, with separate or fused multiply-adds:
    // the first 10 ms agree to a few parts in a million of full scale (chaos has not yet grown
    // the roundings), and 30 s, in blocks of uneven sizes, stay finite with the same mean, level
    // and spectrum.
    const std::vector<double> bands = {25.0, 100.0, 400.0, 1600.0, 6400.0};
    for (const qel::NoiseStepKernel kernel : NoiseStepKernels())
        for (const NoiseType type : {NoiseType::lorenz, NoiseType::rossler})
            for (const float frequency : {30.0f, 261.6f, 1000.0f})
            {
                constexpr int frames = 30 * 48000;
                const std::vector<float> reference = StepwiseAttractor(type, frames, frequency);
                NoiseChannelGenerator g;
                g.SetSampleRate(kNoiseRate);
                g.type = static_cast<std::int32_t>(type);
                qel::VoiceRandom random(7);
                g.Reset(random);
                g.SetFrequency(frequency);
                g.stepKernel = kernel;
                std::vector<float> rendered(frames);
                for (int start = 0, block = 1; start < frames; start += block, block = block % 97 + 13)
                    g.Render(rendered.data() + start, std::min(block, frames - start));
                const auto label = ::testing::Message()
                                   << "type " << static_cast<int>(type) << " at " << frequency << " Hz, "
                                   << (kernel == qel::NoiseStepKernel::plain ? "plain" : "fused") << " steps";

                float early = 0.0f;
                for (std::size_t i = 0; i < 480; ++i)
                    early = std::max(early, std::abs(rendered[i] - reference[i]));
                const auto [wantMean, wantRms] = NoiseMeanAndRms(reference);
                const auto [gotMean, gotRms] = NoiseMeanAndRms(rendered);
                EXPECT_LT(early, 1e-5f) << label;
                ASSERT_TRUE(std::all_of(rendered.begin(), rendered.end(), [](float v) { return std::isfinite(v); }))
                    << label;
                EXPECT_NEAR(gotMean, wantMean, 0.1 * wantRms) << label;
                EXPECT_NEAR(gotRms / wantRms, 1.0, 0.02) << label;
                const std::vector<double> want = NoiseBandLevels(reference, bands);
                const std::vector<double> got = NoiseBandLevels(rendered, bands);
                const double strongest = *std::max_element(want.begin(), want.end());
                for (std::size_t b = 0; b < bands.size(); ++b)
                {
                    if (want[b] > strongest - 60.0)
                    {
                        EXPECT_NEAR(got[b], want[b], 1.0) << label << ", band " << bands[b] << " Hz";
                    }
                }
            }
}

TEST(NoiseOscillator, AttractorsLeavingTwoSampleStepsGoOnFromTheLastSampleGiven)
{
    // At 261.6 Hz the flows step two samples at a time; 101 samples end between two states of
    // that chain. Raised to 1000 Hz, where they step a sample at a time, they must go on from the
    // state of the last sample given, neither a sample back nor one ahead.
    for (const qel::NoiseStepKernel kernel : NoiseStepKernels())
        for (const NoiseType type : {NoiseType::lorenz, NoiseType::rossler})
        {
            const auto label = ::testing::Message() << "type " << static_cast<int>(type) << ", "
                                                    << (kernel == qel::NoiseStepKernel::plain ? "plain" : "fused");
            NoiseChannelGenerator g;
            g.SetSampleRate(kNoiseRate);
            g.type = static_cast<std::int32_t>(type);
            g.stepKernel = kernel;
            qel::VoiceRandom random(7);
            g.Reset(random);
            g.SetFrequency(261.6f);
            std::vector<float> before(101);
            g.Render(before.data(), 60);
            g.Render(before.data() + 60, 41);
            const qel::NoiseAttractor& flow = type == NoiseType::lorenz ? g.lorenz : g.rossler;
            ASSERT_TRUE(flow.between) << label;
            EXPECT_EQ(before.back(), flow.betweenX * (type == NoiseType::lorenz ? 0.05107f : 0.05757f)) << label;

            NoiseChannelGenerator settled = g;
            qel::NoiseAttractor& moved = type == NoiseType::lorenz ? settled.lorenz : settled.rossler;
            moved.x = moved.betweenX;
            moved.y = moved.betweenY;
            moved.z = moved.betweenZ;
            moved.between = false;
            std::vector<float> after(20), want(20);
            g.SetFrequency(1000.0f);
            settled.SetFrequency(1000.0f);
            g.Render(after.data(), 20);
            settled.Render(want.data(), 20);
            EXPECT_EQ(after, want) << label;
        }
}

TEST(NoiseOscillator, CrackleKeepsItsMapsTrajectoryAndStatistics)
{
    // The map y0 = |p y1 - y2 - 0.05| with p = 2 - 1.5 Value, its differences taken in order,
    // from the generator's own start. The generator subtracts y2 + 0.05 at once. The map parts
    // two roundings within 20 to 140 samples: the first 16 agree to a few parts in a million,
    // and 30 s, in uneven blocks, keep the map's mean, deviation and spectrum.
    const std::vector<double> bands = {100.0, 1000.0, 10000.0};
    for (const float value : {0.0f, 0.5f, 1.0f})
    {
        constexpr int frames = 30 * 48000;
        NoiseChannelGenerator g;
        g.SetSampleRate(kNoiseRate);
        g.type = static_cast<std::int32_t>(NoiseType::crackle);
        g.SetValue(value);
        qel::VoiceRandom random(7);
        g.Reset(random);
        const float p = 2.0f - 1.5f * value;
        float y1 = g.mapY1;
        float y2 = g.mapY2;
        std::vector<float> reference(frames);
        for (float& v : reference)
        {
            const float y0 = std::abs(p * y1 - y2 - 0.05f);
            v = y0 - 0.5f;
            y2 = y1;
            y1 = y0;
        }
        std::vector<float> rendered(frames);
        for (int start = 0, block = 1; start < frames; start += block, block = block % 97 + 13)
            g.Render(rendered.data() + start, std::min(block, frames - start));

        float early = 0.0f;
        for (std::size_t i = 0; i < 16; ++i)
            early = std::max(early, std::abs(rendered[i] - reference[i]));
        const auto [wantMean, wantRms] = NoiseMeanAndRms(reference);
        const auto [gotMean, gotRms] = NoiseMeanAndRms(rendered);
        const double wantDeviation = std::sqrt(wantRms * wantRms - wantMean * wantMean);
        const double gotDeviation = std::sqrt(gotRms * gotRms - gotMean * gotMean);
        EXPECT_LT(early, 1e-5f) << value;
        ASSERT_TRUE(std::all_of(rendered.begin(), rendered.end(), [](float v) { return std::isfinite(v); })) << value;
        EXPECT_NEAR(gotMean, wantMean, 0.01) << value;
        EXPECT_NEAR(gotDeviation / wantDeviation, 1.0, 0.02) << value;
        const std::vector<double> want = NoiseBandLevels(reference, bands);
        const std::vector<double> got = NoiseBandLevels(rendered, bands);
        for (std::size_t b = 0; b < bands.size(); ++b)
        {
            EXPECT_NEAR(got[b], want[b], 1.0) << value << ", band " << bands[b] << " Hz";
        }
    }
}

TEST(NoiseOscillator, HoldLengthsAndEventDensitiesFollowTheValue)
{
    // Sample and hold: runs of one value, 50 ms at Value 0 down to 2 samples at 1 (48 kHz).
    struct NoiseHoldCase
    {
        float value;
        double samples;
    };
    for (const NoiseHoldCase& c : {NoiseHoldCase{0.0f, 2400.0}, NoiseHoldCase{0.5f, 76.0}, NoiseHoldCase{1.0f, 2.0}})
    {
        const std::vector<float> held = RenderNoiseChannel(NoiseType::sampleAndHold, c.value, 96000);
        int changes = 0;
        for (std::size_t i = 1; i < held.size(); ++i)
            changes += held[i] != held[i - 1] ? 1 : 0;
        EXPECT_NEAR(static_cast<double>(held.size()) / (changes + 1), c.samples, c.samples * 0.02) << c.value;
    }

    // Events per second: the impulse trains at 20000^Value a second; Dust and Velvet fire with
    // probability max(Value^2, 0.0001) and Value^2 a sample.
    struct NoiseDensityCase
    {
        NoiseType type;
        float value;
        double perSample;
    };
    const NoiseDensityCase cases[] = {
        {NoiseType::staticOne, 0.5f, std::sqrt(20000.0) / 48000.0},
        {NoiseType::staticTwo, 0.5f, std::sqrt(20000.0) / 48000.0},
        {NoiseType::dust, 0.0f, 0.0001},
        {NoiseType::dust, 0.3f, 0.09},
        {NoiseType::velvet, 0.5f, 0.25},
        {NoiseType::velvet, 0.0f, 0.0},
    };
    constexpr int frames = 960000;
    for (const NoiseDensityCase& c : cases)
    {
        const std::vector<float> out = RenderNoiseChannel(c.type, c.value, frames);
        const auto events = std::count_if(out.begin(), out.end(), [](float v) { return v != 0.0f; });
        const double expected = c.perSample * frames;
        EXPECT_NEAR(static_cast<double>(events), expected, 5.0 * std::sqrt(expected) + 1.0)
            << "type " << static_cast<int>(c.type) << " value " << c.value;
        if (c.type == NoiseType::velvet)
        {
            const auto negative = std::count(out.begin(), out.end(), -1.0f);
            EXPECT_NEAR(static_cast<double>(negative), expected / 2.0, 5.0 * std::sqrt(expected) + 1.0);
        }
    }
}

std::vector<float> RenderNoiseVoice(NoiseOscillator& osc, qel::ChannelSetType layout, std::size_t channel, int frames)
{
    return qel::test::RenderVoiceChannel(osc, kNoiseRate, layout, channel, frames);
}

TEST(NoiseOscillator, StereoPlaysTwoIndependentChannelsAtHalfLevel)
{
    NoiseOscillator mono;
    mono.SetRandomSeed(3);
    mono.SetIntParameter(NoiseIds().noiseType, static_cast<int>(NoiseType::white));
    EXPECT_EQ(mono.GetOutputLayout(), qel::ChannelSetType::Mono);
    const std::vector<float> full = RenderNoiseVoice(mono, qel::ChannelSetType::Mono, 0, 4096);

    NoiseOscillator stereo;
    stereo.SetRandomSeed(3);
    stereo.SetIntParameter(NoiseIds().noiseType, static_cast<int>(NoiseType::white));
    stereo.SetStereo(true);
    EXPECT_EQ(stereo.GetOutputLayout(), qel::ChannelSetType::Stereo);
    VoiceHarness harness(stereo, kNoiseRate, 64, qel::ChannelSetType::Stereo);
    harness.Start(69);
    harness.Render(64);
    const std::vector<float> left(harness.Channel(0).begin(), harness.Channel(0).begin() + 64);
    const std::vector<float> right(harness.Channel(1).begin(), harness.Channel(1).begin() + 64);
    for (std::size_t i = 0; i < left.size(); ++i)
        ASSERT_EQ(left[i], 0.5f * full[i]) << i; // channel 1 is the mono generator at half level
    double correlation = 0.0;
    double energy = 0.0;
    for (std::size_t i = 0; i < left.size(); ++i)
    {
        correlation += static_cast<double>(left[i]) * right[i];
        energy += static_cast<double>(right[i]) * right[i];
    }
    EXPECT_GT(energy, 0.1);
    EXPECT_LT(std::abs(correlation) / energy, 0.5);
    EXPECT_LT(*std::max_element(full.begin(), full.end()), 0.5f);
    EXPECT_GT(*std::max_element(full.begin(), full.end()), 0.45f);
}

TEST(NoiseOscillator, ChannelsSteppedSideBySideRenderAsEachAlone)
{
    // Two generators rendered as a pair give each one's own values, bit for bit, whether they
    // step side by side (one attractor at one step, Crackle at one Value) or one after the other;
    // at half gain (a stereo voice's), exactly half of them.
    struct NoisePairCase
    {
        NoiseType left;
        NoiseType right;
        float leftHz;
        float rightHz;
        float leftValue;
        float rightValue;
    };
    const NoisePairCase cases[] = {
        {NoiseType::lorenz, NoiseType::lorenz, 261.6f, 261.6f, 0.5f, 0.5f},
        {NoiseType::rossler, NoiseType::rossler, 1000.0f, 1000.0f, 0.5f, 0.5f},
        {NoiseType::crackle, NoiseType::crackle, 440.0f, 440.0f, 0.0f, 0.0f},
        {NoiseType::lorenz, NoiseType::lorenz, 4186.0f, 4186.0f, 0.5f, 0.5f}, // Euler steps
        {NoiseType::rossler, NoiseType::rossler, 261.6f, 523.2f, 0.5f, 0.5f},
        {NoiseType::lorenz, NoiseType::rossler, 261.6f, 261.6f, 0.5f, 0.5f},
        {NoiseType::crackle, NoiseType::crackle, 440.0f, 440.0f, 0.5f, 1.0f},
        {NoiseType::white, NoiseType::white, 440.0f, 440.0f, 0.5f, 0.5f},
    };
    constexpr int frames = 9000;
    for (const qel::NoiseStepKernel kernel : NoiseStepKernels())
        for (const NoisePairCase& c : cases)
        {
            qel::VoiceRandom random(11);
            NoiseChannelGenerator pair[2];
            const NoiseType types[2] = {c.left, c.right};
            const float hz[2] = {c.leftHz, c.rightHz};
            const float values[2] = {c.leftValue, c.rightValue};
            for (int k = 0; k < 2; ++k)
            {
                pair[k].SetSampleRate(kNoiseRate);
                pair[k].type = static_cast<std::int32_t>(types[k]);
                pair[k].SetValue(values[k]);
                pair[k].Reset(random);
                pair[k].SetFrequency(hz[k]);
                pair[k].stepKernel = kernel;
            }
            NoiseChannelGenerator alone[2] = {pair[0], pair[1]};
            NoiseChannelGenerator halfPair[2] = {pair[0], pair[1]};
            std::vector<float> pairOut[2] = {std::vector<float>(frames), std::vector<float>(frames)};
            std::vector<float> aloneOut[2] = {std::vector<float>(frames), std::vector<float>(frames)};
            std::vector<float> halfOut[2] = {std::vector<float>(frames), std::vector<float>(frames)};
            for (int start = 0, block = 1; start < frames; start += block, block = block % 97 + 13)
            {
                const int n = std::min(block, frames - start);
                NoiseChannelGenerator::RenderPair(pair[0], pair[1], pairOut[0].data() + start,
                                                  pairOut[1].data() + start, n);
                NoiseChannelGenerator::RenderPair(halfPair[0], halfPair[1], halfOut[0].data() + start,
                                                  halfOut[1].data() + start, n, 0.5f);
                for (int k = 0; k < 2; ++k)
                    alone[k].Render(aloneOut[k].data() + start, n);
            }
            const auto label = ::testing::Message()
                               << "types " << static_cast<int>(c.left) << " and " << static_cast<int>(c.right) << " at "
                               << c.leftHz << " and " << c.rightHz << " Hz, "
                               << (kernel == qel::NoiseStepKernel::plain ? "plain" : "fused") << " steps";
            EXPECT_EQ(pairOut[0], aloneOut[0]) << label;
            EXPECT_EQ(pairOut[1], aloneOut[1]) << label;
            EXPECT_NE(pairOut[0], pairOut[1]) << label;
            for (int k = 0; k < 2; ++k)
                for (std::size_t i = 0; i < aloneOut[k].size(); ++i)
                    ASSERT_EQ(halfOut[k][i], 0.5f * aloneOut[k][i]) << label << ", channel " << k << " at " << i;
        }

    // A stereo voice's left channel is the mono voice at half level.
    for (const NoiseType type : {NoiseType::lorenz, NoiseType::rossler, NoiseType::crackle})
    {
        const auto render = [type](bool stereo)
        {
            NoiseOscillator osc;
            osc.SetRandomSeed(5);
            osc.SetStereo(stereo);
            osc.SetIntParameter(NoiseIds().noiseType, static_cast<int>(type));
            osc.SetFloatParameter(NoiseIds().value, 0.5f);
            return RenderNoiseVoice(osc, stereo ? qel::ChannelSetType::Stereo : qel::ChannelSetType::Mono, 0, 2048);
        };
        const std::vector<float> mono = render(false);
        const std::vector<float> left = render(true);
        for (std::size_t i = 0; i < mono.size(); ++i)
            ASSERT_EQ(left[i], 0.5f * mono[i]) << "type " << static_cast<int>(type) << " at " << i;
    }
}

TEST(NoiseOscillator, EveryTypeReplaysItsSeedAndAnotherSeedDiffers)
{
    const auto render = [](int type, std::uint64_t seed)
    {
        NoiseOscillator osc;
        osc.SetRandomSeed(seed);
        osc.SetIntParameter(NoiseIds().noiseType, type);
        osc.SetFloatParameter(NoiseIds().value, 0.7f);
        return RenderNoiseVoice(osc, qel::ChannelSetType::Mono, 0, 2048);
    };
    for (int type = 0; type < NoiseChannelGenerator::numTypes; ++type)
    {
        const std::vector<float> first = render(type, 21);
        EXPECT_EQ(render(type, 21), first) << "type " << type;
        EXPECT_NE(render(type, 22), first) << "type " << type;
    }
}

TEST(NoiseOscillator, EveryTypeSoundsInWholeBlocksAsInSubBlocks)
{
    // A steady block is one generator call: words, sums, counters, maps and flows must carry
    // over exactly as across 32-frame sub-blocks, mono and for the channels stepped side by side.
    const auto render = [](int type, bool stereo, std::uint32_t block)
    {
        NoiseOscillator osc;
        osc.SetRandomSeed(5);
        osc.SetIntParameter(NoiseIds().noiseType, type);
        osc.SetFloatParameter(NoiseIds().value, 0.5f);
        osc.SetStereo(stereo);
        VoiceHarness harness(osc, kNoiseRate, 256, stereo ? qel::ChannelSetType::Stereo : qel::ChannelSetType::Mono);
        harness.Start(60);
        return qel::test::RenderChannel0InBlocks(harness, 2048, block);
    };
    for (int type = 0; type < NoiseChannelGenerator::numTypes; ++type)
        for (const bool stereo : {false, true})
            EXPECT_EQ(render(type, stereo, 256), render(type, stereo, 32)) << "type " << type << " stereo " << stereo;
}

TEST(NoiseOscillator, StereoSwitchOffTheMessageThreadNeverWaitsForTheRenderLock)
{
    qel::test::ExpectStereoWriteNeverWaitsForTheRenderLock<NoiseOscillator>(kNoiseRate);
}

TEST(NoiseOscillator, GenericIdsMapTypeValueAndStereo)
{
    NoiseOscillator osc;
    const std::uint32_t base = qel::ElementParameterIds::Get().GenericBase();
    const char* const order[] = {"NoiseType", "Value", "Stereo"};
    for (std::uint32_t k = 0; k < 3; ++k)
    {
        const std::uint32_t id = osc.GetParameterIdByName(order[k]);
        ASSERT_NE(id, 0u) << order[k];
        EXPECT_EQ(osc.MapParameterId(base + k), id) << "Param" << k << " " << order[k];
    }
    EXPECT_EQ(osc.MapParameterId(base + 3), base + 3);
}

TEST(NoiseOscillator, SixtyFourStereoVoicesAllocateNothing)
{
    NoiseOscillator osc;
    osc.SetStereo(true);
    const auto noiseTypePerVoice = [&](std::size_t v)
    { osc.SetIntParameter(NoiseIds().noiseType, static_cast<int>(v % NoiseChannelGenerator::numTypes)); };
    EXPECT_EQ(qel::test::AllocationsOfVoices(osc, kNoiseRate, 64, noiseTypePerVoice), 0u);
}

} // namespace
