// The Drum oscillator: its waveforms start on the waveform, the envelopes and Mix decide when a hit
// ends, the crossfade and the velocity scale tone and noise, the EQ and the filters stay below
// Nyquist, the value texts and the rate's control mapping, the generic ids, seeded replays, and
// no allocation while 64 voices play.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "OscillatorBaseTestSupport.h"

#include "engine/element/ElementParameterIds.h"
#include "engine/element/EventBuffer.h"
#include "engine/oscillators/synth/DrumOscillator.h"
#include "engine/oscillators/synth/SynthOscillatorTypes.h"
#include "engine/parameters/ElementFactory.h"
#include "engine/parameters/ParameterRegistry.h"
#include "engine/synth/Keygroup.h"
#include "engine/synth/Layer.h"
#include "plugin/bus/Bus.h"
#include "support/AllocationCounter.h"

namespace
{

using qel::DrumOscillator;
using qel::DrumOscillatorState;
using qel::test::Peak;
using qel::test::VoiceHarness;

constexpr float kDrumRate = 48000.0f;

const DrumOscillator::ParameterIds& DrumIds()
{
    return DrumOscillator::ParameterIds::Get();
}

/** Renders a drum voice on key 60 (velocity 127) in blocks of 32 until it finishes or maxFrames
    have passed; the mono output, and in finishedAt the frames rendered up to the block that
    finished it (-1 when it never did). */
struct DrumRender
{
    std::vector<float> out;
    long finishedAt = -1;
};

DrumRender RenderDrum(DrumOscillator& osc, long maxFrames, float sampleRate = kDrumRate, int key = 60)
{
    auto render = qel::test::RenderUntilFinished(osc, sampleRate, maxFrames, qel::ChannelSetType::Mono, key);
    return { std::move(render.left), render.finishedAt };
}

TEST(DrumOscillator, EveryWaveformStartsWithinFullScaleWithoutAttack)
{
    // Low pitches give the band-limited waveforms their largest scale: the first outputs must
    // already lie on the waveform, not be differences against empty histories.
    for (const int waveform : {0, 1, 2, 3})
        for (const float hz : {20.0f, 1000.0f})
        {
            DrumOscillator osc;
            osc.SetIntParameter(DrumIds().waveform, waveform);
            osc.SetFloatParameter(DrumIds().oscFreq, hz);
            osc.SetFloatParameter(DrumIds().mix, 0.0f);
            osc.SetFloatParameter(DrumIds().oscAttack, 0.0f);
            osc.SetFloatParameter(DrumIds().oscDecay, 1.0f);
            const DrumRender r = RenderDrum(osc, 4096);
            EXPECT_LE(Peak(r.out), 1.001f) << "waveform " << waveform << " at " << hz << " Hz";
            EXPECT_GT(Peak(r.out), 0.5f) << "waveform " << waveform << " at " << hz << " Hz";
        }
}

TEST(DrumOscillator, MixDecidesWhichEnvelopesEndTheHit)
{
    struct Case
    {
        float mix;
        float toneDecay;
        float noiseDecay;
        double endSeconds;
    };
    const Case cases[] = {
        {0.0f, 0.05f, 2.0f, 0.05}, // a long noise does not keep a tone-only hit alive
        {1.0f, 2.0f, 0.05f, 0.05}, // nor a long tone a noise-only one
        {0.5f, 0.05f, 0.3f, 0.3},  // both: the longer one
        {0.5f, 0.3f, 0.05f, 0.3},
    };
    for (const Case& c : cases)
    {
        DrumOscillator osc;
        osc.SetFloatParameter(DrumIds().mix, c.mix);
        osc.SetFloatParameter(DrumIds().oscDecay, c.toneDecay);
        osc.SetFloatParameter(DrumIds().noiseDecay, c.noiseDecay);
        const DrumRender r = RenderDrum(osc, 3 * static_cast<long>(kDrumRate));
        ASSERT_GE(r.finishedAt, 0) << "mix " << c.mix;
        EXPECT_NEAR(static_cast<double>(r.finishedAt) / kDrumRate, c.endSeconds, 33.0 / kDrumRate) << "mix " << c.mix;
    }
}

TEST(DrumOscillator, TheCrossfadeAndTheVelocityScaleToneAndNoise)
{
    // Without distortion the chain after the crossfade is linear: a hit at Mix 0.75 with velocity
    // sensitivity is the tone-only hit (Mix 0) and the noise-only hit (Mix 1) weighted by the
    // crossfade's gains and the velocity's. With either noise envelope, in the one pass (calls of
    // 64) and pass by pass (calls of 13).
    const float velocity = 100.0f * 0.007874016f;
    for (const int envelopeType : {0, 1})
        for (const std::uint32_t block : {64u, 13u})
        {
            const auto render = [&](float mix, float oscVelSens, float noiseVelSens)
            {
                DrumOscillator osc;
                osc.SetRandomSeed(5);
                osc.SetIntParameter(DrumIds().waveform, 1);
                osc.SetIntParameter(DrumIds().noiseFilterMode, 1);
                osc.SetIntParameter(DrumIds().noiseEnvType, envelopeType);
                osc.SetFloatParameter(DrumIds().eqGain, 6.0f);
                osc.SetFloatParameter(DrumIds().mix, mix);
                osc.SetFloatParameter(DrumIds().oscVelSens, oscVelSens);
                osc.SetFloatParameter(DrumIds().noiseVelSens, noiseVelSens);
                osc.SetFloatParameter(DrumIds().oscDecay, 0.2f);
                osc.SetFloatParameter(DrumIds().noiseDecay, 0.2f);
                VoiceHarness harness(osc, kDrumRate, 64, qel::ChannelSetType::Mono);
                qel::RenderEvent note;
                note.type = qel::EventType::NoteOn;
                note.data1 = 60;
                note.data2 = 100;
                harness.voice.SetTriggerEvent(note);
                harness.Start(60);
                std::vector<float> out;
                for (std::uint32_t done = 0; done < 3900; done += block)
                {
                    harness.Render(block);
                    out.insert(out.end(), harness.Channel(0).begin(), harness.Channel(0).begin() + block);
                }
                return out;
            };
            const std::vector<float> tone = render(0.0f, 0.0f, 0.0f);
            const std::vector<float> noise = render(1.0f, 0.0f, 0.0f);
            const std::vector<float> mixed = render(0.75f, 0.5f, 1.0f);
            ASSERT_GT(Peak(tone), 0.1f);
            ASSERT_GT(Peak(noise), 0.01f) << envelopeType;
            const float toneWeight = DrumOscillatorState::ToneGain(0.75f) * (0.5f + 0.5f * velocity);
            const float noiseWeight = DrumOscillatorState::NoiseGain(0.75f) * velocity;
            const float tolerance = 1e-5f * std::max(Peak(tone), Peak(noise));
            for (std::size_t k = 0; k < mixed.size(); ++k)
                ASSERT_NEAR(mixed[k], toneWeight * tone[k] + noiseWeight * noise[k], tolerance)
                    << "noise envelope " << envelopeType << " block " << block << " frame " << k;
        }
}

/** Frames a drum hit sounds in a layer's keygroup, with the note-off after releaseAfter frames
    (or never, when it is negative). */
long HitLengthInLayer(long releaseAfter)
{
    constexpr std::uint32_t block = 64;
    auto layer = std::make_shared<qel::Layer>(qel::String("Layer"));
    auto keygroup = std::make_shared<qel::Keygroup>(qel::String());
    layer->AddKeygroup(keygroup);
    auto drum = std::make_shared<DrumOscillator>();
    drum->SetFloatParameter(DrumIds().mix, 0.0f);
    drum->SetFloatParameter(DrumIds().oscDecay, 0.2f);
    keygroup->AddOscillator(drum);

    std::vector<float> left(block), right(block);
    float* channels[] = {left.data(), right.data()};
    qel::Bus output(qel::ChannelSetType::Stereo, block, channels);
    qel::RenderContext context;
    context.SetSampleRate(kDrumRate);
    layer->Prepare(static_cast<std::uint16_t>(block), kDrumRate);
    layer->InitOutputBus(0, &output);

    long length = -1;
    for (long done = 0; done < static_cast<long>(kDrumRate); done += block)
    {
        output.SetBuffers(channels);
        output.SetSilent(true);
        qel::EventBuffer events = qel::MakeBlockEventBuffer(context);
        qel::RenderEvent note;
        note.data1 = 60;
        note.data2 = 100;
        note.vol = 1.0f;
        if (done == 0)
        {
            note.type = qel::EventType::NoteOn;
            events.push_back(note);
        }
        if (releaseAfter >= 0 && done == releaseAfter)
        {
            note.type = qel::EventType::NoteOff;
            note.data2 = 0;
            events.push_back(note);
        }
        layer->ProcessEvents(context, events, block);
        layer->Render(context, block);
        context.BeginBlock(block);
        if (done > 0 && layer->GetActiveVoiceCount() == 0)
        {
            length = done;
            break;
        }
    }
    layer->InitOutputBus(0, nullptr);
    return length;
}

TEST(DrumOscillator, ANoteOffDoesNotShortenTheHit)
{
    const long held = HitLengthInLayer(-1);
    ASSERT_GT(held, static_cast<long>(0.19f * kDrumRate));
    EXPECT_EQ(HitLengthInLayer(64), held);
    EXPECT_EQ(HitLengthInLayer(0), held);
}

TEST(DrumOscillator, EnvelopesReachZeroAtTheirEnd)
{
    // Tone: attack 0, default decay 0.1 s. Noise (linear): 0.2 s up, 0.1 s down. Past the end only
    // the EQ's own memory rings on, far below -100 dB.
    DrumOscillator tone;
    tone.SetFloatParameter(DrumIds().mix, 0.0f);
    const DrumRender t = RenderDrum(tone, static_cast<long>(kDrumRate));
    const auto toneEnd = static_cast<std::size_t>(0.1 * kDrumRate);
    EXPECT_GT(Peak(t.out, toneEnd - 200, toneEnd - 2), 0.0f);
    EXPECT_LT(Peak(t.out, toneEnd + 2), 1e-6f);

    DrumOscillator noise;
    noise.SetFloatParameter(DrumIds().mix, 1.0f);
    noise.SetIntParameter(DrumIds().noiseEnvType, 1);
    noise.SetFloatParameter(DrumIds().noiseAttack, 0.2f);
    noise.SetFloatParameter(DrumIds().noiseDecay, 0.1f);
    const DrumRender n = RenderDrum(noise, static_cast<long>(kDrumRate));
    const auto noiseEnd = static_cast<std::size_t>(0.3 * kDrumRate);
    EXPECT_LT(Peak(n.out, 0, 480), 0.1f); // still rising
    EXPECT_GT(Peak(n.out, noiseEnd - 1000, noiseEnd - 2), 0.0f);
    EXPECT_LT(Peak(n.out, noiseEnd + 2), 1e-6f);
    EXPECT_NEAR(static_cast<double>(n.finishedAt) / kDrumRate, 0.3, 33.0 / kDrumRate);
}

TEST(DrumOscillator, PeakingEqBoostsByHalfAndCompensatesTheRest)
{
    struct Case
    {
        float gainDb;
        float bandDb;
        float restDb;
    };
    const Case cases[] = {{12.0f, 6.0f, -6.0f}, {-12.0f, -12.0f, 0.0f}, {0.0f, 0.0f, 0.0f}};
    const auto levelDb = [](const qel::DrumPeakingEq& design, float hz)
    {
        qel::DrumPeakingEq eq = design;
        std::vector<float> x(48000);
        for (std::size_t i = 0; i < x.size(); ++i)
            x[i] = std::sin(2.0f * 3.1415927f * hz * static_cast<float>(i) / kDrumRate);
        eq.Process(x.data(), static_cast<std::uint32_t>(x.size()));
        return 20.0f * std::log10(Peak(x, 24000));
    };
    for (const Case& c : cases)
    {
        qel::DrumPeakingEq eq;
        eq.sampleRate = kDrumRate;
        eq.Design(1000.0f, c.gainDb);
        EXPECT_NEAR(levelDb(eq, 1000.0f), c.bandDb, 0.1f) << c.gainDb << " dB";
        EXPECT_NEAR(levelDb(eq, 20.0f), c.restDb, 0.2f) << c.gainDb << " dB";
    }
}

TEST(DrumOscillator, FilterAndEqFrequenciesStayBelowNyquist)
{
    // An octave up from 20 kHz asks for 40 kHz: both designs are capped 1 kHz under Nyquist.
    for (const float rate : {32000.0f, 44100.0f})
    {
        DrumOscillator osc;
        osc.SetFloatParameter(DrumIds().eqFreq, 20000.0f);
        osc.SetFloatParameter(DrumIds().eqGain, 6.0f);
        osc.SetFloatParameter(DrumIds().noiseFilterFreq, 20000.0f);
        osc.SetIntParameter(DrumIds().noiseFilterMode, 1);
        osc.SetFloatParameter(qel::Oscillator::ParameterIds::Get().pitch, 12.0f);
        VoiceHarness harness(osc, rate, 32, qel::ChannelSetType::Mono);
        harness.Start(60);
        harness.Render(32);
        const auto* state = static_cast<const DrumOscillatorState*>(harness.GetVoiceState());

        const float cap = rate * 0.5f - 1000.0f;
        qel::DrumPeakingEq eq;
        eq.sampleRate = rate;
        eq.Design(cap, 6.0f);
        EXPECT_FLOAT_EQ(state->eq.b0, eq.b0) << rate;
        EXPECT_FLOAT_EQ(state->eq.a1, eq.a1) << rate;
        qel::DrumBiquad filter;
        filter.mode = 1;
        filter.sampleRate = rate;
        filter.Design(cap, 0.7f);
        EXPECT_FLOAT_EQ(state->noiseFilter.b0, filter.b0) << rate;
        EXPECT_FLOAT_EQ(state->noiseFilter.a1, filter.a1) << rate;
        for (float v : harness.Channel(0))
            ASSERT_TRUE(std::isfinite(v));
    }
}

TEST(DrumOscillator, ValueTextsAndTheRateMapping)
{
    const qel::ParameterRegistry& registry = qel::ParameterRegistry::GetInstance();
    const auto* rate = registry.FindFloat(DrumIds().pitchModRate);
    DrumOscillator osc;

    struct RateText
    {
        int type;
        float rate;
        const char* text;
    };
    for (const RateText& c :
         {RateText{0, 0.5f, "2.00 s"}, RateText{1, 0.5f, "0.50 Hz"}, RateText{0, 0.0f, "0 Hz"},
          RateText{0, 100.0f, "10.00 ms"}, RateText{0, 0.0005f, "0.0005 Hz"}, RateText{2, 5000.0f, "5.00 kHz"}})
    {
        osc.SetIntParameter(DrumIds().pitchModType, c.type);
        EXPECT_EQ(rate->ValueToText(&osc, c.rate), qel::String(c.text)) << c.type << " " << c.rate;
    }

    struct Centre
    {
        int type;
        float hz;
    };
    for (const Centre& c : {Centre{0, 1.0f}, Centre{1, 100.0f}, Centre{2, 1000.0f}})
    {
        osc.SetIntParameter(DrumIds().pitchModType, c.type);
        float v = 0.5f;
        rate->MapValue(&osc, v);
        EXPECT_NEAR(v, c.hz, c.hz * 1e-4f) << c.type;
        rate->UnmapValue(&osc, v);
        EXPECT_NEAR(v, 0.5f, 1e-4f) << c.type;
    }
    // The same stored 1 Hz sits elsewhere on the control once the type is Noise.
    osc.SetIntParameter(DrumIds().pitchModType, 2);
    float position = 1.0f;
    rate->UnmapValue(&osc, position);
    EXPECT_LT(position, 0.2f);

    const auto* freq = registry.FindFloat(DrumIds().oscFreq);
    struct FrequencyText
    {
        float hz;
        const char* text;
    };
    for (const FrequencyText& c :
         {FrequencyText{1000.0f, "1.00 kHz (B4 +21 cents)"}, FrequencyText{440.0f, "440.0 Hz (A3 +0 cents)"},
          FrequencyText{100.0f, "100.0 Hz (G1 +34 cents)"}, FrequencyText{19000.0f, "19.00 kHz"}})
        EXPECT_EQ(freq->ValueToText(&osc, c.hz), qel::String(c.text)) << c.hz;
    EXPECT_TRUE(freq->ValueToText(&osc, 20.0f).EndsWith("cents)"));

    float hz = 0.0f;
    EXPECT_TRUE(qel::drum_text::FrequencyFromText("A3", hz));
    EXPECT_NEAR(hz, 440.0f, 1e-3f);
    EXPECT_TRUE(qel::drum_text::FrequencyFromText("250", hz));
    EXPECT_FLOAT_EQ(hz, 250.0f);
    EXPECT_FALSE(qel::drum_text::FrequencyFromText("250 Hz", hz));

    EXPECT_EQ(registry.FindFloat(DrumIds().mix)->ValueToText(&osc, 0.75f),
              qel::String("OSC: -21.07 dB / NOISE: 0.00 dB"));
}

TEST(DrumOscillator, TheFactoryCreatesItByTypeName)
{
    qel::ElementFactory factory;
    qel::RegisterSynthOscillatorTypes(factory);
    const std::shared_ptr<qel::Element> element = factory.Create("DrumOscillator");
    ASSERT_NE(dynamic_cast<DrumOscillator*>(element.get()), nullptr);
    EXPECT_EQ(static_cast<DrumOscillator&>(*element).GetDisplayName(), qel::String("Drum"));
}

TEST(DrumOscillator, GenericIdsMapInTheirOrder)
{
    const auto& ids = DrumIds();
    const std::uint32_t expected[] = {ids.waveform,        ids.volume,          ids.mix,          ids.eqFreq,
                                      ids.eqGain,          ids.distortion,      ids.oscFreq,      ids.pitchModType,
                                      ids.pitchModAmount,  ids.pitchModRate,    ids.oscAttack,    ids.oscDecay,
                                      ids.noiseFilterMode, ids.noiseFilterFreq, ids.noiseFilterQ, ids.noiseEnvType,
                                      ids.noiseAttack,     ids.noiseDecay,      ids.oscVelSens,   ids.noiseVelSens,
                                      ids.modVelSens};
    DrumOscillator osc;
    const std::uint32_t base = qel::ElementParameterIds::Get().GenericBase();
    for (std::uint32_t k = 0; k < std::size(expected); ++k)
        EXPECT_EQ(osc.MapParameterId(base + k), expected[k]) << "Param" << k;
    EXPECT_EQ(osc.MapParameterId(base + 21), base + 21);
    EXPECT_EQ(osc.GetParameterIdByName("PitchModRate"), ids.pitchModRate);
}

TEST(DrumOscillator, SeededHitsRenderIdenticallyTwice)
{
    const auto render = [](std::uint64_t seed)
    {
        DrumOscillator osc;
        osc.SetRandomSeed(seed);
        osc.SetIntParameter(DrumIds().pitchModType, 2);
        osc.SetFloatParameter(DrumIds().pitchModAmount, 12.0f);
        osc.SetFloatParameter(DrumIds().pitchModRate, 300.0f);
        osc.SetFloatParameter(DrumIds().distortion, 0.3f);
        return RenderDrum(osc, 4096).out;
    };
    qel::test::ExpectSeededRendersReplay(render, 5, 0.1f);
}

TEST(DrumOscillator, SixtyFourVoicesAllocateNothing)
{
    DrumOscillator osc;
    osc.SetIntParameter(DrumIds().waveform, 3);
    osc.SetFloatParameter(DrumIds().oscDecay, 5.0f);
    osc.SetFloatParameter(DrumIds().noiseDecay, 5.0f);
    EXPECT_EQ(qel::test::AllocationsOfVoices(osc, kDrumRate, 64), 0u);
}

} // namespace
