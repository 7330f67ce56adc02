/*
 * Feeds clock ticks with made-up sample times to a tempo estimator. A beat is 24 ticks long, so
 * the estimator needs one boundary tick to start measuring and a second one, 24 ticks later, to
 * give a tempo.
 */
#include <gtest/gtest.h>

#include "plugin/standalone/MidiClockTempoEstimator.h"

namespace qel
{
namespace
{

TEST(MidiClockTempoEstimator, FirstBoundaryIsThe25thTickAndTheFirstEstimateThe49th)
{
    MidiClockTempoEstimator clock;
    double tempo = 100.0;
    const double rate = 44100.0;
    // Integer division gives 918, so 24 of these ticks span 22,032 samples, 18 short of the beat.
    const std::int64_t samplesPerTick = 22050 / 24; // not whole: place ticks by beat instead

    // 24 ticks: no boundary yet.
    for (int tick = 1; tick <= 24; ++tick)
        EXPECT_FALSE(clock.OnClockTick(1000 + tick * samplesPerTick, rate, tempo));
    EXPECT_EQ(clock.GetBoundaryTime(), 0);

    // The 25th only records its time.
    EXPECT_FALSE(clock.OnClockTick(5000, rate, tempo));
    EXPECT_EQ(clock.GetBoundaryTime(), 5000);
    EXPECT_EQ(tempo, 100.0);

    // These ticks sit only 10 samples apart and end at 5230. The exact 120 that follows shows that
    // just the two boundary times count: 60 * 44100 / 22050.
    for (int tick = 26; tick <= 48; ++tick)
        EXPECT_FALSE(clock.OnClockTick(5000 + (tick - 25) * 10, rate, tempo));

    // The 49th, 22,050 samples after the 25th at 44.1 kHz: 120 BPM, far from 100, so taken as is.
    EXPECT_TRUE(clock.OnClockTick(5000 + 22050, rate, tempo));
    EXPECT_EQ(tempo, 120.0);
    EXPECT_EQ(clock.GetBoundaryTime(), 5000 + 22050);
}

TEST(MidiClockTempoEstimator, SmoothingAgainstTheCurrentTempo)
{
    struct Case
    {
        double estimate, expected;
    };
    // Against a current tempo of 120, the estimates 120.8 and 119.4 both give 120, while 121, 122
    // and 90 come back unchanged.
    for (const auto& c : { Case { 121.0, 121.0 }, Case { 120.8, 120.0 }, Case { 122.0, 122.0 }, Case { 90.0, 90.0 },
                           Case { 120.0, 120.0 }, Case { 119.4, 120.0 } })
        EXPECT_EQ(MidiClockTempoEstimator::Smooth(120.0, c.estimate), c.expected) << c.estimate;
}

TEST(MidiClockTempoEstimator, EstimatesOutsideTheWindowAreIgnoredButMoveTheBoundary)
{
    for (const double bpm : { 9.9, 301.0 })
    {
        MidiClockTempoEstimator clock;
        double tempo = 120.0;
        const double rate = 48000.0;
        // Truncated to 290,909 samples for 9.9 BPM and 9,568 for 301.
        const auto beat = static_cast<std::int64_t>(rate * 60.0 / bpm);
        for (int tick = 1; tick <= 24; ++tick)
            clock.OnClockTick(tick, rate, tempo);
        clock.OnClockTick(100, rate, tempo); // first boundary
        for (int tick = 26; tick <= 48; ++tick)
            clock.OnClockTick(100 + tick, rate, tempo);
        EXPECT_FALSE(clock.OnClockTick(100 + beat, rate, tempo)) << bpm;
        EXPECT_EQ(tempo, 120.0) << bpm;
        // Were the boundary left behind, the next estimate would span two beats and come out at
        // half the tempo.
        EXPECT_EQ(clock.GetBoundaryTime(), 100 + beat) << bpm;
    }
}

} // namespace
} // namespace qel
