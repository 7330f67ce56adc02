// The Additive oscillator: the rendered spectrum at 440 Hz, the unison gains and start phases,
// ramp lengths, the resynchronised chunks, partials fading in under a falling pitch, the limits
// whatever the parameter layer delivers, the generic ids and no allocation while 64 voices play.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <memory>
#include <numbers>
#include <vector>

#include "OscillatorBaseTestSupport.h"

#include "engine/element/ArenaBlockReserve.h"
#include "engine/element/ElementParameterIds.h"
#include "engine/element/RenderContext.h"
#include "engine/oscillators/synth/Additive.h"
#include "engine/parameters/ParameterRegistry.h"

namespace
{

using qel::Additive;
using qel::AdditiveState;

constexpr float kAddRate = 48000.0f;
constexpr double kAdditivePi = std::numbers::pi;

const Additive::ParameterIds& AddIds()
{
    return Additive::ParameterIds::Get();
}

/** Magnitude of bin `bin` of an n-point DFT of x, scaled so a unit sine reads 1. */
double AdditiveSineAmplitudeAt(const std::vector<float>& x, std::size_t bin)
{
    std::complex<double> sum = 0.0;
    const double w = 2.0 * kAdditivePi * static_cast<double>(bin) / static_cast<double>(x.size());
    for (std::size_t i = 0; i < x.size(); ++i)
        sum += static_cast<double>(x[i]) * std::polar(1.0, -w * static_cast<double>(i));
    return 2.0 * std::abs(sum) / static_cast<double>(x.size());
}

/** A voice state of osc at 48 kHz playing f0 (cycles per sample), loaded once. */
std::unique_ptr<AdditiveState> StartedAdditiveState(Additive& osc, int copies, float f0, float spread = 1.0f,
                                                    float startPhase = 0.0f)
{
    auto s = std::make_unique<AdditiveState>(osc);
    s->Prepare(64, kAddRate);
    s->numVoices = copies;
    s->phaseSpread = spread;
    s->startPhase = startPhase;
    qel::RenderContext context;
    s->BeginVoice(context);
    s->GetSpectrum().fundamental = f0;
    s->GetSpectrum().MarkFrequencies();
    s->changed = true;
    s->UpdatePartials();
    return s;
}

TEST(Additive, RendersTheHarmonicsBelowNyquistAtOneOverKTimesTheLowPass)
{
    Additive osc;
    // 9600 frames hold exactly 88 periods of 440 Hz: harmonic h lies on bin 88 h.
    const std::vector<float> out = qel::test::RenderVoiceChannel(osc, kAddRate, qel::ChannelSetType::Mono, 0, 9600);
    for (int h = 1; h <= 54; ++h)
    {
        const double f = 440.0 * h;
        const double expected = 1.0 / h / std::sqrt(1.0 + std::pow(f / 20000.0, 8.0));
        EXPECT_NEAR(AdditiveSineAmplitudeAt(out, static_cast<std::size_t>(88 * h)), expected, 2e-4) << "harmonic " << h;
        EXPECT_LT(AdditiveSineAmplitudeAt(out, static_cast<std::size_t>(88 * h + 44)), 2e-4) << "between " << h;
    }
    // Above the last partial up to Nyquist: nothing, so nothing was folded back either.
    for (std::size_t bin = 88 * 54 + 1; bin <= 4800; ++bin)
        EXPECT_LT(AdditiveSineAmplitudeAt(out, bin), 2e-4) << "bin " << bin;
}

TEST(Additive, UnisonCopiesStartWithTheirGainsAndPhaseOffsets)
{
    struct Case
    {
        int copies;
        float gains[3];
        double offsets[3]; // times PhaseSpread x pi / 2
    };
    const Case cases[] = {
        {1, {1.0f}, {0.0}}, {2, {1.0f, 1.0f}, {-0.5, 0.5}}, {3, {0.5f, 0.5f, 1.0f}, {-0.5, -0.5, 0.5}}};
    Additive osc;
    for (const Case& c : cases)
        for (const float startPhase : {0.0f, 0.25f})
        {
            const auto s = StartedAdditiveState(osc, c.copies, 0.01f, 0.8f, startPhase);
            ASSERT_EQ(s->GetSpectrum().copies, c.copies);
            for (int j = 0; j < c.copies; ++j)
            {
                const double theta =
                    startPhase * 2.0 * kAdditivePi + c.offsets[j] * 0.8 * kAdditivePi * 0.5 - kAdditivePi * 0.5;
                for (const std::uint32_t k : {0u, 7u, 48u})
                {
                    EXPECT_FLOAT_EQ(s->GetBank(j).GetAmplitude(k), s->GetSpectrum().amplitude[k] * c.gains[j])
                        << c.copies << " copies, copy " << j << ", partial " << k;
                    EXPECT_NEAR(s->GetBank(j).GetPhase(k), static_cast<float>(theta), 1e-6)
                        << c.copies << " copies, copy " << j << ", partial " << k;
                }
            }
        }
}

TEST(Additive, OutputIsScaledByOneOverTheRootOfTheCopyCount)
{
    for (const int copies : {1, 2, 3})
    {
        Additive osc;
        osc.SetIntParameter(AddIds().numVoices, copies);
        osc.SetIntParameter(AddIds().maxHarmonics, 1);
        osc.SetFloatParameter(AddIds().phaseSpread, 0.0f);
        const std::vector<float> out = qel::test::RenderVoiceChannel(osc, kAddRate, qel::ChannelSetType::Mono, 0, 9600);
        // One partial per copy, all in phase at the same frequency: copy gains 1, 1+1, 0.5+0.5+1.
        const double summed = copies == 1 ? 1.0 : 2.0;
        EXPECT_NEAR(AdditiveSineAmplitudeAt(out, 88), summed / std::sqrt(copies), 1e-4) << copies;
    }
}

TEST(Additive, RampsLastRampTimeWithAtLeastThirtyTwoSamples)
{
    struct Case
    {
        float milliseconds;
        float rate;
        int samples;
    };
    const Case cases[] = {{0.0f, 44100.0f, 32},
                          {0.5f, 44100.0f, 32},
                          {5.0f, 48000.0f, 240},
                          {1000.0f, 48000.0f, 48000},
                          {0.7f, 48000.0f, 33}};
    Additive osc;
    for (const Case& c : cases)
    {
        AdditiveState s(osc);
        s.Prepare(64, c.rate);
        s.rampTime = c.milliseconds;
        EXPECT_EQ(s.RampSamples(), c.samples) << c.milliseconds << " ms at " << c.rate;
    }
}

TEST(Additive, ChunksNeverCrossAResynchronisation)
{
    Additive osc;
    const auto s = StartedAdditiveState(osc, 2, 0.01f);
    s->resyncCountdown = 100;
    std::vector<float> out(1000, -9.0f);
    std::vector<float> scratch(512);
    // 100 to the resync, a full 512, then 388: the countdown is left 124 short of the next one.
    Additive::RenderFrames(*s, out.data(), 1000, scratch.data(), 512);
    EXPECT_EQ(s->resyncCountdown, 124);
    EXPECT_LT(qel::test::Peak(out), 5.0f);
    EXPECT_GT(qel::test::Peak(out), 0.1f);
}

TEST(Additive, AWholeBlockSoundsAsItsSubBlocksOneByOne)
{
    // Blocks without varying values render in one call (one copy straight into the output):
    // recursions, the start glide and the resync countdown carry over as across sub-blocks.
    for (const int copies : {1, 3})
    {
        const auto render = [copies](std::uint32_t block)
        {
            Additive osc;
            osc.SetIntParameter(AddIds().numVoices, copies);
            osc.SetFloatParameter(AddIds().detune, 12.0f);
            qel::test::VoiceHarness harness(osc, kAddRate, 256, qel::ChannelSetType::Mono);
            harness.Start(45);
            return qel::test::RenderChannel0InBlocks(harness, 2048, block);
        };
        const std::vector<float> whole = render(256);
        const std::vector<float> split = render(32);
        ASSERT_EQ(whole.size(), split.size());
        EXPECT_LT(qel::test::LargestDifference(whole, split), 1e-6) << copies << " copies";
        EXPECT_GT(qel::test::Peak(whole), 0.1f) << copies << " copies";
    }
}

TEST(Additive, PartialsComingUnderNyquistOnAFallingPitchFadeInOverTheRamp)
{
    Additive osc;
    const auto s = StartedAdditiveState(osc, 1, 0.05f); // partials 0 to 8
    ASSERT_EQ(s->GetSpectrum().partialCount, 9);
    std::vector<float> out(240);
    std::vector<float> scratch(512);
    Additive::RenderFrames(*s, out.data(), 64, scratch.data(), 512);

    s->GetSpectrum().fundamental = 0.04f; // partials 0 to 11
    s->GetSpectrum().MarkFrequencies();
    s->changed = true;
    s->UpdatePartials();
    ASSERT_EQ(s->GetSpectrum().partialCount, 12);
    const float target = s->GetSpectrum().amplitude[10];
    ASSERT_GT(target, 0.0f);
    EXPECT_EQ(s->GetBank(0).GetAmplitude(10), 0.0f);
    EXPECT_NEAR(s->GetBank(0).GetPhase(10), -0.5 * kAdditivePi, 1e-9);

    Additive::RenderFrames(*s, out.data(), 120, scratch.data(), 512);
    EXPECT_NEAR(s->GetBank(0).GetAmplitude(10), 0.5f * target, 0.01f * target);
    Additive::RenderFrames(*s, out.data(), 120, scratch.data(), 512);
    EXPECT_FLOAT_EQ(s->GetBank(0).GetAmplitude(10), target);
}

TEST(Additive, LimitsHoldWhateverTheParameterLayerDelivers)
{
    struct Case
    {
        int numVoices;
        int maxHarmonics;
        int copies;
        bool silent;
    };
    const Case cases[] = {{7, 1000, 3, false}, {0, 256, 0, true}, {-5, 256, 0, true}, {3, -1, 3, true}};
    for (const Case& c : cases)
    {
        Additive osc;
        // Straight into the template, as a stored program or a script may deliver them.
        auto& state = static_cast<AdditiveState&>(*osc.GetTemplateState());
        state.numVoices = c.numVoices;
        state.GetSpectrum().maxHarmonics = c.maxHarmonics;
        qel::test::VoiceHarness harness(osc, kAddRate, 64, qel::ChannelSetType::Mono);
        harness.Start(20);
        harness.Render(64);
        const auto* voice = static_cast<const AdditiveState*>(harness.GetVoiceState());
        ASSERT_NE(voice, nullptr);
        EXPECT_EQ(voice->GetSpectrum().copies, c.copies) << c.numVoices;
        EXPECT_LE(voice->GetSpectrum().partialCount, 256) << c.maxHarmonics;
        const float peak = qel::test::Peak(harness.Channel(0), 0, 64);
        EXPECT_EQ(peak == 0.0f, c.silent) << c.numVoices << " voices, " << c.maxHarmonics << " partials";
        EXPECT_LT(peak, 20.0f);
    }
}

TEST(Additive, PitchFollowsTheOscillatorRule)
{
    struct Case
    {
        float tracking;
        double hertz;
    };
    const Case cases[] = {{1.0f, 440.0}, {0.0f, 261.6255653}};
    for (const Case& c : cases)
    {
        Additive osc;
        osc.SetFloatParameter(qel::Oscillator::ParameterIds::Get().noteTracking, c.tracking);
        qel::test::VoiceHarness harness(osc, kAddRate, 64, qel::ChannelSetType::Mono);
        harness.Start(69);
        harness.Render(64);
        const auto* voice = static_cast<const AdditiveState*>(harness.GetVoiceState());
        EXPECT_NEAR(voice->GetSpectrum().fundamental * kAddRate, c.hertz, 1e-3) << c.tracking;
    }
}

TEST(Additive, GenericIdsFollowTheirOwnOrderAndFilterTypesHaveTexts)
{
    Additive osc;
    const std::uint32_t base = qel::ElementParameterIds::Get().GenericBase();
    EXPECT_EQ(osc.MapParameterId(base + 0), AddIds().stretch);
    EXPECT_EQ(osc.MapParameterId(base + 7), AddIds().filterType);
    EXPECT_EQ(osc.MapParameterId(base + 8), AddIds().cutoff);
    EXPECT_EQ(osc.MapParameterId(base + 10), AddIds().filterOrder);
    EXPECT_EQ(osc.MapParameterId(base + 16), AddIds().numVoices);
    EXPECT_EQ(osc.MapParameterId(base + 20), AddIds().phaseSpread);
    EXPECT_EQ(osc.MapParameterId(base + 21), base + 21);
    EXPECT_EQ(osc.GetOutputLayout(), qel::ChannelSetType::Mono);

    const auto* filterType = qel::ParameterRegistry::GetInstance().FindInt(AddIds().filterType);
    const char* const texts[] = {"LP-BW", "BP-BW", "HP-BW", "LP-Res", "BP-Res", "HP-Res"};
    for (int v = 0; v < 6; ++v)
        EXPECT_EQ(filterType->ValueToText(&osc, v), texts[v]);
}

TEST(Additive, StartingSixtyFourVoicesOnFreshVoiceArenasAllocatesNothing)
{
    // A voice context as the layer's pool makes them: a 16 KiB first block and the shared reserve
    // of 4 KiB blocks. The partial banks must not make the arena call the heap at note-on.
    Additive osc;
    osc.SetIntParameter(AddIds().numVoices, 3);
    qel::test::VoiceHarness harness(osc, kAddRate, 64, qel::ChannelSetType::Mono);
    qel::ArenaBlockReserve::GetInstance().TopUp(64 * 3);
    std::vector<std::unique_ptr<qel::VoiceContext>> voices;
    for (int v = 0; v < 64; ++v)
    {
        voices.push_back(std::make_unique<qel::VoiceContext>());
        voices.back()->GetArena().UseReserve(&qel::ArenaBlockReserve::GetInstance());
    }
    qel::RenderEvent note;
    note.type = qel::EventType::NoteOn;
    note.data2 = 100;
    std::size_t allocations = 0;
    {
        qel::test::ScopedAllocationCounter counter;
        for (int v = 0; v < 64; ++v)
        {
            harness.context.SetVoiceContext(voices[static_cast<std::size_t>(v)].get());
            note.data1 = 30 + v;
            osc.StartVoice(harness.context, note);
            harness.Render(64);
        }
        allocations = counter.GetCount();
    }
    EXPECT_EQ(allocations, 0u);
    for (auto& voice : voices)
        voice->Release();
}

TEST(Additive, VoicesPastThePoolPlayFromTheirArenaAndAreCounted)
{
    Additive osc;
    qel::test::VoiceHarness harness(osc, kAddRate, 64, qel::ChannelSetType::Mono);
    std::vector<std::unique_ptr<qel::VoiceContext>> voices;
    qel::RenderEvent note;
    note.type = qel::EventType::NoteOn;
    note.data1 = 69;
    note.data2 = 100;
    for (int v = 0; v < qel::AdditiveVoicePool::numSlots + 2; ++v)
    {
        voices.push_back(std::make_unique<qel::VoiceContext>());
        harness.context.SetVoiceContext(voices.back().get());
        osc.StartVoice(harness.context, note);
        harness.Render(64);
        EXPECT_GT(qel::test::Peak(harness.Channel(0), 0, 64), 0.5f) << "voice " << v;
    }
    EXPECT_EQ(osc.GetVoicePool().GetArenaFallbackCount(), 2u);
    voices.clear();
    // Every slot came back: the next 64 voices find one each.
    for (int v = 0; v < qel::AdditiveVoicePool::numSlots; ++v)
        voices.push_back(std::make_unique<qel::VoiceContext>());
    for (auto& voice : voices)
    {
        harness.context.SetVoiceContext(voice.get());
        osc.StartVoice(harness.context, note);
    }
    EXPECT_EQ(osc.GetVoicePool().GetArenaFallbackCount(), 2u);
    for (auto& voice : voices)
        voice->Release();
}

TEST(Additive, SixtyFourVoicesOfThreeCopiesAllocateNothing)
{
    Additive osc;
    osc.SetIntParameter(AddIds().numVoices, 3);
    osc.SetFloatParameter(AddIds().detune, 12.0f);
    EXPECT_EQ(qel::test::AllocationsOfVoices(osc, kAddRate, 64), 0u);
}

} // namespace
