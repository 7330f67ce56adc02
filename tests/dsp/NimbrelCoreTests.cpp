// The feedback-delay-network reverb core: line lengths, decay time measured from the impulse
// response, output layouts, allocation-free processing, and settings changed from another thread
// while it renders.

#include "dsp/BasicDesigns.h"
#include "dsp/BiquadSection.h"
#include "dsp/NimbrelCore.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

namespace
{

using qel::NimbrelCore;
using qel::NimbrelParam;

// Trial division up to the square root, since a composite number has a divisor no larger than
// that. 0 and 1 are not primes.
bool IsPrime(std::uint32_t n)
{
    if (n < 2)
        return false;
    for (std::uint32_t d = 2; d * d <= n; ++d)
        if (n % d == 0)
            return false;
    return true;
}

/** Renders a mono impulse response of `seconds` through a wet-only core. */
std::vector<float> ImpulseResponse(NimbrelCore& core, float rate, double seconds, std::uint32_t block = 256)
{
    // The length must come to at least one sample, because h[0] is written without a check.
    std::vector<float> h(std::size_t(seconds * rate), 0.0f);
    h[0] = 1.0f;
    for (std::size_t at = 0; at < h.size(); at += block)
    {
        float* p = h.data() + at;
        // Renders in place, so the impulse is overwritten by the response. One channel pointer is
        // passed, which requires a core configured for one channel; the last block may be shorter.
        core.Process(&p, std::uint32_t(std::min<std::size_t>(block, h.size() - at)));
    }
    return h;
}

/** T60 from the Schroeder backward-integrated energy decay: the slope of a least-squares line
    through the curve between -5 and -35 dB, extrapolated to 60 dB. */
double SchroederT60(const std::vector<float>& h, float rate)
{
    std::vector<double> edc(h.size());
    double sum = 0.0;
    // The test comes before the decrement, so the unsigned index runs from size - 1 down to 0
    // without wrapping. edc[i] becomes the energy from sample i to the end, and edc[0] the total.
    for (std::size_t i = h.size(); i-- > 0;)
    {
        sum += double(h[i]) * h[i];
        edc[i] = sum;
    }
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    int n = 0;
    for (std::size_t i = 0; i < edc.size(); ++i)
    {
        // Relative to the total energy, so the curve starts at 0 dB and the response must not be
        // silent. Where nothing follows, the logarithm is minus infinity and the range test below
        // drops the point.
        const double db = 10.0 * std::log10(edc[i] / edc[0]);
        if (db > -5.0 || db < -35.0)
            continue;
        const double t = double(i) / rate;
        sx += t, sy += db, sxx += t * t, sxy += t * db;
        ++n;
    }
    // The slope is in dB per second and negative for a decay: -60 dB/s gives a T60 of 1 s. At
    // least two points must fall in the range, or the denominator is zero.
    const double slope = (n * sxy - sx * sy) / (n * sxx - sx * sx);
    return -60.0 / slope;
}

TEST(NimbrelCore, LineLengthsArePrimesSpreadByTheShape)
{
    for (const std::uint32_t n : { 4u, 8u, 16u })
        for (const float shape : { 0.0f, 1.0f })
        {
            std::vector<float> lengths(n);
            NimbrelCore::ComputeLineLengths(n, 48000.0f, 20.0f, shape, lengths.data());
            for (std::uint32_t i = 0; i < n; ++i)
            {
                EXPECT_TRUE(IsPrime(std::uint32_t(lengths[i]))) << lengths[i];
                if (i > 0)
                {
                    // Strictly increasing also rules out two lines of equal length.
                    EXPECT_GT(lengths[i], lengths[i - 1]);
                }
            }
            // At shape 0 the longest line is twice the shortest whatever the count; at shape 1 the
            // ratio equals the number of lines, 16 for 16 lines. Moving lengths to primes shifts
            // the ratio slightly, hence the 2 % margin.
            const double expected = shape == 0.0f ? 2.0 : double(n);
            EXPECT_NEAR(lengths[n - 1] / lengths[0], expected, expected * 0.02) << n << " lines, shape " << shape;
        }
}

TEST(NimbrelCore, DecayTimeMeasuredFromTheImpulseResponseMatchesTheSetting)
{
    struct Case
    {
        float roomSize;
        float decayTime;
        float quality;
    };
    // T60 = room size x decay time x 0.1 s.
    const Case cases[] = { { 10.0f, 1.0f, 3.0f }, { 20.0f, 0.4f, 2.0f }, { 8.0f, 2.0f, 4.0f } };
    for (const float rate : { 44100.0f, 48000.0f, 96000.0f })
        for (const auto& c : cases)
            for (const float mode : { 1.0f, 2.0f })
            {
                NimbrelCore core;
                core.Set(NimbrelParam::RoomSize, c.roomSize);
                core.Set(NimbrelParam::DecayTime, c.decayTime);
                core.Set(NimbrelParam::Quality, c.quality);
                core.Set(NimbrelParam::Mode, mode);
                // Fully wet, because a dry impulse at sample 0 would add energy that is not part
                // of the decay.
                core.Set(NimbrelParam::Mix, 1.0f);
                core.Configure(256, 1, rate);
                // 10 x 1 x 0.1 = 1 s for the first case. Rendering 1.5 times that lets the tail
                // fall to about -90 dB, so cutting it off hardly bends the part between -5 and -35
                // dB.
                const double t60 = c.roomSize * c.decayTime * 0.1;
                auto h = ImpulseResponse(core, rate, t60 * 1.5);
                if (mode == 1.0f)
                {
                    // Linear interpolation of the modulated reads damps the top octaves a little on
                    // every pass, so the setting (a mid-band T60) is measured in the 1 kHz octave.
                    qel::BiquadSectionD band;
                    // A Q of the square root of 2 gives a band about one octave wide.
                    band.SetCoefficients(qel::MakeBandpassCoeffs(1000.0 / rate, std::sqrt(2.0)));
                    band.Process(h.data(), std::uint32_t(h.size()));
                }
                const double measured = SchroederT60(h, rate);
                EXPECT_NEAR(measured, t60, 0.1 * t60)
                    << rate << " Hz, room " << c.roomSize << ", quality " << c.quality << ", mode " << mode;
            }
}

TEST(NimbrelCore, OutputLayouts)
{
    auto configured = [](std::uint32_t channels, float width) {
        auto core = std::make_unique<NimbrelCore>();
        core->Set(NimbrelParam::Width, width);
        core->Configure(256, channels, 48000.0f);
        return core;
    };
    // Eight lines at 1 / sqrt(8) each have squared gains that add up to 1.
    const float g8 = 1.0f / std::sqrt(8.0f);
    auto mono = configured(1, 1.0f);
    EXPECT_FLOAT_EQ(mono->GetOutputGain(0, 0), g8);
    EXPECT_FLOAT_EQ(mono->GetOutputGain(1, 0), -g8);

    auto stereo = configured(2, 1.0f);
    for (std::uint32_t i = 0; i < 8; ++i)
    {
        // At full width the even lines feed channel 0 and the odd lines channel 1. Four lines at
        // 0.5 again give squared gains that sum to 1.
        EXPECT_NEAR(stereo->GetOutputGain(i, i % 2), 0.5f, 1e-6f);
        EXPECT_NEAR(stereo->GetOutputGain(i, 1 - i % 2), 0.0f, 1e-6f);
    }
    auto narrow = configured(2, 0.0f);
    // At zero width a line reaches both channels equally.
    EXPECT_NEAR(narrow->GetOutputGain(3, 0), narrow->GetOutputGain(3, 1), 1e-6f);

    auto fiveZero = configured(5, 1.0f);
    for (std::uint32_t i = 0; i < 8; ++i)
        EXPECT_EQ(fiveZero->GetOutputGain(i, 2), 0.0f); // the centre stays dry

    auto three = configured(3, 1.0f);
    for (std::uint32_t i = 0; i < 8; ++i)
        for (std::uint32_t c = 0; c < 3; ++c)
            EXPECT_EQ(three->GetOutputGain(i, c), i == c ? 1.0f : 0.0f);
}

TEST(NimbrelCore, FreezeHoldsTheLoopAndMutesTheInput)
{
    NimbrelCore core;
    core.Configure(256, 2, 48000.0f);
    core.Set(NimbrelParam::Freeze, 1.0f);
    std::vector<float> l(256), r(256);
    float* bus[] = { l.data(), r.data() };
    core.Process(bus, 256);
    // The gain per line includes a factor of 1 / sqrt(lines); multiplying it out gives the gain of
    // the whole loop. With eight lines, 0.3535 x 2.828 is about 0.9999. It has to stay below 1, or
    // the held sound could grow.
    const float loop = core.GetLoopGainTarget(0) * std::sqrt(float(core.GetLineCount()));
    EXPECT_GT(loop, 0.999f);
    EXPECT_LT(loop, 1.0f);
    EXPECT_LT(core.GetInputGainTarget(), 0.03f);
}

TEST(NimbrelCore, ProcessNeverAllocatesEvenWhenTheStructureChanges)
{
    NimbrelCore core;
    core.Configure(512, 2, 44100.0f);
    std::vector<float> l(512, 0.1f), r(512, -0.1f);
    float* bus[] = { l.data(), r.data() };
    // Counting starts after Configure and the buffers, so it covers parameter changes and
    // rendering alone.
    const qel::test::ScopedAllocationCounter counter;
    for (int block = 0; block < 40; ++block)
    {
        // The settings cycle with periods of 3, 2, 10 and 4 blocks while the room size keeps
        // growing, so structural changes coincide in varying combinations.
        core.Set(NimbrelParam::Quality, float(2 + block % 3));
        core.Set(NimbrelParam::DiffusionOnOff, float(block % 2));
        core.Set(NimbrelParam::DiffusionStart, float(1 + block % 10));
        core.Set(NimbrelParam::RoomSize, float(5 + block));
        core.Set(NimbrelParam::Rolloff, block % 4 == 0 ? 20000.0f : 3000.0f);
        core.Process(bus, 512);
    }
    EXPECT_EQ(counter.GetCount(), 0u);
}

TEST(NimbrelCore, DecayChangesKeepTheTailAndSizeChangesClearIt)
{
    NimbrelCore core;
    core.Set(NimbrelParam::Mix, 1.0f);
    core.Configure(256, 1, 48000.0f);
    std::vector<float> x(256, 0.0f);
    x[0] = 1.0f;
    float* p = x.data();
    core.Process(&p, 256);
    auto energyOfNextBlocks = [&] {
        double e = 0.0;
        for (int b = 0; b < 8; ++b)
        {
            // The input is silenced before each block, since the buffer still holds the previous
            // output. What is summed is therefore the tail alone, over 8 x 256 samples.
            std::fill(x.begin(), x.end(), 0.0f);
            core.Process(&p, 256);
            for (float v : x)
                e += double(v) * v;
        }
        return e;
    };
    EXPECT_GT(energyOfNextBlocks(), 1e-4);
    core.Set(NimbrelParam::DecayTime, 0.5f);
    EXPECT_GT(energyOfNextBlocks(), 1e-4);
    core.Set(NimbrelParam::RoomSize, 25.0f);
    // Exactly zero: with silent input and no dry signal, anything left in the delay lines would
    // show. This step comes last because it destroys the tail the earlier checks need.
    EXPECT_EQ(energyOfNextBlocks(), 0.0);
}

TEST(NimbrelCore, SettingsChangedFromAnotherThreadWhileRendering)
{
    // A parameter thread changes every structural setting as fast as it can while the audio
    // thread renders; the sanitizers (ASan, TSan) watch every buffer and shared word.
    NimbrelCore core;
    core.Configure(256, 4, 96000.0f);
    std::atomic<bool> stop { false };
    std::thread setter([&] {
        struct Change
        {
            NimbrelParam id;
            float a, b; // alternated
        };
        const Change changes[] = { { NimbrelParam::Quality, 2.0f, 4.0f },       { NimbrelParam::RoomSize, 0.5f, 90.0f },
                                   { NimbrelParam::DiffusionStart, 0.1f, 20.0f }, { NimbrelParam::DiffusionOnOff, 0.0f, 1.0f },
                                   { NimbrelParam::Diffusion, 0.0f, 1.0f },       { NimbrelParam::Mode, 0.0f, 2.0f },
                                   { NimbrelParam::Width, 0.0f, 1.0f },           { NimbrelParam::Rolloff, 200.0f, 20000.0f },
                                   { NimbrelParam::PreDelay, 0.0f, 0.1f },        { NimbrelParam::Shape, 0.0f, 1.0f },
                                   { NimbrelParam::ModDepth, 0.0f, 50.0f },       { NimbrelParam::Freeze, 0.0f, 1.0f },
                                   { NimbrelParam::DecayTime, 0.1f, 10.0f },      { NimbrelParam::HiCut, 0.0f, 1.0f } };
        // Relaxed order is enough, as the flag publishes no other data.
        for (unsigned i = 0; !stop.load(std::memory_order_relaxed); ++i)
        {
            const Change& change = changes[i % std::size(changes)];
            // The value alternates per pass through the table, not per step. There are 14 entries,
            // an even number, so choosing by i % 2 would give each parameter the same value every
            // time.
            core.Set(change.id, (i / std::size(changes)) % 2 == 0 ? change.a : change.b);
            std::this_thread::yield();
        }
    });
    std::vector<std::vector<float>> bus(4, std::vector<float>(256));
    std::vector<float*> ptrs;
    // The pointers are taken once the channel buffers have their final size, so they stay valid
    // throughout the run.
    for (auto& ch : bus)
        ptrs.push_back(ch.data());
    bool finite = true;
    // 1500 blocks of 256 samples are 4 s of audio at 96 kHz.
    for (int block = 0; block < 1500; ++block)
    {
        for (auto& ch : bus)
            for (std::size_t i = 0; i < ch.size(); ++i)
                ch[i] = (block * 256 + int(i)) % 997 == 0 ? 1.0f : 0.0f;
        core.Process(ptrs.data(), 256);
        for (auto& ch : bus)
            for (float v : ch)
                finite = finite && std::isfinite(v) && std::abs(v) < 100.0f;
    }
    // The thread uses the core and the flag by reference, so it must be stopped and joined before
    // they go out of scope.
    stop.store(true);
    setter.join();
    EXPECT_TRUE(finite);
}

} // namespace
