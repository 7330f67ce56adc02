// The Analog oscillator: one copy is the bare generator, copies share the level and the spread,
// a copy-count change reaches a sounding voice, seeded renders replay, whole blocks give the
// floats of sub-block calls, the generic ids, and no allocation while 64 voices play.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "OscillatorBaseTestSupport.h"
#include "StereoSwitchTestSupport.h"
#include <tinyxml2.h>

#include "engine/element/ElementLoadContext.h"
#include "engine/element/ElementParameterIds.h"
#include "engine/oscillators/synth/MinBlepGenerator.h"
#include "support/AllocationCounter.h"

namespace
{

using qel::MinBlepGenerator;
using qel::MinBlepGeneratorState;
using qel::test::VoiceHarness;

constexpr float kAnalogRate = 48000.0f;

const MinBlepGenerator::ParameterIds& AnalogIds()
{
    return MinBlepGenerator::ParameterIds::Get();
}

// Renders frames of one voice on key 69 in blocks of 64; channel c of the bus.
std::vector<float> RenderAnalog(MinBlepGenerator& osc, int frames, qel::ChannelSetType layout, std::size_t channel = 0)
{
    // Each call plays a new voice, so reading left and right takes two renders, which must come
    // out alike for the two sides to belong together.
    return qel::test::RenderVoiceChannel(osc, kAnalogRate, layout, channel, frames);
}

TEST(MinBlepGenerator, OneMonoCopyIsTheGeneratorItselfAndStereoCentresIt)
{
    MinBlepGenerator osc;
    osc.SetIntParameter(AnalogIds().waveform, 1);
    const std::vector<float> mono = RenderAnalog(osc, 256, qel::ChannelSetType::Mono);

    qel::BlepGenerator g;
    g.Init(false);
    g.SetSampleRate(kAnalogRate);
    g.waveform = 1;
    g.frequencyTarget = qel::Oscillator::NoteToFrequency(69.0f, 440.0f);
    g.Reset(0, 0);
    std::vector<float> expected(256);
    qel::BlepSyncList sync;
    for (std::size_t start = 0; start < expected.size(); start += 32)
        g.Render(expected.data() + start, 32, sync);
    // Bit-exact: with one mono copy neither the level nor the detune may touch the samples, not
    // even by rounding.
    EXPECT_EQ(mono, expected);

    // The switch changes the layout the oscillator reports, and the harness below has to be given
    // the same one. The centred copy then puts half its level on each side.
    osc.SetStereo(true);
    EXPECT_EQ(osc.GetOutputLayout(), qel::ChannelSetType::Stereo);
    const std::vector<float> left = RenderAnalog(osc, 256, qel::ChannelSetType::Stereo, 0);
    const std::vector<float> right = RenderAnalog(osc, 256, qel::ChannelSetType::Stereo, 1);
    for (std::size_t i = 0; i < mono.size(); ++i)
    {
        ASSERT_NEAR(left[i], 0.5f * mono[i], 1e-6f) << i;
        ASSERT_NEAR(right[i], 0.5f * mono[i], 1e-6f) << i;
    }
}

TEST(MinBlepGenerator, CopiesTakeTheirDetuneAndShareTheLevel)
{
    MinBlepGenerator osc;
    // With two copies and the default spread, the copies sit at the two ends, 5 cents below and
    // above the voice pitch.
    osc.SetIntParameter(AnalogIds().numOscillators, 2);
    VoiceHarness harness(osc, kAnalogRate, 64, qel::ChannelSetType::Mono);
    harness.Start(69);
    harness.Render(64);
    const auto* state = dynamic_cast<const MinBlepGeneratorState*>(harness.GetVoiceState());
    ASSERT_NE(state, nullptr);
    EXPECT_FLOAT_EQ(state->audible[0].fine, -5.0f);
    EXPECT_FLOAT_EQ(state->audible[1].fine, 5.0f);
    // The sync partner carries the detune of its copy, even though this test never turns hard sync
    // on.
    EXPECT_FLOAT_EQ(state->sync[1].fine, 5.0f);

    // Two copies in tune a quarter period apart (Uniform spread), summed at 1 / sqrt(2): each sine
    // peaks at 0.5, their sum at 0.5 sqrt(2), the mix at 0.5.
    MinBlepGenerator inTune;
    inTune.SetIntParameter(AnalogIds().numOscillators, 2);
    // Any detune would let the phase distance drift away from a quarter period during the render,
    // and the peak would no longer be 0.5.
    inTune.SetFloatParameter(AnalogIds().multiOscSpread, 0.0f);
    inTune.SetIntParameter(AnalogIds().phaseSpread, 0);
    const std::vector<float> out = RenderAnalog(inTune, 1024, qel::ChannelSetType::Mono);
    float peak = 0.0f;
    for (const float v : out)
        peak = std::max(peak, std::abs(v));
    // The tolerance separates the quarter-period start from copies in phase, which would peak at 2
    // * 0.5 / sqrt(2), about 0.71.
    EXPECT_NEAR(peak, 0.5f, 0.01f);
}

TEST(MinBlepGenerator, ACopyCountChangeReachesTheSoundingVoiceAtItsNextSubBlock)
{
    MinBlepGenerator osc;
    VoiceHarness harness(osc, kAnalogRate, 64, qel::ChannelSetType::Mono);
    harness.Start(69);
    harness.Render(64);
    const auto* state = dynamic_cast<const MinBlepGeneratorState*>(harness.GetVoiceState());
    ASSERT_NE(state, nullptr);
    // A copy beyond the count has not been given a frequency yet, so the later checks can only
    // pass if the change reached this voice.
    EXPECT_EQ(state->audible[2].frequencyTarget, 0.0f);

    osc.SetIntParameter(AnalogIds().numOscillators, 3);
    // Exactly one sub-block without a new note: the sounding voice has to pick up the count at its
    // start.
    harness.Render(32);
    // With three copies the outer detunes are on indices 1 and 2, whereas two copies use 0 and 1,
    // so a count change also re-tunes copies already sounding. The detune lives in fine, which is
    // why the frequency targets are equal.
    EXPECT_FLOAT_EQ(state->audible[1].fine, -5.0f);
    EXPECT_FLOAT_EQ(state->audible[2].fine, 5.0f);
    EXPECT_EQ(state->audible[2].frequencyTarget, state->audible[0].frequencyTarget);
    EXPECT_EQ(osc.GetNumOscillators(), 3);

    osc.SetIntParameter(AnalogIds().numOscillators, 12);
    // A request for 12 is held to 8.
    EXPECT_EQ(osc.GetNumOscillators(), 8);
}

TEST(MinBlepGenerator, SeededVoicesRenderIdenticallyTwice)
{
    const auto render = [] {
        MinBlepGenerator osc;
        // The seed is set before the voice starts, and each call builds a new oscillator, so
        // nothing carries over from the first render to the second.
        osc.SetRandomSeed(99);
        osc.SetIntParameter(AnalogIds().waveform, 5);
        osc.SetIntParameter(AnalogIds().numOscillators, 3);
        osc.SetIntParameter(AnalogIds().phaseSpread, 2);
        return RenderAnalog(osc, 512, qel::ChannelSetType::Mono);
    };
    const std::vector<float> first = render();
    EXPECT_EQ(render(), first);
    float energy = 0.0f;
    for (const float v : first)
        energy += v * v;
    // Two silent renders would be equal too. A sum above 1 over 512 samples means an RMS level
    // above about 0.044.
    EXPECT_GT(energy, 1.0f);
}

TEST(MinBlepGenerator, WholeBlocksGiveTheFloatsOfSubBlockCalls)
{
    // One voice per case on two harnesses: blocks of 32 frames (one sub-block a call) against
    // blocks of 100, 256 and 156 (one call each). Key 112 (5.3 kHz) restarts a synced copy 28
    // times in 256 frames, more than a sync partner's list holds for one call.
    struct Case
    {
        int copies;
        int waveform;
        bool hardSync;
        bool stereo;
    };
    const Case cases[] = {
        { 1, 1, false, false }, { 3, 2, true, false }, { 4, 1, true, true }, { 8, 6, false, true }, { 2, 3, true, false },
    };
    for (const Case& c : cases)
    {
        const auto make = [&c] {
            auto osc = std::make_unique<MinBlepGenerator>();
            // Each render makes its own oscillator, so both need the same seed for whatever a
            // voice draws at random.
            osc->SetRandomSeed(7);
            osc->SetIntParameter(AnalogIds().numOscillators, c.copies);
            osc->SetIntParameter(AnalogIds().waveform, c.waveform);
            osc->SetBoolParameter(AnalogIds().hardSync, c.hardSync);
            // Set in all cases but heard only where hard sync is on. Nineteen semitones is a ratio
            // of about 3, so a copy runs through nearly three cycles between restarts.
            osc->SetFloatParameter(AnalogIds().hardSyncShift, 19.0f);
            osc->SetStereo(c.stereo);
            return osc;
        };
        const qel::ChannelSetType layout = c.stereo ? qel::ChannelSetType::Stereo : qel::ChannelSetType::Mono;
        const std::size_t channels = c.stereo ? 2 : 1;
        constexpr int frames = 512;

        const auto render = [&](const std::vector<std::uint32_t>& blocks) {
            // Declared before the harness that refers to it, so it is destroyed after it.
            const auto osc = make();
            VoiceHarness harness(*osc, kAnalogRate, 256, layout);
            harness.Start(112);
            std::vector<std::vector<float>> out(channels);
            for (std::size_t b = 0, done = 0; done < frames; ++b)
            {
                const std::uint32_t n = blocks[b % blocks.size()];
                harness.Render(n);
                for (std::size_t ch = 0; ch < channels; ++ch)
                    out[ch].insert(out[ch].end(), harness.Channel(ch).begin(), harness.Channel(ch).begin() + n);
                done += n;
            }
            return out;
        };
        // The lists give 3 calls and 16 calls for the same 512 frames. The comparison covers each
        // channel sample by sample, with no tolerance.
        EXPECT_EQ(render({ 100, 256, 156 }), render({ 32 }))
            << c.copies << " copies of waveform " << c.waveform << (c.hardSync ? ", synced" : "")
            << (c.stereo ? ", stereo" : "");
    }
}

TEST(MinBlepGenerator, OlderDocumentsWithoutTheSpreadModesLoadWithZeroForEach)
{
    struct Case
    {
        const char* xml;
        int phaseSpread;
        int detuneMode;
        int stereoSpreadMode;
    };
    // A missing mode reads as 0, and so does text that is not a number, as in the second case.
    // Valid values beside it are kept, so one bad attribute does not reset the others.
    const Case cases[] = {
        { "<MinBlepGenerator NumOscillators=\"3\"/>", 0, 0, 0 },
        { "<MinBlepGenerator PhaseSpread=\"2\" StereoSpreadMode=\"x\"/>", 2, 0, 0 },
        { "<MinBlepGenerator PhaseSpread=\"1\" DetuneMode=\"1\" StereoSpreadMode=\"1\"/>", 1, 1, 1 },
    };
    for (const Case& c : cases)
    {
        tinyxml2::XMLDocument document;
        ASSERT_EQ(document.Parse(c.xml), tinyxml2::XML_SUCCESS);
        MinBlepGenerator osc;
        qel::ElementLoadContext load;
        ASSERT_TRUE(osc.LoadFromXml(*document.RootElement(), load, qel::ElementLoadContext::currentLayout));
        EXPECT_EQ(osc.GetIntParameter(AnalogIds().phaseSpread), c.phaseSpread) << c.xml;
        EXPECT_EQ(osc.GetIntParameter(AnalogIds().detuneMode), c.detuneMode) << c.xml;
        EXPECT_EQ(osc.GetIntParameter(AnalogIds().stereoSpreadMode), c.stereoSpreadMode) << c.xml;
    }
}

TEST(MinBlepGenerator, HardSyncShiftOfAnOctaveKeepsTheVoicePeriod)
{
    // 48 kHz / 375 Hz = 128 samples a period: synced to the voice pitch, a saw an octave up
    // repeats every 128 samples and carries most of its energy on the second harmonic.
    MinBlepGenerator osc;
    osc.SetIntParameter(AnalogIds().waveform, 1);
    osc.SetBoolParameter(AnalogIds().hardSync, true);
    // The saw runs at 750 Hz, 64 samples a period, and completes two cycles between restarts.
    osc.SetFloatParameter(AnalogIds().hardSyncShift, 12.0f);
    // Key 69 plays 440 Hz; Pitch moves it to 375 Hz.
    osc.SetFloatParameter(qel::Oscillator::ParameterIds::Get().pitch, 12.0f * std::log2(375.0f / 440.0f));
    const std::vector<float> out = RenderAnalog(osc, 2048, qel::ChannelSetType::Mono);

    double difference = 0.0;
    // The first eight voice periods are skipped, and each later sample is compared with the one a
    // period after it.
    for (std::size_t i = 1024; i + 128 < out.size(); ++i)
        difference = std::max(difference, static_cast<double>(std::abs(out[i + 128] - out[i])));
    EXPECT_LT(difference, 2e-3);

    const auto harmonic = [&](int k) {
        double re = 0.0;
        double im = 0.0;
        // 512 samples are exactly four voice periods, so each harmonic k of 375 Hz fits a whole
        // number of cycles and the others cancel out of its sum. A window cut mid-period would
        // leak energy between them.
        for (std::size_t i = 1024; i < 1024 + 512; ++i)
        {
            const double angle = 2.0 * 3.14159265358979 * k * static_cast<double>(i) / 128.0;
            re += out[i] * std::cos(angle);
            im += out[i] * std::sin(angle);
        }
        return std::hypot(re, im);
    };
    // Harmonics 1, 2 and 3 are 375, 750 and 1125 Hz. A saw left at the voice pitch would have its
    // fundamental about twice as strong as its second harmonic and fail here.
    EXPECT_GT(harmonic(2), 2.0 * harmonic(1));
    EXPECT_GT(harmonic(2), 2.0 * harmonic(3));
}

TEST(MinBlepGenerator, StereoSwitchOffTheMessageThreadNeverWaitsForTheRenderLock)
{
    qel::test::ExpectStereoWriteNeverWaitsForTheRenderLock<MinBlepGenerator>(kAnalogRate);
}

TEST(MinBlepGenerator, GenericIdsMapInTheirOrder)
{
    const auto& ids = AnalogIds();
    // The index in this list is the generic parameter number, so the order itself is under test:
    // ids.stereo has to answer to 11 and ids.stereoSpreadMode to 12.
    const std::uint32_t expected[] = { ids.waveform,     ids.pwm,         ids.hardSync,       ids.hardSyncShift,
                                       ids.polarity,     ids.startPhase,  ids.numOscillators, ids.multiOscSpread,
                                       ids.stereoSpread, ids.phaseSpread, ids.detuneMode,     ids.stereo,
                                       ids.stereoSpreadMode };
    MinBlepGenerator osc;
    const std::uint32_t base = qel::ElementParameterIds::Get().GenericBase();
    for (std::uint32_t k = 0; k < std::size(expected); ++k)
        EXPECT_EQ(osc.MapParameterId(base + k), expected[k]) << "Param" << k;
    // Thirteen ids take offsets 0 to 12; the first one past them comes back unchanged.
    EXPECT_EQ(osc.MapParameterId(base + 13), base + 13);
}

TEST(MinBlepGenerator, SixtyFourVoicesWithEightCopiesAllocateNothing)
{
    MinBlepGenerator osc;
    osc.SetIntParameter(AnalogIds().numOscillators, 8);
    // Hard sync brings the sync partners into play beside the copies, so the count covers 64 * 8 =
    // 512 copies together with their partners, in stereo.
    osc.SetBoolParameter(AnalogIds().hardSync, true);
    osc.SetFloatParameter(AnalogIds().hardSyncShift, 7.0f);
    osc.SetStereo(true);
    EXPECT_EQ(qel::test::AllocationsOfVoices(osc, kAnalogRate, 64), 0u);
}

} // namespace
