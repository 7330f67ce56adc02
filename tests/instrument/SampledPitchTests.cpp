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

PitchCase Case(const char* name, double semitones)
{
    PitchCase c;
    c.name = name;
    c.semitones = semitones;
    return c;
}

std::vector<PitchCase> PitchCases()
{
    std::vector<PitchCase> cases;
    cases.push_back(Case("KeyAtBaseNote", 0.0));
    {
        PitchCase c = Case("A4", 9.0);
        c.key = 69;
        cases.push_back(c);
    }
    {
        PitchCase c = Case("OctaveDown", -12.0);
        c.key = 48;
        cases.push_back(c);
    }
    {
        PitchCase c = Case("OctaveUpBestInterpolation", 12.0);
        c.key = 72;
        c.interpolationMode = 2;
        cases.push_back(c);
    }
    {
        PitchCase c = Case("NearestInterpolation", 5.0);
        c.key = 65;
        c.interpolationMode = 0;
        cases.push_back(c);
    }
    {
        PitchCase c = Case("BaseNoteBelowKey", 3.0);
        c.baseNote = 57;
        cases.push_back(c);
    }
    {
        PitchCase c = Case("NoTracking", 0.0);
        c.key = 79;
        c.noteTracking = 0.0f;
        cases.push_back(c);
    }
    {
        PitchCase c = Case("HalfTracking", 6.0);
        c.key = 72;
        c.noteTracking = 0.5f;
        cases.push_back(c);
    }
    {
        PitchCase c = Case("InvertedTracking", -7.0);
        c.key = 67;
        c.noteTracking = -1.0f;
        cases.push_back(c);
    }
    {
        PitchCase c = Case("OscillatorCoarseAndFine", 7.0 - 0.3);
        c.coarseTune = 7;
        c.fineTune = -30;
        cases.push_back(c);
    }
    {
        PitchCase c = Case("PartCoarseAndFine", -12.0 + 0.25 + 2.0);
        c.key = 62;
        c.partCoarseTune = -12;
        c.partFineTune = 25;
        cases.push_back(c);
    }
    {
        PitchCase c = Case("TuningReference432", 9.0);
        c.key = 69;
        c.tuningReference = 432.0f;
        cases.push_back(c);
    }
    {
        PitchCase c = Case("TuningReferenceWithTracking", 1.5);
        c.key = 63;
        c.noteTracking = 0.5f;
        c.tuningReference = 447.5f;
        c.floatData = true;
        cases.push_back(c);
    }
    {
        PitchCase c = Case("FileAt44100InEngineAt48000", 4.0);
        c.key = 64;
        c.fileRate = 44100.0f;
        cases.push_back(c);
    }
    {
        PitchCase c = Case("FileAt48000InEngineAt96000", -5.0);
        c.key = 55;
        c.engineRate = 96000.0f;
        c.interpolationMode = 2;
        cases.push_back(c);
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Table, SampledPitch, ::testing::ValuesIn(PitchCases()),
                         [](const ::testing::TestParamInfo<PitchCase>& entry) { return std::string(entry.param.name); });

} // namespace
} // namespace qel::test
