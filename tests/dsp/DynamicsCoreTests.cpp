// The dynamics core: static curves of compressor, expander, limiter and gate settings, attack and
// release times measured on level steps, silence closing the gate, look-ahead latency.

#include "dsp/DynamicsCore.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <vector>

namespace
{

using qel::DynamicsCore;

double DynamicsToDb(double gain)
{
    return 20.0 * std::log10(gain);
}

/** Feeds a steady (DC) level for two seconds and returns the output level in dB. */
double SteadyOutputDb(DynamicsCore& core, double inputDb, float rate)
{
    const auto a = float(std::pow(10.0, inputDb / 20.0));
    std::vector<float> x(512);
    float* p = x.data();
    for (int i = 0; i < int(2 * rate) / 512; ++i)
    {
        std::fill(x.begin(), x.end(), a);
        core.Process(512, &p);
    }
    return DynamicsToDb(x.back());
}

TEST(DynamicsCore, StaticCurves)
{
    struct Settings
    {
        const char* name;
        std::function<void(DynamicsCore&)> set;
        std::function<double(double)> curve; // expected output dB for an input dB
    };
    const Settings settings[] = {
        { "compressor -20 dB 4:1",
          [](DynamicsCore& c) { c.SetCompThreshold(-20.0f), c.SetCompRatio(4.0f); },
          [](double in) { return in < -20.0 ? in : -20.0 + (in + 20.0) / 4.0; } },
        { "compressor with automatic make-up",
          [](DynamicsCore& c) { c.SetCompThreshold(-20.0f), c.SetCompRatio(4.0f), c.SetAutoMakeUp(true); },
          [](double in) { return (in < -20.0 ? in : -20.0 + (in + 20.0) / 4.0) + 15.0; } },
        { "limiter -6 dB",
          [](DynamicsCore& c) { c.SetCompThreshold(-6.0f), c.SetCompRatio(100.0f), c.SetCompAttack(1.0f), c.SetCompRelease(50.0f); },
          [](double in) { return in < -6.0 ? in : -6.0 + (in + 6.0) / 100.0; } },
        { "expander -40 dB 1:2",
          [](DynamicsCore& c) { c.SetGateThreshold(-40.0f), c.SetGateRatio(2.0f); },
          [](double in) { return in < -40.0 ? in + (in + 40.0) : in; } },
        { "gate -35 dB 1:4 with 6 dB make-up",
          [](DynamicsCore& c) { c.SetGateThreshold(-35.0f), c.SetGateRatio(4.0f), c.SetMakeUpGain(6.0f); },
          [](double in) { return (in < -35.0 ? in + 3.0 * (in + 35.0) : in) + 6.0; } },
        { "ratio 1 everywhere is unity",
          [](DynamicsCore& c) { c.SetCompThreshold(-30.0f), c.SetCompRatio(1.0f), c.SetGateThreshold(-30.0f); },
          [](double in) { return in; } },
    };
    for (const auto& s : settings)
        for (const double in : { -60.0, -45.0, -30.0, -20.0, -10.0, -3.0, 0.0 })
        {
            DynamicsCore core;
            s.set(core);
            core.Prepare(512, 1, 48000.0f);
            EXPECT_NEAR(SteadyOutputDb(core, in, 48000.0f), s.curve(in), 0.05) << s.name << " at " << in << " dB";
        }
}

/** Samples from a DC step until the applied gain has covered 1 - e^-2 (86.5 %) of its way from
    the level before to the level after. */
int StepTime(DynamicsCore& core, double fromDb, double toDb, float rate)
{
    float x = float(std::pow(10.0, fromDb / 20.0));
    float* p = &x;
    for (int i = 0; i < int(rate); ++i)
    {
        x = float(std::pow(10.0, fromDb / 20.0));
        core.Process(1, &p);
    }
    const double start = core.GetLastGain();
    std::vector<double> gains;
    for (int i = 0; i < int(rate); ++i)
    {
        x = float(std::pow(10.0, toDb / 20.0));
        core.Process(1, &p);
        gains.push_back(core.GetLastGain());
    }
    const double end = gains.back();
    const double mark = start + (end - start) * (1.0 - std::exp(-2.0));
    for (std::size_t i = 0; i < gains.size(); ++i)
        if ((end - start) * (gains[i] - mark) >= 0.0)
            return int(i);
    return -1;
}

TEST(DynamicsCore, AttackAndReleaseTimesMeasuredOnSteps)
{
    // A time constant of half the set time on the gain: 86.5 % of the way after the set time,
    // plus the lag of the detector (1/16 of the shorter time) and of the gain smoothing (1/4 of it).
    for (const float rate : { 44100.0f, 96000.0f })
        for (const auto& [attack, release] : { std::pair { 10.0f, 100.0f }, std::pair { 40.0f, 400.0f } })
        {
            DynamicsCore core;
            core.SetCompThreshold(-20.0f);
            core.SetCompRatio(10.0f);
            core.SetCompAttack(attack);
            core.SetCompRelease(release);
            core.Prepare(256, 1, rate);
            const double attackMs = StepTime(core, -40.0, 0.0, rate) * 1000.0 / rate;
            const double releaseMs = StepTime(core, 0.0, -40.0, rate) * 1000.0 / rate;
            EXPECT_GE(attackMs, attack * 0.95) << rate;
            EXPECT_LE(attackMs, attack * 1.4) << rate;
            EXPECT_GE(releaseMs, release * 0.95) << rate;
            EXPECT_LE(releaseMs, release * 1.1) << rate;

            DynamicsCore gate;
            gate.SetGateThreshold(-30.0f);
            gate.SetGateRatio(3.0f);
            gate.SetGateAttack(attack);
            gate.SetGateRelease(release);
            gate.Prepare(256, 1, rate);
            const double closeMs = StepTime(gate, -10.0, -50.0, rate) * 1000.0 / rate;
            EXPECT_GE(closeMs, release * 0.95) << rate;
            EXPECT_LE(closeMs, release * 1.1) << rate;
        }
}

TEST(DynamicsCore, TheExpanderOpensAtTheDetectorFloor)
{
    // Expander -40 dB 1:2: 20 dB down at -60 dB, but a level at or under the detector floor
    // (-100 dB, digital silence) is passed at unity.
    struct Case
    {
        double inputDb; // -inf: digital silence
        double gainDb;
    };
    const Case cases[] = { { -60.0, -20.0 }, { -100.0, 0.0 }, { -120.0, 0.0 }, { -HUGE_VAL, 0.0 } };
    for (const auto& c : cases)
    {
        DynamicsCore core;
        core.SetGateThreshold(-40.0f);
        core.SetGateRatio(2.0f);
        core.SetGateRelease(50.0f);
        core.Prepare(512, 2, 44100.0f);
        const float a = std::isfinite(c.inputDb) ? float(std::pow(10.0, c.inputDb / 20.0)) : 0.0f;
        std::vector<float> l(512), r(512);
        float* bus[] = { l.data(), r.data() };
        for (int i = 0; i < 200; ++i)
        {
            std::fill(l.begin(), l.end(), a);
            std::fill(r.begin(), r.end(), a);
            core.Process(512, bus);
        }
        EXPECT_NEAR(DynamicsToDb(core.GetLastGain()), c.gainDb, 0.1) << "input " << c.inputDb << " dB";
    }
}

TEST(DynamicsCore, ChannelCountsOutsideOneToTwelve)
{
    // No channels: nothing is read or written. More than twelve: the first twelve are processed,
    // the rest pass untouched, and nothing is written past the rings.
    for (const std::uint32_t channels : { 0u, 12u, 13u, 16u })
    {
        DynamicsCore core;
        core.SetMix(0.0f);
        core.Prepare(64, channels, 44100.0f);
        EXPECT_EQ(core.GetChannelCount(), std::min(channels, 12u));
        std::vector<std::vector<float>> x(channels, std::vector<float>(64, 0.0f));
        std::vector<float*> bus;
        for (auto& channel : x)
        {
            channel[0] = 1.0f;
            bus.push_back(channel.data());
        }
        core.Process(64, bus.data());
        for (std::uint32_t c = 0; c < channels; ++c)
        {
            const std::size_t at = c < 12 ? 43 : 0;
            for (std::size_t i = 0; i < 64; ++i)
                ASSERT_EQ(x[c][i], i == at ? 1.0f : 0.0f) << channels << " channels, channel " << c << " frame " << i;
        }
    }
}

TEST(DynamicsCore, ChannelCountChangedAfterPrepare)
{
    DynamicsCore core;
    core.SetMix(0.0f);
    core.Prepare(64, 0, 48000.0f);
    core.SetChannelCount(3);
    EXPECT_EQ(core.GetChannelCount(), 3u);
    std::vector<std::vector<float>> x(3, std::vector<float>(64, 0.0f));
    float* bus[] = { x[0].data(), x[1].data(), x[2].data() };
    x[2][1] = 0.5f;
    core.Process(64, bus);
    EXPECT_EQ(x[2][48], 0.5f);
}

TEST(DynamicsCore, ANonFiniteSampleIsForgotten)
{
    for (const float bad : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity() })
    {
        DynamicsCore core;
        core.SetCompThreshold(-20.0f);
        core.SetCompRatio(4.0f);
        core.Prepare(512, 1, 44100.0f);
        std::vector<float> x(512, 0.0f);
        float* p = x.data();
        x[7] = bad;
        core.Process(512, &p);
        // Afterwards full scale is compressed as before: 20 dB over at 4:1 is -15 dB.
        for (int i = 0; i < 100; ++i)
        {
            std::fill(x.begin(), x.end(), 1.0f);
            core.Process(512, &p);
        }
        EXPECT_NEAR(DynamicsToDb(core.GetLastGain()), -15.0, 0.05) << bad;
    }
}

TEST(DynamicsCore, LookAheadDelayAndMixZero)
{
    for (const auto& [rate, latency] : { std::pair { 44100.0f, 43u }, std::pair { 48000.0f, 47u }, std::pair { 96000.0f, 95u } })
    {
        DynamicsCore core;
        core.SetCompThreshold(-40.0f);
        core.SetMix(0.0f);
        core.Prepare(128, 1, rate);
        EXPECT_EQ(core.GetLatency(), latency);
        std::vector<float> x(256, 0.0f);
        x[3] = 0.9f;
        float* p = x.data();
        core.Process(100, &p);
        p += 100;
        core.Process(156, &p);
        for (std::size_t i = 0; i < x.size(); ++i)
            ASSERT_EQ(x[i], i == 3 + latency ? 0.9f : 0.0f) << rate << " at " << i;
    }
}

TEST(DynamicsCore, ShorterRingsAfterAPrepareKeepThePositionInside)
{
    DynamicsCore core;
    core.SetMix(0.0f);
    core.Prepare(128, 2, 96000.0f);
    std::vector<float> l(90, 0.0f), r(90, 0.0f);
    float* bus[] = { l.data(), r.data() };
    core.Process(90, bus);
    EXPECT_EQ(core.GetRingPosition(), 90u);
    core.Prepare(128, 2, 44100.0f);
    EXPECT_LT(core.GetRingPosition(), 44u);
    l.assign(90, 0.0f);
    l[0] = 1.0f;
    core.Process(90, bus);
    EXPECT_EQ(l[43], 1.0f);
}

TEST(DynamicsCore, PowerIsAveragedOverChannels)
{
    DynamicsCore mono, stereo;
    for (DynamicsCore* core : { &mono, &stereo })
    {
        core->SetCompThreshold(-20.0f);
        core->SetCompRatio(5.0f);
    }
    mono.Prepare(256, 1, 48000.0f);
    stereo.Prepare(256, 2, 48000.0f);
    std::vector<float> a(256), b(256), c(256);
    float* one[] = { a.data() };
    float* two[] = { b.data(), c.data() };
    for (int i = 0; i < 100; ++i)
    {
        for (std::size_t j = 0; j < 256; ++j)
            a[j] = b[j] = c[j] = 0.5f * float(std::sin(0.05 * double(i * 256 + int(j))));
        mono.Process(256, one);
        stereo.Process(256, two);
    }
    EXPECT_FLOAT_EQ(mono.GetLastGain(), stereo.GetLastGain());
}

// A new automatic make-up (the threshold dropped from 0 to -60 dB at ratio 30: 58 dB of make-up)
// meets the gain the compressor reached under the old one: the gain applied carries on from where
// it was and settles on the new static curve (-6 dB in, -0.2 dB out) without passing it (the old
// gain times the new make-up played the input 800 times louder). Raising the threshold back
// lowers the gain at once.
TEST(DynamicsCore, ANewAutomaticMakeUpCarriesTheGainReached)
{
    constexpr float rate = 48000.0f;
    DynamicsCore core;
    core.SetAutoMakeUp(true);
    core.SetCompRatio(30.0f);
    core.SetCompAttack(500.0f);
    core.SetCompRelease(500.0f);
    core.Prepare(256, 1, rate);
    EXPECT_NEAR(SteadyOutputDb(core, -6.0, rate), -6.0, 0.1);

    core.SetCompThreshold(-60.0f);
    std::vector<float> x(256);
    float* p = x.data();
    float loudest = 0.0f;
    for (int block = 0; block < int(2 * rate) / 256; ++block)
    {
        std::fill(x.begin(), x.end(), 0.5f);
        core.Process(256, &p);
        loudest = std::max(loudest, *std::max_element(x.begin(), x.end()));
    }
    const double staticDb = -6.0 / 30.0;
    EXPECT_LT(DynamicsToDb(loudest), staticDb + 1.0);
    EXPECT_NEAR(DynamicsToDb(x.back()), staticDb, 0.5);

    core.SetCompThreshold(0.0f);
    std::fill(x.begin(), x.end(), 0.5f);
    core.Process(256, &p);
    EXPECT_LT(DynamicsToDb(*std::max_element(x.begin(), x.end())), staticDb + 1.0);
}

} // namespace
