// The modulation sources heard through a program: an LFO and a step envelope on a keygroup's gain
// over a constant sample (the output is the source's level frame by frame), the layer's glide
// measured from the rendered pitch in each play mode, every source on 64 voices without an
// allocation on the audio thread, and edits to a velocity route that holders keep steady heard
// from the next block as without the shortcut, and glides through steady holders likewise, and
// an envelope resting at its sustain point likewise.

#include "InstrumentTestSupport.h"
#include "ModulationSourceSupport.h"
#include "engine/element/ElementParamEnvelope.h"
#include "engine/element/SignalConnection.h"
#include "engine/oscillators/sample/SamplePlayer.h"
#include "engine/synth/Keygroup.h"
#include "engine/synth/Layer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <numbers>
#include <span>
#include <string>
#include <vector>

namespace qel::test
{
namespace
{

constexpr float noteDcLevel = 0.5f;
constexpr float rate = 48000.0f;
constexpr std::uint32_t block = 128;
constexpr std::uint64_t noteOnset = 64; // a sub-block boundary: the sources start with the voice

std::string WriteConstant(const SampleFolder& folder, double seconds)
{
    SineSample dc;
    dc.frequency = 0.0;
    dc.phase = std::numbers::pi / 2.0;
    dc.amplitude = noteDcLevel;
    dc.floatData = true;
    dc.sampleRate = rate;
    dc.frames = static_cast<std::uint32_t>(seconds * rate);
    return folder.WriteSine("constant.wav", dc);
}

std::string WriteTone(const SampleFolder& folder, double seconds)
{
    SineSample tone;
    tone.frequency = 440.0;
    tone.sampleRate = rate;
    tone.floatData = true;
    tone.frames = static_cast<std::uint32_t>(seconds * rate);
    return folder.WriteSine("tone.wav", tone);
}

/** One zone playing a 2 s tone, its base note 69. */
/** A program of one zone over every key and velocity: samplePath at baseNote. */
ProgramSpec OneZoneProgram(const std::string& samplePath, int baseNote = 60)
{
    Zone zone;
    zone.samplePath = samplePath;
    zone.baseNote = baseNote;
    ProgramSpec spec;
    spec.zones = {zone};
    return spec;
}

ProgramSpec ToneProgram(const SampleFolder& folder)
{
    return OneZoneProgram(WriteTone(folder, 2.0), 69);
}

/** Routes of ratio 0 from each of sources to destination (on the player where onPlayer): they add
    nothing, but give the holder more routes than its resting shortcuts take, so a program with them
    renders as if the shortcuts did not exist. */
void AddSilentRoutes(std::vector<RoutedSource>& routes, const char* destination, bool onPlayer,
                     std::initializer_list<const char*> sources)
{
    for (const char* name : sources)
    {
        RoutedSource zero {"", name, {}, destination, onPlayer};
        zero.ratio = 0.0;
        routes.push_back(zero);
    }
}

/** How many states of elements, over the voices of the keygroup's layer, have all their holders
    at rest (Element::HoldersRestFor). */
int CountRestingStates(const Keygroup& keygroup, std::initializer_list<const Element*> elements)
{
    int resting = 0;
    if (const Layer* layer = keygroup.GetLayer())
        for (const VoiceAllocator::Voice& voice : layer->GetVoices())
            for (const Element* element : elements)
                if (const ElementState* state = voice.context->FindElementState(*element))
                    resting += Element::HoldersRestFor(*state, voice.context.get()) ? 1 : 0;
    return resting;
}

/** The two renders agree frame for frame, bit for bit. */
void ExpectSameFrames(const Rendered& actual, const Rendered& expected)
{
    ASSERT_EQ(actual.left.size(), expected.left.size());
    for (std::size_t i = 0; i < actual.left.size(); ++i)
    {
        ASSERT_EQ(actual.left[i], expected.left[i]) << "frame " << i;
        ASSERT_EQ(actual.right[i], expected.right[i]) << "frame " << i;
    }
}

struct Played
{
    Rendered out;
    std::uint32_t voicesLeft = 0;
};

Played PlayWith(const std::string& samplePath, int baseNote, const std::vector<RoutedSource>& sources,
                const std::vector<std::pair<std::string, std::string>>& layer, const std::vector<TimedMidi>& midi,
                std::uint64_t frames)
{
    ProgramSpec spec = OneZoneProgram(samplePath, baseNote);
    InstrumentHost host(rate, block);
    EXPECT_EQ(host.Load(WithSources(MakeStateXml(spec), sources, layer)), DefaultPluginBase::StateLoadResult::Loaded);
    Played played;
    played.out = host.Render(midi, frames, block);
    played.voicesLeft = host.CountVoices();
    EXPECT_EQ(played.out.allocations, 0u);
    EXPECT_EQ(played.out.skippedBlocks, 0u);
    return played;
}

/** Frames after noteOnset at which the level (0..1 of noteDcLevel) crosses mid upwards. */
std::vector<double> UpwardCrossings(std::span<const float> out, float mid)
{
    std::vector<double> at;
    for (std::size_t n = noteOnset + 1; n < out.size(); ++n)
        if (out[n - 1] / noteDcLevel < mid && out[n] / noteDcLevel >= mid)
            at.push_back(static_cast<double>(n - noteOnset));
    return at;
}

//==================================================================================================
// LFO on the gain

struct LfoCase
{
    const char* name;
    int waveform;
    float freq;   ///< Hz, or beats per cycle when synced
    bool synced;
    double periodSeconds;
    float phase;
    double firstLevel; ///< the level at the note's start, 0..1
};

class LfoOnGain : public ::testing::TestWithParam<LfoCase>
{
};

TEST_P(LfoOnGain, CyclesAtItsRateFromItsPhase)
{
    const LfoCase& c = GetParam();
    SampleFolder folder;
    RoutedSource lfo{"LFO", "Mod LFO", {{"WaveFormType", std::to_string(c.waveform)},
                                        {"SyncToHost", c.synced ? "1" : "0"},
                                        {"Freq", std::to_string(c.freq)},
                                        {"Phase", std::to_string(c.phase)},
                                        {"Bipolar", "0"},
                                        {"Retrigger", "1"}}};
    const auto frames = static_cast<std::uint64_t>(rate * 2.4);
    const Played played = PlayWith(WriteConstant(folder, 2.5), 60, {lfo}, {}, {NoteOnAt(noteOnset, 60)}, frames);
    const std::span<const float> out(played.out.left);

    // Period: successive upward crossings of the middle level, one cycle apart.
    const std::vector<double> crossings = UpwardCrossings(out, 0.5f);
    ASSERT_GE(crossings.size(), 3u);
    const double period = (crossings.back() - crossings.front()) / static_cast<double>(crossings.size() - 1);
    EXPECT_NEAR(period / rate, c.periodSeconds, c.periodSeconds * 0.002);

    // Phase: the first sub-block plays the shape at its start phase.
    EXPECT_NEAR(out[noteOnset + 1] / noteDcLevel, c.firstLevel, 0.02);
    for (float v : out)
        ASSERT_TRUE(std::isfinite(v) && v >= -1e-6f && v <= noteDcLevel + 1e-6f);
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, LfoOnGain,
    ::testing::Values(LfoCase{"Sine2Hz", 0, 2.0f, false, 0.5, 0.0f, 0.5},
                      LfoCase{"Sine5HzQuarterPhase", 0, 5.0f, false, 0.2, 0.25f, 1.0},
                      LfoCase{"Square3Hz", 1, 3.0f, false, 1.0 / 3.0, 0.0f, 1.0},
                      LfoCase{"Triangle4Hz", 2, 4.0f, false, 0.25, 0.0f, 0.5},
                      LfoCase{"RampUp2Hz", 3, 2.0f, false, 0.5, 0.0f, 0.0},
                      LfoCase{"RampDown2Hz", 4, 2.0f, false, 0.5, 0.5f, 0.5},
                      LfoCase{"SyncedOneBeat", 0, 1.0f, true, 0.5, 0.0f, 0.5},
                      LfoCase{"SyncedEighth", 2, 0.5f, true, 0.25, 0.0f, 0.5},
                      LfoCase{"SyncedDottedQuarter", 0, 1.5f, true, 0.75, 0.0f, 0.5}),
    [](const ::testing::TestParamInfo<LfoCase>& test) { return std::string(test.param.name); });

//==================================================================================================
// Multi LFO on the gain: one weighted shape at a time (the saw falls twice per cycle)

TEST(MultiLfoOnGain, EachShapeCyclesAtItsRateFromItsPhase)
{
    struct Case
    {
        const char* weight;
        float hz;
        float phase;
        double crossingsPerCycle;
        double firstLevel; ///< 0..1 at the note's start
    };
    const Case cases[] = {
        {"SineDepth", 3.0f, 0.25f, 1.0, 1.0},
        {"TriangleDepth", 4.0f, 0.5f, 1.0, 0.0},
        {"SawDepth", 2.0f, 0.0f, 2.0, 1.0},
        {"SquareDepth", 2.5f, 0.0f, 1.0, 1.0},
    };
    for (const Case& c : cases)
    {
        SampleFolder folder;
        RoutedSource lfo{"MultiLFO", "Mod Multi", {{c.weight, "1"},
                                                 {"Freq", std::to_string(c.hz)},
                                                 {"Phase", std::to_string(c.phase)},
                                                 {"Bipolar", "0"},
                                                 {"Retrigger", "1"}}};
        const auto frames = static_cast<std::uint64_t>(rate * 2.4);
        const Played played = PlayWith(WriteConstant(folder, 2.5), 60, {lfo}, {}, {NoteOnAt(noteOnset, 60)}, frames);
        const std::span<const float> out(played.out.left);
        const std::vector<double> crossings = UpwardCrossings(out, 0.5f);
        ASSERT_GE(crossings.size(), 3u) << c.weight;
        const double spacing = (crossings.back() - crossings.front()) / static_cast<double>(crossings.size() - 1);
        EXPECT_NEAR(spacing / rate * c.crossingsPerCycle * c.hz, 1.0, 0.01) << c.weight;
        EXPECT_NEAR(out[noteOnset + 1] / noteDcLevel, c.firstLevel, 0.02) << c.weight;
        for (float v : out)
            ASSERT_TRUE(std::isfinite(v) && v >= -1e-6f && v <= noteDcLevel + 1e-6f) << c.weight;
    }
}

//==================================================================================================
// Step envelope on the gain

TEST(StepEnvelopeOnGain, EachStepSoundsItsLevelFromItsBoundary)
{
    SampleFolder folder;
    // Four steps of a sixteenth note at 120 beats per minute: 0.125 s = 6000 frames each.
    RoutedSource steps{"StepEnvelope", "Steps", {{"NumSteps", "4"}, {"Levels", "1 0.25 0.5 0.75"},
                                                 {"SyncToHost", "1"}, {"Freq", "0.25"}, {"Retrigger", "1"}}};
    const Played played = PlayWith(WriteConstant(folder, 1.2), 60, {steps}, {}, {NoteOnAt(noteOnset, 60)},
                                   static_cast<std::uint64_t>(rate * 1.1));
    const std::span<const float> out(played.out.left);
    const float levels[] = {1.0f, 0.25f, 0.5f, 0.75f};
    constexpr std::uint64_t stepFrames = 6000;
    for (std::uint64_t step = 0; step < 8; ++step)
    {
        const std::uint64_t start = noteOnset + step * stepFrames;
        const float level = levels[step % 4];
        // The level holds from within one sub-block of the boundary to the next boundary.
        for (std::uint64_t n = start + 32 + 1; n < start + stepFrames; n += 97)
            ASSERT_NEAR(out[n] / noteDcLevel, level, 1e-4) << "step " << step << " frame " << n;
        if (step > 0)
        {
            EXPECT_NEAR(out[start - 33] / noteDcLevel, levels[(step - 1) % 4], 1e-4) << "before step " << step;
        }
    }
}

//==================================================================================================
// Portamento measured from the pitch

double PitchAt(std::span<const float> out, double seconds, double expectedKey)
{
    constexpr std::size_t window = 1024;
    const auto start = static_cast<std::size_t>(seconds * rate) - window / 2;
    const double hz = MeasurePitch(out.subspan(start, window), rate, KeyFrequency(expectedKey));
    return 69.0 + 12.0 * std::log2(hz / 440.0);
}

struct GlideCase
{
    const char* name;
    int playMode;
    float curve;
    bool legato;       ///< the second note comes while the first is held
    double startKey;   ///< the pitch the second note starts from
    double endKey;
    double halfwayKey; ///< the pitch half-way through the glide
};

class GlideInPlayMode : public ::testing::TestWithParam<GlideCase>
{
};

TEST_P(GlideInPlayMode, SecondNoteGlidesOverTheGlideTime)
{
    const GlideCase& c = GetParam();
    constexpr double glideSeconds = 0.3;
    constexpr double secondAt = 0.4;
    SampleFolder folder;
    const std::string tone = WriteTone(folder, 2.0);
    const std::vector<std::pair<std::string, std::string>> layer = {{"PlayMode", std::to_string(c.playMode)},
                                                                    {"PortamentoTime", std::to_string(glideSeconds)},
                                                                    {"PortamentoCurve", std::to_string(c.curve)}};
    const auto second = static_cast<std::uint64_t>(secondAt * rate);
    std::vector<TimedMidi> midi = {NoteOnAt(noteOnset, 60)};
    if (! c.legato)
        midi.push_back(NoteOffAt(second - 4096, 60));
    midi.push_back(NoteOnAt(second, 64));
    const Played played = PlayWith(tone, 69, {}, layer, midi, static_cast<std::uint64_t>(rate * 1.0));
    const std::span<const float> out(played.out.left);

    EXPECT_NEAR(PitchAt(out, 0.2, 60.0), 60.0, 0.02);
    if (c.curve >= 0.0f) // a fast start has moved within the first measuring window
    {
        EXPECT_NEAR(PitchAt(out, secondAt + 0.015, c.startKey), c.startKey, 0.35);
    }
    EXPECT_NEAR(PitchAt(out, secondAt + glideSeconds / 2, c.halfwayKey), c.halfwayKey, 0.15);
    EXPECT_NEAR(PitchAt(out, secondAt + glideSeconds + 0.1, c.endKey), c.endKey, 0.02);
}

INSTANTIATE_TEST_SUITE_P(
    PlayModes, GlideInPlayMode,
    ::testing::Values(GlideCase{"PolyNoGlide", 0, 0.0f, false, 64.0, 64.0, 64.0},
                      GlideCase{"PolyPortamento", 1, 0.0f, false, 60.0, 64.0, 62.0},
                      GlideCase{"MonoRetriggerNoGlide", 2, 0.0f, true, 64.0, 64.0, 64.0},
                      GlideCase{"MonoPortamentoLegato", 3, 0.0f, true, 60.0, 64.0, 62.0},
                      GlideCase{"MonoPortamentoSlowStart", 3, 0.5f, true, 60.0, 64.0, 61.0},
                      GlideCase{"MonoPortamentoFastStart", 3, -0.5f, true, 60.0, 64.0, 63.0},
                      GlideCase{"MonoPortamentoSlide", 4, 0.0f, false, 60.0, 64.0, 62.0}),
    [](const ::testing::TestParamInfo<GlideCase>& test) { return std::string(test.param.name); });

//==================================================================================================
// Every source on 64 voices

TEST(EverySource, SixtyFourVoicesRenderWithoutAllocating)
{
    SampleFolder folder;
    const std::vector<RoutedSource> sources = {
        {"LFO", "L1", {{"WaveFormType", "6"}, {"Freq", "7"}, {"Bipolar", "0"}}},
        {"LFO", "L2", {{"WaveFormType", "7"}, {"Freq", "3"}, {"Smooth", "0.05"}, {"RiseTime", "0.1"}}, "Pan"},
        {"Drunk", "D", {}, "Pan"},
        {"StdRandom", "S", {}, "Pan"},
        {"AnalogADSR", "A", {}},
        {"AttackDecayEnv", "AD", {{"DecayTime", "2"}}, "Pan"},
        {"StepEnvelope", "SE", {{"Retrigger", "1"}, {"InterpolationMode", "1"}, {"Smooth", "0.01"}}, "Pan"},
        {"ConstantModulation", "M", {{"Value", "0.8"}}},
        {"ScriptEventModulation", "SM", {}, "Pan"},
        {"ParametricLFO", "P", {}, "Pan"},
        {"MultiLFO", "ML", {{"SineDepth", "0.5"}, {"NoiseDepth", "0.5"}, {"Freq", "6"}, {"Smooth", "0.02"}}, "Pan"},
        {"StepSequencerEnvelope", "Seq Pan", {}, "Pan"},
        {"", "@Random", {}, "Pan", true},
        {"", "@Unison", {}, "Pan", true},
        {"", "@OrganPan", {}, "Pan", true},
        {"", "@Alternate", {}, "Pan", true},
    };
    ProgramSpec spec = OneZoneProgram(WriteConstant(folder, 1.0));
    InstrumentHost host(rate, block);
    ASSERT_EQ(host.Load(WithSources(MakeStateXml(spec), sources, {{"PlayMode", "1"}})),
              DefaultPluginBase::StateLoadResult::Loaded);

    // 64 notes held together, then released, twice: the first round grows the voices' arenas from
    // the blocks the layers made ready at prepare, the second reuses them. The audio thread takes
    // no memory from the heap in either.
    std::vector<TimedMidi> midi;
    for (int i = 0; i < 64; ++i)
        midi.push_back(NoteOnAt(noteOnset + static_cast<std::uint64_t>(i) * 37, 30 + i));
    for (int i = 0; i < 64; ++i)
        midi.push_back(NoteOffAt(12000 + static_cast<std::uint64_t>(i) * 41, 30 + i));
    const auto frames = static_cast<std::uint64_t>(rate * 1.3); // the samples end within it
    const Rendered first = host.Render(midi, frames, block);
    EXPECT_EQ(host.CountVoices(), 0u);
    const Rendered second = host.Render(midi, frames, block);
    EXPECT_EQ(first.allocations, 0u);
    EXPECT_EQ(second.allocations, 0u);
    EXPECT_EQ(second.skippedBlocks, 0u);
    for (float v : second.left)
        ASSERT_TRUE(std::isfinite(v));
    EXPECT_GT(Peak(second.left), 0.0f);
}

// A holder whose only route brings a voice's velocity keeps its value from block to block
// without evaluating the route. An edit while the voices hold must be heard from the next block
// exactly as where the holder evaluates every block: the reference program's holder carries two
// more routes of ratio 0 (which add nothing), too many for the shortcut. Values are set the way the
// audio thread takes them at its next block (deferred); the switches are read as they are.
struct SteadyEdit
{
    const char* name;
    void (*apply)(SamplePlayer& player, SignalConnection& route);
};

class SteadyVelocityRoute : public ::testing::TestWithParam<SteadyEdit>
{
};

TEST_P(SteadyVelocityRoute, EditWhileVoicesHoldIsHeardAsWithoutTheShortcut)
{
    const SampleFolder folder;
    ProgramSpec spec = OneZoneProgram(WriteConstant(folder, 1.0));
    RoutedSource velocity {"", "@VoiceParam Velocity", {}, "Gain", true};
    velocity.ratio = 0.8;
    RoutedSource key {"", "@VoiceParam Key", {}, "Gain", true};
    key.ratio = 0.0;
    RoutedSource release {"", "@VoiceParam ReleaseVelocity", {}, "Gain", true};
    release.ratio = 0.0;

    const std::vector<TimedMidi> notes {NoteOnAt(noteOnset, 60, 100), NoteOnAt(noteOnset + 300, 67, 40)};
    constexpr std::uint64_t before = 40 * block;
    constexpr std::uint64_t after = 20 * block;

    struct Run
    {
        Rendered first, second;
    };
    const auto play = [&](const std::vector<RoutedSource>& sources) {
        InstrumentHost host(rate, block);
        EXPECT_EQ(host.Load(WithSources(MakeStateXml(spec), sources)), DefaultPluginBase::StateLoadResult::Loaded);
        Run run;
        run.first = host.Render(notes, before, block);

        SamplePlayer& player = *host.GetPlayers().at(0);
        ElementParamEnvelope* holder = player.GetParameterEnvelope(player.GetParameterIdByName("Gain"));
        EXPECT_NE(holder, nullptr);
        if (holder == nullptr)
            return run;
        EXPECT_EQ(holder->GetConnectionList(false).size(), sources.size());
        auto* route = dynamic_cast<SignalConnection*>(holder->GetConnectionList(false).at(0));
        EXPECT_NE(route, nullptr);
        if (route == nullptr)
            return run;
        EXPECT_EQ(route->GetSourceName(), String("@VoiceParam Velocity"));

        GetParam().apply(player, *route);
        run.second = host.Render({}, after, block);
        EXPECT_EQ(host.CountVoices(), 2u);
        return run;
    };

    const Run steady = play({velocity});
    const Run reference = play({velocity, key, release});

    for (std::vector<float> Rendered::*channel : {&Rendered::left, &Rendered::right})
    {
        ASSERT_EQ(steady.first.*channel, reference.first.*channel);
        const std::vector<float>& out = steady.second.*channel;
        const std::vector<float>& expected = reference.second.*channel;
        ASSERT_EQ(out.size(), expected.size());
        for (std::size_t i = 0; i < out.size(); ++i)
            ASSERT_EQ(out[i], expected[i]) << "frame " << i << " after the edit";
    }
    // The edit is heard: both voices sound at a new level by the end.
    EXPECT_NE(steady.second.left.back(), steady.first.left.back());
}

INSTANTIATE_TEST_SUITE_P(
    Edits, SteadyVelocityRoute,
    ::testing::Values(
        SteadyEdit {"RouteRatio",
                    [](SamplePlayer&, SignalConnection& route) {
                        route.SetFloatParameterDeferred(SignalConnection::ParameterIds::Get().ratio, -0.5f, true);
                    }},
        // A set made on the audio thread itself writes the value at once and only raises the flag.
        SteadyEdit {"RouteRatioSetOnTheAudioThread",
                    [](SamplePlayer&, SignalConnection& route) {
                        route.SetFloatParameterDeferred(SignalConnection::ParameterIds::Get().ratio, -0.5f, false);
                    }},
        SteadyEdit {"RouteBypass",
                    [](SamplePlayer&, SignalConnection& route) {
                        route.SetBoolParameter(SignalConnection::ParameterIds::Get().bypass, true);
                    }},
        SteadyEdit {"RouteInverted",
                    [](SamplePlayer&, SignalConnection& route) {
                        route.SetBoolParameter(SignalConnection::ParameterIds::Get().inverted, true);
                    }},
        SteadyEdit {"PlayerGain",
                    [](SamplePlayer& player, SignalConnection&) {
                        const std::uint32_t gain = player.GetParameterIdByName("Gain");
                        player.SetFloatParameterDeferred(gain, player.GetFloatParameter(gain) * 0.25f, true);
                    }},
        // The route's own Ratio gains a route: its held ratio no longer holds.
        SteadyEdit {"RouteOnRouteRatio",
                    [](SamplePlayer&, SignalConnection& route) {
                        ConnectionRequest request;
                        request.parameterId = SignalConnection::ParameterIds::Get().ratio;
                        request.sourcePath = "@VoiceParam Key";
                        request.ratio = 0.5f;
                        EXPECT_NE(route.AddParameterConnection(request, true), nullptr);
                    }}),
    [](const ::testing::TestParamInfo<SteadyEdit>& edit) { return std::string(edit.param.name); });

// Glides through held, legato and sliding notes, with a note source on the player's Gain: the key
// (which follows the glide), the velocity of the note now playing (legato notes bring theirs) or
// the release velocity. The arrived glide and the note source kept steady by their holders sound
// exactly as where the holders evaluate every block (two more routes of ratio 0 on each, which
// add nothing).
struct SteadyNoteSource
{
    const char* name;
    int playMode;
    const char* source;
};

class SteadyGlideSource : public ::testing::TestWithParam<SteadyNoteSource>
{
};

TEST_P(SteadyGlideSource, GlidesSoundAsWithoutTheShortcut)
{
    const SampleFolder folder;
    const ProgramSpec spec = ToneProgram(folder);
    const std::vector<std::pair<std::string, std::string>> layer = {
        {"PlayMode", std::to_string(GetParam().playMode)}, {"PortamentoTime", "0.05"}, {"PortamentoCurve", "0.3"}};

    RoutedSource key {"", GetParam().source, {}, "Gain", true};
    key.ratio = 0.5;
    std::vector<RoutedSource> extra;
    for (const char* destination : {"Gain", "Pitch"})
        AddSilentRoutes(extra, destination, true, {"@VoiceParam Velocity", "@VoiceParam ReleaseVelocity"});

    const std::vector<TimedMidi> midi = {NoteOnAt(noteOnset, 60),          NoteOnAt(9000, 64),  NoteOffAt(9500, 60, 20),
                                         NoteOnAt(16000, 57, 30),      NoteOffAt(16000, 64, 90), NoteOffAt(30000, 57, 110),
                                         NoteOnAt(31000, 62, 90),      NoteOnAt(31000 + 3 * block, 65)};
    const auto play = [&](const std::vector<RoutedSource>& sources) {
        InstrumentHost host(rate, block);
        EXPECT_EQ(host.Load(WithSources(MakeStateXml(spec), sources, layer)), DefaultPluginBase::StateLoadResult::Loaded);
        return host.Render(midi, 40000, block);
    };

    std::vector<RoutedSource> reference {key};
    reference.insert(reference.end(), extra.begin(), extra.end());
    const Rendered steady = play({key});
    const Rendered expected = play(reference);
    ExpectSameFrames(steady, expected);
    if (HasFatalFailure())
        return;
    EXPECT_GT(Peak(steady.left), 0.0f);
}

INSTANTIATE_TEST_SUITE_P(
    PlayModes, SteadyGlideSource,
    ::testing::Values(SteadyNoteSource {"KeyPolyPortamento", 1, "@VoiceParam Key"},
                      SteadyNoteSource {"KeyLegato", 3, "@VoiceParam Key"},
                      SteadyNoteSource {"KeySlide", 4, "@VoiceParam Key"},
                      SteadyNoteSource {"MonoVelocityLegato", 3, "@VoiceParam MonoVelocity"},
                      SteadyNoteSource {"ReleaseVelocityPoly", 0, "@VoiceParam ReleaseVelocity"}),
    [](const ::testing::TestParamInfo<SteadyNoteSource>& test) { return std::string(test.param.name); });

// A DAHDSR on the keygroup's gain resting at its sustain point holds one value for the voice: its
// route's holder keeps it without evaluating the envelope. So does a decay that starts at the
// sustain level (the piano's: full sustain, a long decay), whose route is checked each call while
// the segment counts down. Whatever then happens while the voices rest (the envelope's values
// edited, the notes released, a retrigger, the pedal, the decay running out) must be heard
// exactly as where the holder evaluates every block: the reference program's holder carries two
// more routes of ratio 0, too many for the shortcut. The voices' velocities differ, so each
// sustains at its own level (VelocityAmount 1), and they start on different sub-blocks.
struct SustainEvent
{
    const char* name;
    void (*edit)(Element& envelope);
    std::vector<TimedMidi> midi; ///< after the edit, from the second render's start
    bool heard = true;           ///< the voices end the second render at another level
    const char* decay = "0.01";  ///< seconds: at the sustain point before the event
    const char* sustain = "0.6";
};

// Decays over which the voices rest at full level: past the event (the first render lasts 0.08 s,
// the second 0.053 s), or ending within the second render.
constexpr const char* flatDecay = "0.5";
constexpr const char* flatDecayEndingLater = "0.1";

class SteadySustain : public ::testing::TestWithParam<SustainEvent>
{
};

void SetEnvelopeValue(Element& envelope, const char* name, float value)
{
    envelope.SetFloatParameterDeferred(envelope.GetParameterIdByName(name), value, true);
}

TEST_P(SteadySustain, EventsWhileVoicesRestAreHeardAsWithoutTheShortcut)
{
    const SampleFolder folder;
    ProgramSpec spec = OneZoneProgram(WriteConstant(folder, 1.0));
    RoutedSource envelope {"DAHDSR", "Env",
                           {{"AttackTime", "0.004"}, {"DecayTime", GetParam().decay}, {"SustainLevel", GetParam().sustain},
                            {"ReleaseTime", "0.02"}, {"VelocityAmount", "1"}, {"VelocitySens", "0.5"},
                            {"Retrigger", "1"}},
                           "Gain"};
    std::vector<RoutedSource> reference {envelope};
    AddSilentRoutes(reference, "Gain", false, {"@VoiceParam Key", "@VoiceParam ReleaseVelocity"});
    // Where not even the player's pitch holder (the glide's route) holds, no element of the voice
    // finds all its holders at rest and skips them (Element::HoldersRestFor).
    std::vector<RoutedSource> referenceWithoutRest = reference;
    AddSilentRoutes(referenceWithoutRest, "Pitch", true, {"@VoiceParam Key", "@VoiceParam ReleaseVelocity"});

    const std::vector<TimedMidi> notes {NoteOnAt(noteOnset, 60, 100), NoteOnAt(noteOnset + 300, 67, 40)};
    constexpr std::uint64_t before = 30 * block; // both voices at the sustain point by then
    constexpr std::uint64_t after = 20 * block;

    struct Run
    {
        Rendered first, second;
        std::uint32_t voicesLeft = 0;
        int restingStates = 0; ///< keygroup and player states at rest after the first render
    };
    const auto play = [&](const std::vector<RoutedSource>& sources) {
        InstrumentHost host(rate, block);
        EXPECT_EQ(host.Load(WithSources(MakeStateXml(spec), sources)), DefaultPluginBase::StateLoadResult::Loaded);
        Run run;
        run.first = host.Render(notes, before, block);
        SamplePlayer* const player = host.GetPlayers().at(0);
        Keygroup* keygroup = player->GetKeygroup();
        Element* env = keygroup != nullptr ? keygroup->FindElement("Env") : nullptr;
        EXPECT_NE(env, nullptr);
        if (env == nullptr)
            return run;
        run.restingStates = CountRestingStates(*keygroup, {keygroup, player});
        if (GetParam().edit != nullptr)
            GetParam().edit(*env);
        run.second = host.Render(GetParam().midi, after, block);
        run.voicesLeft = host.CountVoices();
        return run;
    };

    const Run steady = play({envelope});
    const Run expected = play(reference);
    ExpectSameFrames(steady.first, expected.first);
    ExpectSameFrames(steady.second, expected.second);
    // Voices end where their envelope does, the held ones too.
    EXPECT_EQ(steady.voicesLeft, expected.voicesLeft);
    const Run unrested = play(referenceWithoutRest);
    ExpectSameFrames(steady.first, unrested.first);
    ExpectSameFrames(steady.second, unrested.second);
    EXPECT_EQ(steady.voicesLeft, unrested.voicesLeft);
    // Both voices' player states rested before the event, and their keygroup states too where the
    // envelope sat at its sustain point (one counting down a flat decay renders every call);
    // none where nothing holds.
    const bool flatDecay = std::string(GetParam().sustain) == "1";
    EXPECT_EQ(steady.restingStates, flatDecay ? 2 : 4);
    EXPECT_EQ(unrested.restingStates, 0);
    if (HasFatalFailure())
        return;
    // The voices rested at their sustain level before the event.
    EXPECT_EQ(steady.first.left[before - 1], steady.first.left[before - block]);
    EXPECT_GT(steady.first.left[before - 1], 0.0f);
    EXPECT_EQ(steady.second.left.back() != steady.first.left.back(), GetParam().heard);
}

INSTANTIATE_TEST_SUITE_P(
    Events, SteadySustain,
    ::testing::Values(
        SustainEvent {"SustainLevel", [](Element& env) { SetEnvelopeValue(env, "SustainLevel", 0.25f); }, {}},
        // The velocity's share is taken when the note starts: the resting voices keep theirs.
        SustainEvent {"VelocityAmount", [](Element& env) { SetEnvelopeValue(env, "VelocityAmount", 0.5f); }, {}, false},
        SustainEvent {"NoteOff", nullptr, {NoteOffAt(200, 60), NoteOffAt(700, 67)}},
        SustainEvent {"ReleaseTimeThenNoteOff", [](Element& env) { SetEnvelopeValue(env, "ReleaseTime", 0.005f); },
                      {NoteOffAt(40, 60), NoteOffAt(40, 67)}},
        SustainEvent {"Retrigger", nullptr, {NoteOnAt(100, 60, 20)}},
        // The keygroup's own Gain, which the mix of a resting voice reads.
        SustainEvent {"KeygroupGain",
                      [](Element& env) { SetEnvelopeValue(*env.GetParent(), "Gain", 0.5f); }, {}},
        SustainEvent {"NoteOffUnderThePedal", nullptr,
                      {{10, 0xB0, 64, 127}, NoteOffAt(100, 60), NoteOffAt(100, 67), {1500, 0xB0, 64, 0}}},
        SustainEvent {"FlatDecaySustainLevel", [](Element& env) { SetEnvelopeValue(env, "SustainLevel", 0.25f); }, {},
                      true, flatDecay, "1"},
        SustainEvent {"FlatDecayTime", [](Element& env) { SetEnvelopeValue(env, "DecayTime", 0.09f); }, {}, false,
                      flatDecay, "1"},
        SustainEvent {"FlatDecayNoteOff", nullptr, {NoteOffAt(200, 60), NoteOffAt(700, 67)}, true, flatDecay, "1"},
        SustainEvent {"FlatDecayRunsOutThenNoteOff", nullptr, {NoteOffAt(2000, 60)}, true, flatDecayEndingLater, "1"}),
    [](const ::testing::TestParamInfo<SustainEvent>& event) { return std::string(event.param.name); });

// A plain voice whose keygroup holders rest takes its mix (the keygroup's Gain and Pan) from what
// it recorded under their rest (the gain's end too: SteadySustain ends such voices). Edits of the routes on the keygroup's Gain
// and Pan, between calls and without changing the keygroup itself, move the values: the voices
// rest again at once, under a new record, and must be heard exactly as where the holders
// evaluate every block (two more routes of ratio 0 on each, too many for the shortcut).
TEST(SteadyKeygroupMix, RouteEditsWhileVoicesRestAreHeardAsWithoutTheShortcut)
{
    const SampleFolder folder;
    ProgramSpec spec = OneZoneProgram(WriteTone(folder, 1.0));
    RoutedSource gain {"", "@VoiceParam Velocity", {}, "Gain"};
    gain.ratio = 0.8;
    RoutedSource pan {"", "@VoiceParam Velocity", {}, "Pan"};
    pan.ratio = 0.5;
    std::vector<RoutedSource> reference {gain, pan};
    for (const char* destination : {"Gain", "Pan"})
        AddSilentRoutes(reference, destination, false, {"@VoiceParam Key", "@VoiceParam ReleaseVelocity"});

    const std::vector<TimedMidi> notes {NoteOnAt(noteOnset, 60, 100), NoteOnAt(noteOnset + 300, 67, 40)};
    constexpr std::uint64_t before = 30 * block;
    constexpr std::uint64_t between = 10 * block;

    struct Run
    {
        std::vector<Rendered> parts;
        int restingStates = 0; ///< keygroup states at rest after the first render
    };
    const auto play = [&](const std::vector<RoutedSource>& sources) {
        InstrumentHost host(rate, block);
        EXPECT_EQ(host.Load(WithSources(MakeStateXml(spec), sources)), DefaultPluginBase::StateLoadResult::Loaded);
        Run run;
        run.parts.push_back(host.Render(notes, before, block));
        Keygroup* const keygroup = host.GetPlayers().at(0)->GetKeygroup();
        EXPECT_NE(keygroup, nullptr);
        if (keygroup == nullptr)
            return run;
        run.restingStates = CountRestingStates(*keygroup, {keygroup});
        const auto firstRoute = [&](const char* parameter) {
            ElementParamEnvelope* holder = keygroup->GetParameterEnvelope(keygroup->GetParameterIdByName(parameter));
            EXPECT_NE(holder, nullptr);
            return holder != nullptr ? dynamic_cast<SignalConnection*>(holder->GetConnectionList(false).at(0)) : nullptr;
        };
        const std::uint32_t ratio = SignalConnection::ParameterIds::Get().ratio;
        for (const auto& [parameter, value] : {std::pair {"Gain", 0.4f}, std::pair {"Pan", -0.5f}, std::pair {"Gain", 0.6f}})
        {
            SignalConnection* const route = firstRoute(parameter);
            EXPECT_NE(route, nullptr);
            if (route == nullptr)
                return run;
            route->SetFloatParameterDeferred(ratio, value, true);
            run.parts.push_back(host.Render({}, between, block));
        }
        return run;
    };

    const Run steady = play({gain, pan});
    const Run expected = play(reference);
    ASSERT_EQ(steady.parts.size(), expected.parts.size());
    for (std::size_t i = 0; i < steady.parts.size(); ++i)
    {
        SCOPED_TRACE(i);
        ExpectSameFrames(steady.parts[i], expected.parts[i]);
    }
    EXPECT_EQ(steady.restingStates, 2);
    EXPECT_EQ(expected.restingStates, 0);
    if (HasFatalFailure() || steady.parts.size() < 4)
        return;
    // Each edit was heard.
    for (std::size_t i = 1; i < 4; ++i)
        EXPECT_NE(Peak(steady.parts[i].right), Peak(steady.parts[i - 1].right)) << i;
}

// Two held voices take a legato note and glide to it over different times (proportional glide
// time) and are released between the two arrivals; an arrived glide's pitch holder holds. A note
// played after both arrived slides from the offset of the last voice rendered, which every held
// pitch holder must keep writing as the glide's render would: the slide sounds exactly as where
// the holders evaluate every block.
TEST(SteadySlide, ASlideStartsFromTheOffsetOfTheLastVoiceRenderedAsWithoutTheShortcut)
{
    const SampleFolder folder;
    const ProgramSpec spec = ToneProgram(folder);
    const std::vector<std::pair<std::string, std::string>> layer = {
        {"PlayMode", "0"}, {"PortamentoTime", "0.05"}, {"PortamentoMode", "1"}};
    std::vector<RoutedSource> reference;
    AddSilentRoutes(reference, "Pitch", true, {"@VoiceParam Velocity", "@VoiceParam ReleaseVelocity"});

    const auto play = [&](const std::vector<RoutedSource>& sources) {
        InstrumentHost host(rate, block);
        EXPECT_EQ(host.Load(WithSources(MakeStateXml(spec), sources, layer)), DefaultPluginBase::StateLoadResult::Loaded);
        Rendered out = host.Render({NoteOnAt(noteOnset, 60), NoteOnAt(noteOnset, 67)}, 40 * block, block);
        Layer* const held = host.GetLayer();
        EXPECT_NE(held, nullptr);
        if (held == nullptr)
            return out;
        held->SetIntParameter(held->GetParameterIdByName("PlayMode"), 4);
        // Glides of 4 and 3 keys: 0.2 s and 0.15 s. The release comes between the two arrivals,
        // the slide after both.
        const Rendered rest = host.Render({NoteOnAt(block, 64), NoteOffAt(64 * block, 60), NoteOffAt(64 * block, 67),
                                           NoteOffAt(64 * block, 64), NoteOnAt(100 * block, 50)},
                                          160 * block, block);
        out.left.insert(out.left.end(), rest.left.begin(), rest.left.end());
        out.right.insert(out.right.end(), rest.right.begin(), rest.right.end());
        return out;
    };

    const Rendered steady = play({});
    const Rendered expected = play(reference);
    ExpectSameFrames(steady, expected);
    if (HasFatalFailure())
        return;
    EXPECT_GT(Peak(std::span<const float>(steady.left).last(30 * block)), 0.0f);
}

} // namespace
} // namespace qel::test
