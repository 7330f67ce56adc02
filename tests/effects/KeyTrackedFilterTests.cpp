// The key-tracked filters (one-pole, 12 dB and 24 dB low-pass, comb): their measured responses,
// key tracking, tails that let the decay sound, and old documents.

#include "EffectTestKit.h"

#include "effects/filters/CombFilter.h"
#include "effects/filters/FilterParameters.h"
#include "effects/filters/IIRLFOFilter.h"
#include "effects/filters/MoogFilter.h"
#include "effects/filters/OnePole.h"
#include "effects/filters/SVFFilter.h"
#include "engine/element/ElementLoadContext.h"

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <span>

namespace qel::key_tracked_filter_tests
{

using namespace effect_test;

struct FilterMaker
{
    const char* name;
    std::function<std::shared_ptr<FilterEffect>()> make;
};

const FilterMaker kTracked[] = {
    { "OnePole", [] { return std::make_shared<OnePole>(); } },
    { "IIRLFOFilter", [] { return std::make_shared<IIRLFOFilter>(); } },
    { "MoogFilter", [] { return std::make_shared<MoogFilter>(); } },
    { "CombFilter", [] { return std::make_shared<CombFilter>(); } },
    { "SVF", [] { return std::make_shared<SVFFilter>(); } },
};

std::shared_ptr<FilterEffect> Tuned(const FilterMaker& maker, float freq, float q, float tracking)
{
    auto filter = maker.make();
    const auto& ids = RegisterFilterParameters();
    filter->SetFloatParameter(ids.freq, freq);
    filter->SetFloatParameter(ids.q, q);
    filter->SetFloatParameter(ids.keyTracking, tracking);
    return filter;
}

// Note 72 with full key tracking sounds exactly like the doubled frequency, per voice and
// shared; key tracking 0 ignores the note.
TEST(KeyTrackedFilters, Note72WithFullTrackingDoublesTheFrequency)
{
    const auto noise = WhiteNoise(4096, 21);
    for (const auto& maker : kTracked)
    {
        SCOPED_TRACE(maker.name);
        EffectRig doubled(Tuned(maker, 1000.0f, 0.5f, 0.0f), 48000.0f);
        const auto expected = doubled.RenderMono(noise);
        for (const bool perVoice : { false, true })
        {
            EffectRig tracked(Tuned(maker, 500.0f, 0.5f, 1.0f), 48000.0f);
            if (perVoice)
                tracked.StartVoice(72);
            else
                tracked.StartSharedNote(72);
            const auto out = tracked.RenderMono(noise);
            for (std::size_t i = 0; i < out.size(); ++i)
                ASSERT_NEAR(out[i], expected[i], 1.0e-4f) << (perVoice ? "per voice " : "shared ") << i;
        }
        EffectRig untracked(Tuned(maker, 1000.0f, 0.5f, 0.0f), 48000.0f);
        untracked.StartSharedNote(96);
        EXPECT_EQ(untracked.RenderMono(noise), expected);
    }
}

TEST(KeyTrackedFilters, OnePoleResponse)
{
    const auto& ids = RegisterFilterParameters();
    for (const float rate : kRates)
    {
        SCOPED_TRACE(RateName(rate));
        auto lowpass = std::make_shared<OnePole>();
        lowpass->SetFloatParameter(ids.freq, 1000.0f);
        EffectRig rig(lowpass, rate);
        const auto impulse = ImpulseResponse(rig, static_cast<std::size_t>(rate / 4));
        EXPECT_NEAR(MagnitudeDb(impulse, 1000.0, rate), -3.01, 0.3);
        EXPECT_NEAR(MagnitudeDb(impulse, 0.0, rate), 0.0, 0.01);

        auto highpass = std::make_shared<OnePole>();
        highpass->SetFloatParameter(ids.freq, 20.0f);
        highpass->SetIntParameter(OnePole::ModeId(), 1);
        EffectRig highRig(highpass, rate);
        EXPECT_NEAR(SineGainDb(highRig, 1000.0), 0.0, 0.05) << "high-pass at 20 Hz passes the audio band";
    }
}

TEST(KeyTrackedFilters, LowPass12Response)
{
    struct Case
    {
        float q;
        double radius; // of the pole pair at 1000 Hz and 44.1 kHz
    };
    const Case cases[] = { { 0.0f, 0.8600 }, { 1.0f, 0.9943 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.q);
        auto filter = Tuned(kTracked[1], 1000.0f, c.q, 0.0f);
        EffectRig rig(filter, 44100.0f);
        EXPECT_NEAR(static_cast<const IIRLFOFilterState*>(filter->GetSharedState())->r, c.radius, 5.0e-4);
        EXPECT_NEAR(DcGain(rig), 1.0, 1.0e-4) << "unity at 0 Hz";
    }
    for (const float rate : kRates)
    {
        SCOPED_TRACE(RateName(rate));
        EffectRig resonant(Tuned(kTracked[1], 1000.0f, 1.0f, 0.0f), rate);
        const auto impulse = ImpulseResponse(resonant, static_cast<std::size_t>(rate));
        EXPECT_GT(MagnitudeDb(impulse, 1000.0, rate), 15.0) << "a strong resonance near the cut-off";
        EXPECT_LT(MagnitudeDb(impulse, 8000.0, rate), -20.0);
    }
}

TEST(KeyTrackedFilters, LowPass24Response)
{
    for (const float q : { 0.0f, 0.5f, 0.9f })
    {
        SCOPED_TRACE(q);
        EffectRig rig(Tuned(kTracked[2], 1000.0f, q, 0.0f), 44100.0f);
        const float fc = 2.0f * 1000.0f / 44100.0f;
        EXPECT_NEAR(DcGain(rig), 1.0 / (1.0 + DesignMoogLadder(fc, q).k), 1.0e-4) << "1 / (1 + k) at 0 Hz";
    }
    const auto noise = WhiteNoise(4096, 2);
    EffectRig capped(Tuned(kTracked[2], 1000.0f, 1.0f, 0.0f), 44100.0f);
    EffectRig at09(Tuned(kTracked[2], 1000.0f, 0.9f, 0.0f), 44100.0f);
    EXPECT_EQ(capped.RenderMono(noise), at09.RenderMono(noise)) << "resonance capped at 0.9";
    for (const float rate : kRates)
    {
        SCOPED_TRACE(RateName(rate));
        EffectRig rig(Tuned(kTracked[2], 1000.0f, 0.0f, 0.0f), rate);
        const auto impulse = ImpulseResponse(rig, static_cast<std::size_t>(rate));
        // Four poles: about 24 dB more loss per octave well above the cut-off.
        const double slope = MagnitudeDb(impulse, 4000.0, rate) - MagnitudeDb(impulse, 8000.0, rate);
        EXPECT_GT(slope, 18.0);
    }
}

// At full resonance the ladder stays below its own stability limit at every cut-off: the
// resonance compensation's fit alone put the feedback up to 0.34 % above it between 0.22 and
// 0.31 of half the rate, where a held ladder grew without end (0.08 % a frame at 0.26).
TEST(KeyTrackedFilters, LowPass24AtFullResonanceDecaysAtEveryCutoff)
{
    constexpr float rate = 44100.0f;
    for (const float fc : { 0.15f, 0.22f, 0.24f, 0.26f, 0.28f, 0.31f, 0.4f })
    {
        SCOPED_TRACE(fc);
        EffectRig rig(Tuned(kTracked[2], fc * 0.5f * rate, 0.9f, 0.0f), rate, 1);
        const auto impulse = ImpulseResponse(rig, static_cast<std::size_t>(2 * rate));
        const std::span<const float> all(impulse);
        EXPECT_LT(Peak(all.last(4096)), 0.5f * Peak(all.subspan(4096, 4096))) << "the ringing falls";
    }
}

// Two resonant designs within an octave of each other (1,523 and 2,664 Hz at 8 kHz, "Q" 0.9)
// alternated every frame or every second frame, as a host that moves the cut-off at the rate's
// own pace: the ladder's memories, carried as they were, were pumped to 1.3e38 although each
// design held is stable. The output stays within the automation margin (16 times) of the louder
// design held alone, and so does every 16 frames.
TEST(KeyTrackedFilters, LowPass24AlternatedResonantDesignsStayBounded)
{
    constexpr float rate = 8000.0f;
    constexpr std::size_t frames = 3000;
    const auto& ids = RegisterFilterParameters();
    const auto noise = WhiteNoise(frames, 12);
    float held = 0.0f;
    for (const float freq : { 1523.0f, 2664.0f })
    {
        EffectRig rig(Tuned(kTracked[2], freq, 0.9f, 0.0f), rate, 1);
        held = std::max(held, Peak(rig.RenderMono(noise)));
    }
    for (const std::size_t period : { 1u, 2u, 16u })
    {
        SCOPED_TRACE(period);
        auto filter = Tuned(kTracked[2], 1523.0f, 0.9f, 0.0f);
        EffectRig rig(filter, rate, 1);
        float automated = 0.0f;
        for (std::size_t i = 0; i < frames; i += period)
        {
            filter->SetFloatParameter(ids.freq, (i / period) % 2 == 0 ? 1523.0f : 2664.0f);
            ChannelSignals io(1, std::vector<float>(noise.begin() + std::ptrdiff_t(i),
                                                    noise.begin() + std::ptrdiff_t(std::min(i + period, frames))));
            rig.Render(io);
            automated = AllFinite(io[0]) ? std::max(automated, Peak(io[0])) : std::numeric_limits<float>::infinity();
        }
        EXPECT_EQ(filter->GetNonFiniteBlocks(), 0u);
        EXPECT_LT(automated, 16.0f * held) << automated / held << " times the louder held (" << held << ")";
    }
}

// After the input stops the filters keep rendering their decay until it has fallen by 120 dB,
// then go idle with their memories cleared: sound that returns starts from rest, exactly as in a
// fresh filter.
TEST(KeyTrackedFilters, DecaySoundsAndSoundReturnsFromRest)
{
    const auto noise = WhiteNoise(2048, 4);
    for (std::size_t m = 0; m < 3; ++m)
    {
        const auto& maker = kTracked[m];
        SCOPED_TRACE(maker.name);
        auto filter = Tuned(maker, 40.0f, 0.7f, 0.0f);
        EffectRig rig(filter, 48000.0f);
        const std::uint32_t tail = filter->GetTailSamples();
        ASSERT_GT(tail, 512u);
        ChannelSignals io(2, std::vector<float>(24000 + tail, 0.0f));
        std::fill(io[0].begin(), io[0].begin() + 24000, 1.0f);
        std::fill(io[1].begin(), io[1].begin() + 24000, 1.0f);
        rig.Render(io);
        const std::span<const float> decay = std::span(io[0]).subspan(24000);
        EXPECT_GT(Peak(decay.first(512)), 0.01f) << "the decay is rendered";
        EXPECT_LT(Peak(decay.last(256)), 1.0e-5f) << "and has died away when the tail ends";
        rig.RenderSilence(1024);
        EXPECT_TRUE(filter->IsIdle());

        EffectRig fresh(Tuned(maker, 40.0f, 0.7f, 0.0f), 48000.0f);
        EXPECT_EQ(rig.RenderMono(noise), fresh.RenderMono(noise));
    }
}

TEST(KeyTrackedFilters, CombEchoes)
{
    const auto& ids = RegisterFilterParameters();
    auto comb = std::make_shared<CombFilter>();
    comb->SetFloatParameter(ids.freq, 1000.0f);
    comb->SetFloatParameter(ids.q, 0.5f);
    EffectRig rig(comb, 44100.0f);
    const auto* state = static_cast<const CombFilterState*>(comb->GetSharedState());
    EXPECT_EQ(state->lineLength, 4096u) << "512 + 2205 + 1 rounded up";
    const auto impulse = ImpulseResponse(rig, 200);
    // A period of 44.1 frames: the first echo falls 0.9 on frame 44 and 0.1 on frame 45.
    EXPECT_FLOAT_EQ(impulse[0], 1.0f);
    EXPECT_NEAR(impulse[44], 0.5f * 0.9f, 1.0e-6f);
    EXPECT_NEAR(impulse[45], 0.5f * 0.1f, 1.0e-6f);
    for (std::size_t i = 1; i < 44; ++i)
        ASSERT_EQ(impulse[i], 0.0f) << i;

    // Plus peaks at multiples of the frequency, Minus at odd multiples of half of it.
    for (const int mode : { 0, 1 })
    {
        auto filter = std::make_shared<CombFilter>();
        filter->SetFloatParameter(ids.freq, 1000.0f);
        filter->SetFloatParameter(ids.q, 0.5f);
        filter->SetIntParameter(CombFilter::ModeId(), mode);
        EffectRig modeRig(filter, 48000.0f);
        const auto response = ImpulseResponse(modeRig, 48000);
        const double atF = MagnitudeDb(response, 1000.0, 48000.0);
        const double atHalf = MagnitudeDb(response, 500.0, 48000.0);
        EXPECT_NEAR(mode == 0 ? atF : atHalf, 20.0 * std::log10(1.0 / 0.5), 0.05) << mode;
        EXPECT_NEAR(mode == 0 ? atHalf : atF, 20.0 * std::log10(1.0 / 1.5), 0.05) << mode;
    }

    auto dry = std::make_shared<CombFilter>();
    EffectRig dryRig(dry, 48000.0f);
    const auto noise = WhiteNoise(2048, 9);
    EXPECT_EQ(dryRig.RenderMono(noise), noise) << "q 0 passes the input unchanged";
}

// Full resonance would be a feedback of exactly 1: DC would grow without end. The feedback is
// held at 0.995, so DC settles at 1 / (1 - 0.995) times the input.
TEST(KeyTrackedFilters, CombAtFullResonanceSettles)
{
    const auto& ids = RegisterFilterParameters();
    auto comb = std::make_shared<CombFilter>();
    comb->SetFloatParameter(ids.freq, 1000.0f);
    comb->SetFloatParameter(ids.q, 1.0f);
    EffectRig rig(comb, 48000.0f);
    const auto out = rig.RenderMono(std::vector<float>(4 * 48000, 0.25f));
    EXPECT_NEAR(out.back(), 0.25f / (1.0f - CombFilter::maxFeedback), 0.5f);
    EXPECT_LE(Peak(out), 0.25f / (1.0f - CombFilter::maxFeedback) * 1.001f);
}

// Key tracking can ask for a period longer than the line (0.6 Hz here): the comb then echoes at
// the longest period its line holds instead of at the period modulo the line length.
TEST(KeyTrackedFilters, CombPeriodLongerThanTheLineIsHeldInside)
{
    const auto& ids = RegisterFilterParameters();
    auto comb = std::make_shared<CombFilter>();
    comb->SetFloatParameter(ids.freq, 20.0f);
    comb->SetFloatParameter(ids.q, 0.5f);
    comb->SetFloatParameter(ids.keyTracking, 1.0f);
    EffectRig rig(comb, 44100.0f);
    rig.StartSharedNote(0);
    const auto impulse = ImpulseResponse(rig, 8192);
    const std::uint32_t length = static_cast<const CombFilterState*>(comb->GetSharedState())->lineLength;
    for (std::size_t i = 1; i < length - 2; ++i)
        ASSERT_EQ(impulse[i], 0.0f) << i;
    EXPECT_NEAR(impulse[length - 2], 0.5f, 1.0e-6f);
}

TEST(KeyTrackedFilters, OlderDocuments)
{
    const auto& ids = RegisterFilterParameters();
    struct Case
    {
        const char* xml;
        int version;
        const FilterMaker* maker;
        float freq;
        int combMode; // -1: no mode
    };
    constexpr int legacy = ElementLoadContext::legacyLayout;
    constexpr int current = ElementLoadContext::currentLayout;
    const Case cases[] = {
        { R"(<IIRLFOFilter/>)", legacy, &kTracked[1], 20.0f, -1 },
        { R"(<IIRLFOFilter/>)", current, &kTracked[1], 1000.0f, -1 },
        { R"(<MoogFilter Freq="x"/>)", legacy, &kTracked[2], 20.0f, -1 },
        { R"(<MoogFilter Freq="300"/>)", legacy, &kTracked[2], 300.0f, -1 },
        { R"(<OnePole/>)", legacy, &kTracked[0], 1000.0f, -1 },
        { R"(<MinusCombFilter Freq="300"/>)", legacy, &kTracked[3], 300.0f, 1 },
        { R"(<PlusCombFilter Mode="1"/>)", legacy, &kTracked[3], 20.0f, 0 },
        { R"(<CombFilter Mode="1"/>)", current, &kTracked[3], 1000.0f, 1 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.xml);
        tinyxml2::XMLDocument document;
        ASSERT_EQ(document.Parse(c.xml), tinyxml2::XML_SUCCESS);
        const auto filter = c.maker->make();
        ElementLoadContext context;
        ASSERT_TRUE(filter->LoadAndResolve(*document.RootElement(), context, c.version));
        EXPECT_FLOAT_EQ(filter->GetFloatParameter(ids.freq), c.freq);
        if (c.combMode >= 0)
        {
            EXPECT_EQ(filter->GetIntParameter(CombFilter::ModeId()), c.combMode);
        }
    }
}

} // namespace qel::key_tracked_filter_tests
