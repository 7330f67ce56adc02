#pragma once

// Pieces shared by the whole-instrument tests: the element types registered once, a folder of
// generated sine samples, the text of a program (Engine > Synth > Part > Program > Layer >
// Keygroups with one SamplePlayer each), a host that drives the plugin block by block with timed
// MIDI and counts the audio thread's allocations, and the audio measurements (spectral pitch,
// largest step between frames, first sounding frame).

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <juce_core/juce_core.h>

#include "engine/sample/PlaybackOptions.h"
#include "plugin/framework/DefaultPluginBase.h"
#include "support/RenderGrid.h"

namespace qel
{
class Layer;
class SamplePlayer;
} // namespace qel

namespace qel::test
{

/** Registers the element types of every engine library, the sample readers and the modulation
    sources; only the first call does anything. Message thread. */
void RegisterInstrumentTypes();

//==================================================================================================
// Samples

/** What a generated sample holds: frame k of every channel is
    amplitude x sin(2 pi frequency k / sampleRate + phase). */
struct SineSample
{
    double frequency = 440.0;
    float sampleRate = 48000.0f;
    std::uint32_t frames = 48000;
    std::uint32_t channels = 2;
    float amplitude = 0.5f;
    double phase = 0.0;
    bool floatData = false;
    /** Written into the file's "smpl" chunk when it holds a loop. */
    PlaybackOptions options;

    /** The value of frame k as written (16-bit files round it to the format). */
    [[nodiscard]] float ValueAt(std::uint32_t frame) const;
};

/** A fresh folder in the temporary directory, removed with everything in it on destruction. The
    native file system is mounted so that device paths resolve. */
class SampleFolder
{
public:
    SampleFolder();
    ~SampleFolder();

    SampleFolder(const SampleFolder&) = delete;
    SampleFolder& operator=(const SampleFolder&) = delete;

    /** Writes a WAV file of the sine; returns its full path. */
    std::string WriteSine(const char* name, const SineSample& sine) const;

    juce::File folder;
};

//==================================================================================================
// Program text

/** One keygroup with one SamplePlayer over a file. Zone, trigger and oscillator values are
    written as attributes; playbackOptions is inserted as the player's "PlaybackOptions" child
    when not empty (else the sample file's own options apply). */
struct Zone
{
    std::string samplePath;
    int lowKey = 0;
    int highKey = 127;
    int lowVelocity = 1;
    int highVelocity = 127;
    int lowKeyFade = 0;
    int highKeyFade = 0;
    int lowVelocityFade = 0;
    int highVelocityFade = 0;
    float fadeCurve = 2.0f;
    int triggerMode = 0;
    int baseNote = 60;
    float noteTracking = 1.0f;
    int coarseTune = 0;
    int fineTune = 0;
    int interpolationMode = 1;
    std::string playbackOptions;
};

/** The whole state: the zones in one layer of the program of one part. */
struct ProgramSpec
{
    std::vector<Zone> zones;
    float globalTune = 440.0f;
    /** The part's (and so the program's) streaming mode. */
    bool streaming = false;
    int partCoarseTune = 0;
    int partFineTune = 0;
};

/** The "QEL4" state text of the program. */
std::string MakeStateXml(const ProgramSpec& spec);

/** A "PlaybackOptions" element: a loop [loopStart, loopEnd) of the type, PlayRelease, and a
    cross-fade of crossFadeLength frames when not 0 (curve X and Y 0.5, a linear fade). */
std::string LoopOptionsXml(std::uint32_t loopStart, std::uint32_t loopEnd, int playRelease = 1,
                           std::uint32_t crossFadeLength = 0, int type = 0);

//==================================================================================================
// Host

/** One MIDI message at an absolute frame of the render. */
struct TimedMidi
{
    std::uint64_t frame = 0;
    std::uint8_t status = 0x90;
    std::uint8_t data1 = 60;
    std::uint8_t data2 = 100;
};

[[nodiscard]] inline TimedMidi NoteOnAt(std::uint64_t frame, int key, int velocity = 100)
{
    return { frame, 0x90, static_cast<std::uint8_t>(key), static_cast<std::uint8_t>(velocity) };
}

[[nodiscard]] inline TimedMidi NoteOffAt(std::uint64_t frame, int key, int velocity = 0)
{
    return { frame, 0x80, static_cast<std::uint8_t>(key), static_cast<std::uint8_t>(velocity) };
}

/** The default plugin base with the operations the product supplies left empty. */
class InstrumentPlugin : public DefaultPluginBase
{
public:
    InstrumentPlugin() : DefaultPluginBase(PluginFormat::Standalone) {}
    void memoryWarningReceived() override {}
    void setAudioTimestamp(const void*) override {}
    void setNativeAudioEngine(void*) override {}
};

/** The stereo output of a render and what the audio thread did meanwhile. */
struct Rendered
{
    std::vector<float> left;
    std::vector<float> right;
    /** operator new calls made inside the plugin's block calls. */
    std::size_t allocations = 0;
    /** Blocks the plugin skipped (busy lock). */
    std::size_t skippedBlocks = 0;
};

/** A stereo instrument plugin over a loaded state, rendered the way a host drives it. With
    streaming set, it holds a client of the process-wide streaming engine (so streamed samples can
    play) and renders with wait-for-data on, as an offline render does. */
class InstrumentHost
{
public:
    InstrumentHost(float sampleRate, std::uint32_t maxBlock, bool streaming = false);
    ~InstrumentHost();

    InstrumentHost(const InstrumentHost&) = delete;
    InstrumentHost& operator=(const InstrumentHost&) = delete;

    /** Applies the state text through the plugin's state call. */
    DefaultPluginBase::StateLoadResult Load(const std::string& stateXml);

    /** Renders frames frames in blocks of the setup's pattern (or blockSize when no setup is
        given), dispatching each message before the block that holds its frame with its offset
        in that block (a block beyond the host's maximum is split). Messages must be sorted by
        frame. */
    Rendered Render(const std::vector<TimedMidi>& midi, std::uint64_t frames, std::uint32_t blockSize);
    Rendered Render(const std::vector<TimedMidi>& midi, std::uint64_t frames, const RenderSetup& setup);

    /** The sample players of the loaded tree, in tree order. */
    [[nodiscard]] std::vector<SamplePlayer*> GetPlayers() const;
    /** The first layer of the loaded tree, or nullptr. */
    [[nodiscard]] Layer* GetLayer() const;
    /** Voices still playing in the first layer. */
    [[nodiscard]] std::uint32_t CountVoices() const;

    InstrumentPlugin plugin;

private:
    const float rate;
    const std::uint32_t maxFrames;
    const bool streamed;
};

//==================================================================================================
// Measurements

/** The frequency in Hz of the largest peak of the Hann-windowed spectrum of the signal within
    +-1.5 semitones of expected, found on a fine grid and refined to a hundredth of a cent. */
[[nodiscard]] double MeasurePitch(std::span<const float> signal, double sampleRate, double expected);

/** The amplitude of the sinusoid of the given frequency in the signal, from its Hann-windowed
    spectrum (a sine of amplitude a gives about a; other tones a few main lobes away add little). */
[[nodiscard]] double ToneAmplitude(std::span<const float> signal, double sampleRate, double frequency);

/** 1200 x log2(measured / expected). */
[[nodiscard]] double CentsBetween(double measured, double expected);

/** The largest |x[n] - x[n - 1]| over the signal. */
[[nodiscard]] float LargestStep(std::span<const float> signal);

/** The largest |x[n]| over the signal. */
[[nodiscard]] float Peak(std::span<const float> signal);

/** Root mean square of the signal. */
[[nodiscard]] double Rms(std::span<const float> signal);

/** Index of the first value with |x| > threshold, or the size when there is none. */
[[nodiscard]] std::size_t FirstAbove(std::span<const float> signal, float threshold = 0.0f);

/** The frequency of a MIDI key at a tuning reference (A4 = key 69). */
[[nodiscard]] double KeyFrequency(double key, double tuningReference = 440.0);

} // namespace qel::test
