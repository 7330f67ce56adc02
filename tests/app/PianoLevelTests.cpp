// The piano's levels on its real sampled soundbank: how loud one note is across the velocities at
// each Touch, and the headroom left by the loudest ordinary playing. Skipped without the samples.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <string>
#include <vector>

#include "app/PianoFactoryPresets.h"
#include "plugin/bus/BufferSet.h"
#include "tests/app/RealPianoSupport.h"

namespace
{

using qel::MyPlugin;
using qel::test::Frames;

class PianoLevels : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (! piano.available)
            GTEST_SKIP() << qel::test::missingBankMessage;
        plugin = piano.Start();
        ASSERT_NE(plugin, nullptr) << "the piano program did not load";
        (void) qel::test::RenderLeft(*plugin, Frames(0.25));
    }

    void SetWidget(const char* name, float value) { qel::test::SetPianoWidget(*plugin, name, value); }

    void Midi(std::uint8_t status, std::uint8_t data1, std::uint8_t data2) { plugin->onMidiDispatch(0, 0, status, data1, data2, 0); }

    /** Lets everything die away: all notes off, pedal up, and a few seconds of output; then the
        reverb has its new room (the script applied the knobs during that output). */
    void Silence()
    {
        Midi(0xB0, 64, 0);
        Midi(0xB0, 123, 0);
        (void) qel::test::RenderLeft(*plugin, Frames(2.5));
        qel::test::WaitForReverbRebuilds(*plugin);
    }

    qel::test::RealPianoStartup piano;
    std::unique_ptr<MyPlugin> plugin;
};

/** The peak of both channels over frames of output, rendered as RenderLeft does. */
float RenderPeakOfBoth(MyPlugin& plugin, std::size_t frames, std::uint32_t block = 256)
{
    std::vector<float> left(block), right(block);
    float* channels[2] = { left.data(), right.data() };
    qel::BufferSet buffers;
    float peak = 0.0f;
    for (std::size_t done = 0; done < frames; done += block)
    {
        buffers.skip = false;
        buffers.main.Set(2, block, channels);
        plugin.onProcessInPlace(buffers);
        if (! buffers.skip)
            for (std::uint32_t i = 0; i < block; ++i)
                peak = std::max({ peak, std::abs(left[i]), std::abs(right[i]) });
        qel::test::WaitForStreaming();
    }
    return peak;
}

double Db(double level) { return 20.0 * std::log10(std::max(level, 1.0e-9)); }

} // namespace

// One note (C5, dry) at six velocities for Touch 0 (the default), 0.5 and 1: the level of its
// first half second in dBFS RMS. The table is what the program gives; the rules below it
// are what it must keep (a smooth rise, about 30-40 dB from 20 to 127, about 8-12 dB from 60 to 100
// at the default Touch, harder playing louder at every velocity below 127).
TEST_F(PianoLevels, OneNotesLevelRisesSmoothlyWithVelocityAtEachTouch)
{
    SetWidget("Reverb", 0.0f);
    const int velocities[] = { 20, 40, 60, 80, 100, 127 };
    const float touches[] = { 0.0f, 0.5f, 1.0f };
    // dBFS RMS of the note's first half second, by Touch (rows) and velocity (columns).
    const double pinned[3][6] = { { -61.3, -51.6, -47.0, -41.5, -36.9, -31.2 },
                                  { -53.4, -47.6, -43.2, -39.1, -35.0, -31.2 },
                                  { -49.0, -44.5, -40.8, -36.9, -33.2, -31.2 } };
    double measured[3][6] {};
    for (std::size_t t = 0; t < std::size(touches); ++t)
    {
        SetWidget("Touch", touches[t]);
        for (std::size_t v = 0; v < std::size(velocities); ++v)
        {
            Silence();
            Midi(0x90, 72, static_cast<std::uint8_t>(velocities[v]));
            const std::vector<float> out = qel::test::RenderLeft(*plugin, Frames(0.5));
            Midi(0x80, 72, 0);
            measured[t][v] = Db(qel::test::Rms(out, 0, out.size()));
        }
    }
    for (std::size_t t = 0; t < std::size(touches); ++t)
        for (std::size_t v = 0; v < std::size(velocities); ++v)
        {
            SCOPED_TRACE(testing::Message() << "Touch " << touches[t] << " velocity " << velocities[v]);
            EXPECT_NEAR(measured[t][v], pinned[t][v], 0.5);
            if (v > 0)
            {
                const double step = measured[t][v] - measured[t][v - 1];
                EXPECT_GT(step, 0.5) << "no rise";
                EXPECT_LT(step, 10.0) << "a jump";
            }
            if (t > 0 && v + 1 < std::size(velocities))
            {
                EXPECT_GT(measured[t][v], measured[t - 1][v] + 0.5) << "harder playing is not louder";
            }
        }
    // At the default Touch: about 30-40 dB from velocity 20 to 127, about 8-12 dB from 60 to 100.
    const double span = measured[0][5] - measured[0][0];
    const double middle = measured[0][4] - measured[0][2];
    EXPECT_GE(span, 29.5);
    EXPECT_LE(span, 40.5);
    EXPECT_GE(middle, 7.5);
    EXPECT_LE(middle, 12.5);
}

// The loudest ordinary playing: a ten-note chord at velocity 127 held with the sustain pedal (its
// noise included), at every factory preset and at the knobs' extremes, peaks below -1 dBFS.
TEST_F(PianoLevels, TheLoudestOrdinaryPlayingLeavesOneDecibelOfHeadroom)
{
    struct Knobs
    {
        float pedalNoise, touch, reverb, room;
        std::string name;
    };
    std::vector<Knobs> settings;
    for (const auto& preset : qel::GetPianoFactoryPresets())
        settings.push_back({ preset.pedalNoise, preset.touch, preset.reverb, preset.room, preset.fileName });
    for (const float pedalNoise : { -24.0f, 12.0f })
        for (const float reverb : { 0.0f, 0.5f, 1.0f })
            for (const float room : { 0.1f, 1.0f })
                settings.push_back({ pedalNoise, reverb == 0.5f ? -1.0f : 1.0f, reverb, room,
                                     "noise " + std::to_string(pedalNoise) + " reverb " + std::to_string(reverb) + " room " + std::to_string(room) });
    const int chord[] = { 36, 43, 48, 52, 55, 60, 64, 67, 72, 76 };
    float loudest = 0.0f;
    for (const Knobs& knobs : settings)
    {
        SCOPED_TRACE(knobs.name);
        SetWidget("Polyphony", 5.0f);
        SetWidget("Pedal_Noise", knobs.pedalNoise);
        SetWidget("Touch", knobs.touch);
        SetWidget("Reverb", knobs.reverb);
        SetWidget("Room", knobs.room);
        Silence();
        Midi(0xB0, 64, 127);
        for (const int key : chord)
            Midi(0x90, static_cast<std::uint8_t>(key), 127);
        const float peak = RenderPeakOfBoth(*plugin, Frames(3.0));
        loudest = std::max(loudest, peak);
        EXPECT_LT(Db(peak), -1.0);
    }
    // Not so far below either: the piano is not made quiet to pass.
    EXPECT_GT(Db(loudest), -4.0);
}
