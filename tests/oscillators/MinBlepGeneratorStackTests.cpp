// The Analog Stack: a new stack is generator 1 alone, bypassing, gain and pan per generator,
// tuning per generator, hard sync to generator 1, free-running phases, seeded replay, whole blocks
// against sub-block calls, the generic ids, the older names and layout, and no allocation while
// 64 voices play.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "OscillatorBaseTestSupport.h"
#include <tinyxml2.h>

#include "engine/element/ElementLoadContext.h"
#include "engine/element/ElementParamEnvelope.h"
#include "engine/element/ElementParameterIds.h"
#include "engine/oscillators/synth/MinBlepGeneratorStack.h"
#include "engine/parameters/ParameterRegistry.h"
#include "support/AllocationCounter.h"

namespace
{

using qel::MinBlepGeneratorStack;
using qel::MinBlepGeneratorStackState;
using qel::test::VoiceHarness;

// The stack renders and the bare generator renders share this rate, so their samples can be
// compared index by index. It also makes the 375 Hz voice of the sync test exactly 128 samples a
// period.
constexpr float kStackRate = 48000.0f;

const MinBlepGeneratorStack::ParameterIds& StackIds()
{
    return MinBlepGeneratorStack::ParameterIds::Get();
}

struct StackStereo
{
    std::vector<float> left;
    std::vector<float> right;
};

// Each call builds a new harness and starts a new voice on the stack it is given, so parameters
// have to be set before the call, and a second call on the same stack is a second voice. Frames
// are rendered in blocks of 64, so the result is rounded up: 12000 frames asked for take 188
// blocks and return 12032 samples.
StackStereo RenderStack(MinBlepGeneratorStack& osc, int frames, int key = 69)
{
    VoiceHarness harness(osc, kStackRate, 64, qel::ChannelSetType::Stereo);
    harness.Start(key);
    StackStereo out;
    for (int done = 0; done < frames; done += 64)
    {
        harness.Render(64);
        out.left.insert(out.left.end(), harness.Channel(0).begin(), harness.Channel(0).begin() + 64);
        out.right.insert(out.right.end(), harness.Channel(1).begin(), harness.Channel(1).begin() + 64);
    }
    return out;
}

// The bare generator a stack's generator plays at the frequency given.
std::vector<float> StackBareGenerator(int waveform, float frequency, int frames)
{
    qel::BlepGenerator g;
    g.Init(false);
    g.SetSampleRate(kStackRate);
    g.waveform = waveform;
    g.frequencyTarget = frequency;
    g.Reset(0, 0);
    std::vector<float> out(static_cast<std::size_t>(frames));
    qel::BlepSyncList sync;
    // Render writes 32 samples at a time, so frames has to be a multiple of 32. A count of 100
    // would start a last block at 96 and write past the end of the vector; the callers pass 128,
    // 256 and 512.
    for (std::size_t start = 0; start < out.size(); start += 32)
        g.Render(out.data() + start, 32, sync);
    return out;
}

// Frequency from the rising zero crossings (interpolated) after the first 1024 samples.
double StackFrequency(const std::vector<float>& x)
{
    // Negative means no crossing found yet; real positions are at least 1024.
    double first = -1.0;
    double last = -1.0;
    int crossings = 0;
    for (std::size_t i = 1024; i + 1 < x.size(); ++i)
        if (x[i] < 0.0f && x[i + 1] >= 0.0f)
        {
            // A straight line between the two samples gives the fraction of a sample: -0.25
            // followed by 0.75 crosses at i + 0.25. The divisor can't be zero, because x[i] is
            // below zero and x[i + 1] is not.
            const double at = static_cast<double>(i) + x[i] / (x[i] - x[i + 1]);
            if (first < 0.0)
                first = at;
            else
                ++crossings;
            last = at;
        }
    // The first crossing only opens the span, so crossings counts whole periods. With fewer than
    // two crossings the result is 0, whose logarithm in the tuning test is minus infinity and
    // fails the check there.
    return crossings > 0 ? kStackRate * crossings / (last - first) : 0.0;
}

float StackPeak(const std::vector<float>& x)
{
    float peak = 0.0f;
    for (const float v : x)
        peak = std::max(peak, std::abs(v));
    return peak;
}

TEST(MinBlepGeneratorStack, ANewStackIsGeneratorOneAloneAndItsDefaultKeepsItPlaying)
{
    MinBlepGeneratorStack osc;
    const StackStereo out = RenderStack(osc, 512);
    // Waveform 4 is the one a new stack plays without being told. Centre pan puts half of it on
    // each side, hence the factor 0.5 in the comparisons.
    const std::vector<float> bare = StackBareGenerator(4, qel::Oscillator::NoteToFrequency(69.0f, 440.0f), 512);
    for (std::size_t i = 0; i < bare.size(); ++i)
    {
        ASSERT_NEAR(out.left[i], 0.5f * bare[i], 1e-6f) << i;
        ASSERT_NEAR(out.right[i], 0.5f * bare[i], 1e-6f) << i;
    }

    // What a host's or an editor's reset to default writes: generator 1 on, the others off.
    const qel::ParameterRegistry& registry = qel::ParameterRegistry::GetInstance();
    // The registered default and the value in a new stack are checked separately, because a reset
    // writes the first and a new object starts with the second. One default shared by all eight
    // would either silence generator 1 on reset or switch the other seven on.
    for (int k = 0; k < MinBlepGeneratorStack::numGenerators; ++k)
    {
        const bool expected = k != 0;
        EXPECT_EQ(registry.FindBool(StackIds().bypass[k])->GetDefault(), expected) << "Bypass" << k + 1;
        EXPECT_EQ(osc.GetBoolParameter(StackIds().bypass[k]), expected) << "Bypass" << k + 1;
    }
}

TEST(MinBlepGeneratorStack, EachGeneratorTakesItsGainAndPan)
{
    // Generator 3 alone (a saw), mixed with the sine pan law: the sides sum to the gain.
    struct StackCase
    {
        float gain;
        float pan;
        float left;
        float right;
    };
    // At centre each side gets half the gain, so gain 0.5 gives 0.25 left and right. At pan 1 the
    // left side gets nothing and the right side the full gain. Pans between centre and the ends
    // are not pinned here.
    const StackCase cases[] = {
        {1.0f, 0.0f, 0.5f, 0.5f},
        {0.5f, 0.0f, 0.25f, 0.25f},
        {1.0f, 1.0f, 0.0f, 1.0f},
        {1.0f, -1.0f, 1.0f, 0.0f},
    };
    const std::vector<float> bare = StackBareGenerator(1, qel::Oscillator::NoteToFrequency(69.0f, 440.0f), 256);
    for (const StackCase& c : cases)
    {
        MinBlepGeneratorStack osc;
        // Generator 1 plays by default and would be added to the saw under test. The id arrays
        // count from 0, so index 2 is generator 3.
        osc.SetBoolParameter(StackIds().bypass[0], true);
        osc.SetBoolParameter(StackIds().bypass[2], false);
        osc.SetIntParameter(StackIds().waveform[2], 1);
        osc.SetFloatParameter(StackIds().gain[2], c.gain);
        osc.SetFloatParameter(StackIds().pan[2], c.pan);
        const StackStereo out = RenderStack(osc, 256);
        for (std::size_t i = 0; i < bare.size(); ++i)
        {
            ASSERT_NEAR(out.left[i], c.left * bare[i], 1e-6f) << "gain " << c.gain << " pan " << c.pan << " at " << i;
            ASSERT_NEAR(out.right[i], c.right * bare[i], 1e-6f) << "gain " << c.gain << " pan " << c.pan << " at " << i;
        }
    }

    // Everything bypassed: silence on both sides, not what the bus held before.
    MinBlepGeneratorStack silent;
    // The other seven are bypassed already, so this one switch leaves nothing playing.
    silent.SetBoolParameter(StackIds().bypass[0], true);
    const StackStereo out = RenderStack(silent, 128);
    // Exact zero, with no tolerance: the voice has to write silence itself even though no
    // generator adds to the bus.
    EXPECT_EQ(StackPeak(out.left), 0.0f);
    EXPECT_EQ(StackPeak(out.right), 0.0f);
}

TEST(MinBlepGeneratorStack, AModulatedGainMovesFrameByFrameWithinTheSubBlocks)
{
    MinBlepGeneratorStack osc;
    VoiceHarness harness(osc, kStackRate, 64, qel::ChannelSetType::Stereo);
    harness.Start(69);
    // One block at the steady gain gives the voice its state and puts the start of the glide at
    // frame 64. Frame i of the next block therefore lines up with bare[64 + i].
    harness.Render(64);

    // A per-voice target glides in: the mixer takes the holder's per-frame values.
    qel::ElementParamEnvelope* holder = osc.GetParameterEnvelope(StackIds().gain[0]);
    ASSERT_NE(holder, nullptr);
    auto* holderState = static_cast<qel::ElementParamEnvelopeState*>(harness.voice.FindElementState(*holder));
    ASSERT_NE(holderState, nullptr);
    holder->SetModulationTarget(*holderState, false, false, *harness.GetVoiceState(), 0.25f);
    harness.Render(64);

    const std::vector<float> bare = StackBareGenerator(4, qel::Oscillator::NoteToFrequency(69.0f, 440.0f), 128);
    std::vector<std::pair<std::size_t, float>> gains; // frame, gain: where the sine is well away from 0
    for (std::size_t i = 0; i < 64; ++i)
    {
        // At centre pan both sides carry the same gain, so they must stay bit-identical while it
        // moves.
        ASSERT_EQ(harness.Channel(1)[i], harness.Channel(0)[i]) << i;
        // Dividing the output by half the bare sample recovers the gain of that frame. Near a zero
        // crossing the quotient would mostly show rounding error, so those frames are left out and
        // the list has gaps.
        if (std::abs(bare[64 + i]) >= 0.2f)
            gains.emplace_back(i, harness.Channel(0)[i] / (0.5f * bare[64 + i]));
    }
    // This has to stop the test on failure, because front() and back() below need a non-empty
    // list.
    ASSERT_GT(gains.size(), 40u);
    // The sign says whether the gain rose or fell. Multiplying each step by it lets one check
    // demand a one-way glide in either direction, with 1e-9 allowed for rounding.
    const float direction = gains.back().second - gains.front().second;
    EXPECT_GT(std::abs(direction), 0.01f);
    int movesInsideSubBlocks = 0;
    for (std::size_t k = 1; k < gains.size(); ++k)
    {
        const float step = gains[k].second - gains[k - 1].second;
        EXPECT_GE(step * direction, -1e-9f) << "frame " << gains[k].first;
        // Only steps between neighbouring frames count, since a step across a gap would cover
        // several frames. Frame 32 is left out because a sub-block starts there: a gain held for
        // 32 frames could change at that point and would score 0 here.
        if (gains[k].first % 32 != 0 && gains[k].first == gains[k - 1].first + 1 && std::abs(step) > 1e-5f)
            ++movesInsideSubBlocks;
    }
    EXPECT_GT(movesInsideSubBlocks, 20); // per frame, not one value per sub-block
}

TEST(MinBlepGeneratorStack, EachGeneratorAddsItsOwnTuningToTheVoicePitch)
{
    struct StackCase
    {
        int octave;
        int coarse;
        int fine;
        float pitch;
        double semitones;
    };
    // The expected offset is 12 * octave + coarse + fine / 100 + pitch. The first case cancels
    // out, 12 - 12 = 0, and the fourth is 7 - 0.20 = 6.8.
    const StackCase cases[] = {
        {1, -12, 0, 0.0f, 0.0}, {0, 0, 50, 0.0f, 0.5},  {-1, 0, 0, 0.0f, -12.0},
        {0, 7, -20, 0.0f, 6.8}, {0, 0, 0, 30.5f, 30.5}, // Pitch%1 has no range
    };
    for (const StackCase& c : cases)
    {
        MinBlepGeneratorStack osc;
        osc.SetIntParameter(StackIds().octave[0], c.octave);
        osc.SetIntParameter(StackIds().coarseTune[0], c.coarse);
        osc.SetIntParameter(StackIds().fineTune[0], c.fine);
        osc.SetFloatParameter(StackIds().pitch[0], c.pitch);
        // Key 57 is 220 Hz. The slowest case, an octave down at 110 Hz, still leaves about 25
        // periods after the skipped start, enough to average the crossings over.
        const StackStereo out = RenderStack(osc, 12000, 57);
        const double expected = 220.0 * std::exp2(c.semitones / 12.0);
        // The ratio is turned into cents so that the tolerance means the same at each pitch. Half
        // a cent at 220 Hz is about 0.06 Hz.
        EXPECT_NEAR(1200.0 * std::log2(StackFrequency(out.left) / expected), 0.0, 0.5) << c.semitones;
    }
}

TEST(MinBlepGeneratorStack, GeneratorsFollowGeneratorOneInHardSyncOnlyWhileItPlays)
{
    // 48 kHz / 375 Hz = 128 samples a period. Generator 2, a saw a fifth up, synced to a silent
    // generator 1 repeats every voice period; with generator 1 bypassed it runs free and does not.
    for (const bool masterPlays : {true, false})
    {
        MinBlepGeneratorStack osc;
        // About -2.77 semitones, which takes key 69 from 440 Hz down to 375 Hz.
        osc.SetFloatParameter(qel::Oscillator::ParameterIds::Get().pitch, 12.0f * std::log2(375.0f / 440.0f));
        // Gain 0 is not bypass: generator 1 still runs and can drive the sync, but only generator
        // 2 is heard. The two passes therefore differ in the bypass switch alone.
        osc.SetFloatParameter(StackIds().gain[0], 0.0f);
        osc.SetBoolParameter(StackIds().bypass[0], ! masterPlays);
        osc.SetBoolParameter(StackIds().bypass[1], false);
        osc.SetIntParameter(StackIds().waveform[1], 1);
        // Seven semitones up is about 562 Hz, or 85.4 samples a period. 128 samples then hold
        // about one and a half saw periods, so without sync a sample and the one 128 later are far
        // apart.
        osc.SetFloatParameter(StackIds().pitch[1], 7.0f);
        osc.SetBoolParameter(StackIds().syncMode[1], true);
        const StackStereo out = RenderStack(osc, 2048);

        float difference = 0.0f;
        // Comparison starts after eight voice periods, and the bound keeps i + 128 inside the
        // buffer.
        for (std::size_t i = 1024; i + 128 < out.left.size(); ++i)
            difference = std::max(difference, std::abs(out.left[i + 128] - out.left[i]));
        if (masterPlays)
            EXPECT_LT(difference, 2e-3f);
        else
            EXPECT_GT(difference, 0.05f);
        // Silence would repeat perfectly and pass the synced case, so the output has to be audible
        // as well.
        EXPECT_GT(StackPeak(out.left), 0.1f);
    }
}

TEST(MinBlepGeneratorStack, FreeRunningGivesEachVoiceItsOwnPhaseAndSeedsReplay)
{
    const auto twoVoices = [](bool freeRunning, std::uint64_t seed)
    {
        MinBlepGeneratorStack osc;
        osc.SetRandomSeed(seed);
        osc.SetBoolParameter(StackIds().freeRunning[0], freeRunning);
        osc.SetBoolParameter(StackIds().bypass[1], false);
        osc.SetIntParameter(StackIds().waveform[1], 5); // noise, seeded per voice
        // Noise differs from voice to voice, so it is kept at gain 0; otherwise the two voices
        // with fixed phases could not be equal.
        osc.SetFloatParameter(StackIds().gain[1], 0.0f);
        // Both voices come from the same stack, and a braced list is evaluated left to right. The
        // first element is therefore the first voice started, which the replay comparison depends
        // on.
        return std::vector<StackStereo>{RenderStack(osc, 256), RenderStack(osc, 256)};
    };
    const std::vector<StackStereo> fixed = twoVoices(false, 5);
    EXPECT_EQ(fixed[0].left, fixed[1].left);
    const std::vector<StackStereo> free = twoVoices(true, 5);
    EXPECT_NE(free[0].left, free[1].left);

    // A new stack with the same seed has to repeat the whole sequence, the second voice as well as
    // the first.
    const std::vector<StackStereo> again = twoVoices(true, 5);
    EXPECT_EQ(again[0].left, free[0].left);
    EXPECT_EQ(again[1].left, free[1].left);

    // The noise generator's seed comes from the voice too.
    const auto noise = [](std::uint64_t seed)
    {
        MinBlepGeneratorStack osc;
        osc.SetRandomSeed(seed);
        osc.SetIntParameter(StackIds().waveform[0], 5);
        return RenderStack(osc, 256).left;
    };
    EXPECT_EQ(noise(11), noise(11));
    EXPECT_NE(noise(11), noise(12));
}

TEST(MinBlepGeneratorStack, WholeBlocksGiveTheFloatsOfSubBlockCalls)
{
    // One voice per case on two harnesses: blocks of 32 frames (one sub-block a call) against
    // blocks of 100, 256 and 156 (one call each). On key 112 (5.3 kHz) generator 1 restarts 28
    // times in 256 frames, more than its followers' list holds for one call.
    struct Case
    {
        int generators;
        bool sync;
        bool masterPlays;
    };
    // The third case asks for sync while generator 1 is bypassed, and the last plays all eight
    // unsynced.
    const Case cases[] = {{1, false, true}, {3, true, true}, {4, true, false}, {8, false, true}};
    for (const Case& c : cases)
    {
        const auto render = [&c](const std::vector<std::uint32_t>& blocks)
        {
            MinBlepGeneratorStack osc;
            osc.SetBoolParameter(StackIds().bypass[0], ! c.masterPlays);
            for (int k = 1; k < c.generators; ++k)
            {
                osc.SetBoolParameter(StackIds().bypass[k], false);
                // The remainder wraps the choice into waveforms 1 to 6: k = 5 gives 6 and k = 6
                // gives 1. With eight generators k = 4 plays the noise, and no seed is set here,
                // so the match also needs two new stacks to start from the same seed.
                osc.SetIntParameter(StackIds().waveform[k], 1 + k % 6);
                osc.SetFloatParameter(StackIds().pitch[k], 3.0f * static_cast<float>(k));
                osc.SetFloatParameter(StackIds().pan[k], -0.6f + 0.2f * static_cast<float>(k));
                osc.SetBoolParameter(StackIds().syncMode[k], c.sync);
            }
            VoiceHarness harness(osc, kStackRate, 256, qel::ChannelSetType::Stereo);
            harness.Start(112);
            StackStereo out;
            for (std::size_t b = 0; out.left.size() < 512; ++b)
            {
                const std::uint32_t n = blocks[b % blocks.size()];
                harness.Render(n);
                out.left.insert(out.left.end(), harness.Channel(0).begin(), harness.Channel(0).begin() + n);
                out.right.insert(out.right.end(), harness.Channel(1).begin(), harness.Channel(1).begin() + n);
            }
            return out;
        };
        // 100 and 156 are not multiples of 32 and leave short sub-blocks of 4 and 28 frames. Both
        // lists reach exactly 512 frames, in 3 and in 16 calls, so the vectors have equal lengths
        // and are compared bit for bit.
        const StackStereo whole = render({100, 256, 156});
        const StackStereo sub = render({32});
        EXPECT_EQ(whole.left, sub.left) << c.generators << " generators" << (c.sync ? ", synced" : "");
        EXPECT_EQ(whole.right, sub.right) << c.generators << " generators" << (c.sync ? ", synced" : "");
        EXPECT_GT(StackPeak(sub.left), 0.1f);
    }
}

TEST(MinBlepGeneratorStack, GenericIdsMapThirteenPerGenerator)
{
    // The position in this list is the offset inside a generator's group of thirteen, so the order
    // matters as much as the names. Gain3 has k = 2 and j = 2 and sits at base + 28.
    const char* const order[] = {"Waveform",   "Pwm",        "Gain",     "Pan",      "Pitch",
                                 "Octave",     "CoarseTune", "FineTune", "SyncMode", "FreeRunning",
                                 "StartPhase", "InvPhase",   "Bypass"};
    MinBlepGeneratorStack osc;
    const std::uint32_t base = qel::ElementParameterIds::Get().GenericBase();
    for (std::uint32_t k = 0; k < 8; ++k)
        for (std::uint32_t j = 0; j < 13; ++j)
        {
            const std::string name = order[j] + std::to_string(k + 1);
            const std::uint32_t id = osc.GetParameterIdByName(name.c_str());
            // Id 0 is the answer for an unknown name, so a misspelt entry is caught before the
            // mapping is compared.
            ASSERT_NE(id, 0u) << name;
            EXPECT_EQ(osc.MapParameterId(base + 13 * k + j), id) << "Param" << 13 * k + j << " " << name;
        }
    // Eight groups of thirteen end at offset 103. The next id belongs to no generator and comes
    // back unchanged.
    EXPECT_EQ(osc.MapParameterId(base + 104), base + 104);
}

TEST(MinBlepGeneratorStack, OlderNamesAnswerTheGeneratorAfterTheIndex)
{
    const auto& ids = StackIds();
    struct StackCase
    {
        const char* name;
        std::uint32_t id;
    };
    // The older names count from 0 and the current ones from 1, so GenPan2 and Pan3 are the same
    // parameter. An index out of range, a negative one, a missing one or different letter case
    // gives 0, not a neighbouring generator.
    const StackCase cases[] = {
        {"GenPan2", ids.pan[2]},
        {"GenPwm0", ids.pwm[0]},
        {"GenGain7", ids.gain[7]},
        {"GenPitchMod3", ids.pitch[3]},
        {"GenOctave1", ids.octave[1]},
        {"GenCoarse4", ids.coarseTune[4]},
        {"GenFine5", ids.fineTune[5]},
        {"Pan3", ids.pan[2]},
        {"GenPan9", 0},
        {"GenPan-1", 0},
        {"genpan2", 0},
        {"GenPan", 0},
    };
    MinBlepGeneratorStack osc;
    for (const StackCase& c : cases)
        EXPECT_EQ(osc.GetParameterIdByName(c.name), c.id) << c.name;
}

TEST(MinBlepGeneratorStack, UnversionedDocumentsCarryTheGeneratorsAsChildren)
{
    // The root attributes contradict the children on purpose: generator 2 is bypassed with start
    // phase 0.5 on the root, but is a playing child. The values read back thus show which of the
    // two layouts was used.
    const char* const xml = "<MinBlepGeneratorStack Bypass2=\"1\" StartPhase2=\"0.5\">"
                            "<GenOscillator GenWaveForm=\"1\" GenGain=\"0.5\" GenPan=\"-0.25\" GenFine=\"0.123\"/>"
                            "<GenOscillator GenWaveForm=\"2\" GenPwm=\"0.3\" GenOctave=\"-1\" GenSyncMode=\"1\"/>"
                            "<GenOscillator GenWaveForm=\"3\" GenCoarse=\"5\" GenInvPhase=\"2\"/>"
                            "</MinBlepGeneratorStack>";
    tinyxml2::XMLDocument document;
    ASSERT_EQ(document.Parse(xml), tinyxml2::XML_SUCCESS);
    const auto& ids = StackIds();

    MinBlepGeneratorStack older;
    qel::ElementLoadContext load;
    ASSERT_TRUE(older.LoadFromXml(*document.RootElement(), load, qel::ElementLoadContext::legacyLayout));
    // Three children switch on generators 1 to 3 and leave the rest bypassed, and Bypass2 on the
    // root has no effect.
    for (int k = 0; k < 8; ++k)
        EXPECT_EQ(older.GetBoolParameter(ids.bypass[k]), k >= 3) << "generator " << k + 1;
    EXPECT_EQ(older.GetIntParameter(ids.waveform[0]), 1);
    EXPECT_FLOAT_EQ(older.GetFloatParameter(ids.gain[0]), 0.5f);
    EXPECT_FLOAT_EQ(older.GetFloatParameter(ids.pan[0]), -0.25f);
    // The older attribute is a fraction of a semitone and the parameter holds whole cents: 0.123
    // is 12.3 cents and becomes 12.
    EXPECT_EQ(older.GetIntParameter(ids.fineTune[0]), 12);
    EXPECT_FLOAT_EQ(older.GetFloatParameter(ids.pwm[1]), 0.3f);
    EXPECT_EQ(older.GetIntParameter(ids.octave[1]), -1);
    EXPECT_TRUE(older.GetBoolParameter(ids.syncMode[1]));
    EXPECT_FLOAT_EQ(older.GetFloatParameter(ids.startPhase[1]), 0.0f);
    EXPECT_EQ(older.GetIntParameter(ids.coarseTune[2]), 5);
    // The attribute was 2, so a value other than 1 also reads as true. Generator 1 had no such
    // attribute and stays false.
    EXPECT_TRUE(older.GetBoolParameter(ids.invPhase[2]));
    EXPECT_FALSE(older.GetBoolParameter(ids.invPhase[0]));

    // A versioned document's children are not generators: its attributes stand.
    MinBlepGeneratorStack current;
    ASSERT_TRUE(current.LoadFromXml(*document.RootElement(), load, qel::ElementLoadContext::currentLayout));
    EXPECT_TRUE(current.GetBoolParameter(ids.bypass[1]));
    EXPECT_FLOAT_EQ(current.GetFloatParameter(ids.startPhase[1]), 0.5f);
    // The first child asked for waveform 1; the untouched default 4 shows that it was not read.
    EXPECT_EQ(current.GetIntParameter(ids.waveform[0]), 4);
}

TEST(MinBlepGeneratorStack, SixtyFourVoicesWithEightGeneratorsAllocateNothing)
{
    MinBlepGeneratorStack osc;
    for (int k = 0; k < 8; ++k)
    {
        // All eight have to be switched on, since a new stack plays only one. With 64 voices that
        // makes 512 generators, covering the six waveforms, sync and free running in one count.
        osc.SetBoolParameter(StackIds().bypass[k], false);
        osc.SetIntParameter(StackIds().waveform[k], 1 + k % 6);
        osc.SetBoolParameter(StackIds().syncMode[k], true);
        osc.SetBoolParameter(StackIds().freeRunning[k], true);
        osc.SetFloatParameter(StackIds().pan[k], -1.0f + 0.25f * static_cast<float>(k));
    }
    EXPECT_EQ(qel::test::AllocationsOfVoices(osc, kStackRate, 64), 0u);
}

} // namespace
