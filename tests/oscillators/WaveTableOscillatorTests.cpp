/*
 * Writes the wavetable oscillator's parameters by id and reads the effect from its template state,
 * from rendered voices, from display text or from XML. Rendered sound is judged by its amplitude
 * at chosen frequencies, by the largest step between frames or against a second render. Voices
 * play from the oscillator they were started on, so a table loaded mid-note reaches a sounding
 * voice, and the tests release their voices once the render is done. The fixture's tests work with
 * wavetable files on disk.
 */
#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include "OscillatorBaseTestSupport.h"
#include "WavetableTestSupport.h"
#include "engine/element/ElementLoadContext.h"
#include "engine/element/ElementParameterIds.h"
#include "engine/element/ElementSaveContext.h"
#include "engine/element/ParameterInfo.h"
#include "engine/oscillators/sample/WavetableCollection.h"
#include "engine/oscillators/synth/WaveTableOscillator.h"
#include "engine/parameters/ParameterRegistry.h"
#include "support/AllocationCounter.h"
#include "support/RenderGrid.h"

namespace qel::test
{
namespace
{

using WavetableIds = WaveTableOscillator::ParameterIds;

// The cast is unchecked and relies on this oscillator's template state being a
// WaveTableOscillatorState. It lets tests look at detune and pan without starting a voice.
WaveTableOscillatorState& WavetableTemplateState(WaveTableOscillator& osc)
{
    return *static_cast<WaveTableOscillatorState*>(osc.GetTemplateState());
}

TEST(WaveTableVoice, DetuneOfTheUnisonCopies)
{
    struct Case
    {
        int copies;
        int mode;
        float spread;
        std::vector<double> cents;
    };
    // Mode 0 puts the outermost pair at 50 cents times the spread and the inner pairs evenly
    // between: eight copies at spread 1 are four pairs, 12.5 cents apart. Mode 1 at spread 1 sets
    // the pairs 100 cents apart. In the odd counts copy 0 stays in tune.
    const Case cases[] = {
        { 1, 0, 0.1f, { 0 } },
        { 2, 0, 0.1f, { -5, 5 } },
        { 3, 0, 0.1f, { 0, -5, 5 } },
        { 8, 0, 1.0f, { -12.5, 12.5, -25, 25, -37.5, 37.5, -50, 50 } },
        { 8, 1, 1.0f, { -100, 100, -200, 200, -300, 300, -400, 400 } },
        { 4, 0, 0.0f, { 0, 0, 0, 0 } },
    };
    for (const Case& c : cases)
    {
        WaveTableOscillator osc("sine");
        osc.SetIntParameter(WavetableIds::Get().numOscs, c.copies);
        osc.SetIntParameter(WavetableIds::Get().detuneMode, c.mode);
        osc.SetFloatParameter(WavetableIds::Get().spread, c.spread);
        WaveTableOscillatorState& s = WavetableTemplateState(osc);
        // Set by hand, so no note or sample rate is needed. It has to come before UpdateDetune,
        // which derives the readers' frequencies from it.
        s.baseFrequency = 0.01f;
        s.UpdateDetune();
        for (int i = 0; i < c.copies; ++i)
        {
            // Turns the frequency ratio back into cents: 0.01 * 2^(5/1200) gives 5. One float
            // rounding is around 1e-4 cents, below the tolerance.
            const double cents = 1200.0 * std::log2(static_cast<double>(s.readers[i].GetFrequency()) / 0.01);
            EXPECT_NEAR(cents, c.cents[static_cast<std::size_t>(i)], 1e-3) << c.copies << " copies, copy " << i;
        }
    }
}

TEST(WaveTableVoice, PanOfTheUnisonCopies)
{
    struct Case
    {
        int copies;
        int mode;
        float spread;
        std::vector<float> pans;
    };
    // Mode 0 widens pair by pair, so four copies at 0.5 sit at 0.25 and then 0.5 on both sides.
    // Mode 1 puts each copy at the full spread, the two of a pair on opposite sides. With eight
    // copies the left side gets copies 0, 3, 5 and 6, whose detunes of -12.5, 25, 37.5 and -50
    // cents (mode 0, spread 1) add up to 0.
    const Case cases[] = {
        { 1, 1, 0.5f, { 0 } },
        { 2, 1, 0.5f, { -0.5f, 0.5f } },
        { 4, 0, 0.5f, { -0.25f, 0.25f, -0.5f, 0.5f } },
        { 4, 1, 0.5f, { 0.5f, -0.5f, -0.5f, 0.5f } },
        { 5, 0, 1.0f, { 0, -0.5f, 0.5f, -1, 1 } },
        { 8, 1, 1.0f, { -1, 1, 1, -1, 1, -1, -1, 1 } },
    };
    for (const Case& c : cases)
    {
        WaveTableOscillator osc("sine");
        osc.SetIntParameter(WavetableIds::Get().numOscs, c.copies);
        osc.SetIntParameter(WavetableIds::Get().stereoSpreadMode, c.mode);
        osc.SetFloatParameter(WavetableIds::Get().stereoSpread, c.spread);
        for (int i = 0; i < c.copies; ++i)
            EXPECT_FLOAT_EQ(WaveTableOscillator::UnisonPan(WavetableTemplateState(osc), i), c.pans[static_cast<std::size_t>(i)])
                << c.copies << " copies, mode " << c.mode << ", copy " << i;
    }
}

TEST(WaveTableVoice, OutOfRangeCountsAndModesAreKeptInRange)
{
    struct Case
    {
        std::uint32_t id;
        int written;
        int kept;
    };
    // Counts are kept within 1 to 8 and distortion modes within 0 to 9, and reading back gives the
    // kept value. A count of 0 still leaves one copy.
    const Case cases[] = {
        { WavetableIds::Get().numOscs, 12, 8 },
        { WavetableIds::Get().numOscs, 0, 1 },
        { WavetableIds::Get().numOscs, -4, 1 },
        { WavetableIds::Get().phaseDistortionMode, 15, 9 },
        { WavetableIds::Get().phaseDistortionMode, -3, 0 },
    };
    for (const Case& c : cases)
    {
        WaveTableOscillator osc("sine");
        osc.SetIntParameter(c.id, c.written);
        EXPECT_EQ(osc.GetIntParameter(c.id), c.kept) << c.written;
    }
}

/** The mono render of one voice on key for frames frames in blocks of 64. */
std::vector<float> RenderWavetableKey(WaveTableOscillator& osc, int key, std::uint32_t frames)
{
    VoiceHarness harness(osc, 48000.0f, 64, ChannelSetType::Mono);
    harness.Start(key);
    std::vector<float> out;
    // Rendering goes in whole blocks, so the result is rounded up to a multiple of 64. The 24000
    // frames the tests ask for are exactly 375 blocks.
    for (std::uint32_t done = 0; done < frames; done += 64)
    {
        harness.Render(64);
        out.insert(out.end(), harness.Channel(0).begin(), harness.Channel(0).begin() + 64);
    }
    harness.voice.Release();
    return out;
}

TEST(WaveTableVoice, FixedFrequencyModulationGivesSidebandsAHundredHertzApartOnEveryKey)
{
    for (const int key : { 45, 60, 76 })
    {
        WaveTableOscillator osc("sine");
        osc.SetBoolParameter(WavetableIds::Get().enableFm, true);
        osc.SetBoolParameter(WavetableIds::Get().fmFixedFreq, true);
        // Scaled by ten to the power of the multiplier below: 0.1 * 10^3 is 100 Hz.
        osc.SetFloatParameter(WavetableIds::Get().fmFreq, 0.1f);
        osc.SetIntParameter(WavetableIds::Get().fmFreqMultiplier, 3);
        osc.SetFloatParameter(WavetableIds::Get().fmDepth, 0.2f);
        const std::vector<float> out = RenderWavetableKey(osc, key, 24000);
        // In cycles per frame: key 45 is two octaves below 69, so its carrier lies at about 440 /
        // 4 = 110 Hz, over 48000.
        const double carrier = 440.0 * 0.99999994 * std::exp2((key - 69) / 12.0) / 48000.0;
        const double step = 100.0 / 48000.0;
        // The sidebands lie at whole multiples of the modulator's frequency around the carrier. If
        // the modulator followed the key, their spacing would differ between the three keys.
        for (const int m : { -2, -1, 1, 2 })
            EXPECT_GT(AmplitudeAt(out, carrier + m * step), 0.02) << "key " << key << " sideband " << m;
        // Half way between the lines there must be nothing. In 24000 frames, half a second, an
        // offset of 50 Hz makes 25 whole cycles, so the neighbouring lines average out at these
        // points.
        for (const double off : { -150.0, -50.0, 50.0, 150.0 })
            EXPECT_LT(AmplitudeAt(out, carrier + off / 48000.0), 1e-3) << "key " << key << " at " << off << " Hz";
    }
}

// Adds nothing to its base but a suite name for the tests that need files on disk.
class WaveTableOscillatorFileTest : public WavetableFolderTest
{
};

TEST_F(WaveTableOscillatorFileTest, ATableSwapMidNoteKeepsThePhase)
{
    std::vector<float> sine(2048);
    for (std::size_t j = 0; j < sine.size(); ++j)
        sine[j] = 0.99f * static_cast<float>(std::sin(2.0 * std::numbers::pi * static_cast<double>(j) / 2048.0));
    const String other = Write("Sine_2048.wav", MakeWav(1, sine));

    WaveTableOscillator osc("sine");
    VoiceHarness harness(osc, 48000.0f, 64, ChannelSetType::Mono);
    harness.Start(69);
    std::vector<float> out;
    for (int block = 0; block < 16; ++block)
    {
        // By now 512 frames have passed, 440 * 512 / 48000 = 4.69 periods. Starting the new table
        // at phase 0 would jump by about 0.94, some sixteen times the sine's own step.
        if (block == 8)
            osc.LoadWavetable(other);
        harness.Render(64);
        out.insert(out.end(), harness.Channel(0).begin(), harness.Channel(0).begin() + 64);
    }
    // Shows that the new table is in use; a swap that never happened would pass the step check as
    // well.
    EXPECT_EQ(osc.GetMipMap()->GetKey(), other);
    float largestJump = 0.0f;
    for (std::size_t j = 1; j < out.size(); ++j)
        largestJump = std::max(largestJump, std::fabs(out[j] - out[j - 1]));
    const float sineStep = static_cast<float>(2.0 * std::numbers::pi * 440.0 / 48000.0);
    EXPECT_LT(largestJump, 1.1f * sineStep);
    harness.voice.Release();
}

TEST_F(WaveTableOscillatorFileTest, AFailedLoadKeepsThePreviousTableAndAnnouncesThePath)
{
    WaveTableOscillator osc("sine");
    const MipMap* const before = osc.GetMipMap().get();
    std::vector<std::string> announced;
    osc.WavetableChanged.Connect(&announced, [&announced](WaveTableOscillator*, const String& path)
                                 { announced.push_back(path.ToStdString()); });
    const String broken = Write("broken.wt", ByteVector(100, 7));
    osc.LoadWavetable(broken);
    osc.LoadWavetable(PathOf("missing.wav"));
    // An unreadable file and a missing one both leave the table alone, yet the path parameter
    // takes the last path asked for and listeners hear of each attempt. The stored path can
    // therefore differ from the table in use.
    EXPECT_EQ(osc.GetMipMap().get(), before);
    EXPECT_TRUE(osc.CanPlay());
    EXPECT_EQ(announced, (std::vector<std::string> { broken.ToStdString(), PathOf("missing.wav").ToStdString() }));
    EXPECT_EQ(osc.GetStringParameter(WavetableIds::Get().wavetablePath), PathOf("missing.wav"));

    // With no earlier table to keep, an unknown name leaves the oscillator unable to play.
    WaveTableOscillator none("no such table");
    EXPECT_FALSE(none.CanPlay());
}

TEST(WaveTableOscillatorText, FmRatioFollowsItsMode)
{
    struct Case
    {
        int mode;
        float value;
        const char* text;
    };
    // The ratio is snapped before it is shown: 7 semitones in mode 1 fall to 0 and read x 1, and
    // 17 in mode 3 fall to 12, one octave. Mode 2 rounds 3.6 to 4, and mode 0 shows the value
    // itself with two decimals.
    const Case cases[] = {
        { 1, 7.0f, "x 1" },    { 1, 12.0f, "x 2" },       { 1, -12.0f, "x 1/2" }, { 3, 17.0f, "1 oct" },
        { 0, 3.456f, "3.46 semi" }, { 2, 3.6f, "4 semi" }, { 6, 9.0f, "7 semi" },
    };
    const auto* description = ParameterRegistry::GetInstance().FindFloat(WavetableIds::Get().fmRatio);
    ASSERT_NE(description, nullptr);
    // The expected strings are the same in both rounds, so the text has to use a point whatever
    // the system's separator is.
    for (const char separator : { '.', ',' })
    {
        String::SetSystemDecimalSeparator(separator);
        for (const Case& c : cases)
        {
            WaveTableOscillator osc("sine");
            osc.SetIntParameter(WavetableIds::Get().fmRatioMode, c.mode);
            EXPECT_EQ(description->ValueToText(&osc, c.value), c.text) << c.mode << " " << c.value << " '" << separator << "'";
        }
    }
    // The separator is static state that later tests would inherit. The loop above uses EXPECT and
    // not ASSERT, so a failed comparison still gets here.
    String::SetSystemDecimalSeparator('.');

    const auto* fine = ParameterRegistry::GetInstance().FindFloat(WavetableIds::Get().fmRatioFine);
    EXPECT_EQ(fine->ValueToText(nullptr, 12.3f), "12 c");

    struct Quantized
    {
        int mode;
        double in;
        double out;
    };
    // Snapping goes down to the nearest step, below zero too: with steps at 0 and 7 in each
    // octave, mode 4 takes 6.9 to 0 and -1 to -5, which is 7 - 12. Mode 5 takes 7.4 down to 5.
    // Mode 0 and the unknown mode 9 pass the value through.
    const Quantized snaps[] = { { 4, 6.9, 0 }, { 4, 7, 7 }, { 4, -1, -5 }, { 4, -12, -12 }, { 5, 7.4, 5 },
                                { 3, 17, 12 }, { 1, 7, 0 },  { 0, 3.3, 3.3 }, { 9, 3.3, 3.3 } };
    for (const Quantized& q : snaps)
        EXPECT_NEAR(WaveTableOscillator::QuantizeFmRatio(q.mode, q.in), q.out, 1e-9) << q.mode << " " << q.in;
}

TEST(WaveTableOscillatorXml, EveryParameterSurvivesARoundTrip)
{
    const WavetableIds& ids = WavetableIds::Get();
    WaveTableOscillator saved("sine");
    // The ratio of -7 is no step of ratio mode 4, which is set below, yet it has to come back as
    // -7: the parameter keeps the raw value, not the snapped one.
    const std::pair<std::uint32_t, float> floats[] = {
        { ids.startPhase, 0.25f }, { ids.phaseDistortionAmount, 0.75f }, { ids.spread, 0.5f },
        { ids.waveIndex, 0.3f },   { ids.waveIndexSpread, 0.2f },        { ids.stereoSpread, 0.6f },
        { ids.fmDepth, 0.45f },    { ids.fmRatio, -7.0f },               { ids.fmRatioFine, 33.0f },
        { ids.fmFreq, 1.5f },
    };
    const std::pair<std::uint32_t, int> ints[] = {
        { ids.phaseDistortionMode, 7 }, { ids.detuneMode, 1 },  { ids.stereoSpreadMode, 0 }, { ids.numOscs, 5 },
        { ids.phaseSpread, 2 },         { ids.fmRatioMode, 4 }, { ids.fmFreqMultiplier, 1 },
    };
    const std::pair<std::uint32_t, bool> bools[] = {
        { ids.fadeMipMap, true }, { ids.fadeWaveIndex, false }, { ids.stereo, true },
        { ids.enableFm, true },   { ids.fmFixedFreq, true },
    };
    for (const auto& [id, v] : floats)
        saved.SetFloatParameter(id, v);
    for (const auto& [id, v] : ints)
        saved.SetIntParameter(id, v);
    for (const auto& [id, v] : bools)
        saved.SetBoolParameter(id, v);

    tinyxml2::XMLDocument document;
    tinyxml2::XMLElement* root = document.NewElement("Keygroup");
    document.InsertEndChild(root);
    ElementSaveContext saveContext;
    saved.SaveToXml(*root, saveContext);
    const tinyxml2::XMLElement* element = root->FirstChildElement("WaveTableOscillator");
    ASSERT_NE(element, nullptr);
    EXPECT_STREQ(element->Attribute("WavetablePath"), "sine");

    // Starts without a usable table, so being able to play at the end must come from the loaded
    // path.
    WaveTableOscillator loaded("no such table");
    ElementLoadContext loadContext;
    ASSERT_TRUE(loaded.LoadFromXml(*element, loadContext, ElementLoadContext::currentLayout));
    for (const auto& [id, v] : floats)
        EXPECT_FLOAT_EQ(loaded.GetFloatParameter(id), v) << id;
    for (const auto& [id, v] : ints)
        EXPECT_EQ(loaded.GetIntParameter(id), v) << id;
    for (const auto& [id, v] : bools)
        EXPECT_EQ(loaded.GetBoolParameter(id), v) << id;
    EXPECT_EQ(loaded.GetStringParameter(ids.wavetablePath), "sine");
    EXPECT_TRUE(loaded.CanPlay());
}

TEST_F(WaveTableOscillatorFileTest, OlderDocumentsLoadTheirMeaning)
{
    // No PhaseSpread, DetuneMode or StereoSpreadMode; Symmetry instead of the amount; a table
    // that was saved as x.wav and now exists as x.aif.
    Write("x.aif", ByteVector(16, 0));
    const std::string wavPath = PathOf("x.wav").ToStdString();
    const std::string xml = "<Keygroup><WaveTableOscillator Symmetry=\"0\" WavetablePath=\"" + wavPath
                          + "\"/></Keygroup>";
    tinyxml2::XMLDocument document;
    ASSERT_EQ(document.Parse(xml.c_str()), tinyxml2::XML_SUCCESS);
    const tinyxml2::XMLElement& element = *document.RootElement()->FirstChildElement();

    WaveTableOscillator osc("sine");
    ElementLoadContext context;
    ASSERT_TRUE(osc.LoadFromXml(element, context, ElementLoadContext::currentLayout));
    const WavetableIds& ids = WavetableIds::Get();
    EXPECT_EQ(osc.GetIntParameter(ids.phaseSpread), 0);
    EXPECT_EQ(osc.GetIntParameter(ids.detuneMode), 0);
    EXPECT_EQ(osc.GetIntParameter(ids.stereoSpreadMode), 0);
    // The Symmetry attribute is converted, not copied: its 0 becomes an amount of 0.5. The name
    // itself also resolves to the amount's id, as checked below.
    EXPECT_FLOAT_EQ(osc.GetFloatParameter(ids.phaseDistortionAmount), 0.5f);
    EXPECT_EQ(osc.GetIntParameter(ids.phaseDistortionMode), 0);
    EXPECT_EQ(osc.GetParameterIdByName("Symmetry"), ids.phaseDistortionAmount);
    // The other extension was found (it is no readable table, so the path is what tells).
    EXPECT_EQ(osc.GetStringParameter(ids.wavetablePath), PathOf("x.aif"));
}

TEST(WaveTableOscillator, GenericIdsMapInTheirOrder)
{
    const WavetableIds& ids = WavetableIds::Get();
    WaveTableOscillator osc("sine");
    // Generic ids count the 22 parameters from 0 to 21, and an id past the last one is handed back
    // unchanged. A change of order would make a generic id reach another parameter.
    const std::uint32_t base = ElementParameterIds::Get().GenericBase();
    EXPECT_EQ(osc.MapParameterId(base + 0), ids.startPhase);
    EXPECT_EQ(osc.MapParameterId(base + 7), ids.stereo);
    EXPECT_EQ(osc.MapParameterId(base + 21), ids.fmFreqMultiplier);
    EXPECT_EQ(osc.MapParameterId(base + 22), base + 22);
}

TEST(WaveTableVoice, SixtyFourVoicesOfEightCopiesWithModulationAllocateNothing)
{
    WaveTableOscillator osc("sine");
    osc.SetIntParameter(WavetableIds::Get().numOscs, 8);
    osc.SetBoolParameter(WavetableIds::Get().enableFm, true);
    osc.SetIntParameter(WavetableIds::Get().phaseDistortionMode, 6);
    osc.SetFloatParameter(WavetableIds::Get().phaseDistortionAmount, 0.4f);
    std::vector<std::unique_ptr<VoiceHarness>> voices;
    for (int v = 0; v < 64; ++v)
    {
        voices.push_back(std::make_unique<VoiceHarness>(osc, 48000.0f, 64, ChannelSetType::Mono));
        voices.back()->Start(30 + v);
        voices.back()->Render(64); // first blocks size the arenas
    }
    {
        // The scope closes before the voices are released, so the count covers the renders alone.
        ScopedAllocationCounter counter;
        for (int block = 0; block < 4; ++block)
            for (auto& voice : voices)
                voice->Render(64);
        EXPECT_EQ(counter.GetCount(), 0u);
    }
    for (auto& voice : voices)
        voice->voice.Release();
}

TEST(WaveTableOscillatorText, FmFrequencyIsShownAndReadInItsDecade)
{
    struct Case
    {
        float value;
        int multiplier;
        const char* text;
    };
    // The value times ten to the power of the multiplier is the frequency in Hz, shown with three
    // significant digits: 0.0123 * 1000 reads 12.3 Hz and 2 * 10000 reads 20.0 kHz.
    const Case cases[] = { { 0.1f, 3, "100 Hz" }, { 0.0123f, 3, "12.3 Hz" }, { 1.5f, 3, "1.50 kHz" }, { 2.0f, 4, "20.0 kHz" } };
    const auto* description = ParameterRegistry::GetInstance().FindFloat(WavetableIds::Get().fmFreq);
    for (const Case& c : cases)
    {
        WaveTableOscillator osc("sine");
        osc.SetIntParameter(WavetableIds::Get().fmFreqMultiplier, c.multiplier);
        EXPECT_EQ(description->ValueToText(&osc, c.value), c.text) << c.value;
    }
    WaveTableOscillator osc("sine");
    float value = 0.7f;
    EXPECT_TRUE(description->TextToValue(&osc, "2kHz", value));
    EXPECT_FLOAT_EQ(value, 2.0f);
    // Text that cannot be read returns false and leaves value alone, so the 2 from the call before
    // is still there.
    EXPECT_FALSE(description->TextToValue(&osc, "fast", value));
    EXPECT_FLOAT_EQ(value, 2.0f);
}

TEST_F(WaveTableOscillatorFileTest, ACollectSaveSwitchesOnlyToACompleteCopyUnderAUniqueName)
{
    InstallWavetableCollection();
    const std::vector<float> ramp = Ramp(2048, 2048);
    const String first = Write("a/Pad.wav", MakeWav(1, ramp));
    const String second = Write("b/Pad.wav", MakeWav(1, ramp));
    // Returns the path written into a throwaway document. It has to be copied into a std::string,
    // because the attribute's text belongs to the document and is destroyed with it.
    const auto save = [](WaveTableOscillator& osc, ElementSaveContext& context) {
        tinyxml2::XMLDocument document;
        tinyxml2::XMLElement* root = document.NewElement("Keygroup");
        document.InsertEndChild(root);
        osc.SaveToXml(*root, context);
        return std::string(root->FirstChildElement()->Attribute("WavetablePath"));
    };

    ElementSaveContext context;
    context.copyFiles = true;
    context.copyFolder = Path(PathOf("collected"));
    ASSERT_TRUE(folder.getChildFile("collected").createDirectory());
    WaveTableOscillator one(first);
    WaveTableOscillator two(second);
    // Both saves share one context and folder, so the second Pad.wav finds its name taken. It
    // needs another name even though the contents are equal.
    const std::string savedOne = save(one, context);
    const std::string savedTwo = save(two, context);
    EXPECT_EQ(savedOne, PathOf("collected/Pad.wav").ToStdString());
    EXPECT_NE(savedTwo, savedOne) << "two tables of one name from two folders";
    EXPECT_TRUE(juce::File(savedTwo).existsAsFile());

    // A copy folder that cannot be written: the table keeps its path.
    ElementSaveContext failing;
    failing.copyFiles = true;
    failing.copyFolder = Path(PathOf("a/Pad.wav/inside")); // below a file
    WaveTableOscillator three(first);
    // After a failed copy, both the XML and the oscillator keep the source path, so the document
    // never points to a file that was not written.
    EXPECT_EQ(save(three, failing), first.ToStdString());
    EXPECT_EQ(three.GetStringParameter(WavetableIds::Get().wavetablePath), first);
}

/** frames of one voice on key 64 (three copies, FM, Formant at 0.3) rendered in setup's blocks. */
std::vector<float> RenderWavetableInBlocks(const RenderSetup& setup, std::uint32_t frames)
{
    WaveTableOscillator osc("sine");
    osc.SetIntParameter(WavetableIds::Get().numOscs, 3);
    osc.SetBoolParameter(WavetableIds::Get().enableFm, true);
    osc.SetIntParameter(WavetableIds::Get().phaseDistortionMode, 6);
    osc.SetFloatParameter(WavetableIds::Get().phaseDistortionAmount, 0.3f);
    VoiceHarness harness(osc, setup.sampleRate, setup.GetMaxBlockSize(), ChannelSetType::Mono);
    harness.Start(64);
    std::vector<float> out;
    for (std::size_t block = 0; out.size() < frames; ++block)
    {
        // The last block is cut so that exactly the requested frames come out and two patterns can
        // be compared index by index.
        const std::uint32_t n = std::min<std::uint32_t>(setup.GetBlockSize(block), frames - static_cast<std::uint32_t>(out.size()));
        harness.Render(n);
        out.insert(out.end(), harness.Channel(0).begin(), harness.Channel(0).begin() + n);
    }
    harness.voice.Release();
    return out;
}

TEST(WaveTableVoice, EveryBlockPatternRendersTheSameVoice)
{
    constexpr std::uint32_t frames = 2048;
    for (const RenderSetup& setup : GetRenderSetups())
    {
        // The reference keeps the setup's sample rate and changes the block pattern alone, to 32
        // frames throughout.
        RenderSetup whole = setup;
        whole.blockSizes = { 32 };
        const std::vector<float> expected = RenderWavetableInBlocks(whole, frames);
        const std::vector<float> got = RenderWavetableInBlocks(setup, frames);
        float worst = 0.0f;
        for (std::uint32_t j = 0; j < frames; ++j)
        {
            // Checked apart from the difference, because std::max(worst, NaN) returns worst and a
            // NaN would go unnoticed.
            ASSERT_TRUE(std::isfinite(got[j])) << setup << " frame " << j;
            worst = std::max(worst, std::fabs(got[j] - expected[j]));
        }
        // Only the rounding of the phase steps differs between block patterns.
        EXPECT_LT(worst, 1e-3f) << setup;
    }
}

TEST(WaveTableVoice, HarmonicRatioModulatesEachCopyAtTwiceItsFrequency)
{
    WaveTableOscillator osc("sine");
    osc.SetBoolParameter(WavetableIds::Get().enableFm, true);
    osc.SetIntParameter(WavetableIds::Get().fmRatioMode, 1);
    osc.SetFloatParameter(WavetableIds::Get().fmRatio, 12.0f);
    osc.SetFloatParameter(WavetableIds::Get().fmDepth, 0.2f);
    // Key 57 is 220 Hz, and 12 semitones in ratio mode 1 put the modulator at 440 Hz. The first
    // sidebands lie at 660 Hz and, mirrored at zero, at 220 Hz again, so 440 Hz stays empty. A
    // modulator at x 1 would put a line there.
    const std::vector<float> out = RenderWavetableKey(osc, 57, 24000);
    const double carrier = 220.0 * 0.99999994 / 48000.0;
    EXPECT_GT(AmplitudeAt(out, 3.0 * carrier), 0.02); // carrier + modulator
    EXPECT_LT(AmplitudeAt(out, 2.0 * carrier), 1e-3); // sidebands lie 2f apart around f: odd multiples only
}

TEST(WaveTableVoice, StereoCopiesArePannedAndOneCopySitsInTheMiddle)
{
    for (const int copies : { 1, 2 })
    {
        WaveTableOscillator osc("sine");
        osc.SetBoolParameter(WavetableIds::Get().stereo, true);
        osc.SetIntParameter(WavetableIds::Get().numOscs, copies);
        // At full spread two copies go hard to either side, so the channels carry different
        // copies. A single copy goes to both alike, and the difference must be exactly 0.
        osc.SetFloatParameter(WavetableIds::Get().stereoSpread, 1.0f);
        VoiceHarness harness(osc, 48000.0f, 64, ChannelSetType::Stereo);
        harness.Start(60);
        double left = 0.0;
        double right = 0.0;
        double difference = 0.0;
        for (int block = 0; block < 16; ++block)
        {
            harness.Render(64);
            for (std::size_t j = 0; j < 64; ++j)
            {
                left += harness.Channel(0)[j] * harness.Channel(0)[j];
                right += harness.Channel(1)[j] * harness.Channel(1)[j];
                // Absolute values keep opposite differences from cancelling. Over 16 * 64 = 1024
                // frames, the limit of 10 is an average of about 0.01 per frame.
                difference += std::fabs(harness.Channel(0)[j] - harness.Channel(1)[j]);
            }
        }
        harness.voice.Release();
        EXPECT_GT(left, 1.0) << copies;
        EXPECT_GT(right, 1.0) << copies;
        if (copies == 1)
            EXPECT_EQ(difference, 0.0);
        else
            EXPECT_GT(difference, 10.0) << "the two copies sit at -1 and +1";
    }
}

} // namespace
} // namespace qel::test
