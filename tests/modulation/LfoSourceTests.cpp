/*
 * Renders two low-frequency oscillators block by block and checks their control values, and tests
 * their rate conversion, table XML, parameter ids and float-list parsing without rendering. The
 * rendering tests set parameters on a fresh oscillator, wrap it in a SourceDriver, send a note-on
 * where a voice is wanted and then render. Several also write freq straight into a state, either
 * the shared one or the one the driver holds. That field changes its meaning with host sync: hertz
 * when free, beats per cycle when synced.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <tinyxml2.h>
#include <vector>

#include "SourceDriver.h"
#include "engine/element/ElementParameterIds.h"
#include "engine/element/ElementSaveContext.h"
#include "engine/modulation/LFO.h"
#include "engine/modulation/ParametricLFO.h"
#include "engine/modulation/SourceSupport.h"

namespace qel::test
{
namespace
{

const LFO::ParameterIds& LfoIds()
{
    return LFO::RegisterParameters();
}

TEST(LfoSource, DelayEndsOnASubBlockAndIsSilentInBothPolarities)
{
    for (const bool bipolar : {true, false})
    {
        LFO lfo("L");
        lfo.SetBoolParameter(LfoIds().bipolar, bipolar);
        lfo.SetFloatParameter(LfoIds().delayTime, 0.001f); // 44 frames at 44.1 kHz: 64 after rounding up
        SourceDriver driver(lfo, 44100.0f, 32);
        driver.NoteOn();
        // With 32-frame blocks the 64-frame delay covers exactly two blocks. Silence means 0 even
        // when unipolar, where the resting sine would give 0.5.
        EXPECT_EQ(driver.RenderBlock()[0], 0.0f);
        EXPECT_EQ(driver.RenderBlock()[0], 0.0f);
        const std::vector<float> third = driver.RenderBlock();
        ASSERT_EQ(third.size(), 2u);
        EXPECT_FLOAT_EQ(third[0], bipolar ? 0.0f : 0.5f) << "the sine starts at its zero crossing";
    }
}

TEST(LfoSource, SyncToHostSnapsToNoteLengthsAndConvertsBack)
{
    struct Case
    {
        float hz;
        float beats;
    };
    // At 120 beats per minute 2 Hz is 1 beat per cycle. 0.3 Hz would be 6.67 beats and snaps to 6,
    // while 100 Hz would be 0.02 and stops at 1/24.
    for (const Case c : {Case{2.0f, 1.0f}, Case{0.3f, 6.0f}, Case{3.0f, 2.0f / 3.0f}, Case{100.0f, 1.0f / 24.0f}})
    {
        LFO lfo("L");
        // The reference is kept across both SetSyncToHost calls, because the conversion has to
        // happen in this state in place.
        auto& voiceTemplate = static_cast<LFOState&>(*lfo.GetTemplateState());
        voiceTemplate.freq = c.hz;
        lfo.SetSyncToHost(true);
        EXPECT_FLOAT_EQ(voiceTemplate.freq, c.beats) << c.hz;
        lfo.SetSyncToHost(false);
        if (c.hz <= 20.0f)
        {
            // The way back starts from the snapped length, so 0.3 Hz returns as 2 / 6 = 0.333 Hz
            // and not as 0.3.
            EXPECT_NEAR(voiceTemplate.freq, std::min(120.0f / 60.0f / c.beats, 20.0f), 1e-4f) << c.hz;
        }
    }
}

TEST(LfoSource, SyncedRateOfZeroOrTempoZeroHoldsThePhase)
{
    for (const float tempo : {120.0f, 0.0f})
    {
        LFO lfo("L");
        lfo.SetSyncToHost(true);
        lfo.SetIntParameter(LfoIds().retrigger, 3);
        SourceDriver driver(lfo, 48000.0f);
        // Each pass zeroes one factor only: tempo 120 runs with a rate of 0, and tempo 0 with a
        // rate of 1 beat.
        static_cast<LFOState&>(*lfo.GetSharedState()).freq = tempo == 0.0f ? 1.0f : 0.0f;
        driver.context.tempo = tempo;
        driver.context.songPosition = 3.3;
        const std::vector<float> first = driver.RenderBlock();
        const std::vector<float> second = driver.RenderBlock();
        for (float v : first)
            ASSERT_TRUE(std::isfinite(v));
        // Comparing across two blocks shows a phase that creeps. The finiteness check above is
        // still needed, since an infinity would equal itself.
        EXPECT_EQ(first.front(), second.back());
    }
}

TEST(LfoSource, SongModeFollowsNegativePositionsWithAFlooredCycle)
{
    // One beat per cycle: a count-in position of -0.75 beats is a quarter into its cycle.
    std::vector<float> at;
    for (const double position : {-0.75, 0.25, 1.25})
    {
        LFO lfo("L");
        lfo.SetSyncToHost(true);
        lfo.SetIntParameter(LfoIds().retrigger, 3);
        static_cast<LFOState&>(*lfo.GetSharedState()).freq = 1.0f;
        SourceDriver driver(lfo, 48000.0f, 32);
        driver.context.songPosition = position;
        at.push_back(driver.RenderBlock()[0]);
    }
    // A quarter of the sine is its peak. The exact comparisons below work because all three
    // positions are exact in binary and floor to the same fraction: -0.75 - (-1) = 0.25.
    EXPECT_NEAR(at[0], 1.0f, 1e-4f);
    EXPECT_EQ(at[0], at[1]);
    EXPECT_EQ(at[1], at[2]);
}

TEST(LfoSource, ChaosBlownUpByAnExtremeRateRecovers)
{
    for (const int waveform : {LFO::chaosLorenz, LFO::chaosRossler})
    {
        LFO lfo("L");
        lfo.SetIntParameter(LfoIds().waveForm, waveform);
        SourceDriver driver(lfo, 48000.0f);
        driver.NoteOn();
        // Written into the running state after the note-on, so the rate does not pass through a
        // parameter setter.
        static_cast<LFOState&>(*driver.state).freq = 1.0e6f;
        driver.RenderFor(0.1);
        static_cast<LFOState&>(*driver.state).freq = 3.0f;
        // Only the two seconds after the rate is back to 3 Hz are judged, not the blown-up
        // stretch.
        driver.timeline.clear();
        driver.RenderFor(2.0);
        // The bounds start reversed so that the first value replaces both.
        float low = 1.0f, high = -1.0f;
        for (float v : driver.timeline)
        {
            ASSERT_TRUE(std::isfinite(v));
            low = std::min(low, v);
            high = std::max(high, v);
        }
        EXPECT_GT(high - low, 0.2f) << "the attractor must move again, not stick at a bound";
        EXPECT_GT(high, -0.9f);
    }
}

TEST(LfoSource, SampleAndHoldReplaysWithTheSameSeedAndSpansTheRange)
{
    // Builds a new oscillator for each run, so the seed is the only thing that differs between the
    // timelines.
    const auto run = [](std::uint64_t seed)
    {
        LFO lfo("L");
        lfo.SetIntParameter(LfoIds().waveForm, LFO::randomSampleHold);
        lfo.SetRandomSeed(seed);
        SourceDriver driver(lfo, 48000.0f);
        driver.NoteOn();
        static_cast<LFOState&>(*driver.state).freq = 50.0f;
        driver.RenderFor(2.0);
        return driver.timeline;
    };
    const std::vector<float> a = run(7), b = run(7), c = run(8);
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
    double sum = 0.0;
    float low = 1.0f, high = -1.0f;
    int changes = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
    {
        sum += a[i];
        low = std::min(low, a[i]);
        high = std::max(high, a[i]);
        changes += i > 0 && a[i] != a[i - 1] ? 1 : 0;
    }
    // For 100 even draws from -1 to 1 the mean has a standard deviation near 0.058, so 0.15 leaves
    // about 2.6 of them. The fixed seed makes the result repeatable.
    EXPECT_NEAR(sum / static_cast<double>(a.size()), 0.0, 0.15);
    EXPECT_LT(low, -0.8f);
    EXPECT_GT(high, 0.8f);
    EXPECT_NEAR(changes, 100, 3) << "one new value per cycle at 50 Hz over 2 s";
}

TEST(LfoSource, UserTableIsWrittenWithPointsAndReadWithEitherSeparator)
{
    LFO lfo("L");
    lfo.SetUserTableEntry(1, 0.25f);
    tinyxml2::XMLDocument document;
    ElementSaveContext context;
    lfo.SaveToXml(document, context);
    const tinyxml2::XMLElement* table = document.RootElement()->FirstChildElement("UserTable");
    ASSERT_NE(table, nullptr);
    const std::string text = table->GetText();
    EXPECT_EQ(text.find(','), std::string::npos);
    EXPECT_NE(text.find("0.250000"), std::string::npos);

    tinyxml2::XMLDocument legacy;
    // The decimal comma must read as 0.5, and the unreadable x uses up place 1 without changing
    // it, so the following 1 lands in entry 2. Entry 256 repeats entry 0.
    legacy.Parse("<LFO Name=\"L\"><UserTable>0,5 x 1 2 3</UserTable></LFO>");
    LFO loaded("L");
    const float before = loaded.GetUserTable()[1];
    loaded.ReadProperties(*legacy.RootElement(), 0);
    EXPECT_FLOAT_EQ(loaded.GetUserTable()[0], 0.5f);
    EXPECT_FLOAT_EQ(loaded.GetUserTable()[1], before);
    EXPECT_FLOAT_EQ(loaded.GetUserTable()[2], 1.0f);
    EXPECT_FLOAT_EQ(loaded.GetUserTable()[256], 0.5f);
}

TEST(LfoSource, GenericPositionalIdsNameTheParameters)
{
    LFO lfo("L");
    const std::uint32_t base = ElementParameterIds::Get().GenericBase();
    // The order is the contract: position i after the generic base stands for entry i. There are
    // nine, so base + 9 comes back unmapped.
    const std::uint32_t expected[] = {LfoIds().delayTime, LfoIds().riseTime, LfoIds().freq,      LfoIds().depth,
                                      LfoIds().waveForm,  LfoIds().phase,    LfoIds().bipolar,   LfoIds().retrigger,
                                      LfoIds().smooth};
    for (std::uint32_t i = 0; i < std::size(expected); ++i)
        EXPECT_EQ(lfo.MapParameterId(base + i), expected[i]) << i;
    EXPECT_EQ(lfo.MapParameterId(base + 9), base + 9);
    EXPECT_EQ(lfo.GetParameterIdByName("LfoEnvelopeFreq"), LfoIds().freq);
}

TEST(ParsedFloatList, BoundedAndTolerant)
{
    float out[3] = {9.0f, 9.0f, 9.0f};
    const std::string longToken(200, '1');
    // The result counts places, not stored numbers: the 200-digit token and nan each use a place
    // but leave the 9 there. The fourth and later tokens must not be written, as the array holds
    // three.
    EXPECT_EQ(source_support::ParseFloatList("1.5 " + longToken + " nan 4 5 6", out, 3), 3u);
    EXPECT_FLOAT_EQ(out[0], 1.5f);
    EXPECT_FLOAT_EQ(out[1], 9.0f);
    EXPECT_FLOAT_EQ(out[2], 9.0f);
}

//==================================================================================================
// Parametric LFO

TEST(ParametricLfoShape, DefaultsAndExtremes)
{
    struct Case
    {
        const char* name;
        float shape, symmetry, pulseWidth, swing;
        double position;
        float expected;
    };
    // Shape runs from -1 (flat) over 0 (triangle) to 1 (square). The tolerance of 0.02 lets the
    // triangle's peak lie anywhere from 0.97 to 1.01.
    const Case cases[] = {
        {"triangle start", 0, 0, 0.5f, 0, 0.0, 0.0f},
        {"triangle quarter", 0, 0, 0.5f, 0, 0.25, 0.99f},
        {"triangle three quarters", 0, 0, 0.5f, 0, 0.75, -0.99f},
        {"square first half", 1, 0, 0.5f, 0, 0.1, 1.0f},
        {"square second half", 1, 0, 0.5f, 0, 0.6, -1.0f},
        {"flat", -1, 0, 0.5f, 0, 0.3, 0.0f},
        {"pulse width 0", 0, 0, 0.0f, 0, 0.3, -1.0f},
        {"pulse width 1", 0, 0, 1.0f, 0, 0.3, 1.0f},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(ParametricLFO::EvaluateShape(c.position, 0.0f, c.shape, c.symmetry, c.pulseWidth, c.swing),
                    c.expected, 0.02f)
            << c.name;
    // Raising the second argument by a whole 1 must give the same value, as a full cycle does.
    EXPECT_NEAR(ParametricLFO::EvaluateShape(0.3, 1.0f, 0, 0, 0.5f, 0), ParametricLFO::EvaluateShape(0.3, 0, 0, 0, 0.5f, 0),
                1e-5f);
}

TEST(ParametricLfoSource, SyncedZeroRateHoldsAndStaysFinite)
{
    ParametricLFO lfo("P");
    lfo.SetSyncToHost(true);
    SourceDriver driver(lfo, 48000.0f);
    driver.NoteOn();
    // Zeroed after the note-on, so that it is the sounding state that has to hold its value over
    // two blocks.
    static_cast<ParametricLFOState&>(*driver.state).freq = 0.0f;
    const std::vector<float> a = driver.RenderBlock();
    const std::vector<float> b = driver.RenderBlock();
    EXPECT_EQ(a.front(), b.back());
    EXPECT_TRUE(std::isfinite(a.front()));
}

} // namespace
} // namespace qel::test
