// Whole-instrument pitch: a note of a program loaded through the plugin's state call sounds at the
// frequency its key, the zone's BaseNote and NoteTracking, the tune of the oscillator and of the
// part, the engine's tuning reference and the file's own sample rate give it.

#include "InstrumentTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace qel::test
{
namespace
{

/** Middle C: a note whose key equals BaseNote plays the file at its own speed. */
constexpr double recordedFrequency = 261.6255653005986;

struct PitchCase
{
    const char* name;
    int key = 60;
    int baseNote = 60;
    float noteTracking = 1.0f;
    int coarseTune = 0;
    int fineTune = 0;
    float tuningReference = 440.0f;
    int partCoarseTune = 0;
    int partFineTune = 0;
    float fileRate = 48000.0f;
    float engineRate = 48000.0f;
    int interpolationMode = 1;
    bool floatData = false;
    /** The pitch above the recording, in semitones, before the tuning reference. */
    double semitones = 0.0;
};

class SampledPitch : public ::testing::TestWithParam<PitchCase>
{
};

TEST_P(SampledPitch, NoteSoundsAtTheExpectedFrequency)
{
    const PitchCase& c = GetParam();
    SampleFolder folder;
    SineSample sine;
    sine.frequency = recordedFrequency;
    sine.sampleRate = c.fileRate;
    sine.frames = static_cast<std::uint32_t>(2 * c.fileRate);
    sine.floatData = c.floatData;

    Zone zone;
    zone.samplePath = folder.WriteSine("tone.wav", sine);
    zone.baseNote = c.baseNote;
    zone.noteTracking = c.noteTracking;
    zone.coarseTune = c.coarseTune;
    zone.fineTune = c.fineTune;
    zone.interpolationMode = c.interpolationMode;
    ProgramSpec spec;
    spec.zones = { zone };
    spec.globalTune = c.tuningReference;
    spec.partCoarseTune = c.partCoarseTune;
    spec.partFineTune = c.partFineTune;

    InstrumentHost host(c.engineRate, 512);
    ASSERT_EQ(host.Load(MakeStateXml(spec)), DefaultPluginBase::StateLoadResult::Loaded);
    const std::uint64_t onset = 300;
    const Rendered out = host.Render({ NoteOnAt(onset, c.key) }, onset + 20000, 512);

    const double expected = recordedFrequency * c.tuningReference / 440.0 * std::exp2(c.semitones / 12.0);
    const std::span<const float> window = std::span<const float>(out.left).subspan(onset + 1000, 16384);
    const double measured = MeasurePitch(window, c.engineRate, expected);
    EXPECT_NEAR(CentsBetween(measured, expected), 0.0, 1.0) << measured << " Hz, expected " << expected;
    EXPECT_EQ(MeasurePitch(std::span<const float>(out.right).subspan(onset + 1000, 16384), c.engineRate, expected),
              measured);
    EXPECT_GT(ToneAmplitude(window, c.engineRate, measured), 0.45); // the tone itself, not a side product
}

// Designated fields follow the declaration order of PitchCase.
const PitchCase pitchCases[] = {
    { .name = "KeyAtBaseNote", .semitones = 0.0 },
    { .name = "A4", .key = 69, .semitones = 9.0 },
    { .name = "OctaveDown", .key = 48, .semitones = -12.0 },
    { .name = "OctaveUpBestInterpolation", .key = 72, .interpolationMode = 2, .semitones = 12.0 },
    { .name = "NearestInterpolation", .key = 65, .interpolationMode = 0, .semitones = 5.0 },
    { .name = "BaseNoteBelowKey", .baseNote = 57, .semitones = 3.0 },
    { .name = "NoTracking", .key = 79, .noteTracking = 0.0f, .semitones = 0.0 },
    { .name = "HalfTracking", .key = 72, .noteTracking = 0.5f, .semitones = 6.0 },
    { .name = "InvertedTracking", .key = 67, .noteTracking = -1.0f, .semitones = -7.0 },
    { .name = "OscillatorCoarseAndFine", .coarseTune = 7, .fineTune = -30, .semitones = 7.0 - 0.3 },
    { .name = "PartCoarseAndFine", .key = 62, .partCoarseTune = -12, .partFineTune = 25, .semitones = -12.0 + 0.25 + 2.0 },
    { .name = "TuningReference432", .key = 69, .tuningReference = 432.0f, .semitones = 9.0 },
    { .name = "TuningReferenceWithTracking", .key = 63, .noteTracking = 0.5f, .tuningReference = 447.5f,
      .floatData = true, .semitones = 1.5 },
    { .name = "FileAt44100InEngineAt48000", .key = 64, .fileRate = 44100.0f, .semitones = 4.0 },
    { .name = "FileAt48000InEngineAt96000", .key = 55, .engineRate = 96000.0f, .interpolationMode = 2, .semitones = -5.0 },
};

INSTANTIATE_TEST_SUITE_P(Table, SampledPitch, ::testing::ValuesIn(pitchCases),
                         [](const ::testing::TestParamInfo<PitchCase>& entry) { return std::string(entry.param.name); });

} // namespace
} // namespace qel::test
