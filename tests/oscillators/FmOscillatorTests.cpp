// The FM oscillator: every routing against a direct evaluation of its modulation graph, feedback,
// ratio snapping, fixed frequencies and fine ratios, the unversioned octave, the clamps on every
// write path, the operator texts through the element, the generic ids and no allocation while 64
// voices play.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

#include <tinyxml2.h>

#include "OscillatorBaseTestSupport.h"

#include "engine/element/ElementLoadContext.h"
#include "engine/element/ElementParamEnvelope.h"
#include "engine/element/ElementParameterIds.h"
#include "engine/element/ElementSaveContext.h"
#include "engine/element/ElementSignals.h"
#include "engine/oscillators/synth/FmOscillator.h"
#include "engine/parameters/ParameterRegistry.h"

namespace
{

using qel::FmOscillator;
using qel::FmOscillatorState;

constexpr float kFmRate = 48000.0f;
constexpr int kFmFrames = 1024;
constexpr double kFmTwoPi = 2.0 * std::numbers::pi;
/** Key 69 at the base note 60: note 69, 440 Hz at the oscillator's reference factor. */
constexpr float kA4 = 440.0f * 0.99999994f / kFmRate;

const FmOscillator::ParameterIds& FmIds()
{
    return FmOscillator::ParameterIds::Get();
}

std::vector<float> RenderFm(FmOscillator& osc)
{
    return qel::test::RenderVoiceChannel(osc, kFmRate, qel::ChannelSetType::Mono, 0, kFmFrames);
}

/** Largest difference between out and reference(k). */
double FmDeviation(const std::vector<float>& out, const std::function<double(int)>& reference)
{
    double worst = 0.0;
    for (int k = 0; k < static_cast<int>(out.size()); ++k)
        worst = std::max(worst, std::abs(static_cast<double>(out[static_cast<std::size_t>(k)]) - reference(k)));
    return worst;
}

TEST(FmOscillator, EveryTopologyMatchesADirectEvaluationOfItsGraph)
{
    // The routings as written for players: which operators modulate A, B, C, then the carriers.
    struct Routing
    {
        const char* a;
        const char* b;
        const char* c;
        const char* carriers;
    };
    const Routing routings[FmOscillator::numTopologies] = {
        {"B", "C", "D", "A"},   {"B", "CD", "", "A"}, {"BD", "C", "", "A"}, {"BC", "D", "D", "A"},
        {"C", "C", "D", "AB"},  {"", "C", "D", "AB"}, {"BCD", "", "", "A"}, {"B", "", "D", "AC"},
        {"D", "D", "D", "ABC"}, {"", "", "D", "ABC"}, {"", "", "", "ABCD"},
    };
    const float levels[4] = {0.6f, 0.8f, 1.1f, 0.9f};
    const float ratios[4] = {1.0f, 2.0f, 3.0f, 1.5f};

    for (int t = 0; t < FmOscillator::numTopologies; ++t)
    {
        FmOscillator osc;
        osc.SetIntParameter(FmIds().topology, t);
        for (int i = 0; i < 4; ++i)
        {
            osc.SetFloatParameter(FmIds().level[i], levels[i]);
            osc.SetFloatParameter(FmIds().ratio[i], ratios[i]);
        }
        const std::vector<float> out = RenderFm(osc);

        const Routing& r = routings[t];
        const char* const modulators[4] = {r.a, r.b, r.c, ""};
        std::function<double(int, int)> op = [&](int i, int k)
        {
            double input = 0.0;
            for (const char* m = modulators[i]; *m != '\0'; ++m)
                input += op(*m - 'A', k);
            const auto increment = static_cast<double>(kA4 * ratios[i]);
            return levels[i] * std::sin(kFmTwoPi * k * increment + input);
        };
        const double deviation = FmDeviation(out,
                                             [&](int k)
                                             {
                                                 double sum = 0.0;
                                                 for (const char* c = r.carriers; *c != '\0'; ++c)
                                                     sum += op(*c - 'A', k);
                                                 return sum;
                                             });
        EXPECT_LT(deviation, 1e-5) << "topology " << t;
    }
}

TEST(FmOscillator, FourUnitCarriersSumToFourSines)
{
    FmOscillator osc;
    osc.SetIntParameter(FmIds().topology, 10);
    const std::vector<float> out = RenderFm(osc);
    EXPECT_LT(FmDeviation(out, [](int k) { return 4.0 * std::sin(kFmTwoPi * k * static_cast<double>(kA4)); }), 1e-5);
}

TEST(FmOscillator, FeedbackZeroLeavesDAPlainSineAndAboveZeroRunsTheRecursion)
{
    for (const float feedback : {0.0f, 0.3f, 1.0f})
    {
        FmOscillator osc;
        osc.SetIntParameter(FmIds().topology, 10);
        for (int i = 0; i < 3; ++i)
            osc.SetFloatParameter(FmIds().level[i], 0.0f);
        osc.SetFloatParameter(FmIds().feedback, feedback);
        const std::vector<float> out = RenderFm(osc);

        std::vector<double> reference(kFmFrames);
        double y = 0.0;
        for (int k = 0; k < kFmFrames; ++k)
        {
            y = std::sin(y * feedback + kFmTwoPi * k * static_cast<double>(kA4));
            reference[static_cast<std::size_t>(k)] = y;
        }
        EXPECT_LT(FmDeviation(out, [&](int k) { return reference[static_cast<std::size_t>(k)]; }), 1e-5)
            << "feedback " << feedback;
    }
}

TEST(FmOscillator, AWholeBlockSoundsAsItsSubBlocksOneByOne)
{
    // Blocks without varying values render in one call: phases, D's history and the summed
    // modulators must carry over exactly as across 32-frame sub-blocks.
    const auto render = [](std::uint32_t block)
    {
        FmOscillator osc;
        osc.SetIntParameter(FmIds().topology, 3);
        osc.SetFloatParameter(FmIds().feedback, 0.7f);
        const float ratios[4] = {1.0f, 2.0f, 3.0f, 1.5f};
        for (int i = 0; i < 4; ++i)
            osc.SetFloatParameter(FmIds().ratio[i], ratios[i]);
        qel::test::VoiceHarness harness(osc, kFmRate, 256, qel::ChannelSetType::Mono);
        harness.Start(69);
        return qel::test::RenderChannel0InBlocks(harness, 2048, block);
    };
    const std::vector<float> whole = render(256);
    const std::vector<float> split = render(32);
    ASSERT_EQ(whole.size(), split.size());
    EXPECT_LT(qel::test::LargestDifference(whole, split), 1e-6);
}

TEST(FmOscillator, FeedbackInLongCallsFollowsTheRecursionStepByStep)
{
    // Long calls run D's recursion in stretches side by side, each started early from a guess:
    // they must sound as 32-frame calls, which run it step by step, also where the recursion
    // draws two runs together slowly (feedback near 1 on a low note, whose phase lingers near 0
    // and 1/2), in calls of odd lengths, and in calls long enough for the phases' turns to
    // carry a drift into their last stretch.
    struct Case
    {
        float feedback;
        int key;
        std::uint32_t block;
    };
    const Case cases[] = {
        {0.2f, 69, 250}, {0.5f, 69, 250},  {0.5f, 21, 250}, {0.5f, 108, 250}, {0.9f, 40, 250},
        {1.0f, 21, 250}, {1.0f, 69, 250},  {1.0f, 108, 250}, {0.5f, 60, 200}, {0.7f, 33, 1000},
        {0.5f, 108, 4000}, {0.95f, 90, 4000},
    };
    for (const Case& c : cases)
    {
        const auto render = [&](std::uint32_t block)
        {
            FmOscillator osc;
            osc.SetIntParameter(FmIds().topology, 10);
            for (int i = 0; i < 3; ++i)
                osc.SetFloatParameter(FmIds().level[i], 0.0f);
            osc.SetFloatParameter(FmIds().feedback, c.feedback);
            qel::test::VoiceHarness harness(osc, kFmRate, 4000, qel::ChannelSetType::Mono);
            harness.Start(c.key);
            return qel::test::RenderChannel0InBlocks(harness, 8000, block);
        };
        const std::vector<float> inLanes = render(c.block);
        const std::vector<float> inTurn = render(32);
        ASSERT_EQ(inLanes.size(), inTurn.size());
        EXPECT_LT(qel::test::LargestDifference(inLanes, inTurn), 1e-7)
            << "feedback " << c.feedback << ", key " << c.key << ", calls of " << c.block;
    }
}

TEST(FmOscillator, ModulationKeepsItsFractionsUpTo32TurnsAndHoldsLargerOffsetsThere)
{
    // D modulates C alone (A and B silent) with a Level beyond the parameter's range, as scripts
    // and modulation deliver it: offsets up to 32 turns either way keep their fractions of a turn,
    // larger ones are held at 32 turns, a whole number of turns, so the carrier then sounds as
    // if unmodulated. Levels of 200.8 and 201, just under 32 turns (201.06 radians), take the
    // modulator's two ways: without the holding where its level keeps every output within the
    // limits, and with it just past that margin.
    constexpr double heldRadians = 32.0 * kFmTwoPi;
    for (const float level : {150.0f, 200.8f, 201.0f, 400.0f, 5000.0f})
    {
        FmOscillator osc;
        osc.SetIntParameter(FmIds().topology, 9);
        osc.SetFloatParameter(FmIds().level[0], 0.0f);
        osc.SetFloatParameter(FmIds().level[1], 0.0f);
        osc.SetFloatParameter(FmIds().level[3], level);
        osc.SetFloatParameter(FmIds().ratio[3], 1.5f);
        const std::vector<float> out = RenderFm(osc);
        const double deviation = FmDeviation(out,
                                             [&](int k)
                                             {
                                                 const double offset =
                                                     level * std::sin(kFmTwoPi * k * static_cast<double>(kA4 * 1.5f));
                                                 const double heard = std::abs(offset) < heldRadians ? offset : 0.0;
                                                 return std::sin(kFmTwoPi * k * static_cast<double>(kA4) + heard);
                                             });
        // An offset of 32 turns in a float keeps about 2^-19 turns, and D's float output times
        // the level carries its rounding (2^-24 of the level in radians).
        EXPECT_LT(deviation, 1e-4 + level * 1e-7) << "level " << level;
    }
}

TEST(FmOscillator, LevelsGlidingFrameByFrameScaleTheirOperatorsAsTheGraphSays)
{
    // A gliding Level arrives once per 32-frame sub-block: on a carrier, on a plain modulator and
    // on D with its feedback (whose recursion runs on D's own output, before its level), in the
    // chain D > C > B > A, the render equals the graph evaluated with the holder's sub-block
    // values. The holder keeps one value a sub-block, so nothing past them may be read as frames
    // (that read uninitialised memory and could sound as garbage).
    const float ratios[4] = {1.0f, 2.0f, 3.0f, 1.5f};
    constexpr float feedback = 0.5f;
    for (const int glided : {0, 1, 3})
    {
        FmOscillator osc;
        osc.SetIntParameter(FmIds().topology, 0);
        osc.SetFloatParameter(FmIds().feedback, feedback);
        for (int i = 0; i < 4; ++i)
            osc.SetFloatParameter(FmIds().ratio[i], ratios[i]);
        qel::test::VoiceHarness harness(osc, kFmRate, 256, qel::ChannelSetType::Mono);
        harness.Start(69);
        harness.Render(256);
        const std::vector<float> first(harness.Channel(0).begin(), harness.Channel(0).begin() + 256);

        qel::ElementParamEnvelope* holder = osc.GetParameterEnvelope(FmIds().level[glided]);
        ASSERT_NE(holder, nullptr);
        auto* holderState = static_cast<qel::ElementParamEnvelopeState*>(harness.voice.FindElementState(*holder));
        ASSERT_NE(holderState, nullptr);
        holder->SetModulationTarget(*holderState, false, false, *harness.GetVoiceState(), 0.25f);
        harness.Render(256);
        ASSERT_FALSE(holderState->constant) << "operator " << glided;
        ASSERT_NE(holderState->valueBuffer, nullptr);
        ASSERT_FALSE(holder->IsPerFrame());
        std::vector<float> levels(holderState->valueBuffer, holderState->valueBuffer + 256 / 32);
        EXPECT_GT(std::abs(levels.back() - levels.front()), 0.01f) << "operator " << glided;

        std::vector<float> out = first;
        out.insert(out.end(), harness.Channel(0).begin(), harness.Channel(0).begin() + 256);
        double y = 0.0;
        const double deviation = FmDeviation(out,
                                             [&](int k)
                                             {
                                                 const auto level = [&](int i)
                                                 { return i == glided && k >= 256 ? double(levels[(k - 256) / 32]) : 1.0; };
                                                 const auto phase = [&](int i)
                                                 { return kFmTwoPi * k * static_cast<double>(kA4 * ratios[i]); };
                                                 y = std::sin(phase(3) + feedback * y);
                                                 const double c = level(2) * std::sin(phase(2) + level(3) * y);
                                                 const double b = level(1) * std::sin(phase(1) + c);
                                                 return level(0) * std::sin(phase(0) + b);
                                             });
        EXPECT_LT(deviation, 1e-5) << "operator " << glided;
    }
}

TEST(FmOscillator, RatioSnappingFixedFrequenciesAndFineRatiosSetTheCarrierFrequency)
{
    struct Case
    {
        const char* what;
        float ratio;
        bool snap;
        float fine;
        bool fixed;
        float freq;
        int multiplier;
        double hertz;
    };
    const double a4 = 440.0 * 0.99999994;
    const Case cases[] = {
        {"ratio 1.5", 1.5f, false, 0.0f, false, 0.1f, 3, 1.5 * a4},
        {"ratio 1.5 snapped", 1.5f, true, 0.0f, false, 0.1f, 3, 2.0 * a4},
        {"ratio 2.5 snapped", 2.5f, true, 0.0f, false, 0.1f, 3, 3.0 * a4},
        {"fine +1200", 1.0f, false, 1200.0f, false, 0.1f, 3, 2.0 * a4},
        {"fine -1200", 1.0f, false, -1200.0f, false, 0.1f, 3, 0.5 * a4},
        {"fixed 2 x 10^4", 3.0f, false, 0.0f, true, 2.0f, 4, 20000.0},
        {"fixed 0.44 x 10^3", 3.0f, true, 700.0f, true, 0.44f, 3, 440.0},
        {"fixed 0 Hz", 1.0f, false, 0.0f, true, 0.0f, 2, 0.0},
    };
    for (const Case& c : cases)
    {
        FmOscillator osc;
        osc.SetIntParameter(FmIds().topology, 0);
        for (int i = 1; i < 4; ++i)
            osc.SetFloatParameter(FmIds().level[i], 0.0f);
        osc.SetFloatParameter(FmIds().ratio[0], c.ratio);
        osc.SetBoolParameter(FmIds().snapRatio[0], c.snap);
        osc.SetFloatParameter(FmIds().ratioFine[0], c.fine);
        osc.SetBoolParameter(FmIds().fixedFreq[0], c.fixed);
        osc.SetFloatParameter(FmIds().freq[0], c.freq);
        osc.SetIntParameter(FmIds().freqMultiplier[0], c.multiplier);
        const std::vector<float> out = RenderFm(osc);
        EXPECT_LT(FmDeviation(out, [&](int k) { return std::sin(kFmTwoPi * k * c.hertz / kFmRate); }), 1e-3) << c.what;
    }
}

TEST(FmOscillator, AnUnversionedElementPlaysAnOctaveLowerAndStaysUnversioned)
{
    struct Case
    {
        const char* xml;
        double cyclesScale; // of the operator's phase
        bool savedWithVersion;
    };
    const Case cases[] = {
        {R"(<FmOscillator Topology="10" LevelB="0" LevelC="0" LevelD="0" PhaseA="0.25"/>)", 0.5, false},
        {R"(<FmOscillator FmOscillatorVersion="1" Topology="10" LevelB="0" LevelC="0" LevelD="0" PhaseA="0.25"/>)", 1.0,
         true},
    };
    for (const Case& c : cases)
    {
        tinyxml2::XMLDocument document;
        ASSERT_EQ(document.Parse(c.xml), tinyxml2::XML_SUCCESS);
        FmOscillator osc;
        qel::ElementLoadContext load;
        ASSERT_TRUE(osc.LoadFromXml(*document.RootElement(), load, qel::ElementLoadContext::currentLayout));
        const std::vector<float> out = RenderFm(osc);
        EXPECT_LT(FmDeviation(out, [&](int k)
                              { return std::sin(kFmTwoPi * c.cyclesScale * (0.25 + k * static_cast<double>(kA4))); }),
                  1e-5)
            << c.xml;

        tinyxml2::XMLDocument saved;
        qel::ElementSaveContext save;
        osc.SaveToXml(saved, save);
        ASSERT_NE(saved.RootElement(), nullptr);
        EXPECT_EQ(saved.RootElement()->Attribute("FmOscillatorVersion") != nullptr, c.savedWithVersion) << c.xml;
    }
}

TEST(FmOscillator, TopologyAndDecadeStayInRangeOnEveryWritePath)
{
    struct Case
    {
        int written;
        int topology;
        int decade;
    };
    const Case cases[] = {{99, 10, 4}, {11, 10, 4}, {5, 5, 4}, {-1, 0, 0}, {-100000, 0, 0}, {3, 3, 3}};
    for (const Case& c : cases)
    {
        FmOscillator osc;
        // The setters themselves, as modulation and scripts reach them, not only loading.
        auto& state = static_cast<FmOscillatorState&>(*osc.GetTemplateState());
        osc.SetTopology(state, c.written);
        osc.SetFreqMultiplier(state, 2, c.written);
        EXPECT_EQ(osc.GetTopology(state), c.topology) << c.written;
        EXPECT_EQ(osc.GetFreqMultiplier(state, 2), c.decade) << c.written;
        // The element's setters do not clamp: a script's write reaches the same setters.
        osc.SetIntParameter(FmIds().topology, c.written);
        osc.SetIntParameter(FmIds().freqMultiplier[1], c.written);
        EXPECT_EQ(osc.GetIntParameter(FmIds().topology), c.topology) << c.written;
        EXPECT_EQ(osc.GetIntParameter(FmIds().freqMultiplier[1]), c.decade) << c.written;
        osc.SetBoolParameter(FmIds().fixedFreq[1], true);
        osc.SetBoolParameter(FmIds().fixedFreq[2], true);
        const std::vector<float> out = RenderFm(osc);
        EXPECT_LT(qel::test::Peak(out), 25.0f) << c.written;
    }
}

TEST(FmOscillator, OperatorTextsReadTheirOperatorsSnapAndDecade)
{
    FmOscillator osc;
    const qel::ParameterRegistry& registry = qel::ParameterRegistry::GetInstance();
    osc.SetBoolParameter(FmIds().snapRatio[1], true);
    osc.SetIntParameter(FmIds().freqMultiplier[2], 4);

    EXPECT_EQ(registry.FindFloat(FmIds().ratio[0])->ValueToText(&osc, 1.5f), "x 1.50");
    EXPECT_EQ(registry.FindFloat(FmIds().ratio[1])->ValueToText(&osc, 1.5f), "x 2");
    EXPECT_EQ(registry.FindFloat(FmIds().freq[0])->ValueToText(&osc, 0.44f), "440 Hz");
    EXPECT_EQ(registry.FindFloat(FmIds().freq[2])->ValueToText(&osc, 2.0f), "20.0 kHz");
    EXPECT_EQ(registry.FindFloat(FmIds().ratioFine[3])->ValueToText(&osc, -25.0f), "-25 c");
    EXPECT_EQ(registry.FindInt(FmIds().freqMultiplier[0])->ValueToText(&osc, 3), "1 kHz");

    float value = 0.0f;
    EXPECT_TRUE(registry.FindFloat(FmIds().ratio[1])->TextToValue(&osc, "2.6", value));
    EXPECT_FLOAT_EQ(value, 3.0f);
    EXPECT_TRUE(registry.FindFloat(FmIds().freq[0])->TextToValue(&osc, "1.2 kHz", value));
    EXPECT_FLOAT_EQ(value, 1.2f);
    EXPECT_TRUE(registry.FindFloat(FmIds().freq[2])->TextToValue(&osc, "20 kHz", value));
    EXPECT_FLOAT_EQ(value, 2.0f);
}

TEST(FmOscillator, SnapAndDecadeWritesAnnounceTheTextsThatDependOnThem)
{
    FmOscillator osc;
    std::vector<std::uint32_t> changed;
    osc.GetSignals().parameterChanged.Connect(&changed,
                                              [&](const qel::Element&, unsigned id) { changed.push_back(id); });
    osc.SetBoolParameter(FmIds().snapRatio[1], true);
    osc.SetIntParameter(FmIds().freqMultiplier[2], 1);
    const auto saw = [&](std::uint32_t id) { return std::find(changed.begin(), changed.end(), id) != changed.end(); };
    EXPECT_TRUE(saw(FmIds().ratio[1]));
    EXPECT_TRUE(saw(FmIds().freq[2]));
    EXPECT_FALSE(saw(FmIds().ratio[0]));
    EXPECT_FALSE(saw(FmIds().freq[1]));
}

TEST(FmOscillator, GenericIdsAddressTheOperatorsThenFeedbackAndTopology)
{
    FmOscillator osc;
    const std::uint32_t base = qel::ElementParameterIds::Get().GenericBase();
    struct Case
    {
        std::uint32_t generic;
        std::uint32_t expected;
    };
    const Case cases[] = {
        {0, FmIds().level[0]},  {1, FmIds().ratio[0]}, {2, FmIds().ratioFine[0]},       {3, FmIds().snapRatio[0]},
        {4, FmIds().phase[0]},  {5, FmIds().freq[0]},  {6, FmIds().fixedFreq[0]},       {7, FmIds().freqMultiplier[0]},
        {8, FmIds().level[1]},  {29, FmIds().freq[3]}, {31, FmIds().freqMultiplier[3]}, {32, FmIds().feedback},
        {33, FmIds().topology}, {34, base + 34},
    };
    for (const Case& c : cases)
        EXPECT_EQ(osc.MapParameterId(base + c.generic), c.expected) << "Param" << c.generic;
    EXPECT_EQ(osc.MapParameterId(FmIds().level[2]), FmIds().level[2]);
}

TEST(FmOscillator, ANewElementPlaysTopologySevenInMono)
{
    FmOscillator osc;
    EXPECT_EQ(osc.GetIntParameter(FmIds().topology), 7);
    EXPECT_EQ(osc.GetOutputLayout(), qel::ChannelSetType::Mono);
    EXPECT_FLOAT_EQ(osc.GetFloatParameter(FmIds().freq[1]), 0.1f);
    EXPECT_EQ(osc.GetIntParameter(FmIds().freqMultiplier[1]), 3);
}

TEST(FmOscillator, SixtyFourVoicesWithFeedbackAllocateNothing)
{
    FmOscillator osc;
    osc.SetFloatParameter(FmIds().feedback, 0.5f);
    osc.SetIntParameter(FmIds().topology, 1);
    EXPECT_EQ(qel::test::AllocationsOfVoices(osc, kFmRate, 64), 0u);
}

} // namespace
