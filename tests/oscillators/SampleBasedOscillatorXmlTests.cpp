// Element XML of sample oscillators: save and load round trips (relative paths, purge flag,
// playback options), documents of the older layout, the volumes a saved sample needs, and the
// "PlaybackOptions" child of the playback-options mix-in.

#include <gtest/gtest.h>
#include <string>

#include "SampleBasedOscillatorTestSupport.h"
#include "vfs/VfsTestSupport.h"

namespace
{

using qel::HandleSamplePlaybackOptions;
using qel::Path;
using qel::PlaybackOptions;
using qel::SampleLoop;
using qel::test::ProbeSampleOscillator;

class SampleOscillatorXmlTest : public qel::test::SampleFolderTest
{
protected:
    static const tinyxml2::XMLElement& Save(ProbeSampleOscillator& osc, tinyxml2::XMLDocument& document,
                                            qel::ElementSaveContext& context)
    {
        osc.SaveToXml(document, context);
        const tinyxml2::XMLElement* xml = document.FirstChildElement("ProbeSampleOscillator");
        EXPECT_NE(xml, nullptr);
        return *xml;
    }

    /** The text with "{folder}" and "{volume}" replaced by the test folder and volume. */
    [[nodiscard]] std::string Expand(const char* text, const std::string& volume = {}) const
    {
        std::string result(text);
        for (const auto& [placeholder, value] :
             {std::pair<std::string, std::string>{"{folder}", FolderText().ToStdString()}, {"{volume}", volume}})
            if (const auto at = result.find(placeholder); at != std::string::npos)
                result.replace(at, placeholder.size(), value);
        return result;
    }
};

//==================================================================================================
// Round trip: what one oscillator saves, another loads to the same sample and saves again alike.

enum class OptionsSource
{
    Sample,       // from the sample file: nothing written
    Own,          // the element's own: written
    SampleForced, // from the sample file, written because the save context forces it
};

struct RoundTripCase
{
    const char* name;
    const char* sample;         // below the test folder
    const char* documentFolder; // below the test folder; "" for the folder itself
    bool relative;
    bool purged;
    OptionsSource options;
    const char* written; // the SamplePath attribute; "{folder}" stands for the test folder
};

class SampleXmlRoundTripTest : public SampleOscillatorXmlTest, public ::testing::WithParamInterface<RoundTripCase>
{
protected:
    static std::string Print(const tinyxml2::XMLElement& xml)
    {
        tinyxml2::XMLPrinter printer;
        xml.Accept(&printer);
        return printer.CStr();
    }
};

PlaybackOptions LoopingOptions();

TEST_P(SampleXmlRoundTripTest, LoadsTheSameSampleAndSavesTheSameElement)
{
    const RoundTripCase& c = GetParam();
    const Path wav = SaveWav(c.sample, 2);
    const juce::File documentFolder = folder.getChildFile(c.documentFolder);
    documentFolder.createDirectory();

    ProbeSampleOscillator saved;
    saved.LoadSample(wav);
    saved.SetCoarseTune(-3);
    if (c.options == OptionsSource::Own)
    {
        saved.SetUsesSampleOptions(false);
        saved.SetPlaybackOptions(LoopingOptions());
    }
    if (c.purged)
    {
        ASSERT_TRUE(saved.SetPurged(true, 0.0, 1.0));
    }

    qel::ElementSaveContext save;
    save.makeRelative = c.relative;
    save.baseFolder = Path(qel::String(documentFolder.getFullPathName()));
    save.forcePlaybackOptions = c.options == OptionsSource::SampleForced;
    tinyxml2::XMLDocument first;
    const tinyxml2::XMLElement& xml = Save(saved, first, save);
    EXPECT_EQ(std::string(xml.Attribute("SamplePath")), Expand(c.written));
    EXPECT_EQ(xml.IntAttribute("SamplePurged", -1), c.purged ? 1 : 0);
    EXPECT_EQ(xml.FirstChildElement("PlaybackOptions") != nullptr, c.options != OptionsSource::Sample);

    ProbeSampleOscillator loaded;
    qel::ElementLoadContext load;
    load.baseFolder = qel::String(documentFolder.getFullPathName());
    ASSERT_TRUE(loaded.LoadFromXml(xml, load, qel::ElementLoadContext::currentLayout));
    EXPECT_EQ(loaded.GetSamplePath().GetString(), wav.GetString());
    EXPECT_EQ(loaded.IsPurged(), c.purged);
    EXPECT_EQ(loaded.CanPlay(), ! c.purged);
    EXPECT_EQ(loaded.GetCoarseTune(), -3);
    EXPECT_EQ(loaded.UsesSampleOptions(), c.options == OptionsSource::Sample);

    tinyxml2::XMLDocument second;
    EXPECT_EQ(Print(Save(loaded, second, save)), Print(xml));

    // A purged element comes back with its sample once un-purged.
    if (c.purged)
    {
        EXPECT_TRUE(loaded.SetPurged(false, 0.0, 1.0));
        EXPECT_TRUE(loaded.CanPlay());
    }
}

INSTANTIATE_TEST_SUITE_P(
    SampleBasedOscillator, SampleXmlRoundTripTest,
    ::testing::Values(
        RoundTripCase{"AbsoluteUnlessAsked", "s/a.wav", "", false, false, OptionsSource::Sample, "{folder}/s/a.wav"},
        RoundTripCase{"RelativeBelowTheDocument", "s/a.wav", "", true, false, OptionsSource::Own, "./s/a.wav"},
        RoundTripCase{"RelativeBesideTheDocument", "samples/a.wav", "programs", true, false,
                      OptionsSource::SampleForced, "./../samples/a.wav"},
        RoundTripCase{"PurgedKeepsItsPath", "p/a.wav", "", true, true, OptionsSource::Own, "./p/a.wav"}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

//==================================================================================================
// Documents of the older layout (no version): folder and file name apart, device paths where
// volumes are meant, volume names with the legacy prefix, samples moved to another format.

struct LegacyCase
{
    const char* name;
    const char* samplePath; // "{folder}" and "{volume}" stand for the test folder and volume
    const char* sampleName;
    const char* expected;
    bool playable;
};

class SampleXmlLegacyTest : public SampleOscillatorXmlTest, public ::testing::WithParamInterface<LegacyCase>
{
};

TEST_P(SampleXmlLegacyTest, PathIsRebuiltAndFound)
{
    const LegacyCase& c = GetParam();
    SaveWav("old/a.wav");

    const std::string volumeName = "Legacy" + juce::Uuid().toString().substring(0, 8).toStdString();
    auto volume = std::make_unique<vfstest::MemoryVolume>(volumeName.c_str());
    const auto sample = sampletest::MakeSample(1, 64, 16, false);
    const sampletest::Bytes bytes = sampletest::Write(*sample, qel::SampleWriter::wavFormat);
    volume->files["dir/v.wav"] = std::string(bytes.begin(), bytes.end());
    std::unique_ptr<qel::Volume> mounted = std::move(volume);
    ASSERT_TRUE(qel::VFSHolder::GetInstance().Mount(mounted));

    // The keygroup of an older document carries the tune the oscillator takes over.
    tinyxml2::XMLDocument document;
    auto* keygroup = document.NewElement("Keygroup");
    keygroup->SetAttribute("Tune", 1.5f);
    document.InsertEndChild(keygroup);
    auto* xml = keygroup->InsertNewChildElement("ProbeSampleOscillator");
    xml->SetAttribute("SamplePath", Expand(c.samplePath, volumeName).c_str());
    xml->SetAttribute("SampleName", c.sampleName);

    ProbeSampleOscillator osc;
    qel::ElementLoadContext load;
    load.baseFolder = FolderText();
    ASSERT_TRUE(osc.LoadFromXml(*xml, load, qel::ElementLoadContext::legacyLayout));
    EXPECT_EQ(osc.GetSamplePath().GetString().ToStdString(), Expand(c.expected, volumeName));
    EXPECT_EQ(osc.CanPlay(), c.playable);
    EXPECT_EQ(osc.GetCoarseTune(), 1);
    EXPECT_EQ(osc.GetFineTune(), 50);
}

INSTANTIATE_TEST_SUITE_P(
    SampleBasedOscillator, SampleXmlLegacyTest,
    ::testing::Values(LegacyCase{"FolderAndName", "{folder}/old", "a.wav", "{folder}/old/a.wav", true},
                      LegacyCase{"FolderRelativeToTheDocument", "old", "a.wav", "{folder}/old/a.wav", true},
                      // A device path that is missing names a volume (see DevicePathNamesAVolume), so
                      // a moved sample is looked for beside the document.
                      LegacyCase{"MovedToAnotherFormat", "old", "a.aif", "{folder}/old/a.wav", true},
                      LegacyCase{"DevicePathNamesAVolume", "/{volume}/dir", "v.wav", "${volume}/dir/v.wav", true},
                      LegacyCase{"PrefixedVolumeOnlyMountedPlain", "/ZQ_{volume}/dir", "v.wav",
                                 "${volume}/dir/v.wav", true},
                      LegacyCase{"NothingFoundKeepsTheVolumePath", "/{volume}/gone", "v.wav",
                                 "${volume}/gone/v.wav", false}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST_F(SampleOscillatorXmlTest, VolumesTheSampleNeedsAreListed)
{
    const std::string name = "Needed" + juce::Uuid().toString().substring(0, 8).toStdString();
    std::unique_ptr<qel::Volume> volume = std::make_unique<vfstest::MemoryVolume>(name.c_str());
    qel::Volume* const mounted = volume.get();
    ASSERT_TRUE(qel::VFSHolder::GetInstance().Mount(volume));

    ProbeSampleOscillator onContainer;
    onContainer.SetSamplePath(("$" + name + "/a.wav").c_str());
    ProbeSampleOscillator onMissingVolume;
    onMissingVolume.SetSamplePath("$NotMounted/b.wav");
    ProbeSampleOscillator onDevice;
    onDevice.SetSamplePath(PathIn("c.wav").GetString());

    tinyxml2::XMLDocument document;
    qel::ElementSaveContext context;
    context.makeRelative = true;
    context.baseFolder = Path(FolderText());
    onContainer.SaveToXml(document, context);
    onMissingVolume.SaveToXml(document, context);
    onDevice.SaveToXml(document, context);

    const std::set<std::pair<qel::Volume*, qel::String>> expected{{mounted, qel::String()},
                                                                  {nullptr, qel::String("NotMounted")}};
    EXPECT_EQ(context.neededVolumes, expected);

    // Volume paths share nothing with the document's folder and stay as they are.
    const tinyxml2::XMLElement* first = document.FirstChildElement("ProbeSampleOscillator");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(std::string(first->Attribute("SamplePath")), "$" + name + "/a.wav");
    EXPECT_STREQ(first->NextSiblingElement()->Attribute("SamplePath"), "$NotMounted/b.wav");
    EXPECT_STREQ(first->NextSiblingElement()->NextSiblingElement()->Attribute("SamplePath"), "./c.wav");
}

//==================================================================================================
// Playback options

PlaybackOptions LoopingOptions()
{
    PlaybackOptions options;
    options.start = 12;
    options.stop = -40;
    options.playDirection = 1;
    options.playRelease = 0;
    options.loopEnabled = true;
    SampleLoop loop(qel::SampleLoop::alternatingType, 100, 900);
    loop.SetCrossFade(true);
    loop.SetCrossFadeX(0.25f, true);
    loop.SetCrossFadeY(0.75f, true);
    loop.SetCrossFadeLength(500, true);
    options.loop = loop;
    return options;
}

TEST(PlaybackOptionsXml, OptionsRoundTripWithTheEffectiveCrossFadeLength)
{
    HandleSamplePlaybackOptions saved;
    saved.SetUsesSampleOptions(false);
    saved.SetPlaybackOptions(LoopingOptions());

    tinyxml2::XMLDocument document;
    tinyxml2::XMLElement* element = document.NewElement("SamplePlayer");
    document.InsertEndChild(element);
    saved.SavePlaybackOptions(*element, false);

    const tinyxml2::XMLElement* options = element->FirstChildElement("PlaybackOptions");
    ASSERT_NE(options, nullptr);
    EXPECT_EQ(options->UnsignedAttribute("Start"), 12u);
    EXPECT_EQ(options->IntAttribute("Stop"), -40);
    EXPECT_EQ(options->IntAttribute("PlayDirection"), 1);
    EXPECT_EQ(options->IntAttribute("PlayRelease", -1), 0);
    const tinyxml2::XMLElement* loop = options->FirstChildElement("Loop");
    ASSERT_NE(loop, nullptr);
    EXPECT_EQ(loop->UnsignedAttribute("Start"), 100u);
    EXPECT_EQ(loop->UnsignedAttribute("End"), 900u);
    EXPECT_EQ(loop->IntAttribute("Type"), 1);
    const tinyxml2::XMLElement* crossFade = loop->FirstChildElement("CrossFade");
    ASSERT_NE(crossFade, nullptr);
    EXPECT_EQ(crossFade->UnsignedAttribute("Length"), 100u); // limited by the loop start
    EXPECT_DOUBLE_EQ(crossFade->DoubleAttribute("X"), 0.25);

    HandleSamplePlaybackOptions loaded;
    loaded.LoadPlaybackOptions(*element);
    EXPECT_FALSE(loaded.UsesSampleOptions());
    PlaybackOptions expected = LoopingOptions();
    expected.loop.SetCrossFadeLength(100, true);
    EXPECT_EQ(loaded.GetPlaybackOptions(), expected);
    EXPECT_EQ(loaded.GetPlaybackOptions().loop.GetFadeInTable().size(), 100u);
}

TEST(PlaybackOptionsXml, WithoutAChildTheSampleOptionsAreUsedAndNothingIsSavedUnlessForced)
{
    tinyxml2::XMLDocument document;
    tinyxml2::XMLElement* element = document.NewElement("SamplePlayer");
    document.InsertEndChild(element);

    HandleSamplePlaybackOptions handler;
    handler.SetUsesSampleOptions(false);
    handler.SetPlaybackOptions(LoopingOptions());
    handler.LoadPlaybackOptions(*element);
    EXPECT_TRUE(handler.UsesSampleOptions());
    EXPECT_EQ(handler.GetPlaybackOptions(), LoopingOptions()); // kept as they were

    handler.SavePlaybackOptions(*element, false);
    EXPECT_EQ(element->FirstChildElement("PlaybackOptions"), nullptr);
    handler.SavePlaybackOptions(*element, true);
    EXPECT_NE(element->FirstChildElement("PlaybackOptions"), nullptr);
}

TEST(PlaybackOptionsXml, AbsentAttributesReadAsZeroAndPlayReleaseStaysOneWithoutALoop)
{
    tinyxml2::XMLDocument document;
    ASSERT_EQ(document.Parse("<SamplePlayer><PlaybackOptions Stop=\"-5\"/></SamplePlayer>"), tinyxml2::XML_SUCCESS);
    HandleSamplePlaybackOptions noLoop;
    noLoop.LoadPlaybackOptions(*document.RootElement());
    EXPECT_EQ(noLoop.GetPlaybackOptions().start, 0u);
    EXPECT_EQ(noLoop.GetPlaybackOptions().stop, -5);
    EXPECT_EQ(noLoop.GetPlaybackOptions().playRelease, 1);
    EXPECT_FALSE(noLoop.GetPlaybackOptions().loopEnabled);

    ASSERT_EQ(document.Parse("<SamplePlayer><PlaybackOptions><Loop End=\"50\"><CrossFade Length=\"8\"/></Loop>"
                             "</PlaybackOptions></SamplePlayer>"),
              tinyxml2::XML_SUCCESS);
    HandleSamplePlaybackOptions withLoop;
    withLoop.LoadPlaybackOptions(*document.RootElement());
    const PlaybackOptions& options = withLoop.GetPlaybackOptions();
    EXPECT_TRUE(options.loopEnabled);
    EXPECT_EQ(options.playRelease, 0);
    EXPECT_EQ(options.loop.GetEnd(), 50u);
    EXPECT_TRUE(options.loop.HasCrossFade());
    // A cross-fade without a curve point keeps the default one instead of reading 0.
    EXPECT_EQ(options.loop.GetCrossFadeX(), SampleLoop::defaultCrossFadeX);
    EXPECT_EQ(options.loop.GetCrossFadeY(), SampleLoop::defaultCrossFadeY);
}

TEST(PlaybackOptionsXml, CrossFadeLengthFromADocumentIsBounded)
{
    // The tables are built when the options are read, before a sample bounds the loop.
    tinyxml2::XMLDocument document;
    ASSERT_EQ(document.Parse("<SamplePlayer><PlaybackOptions><Loop Start=\"2000000000\" End=\"4000000000\">"
                             "<CrossFade Length=\"4000000000\"/></Loop></PlaybackOptions></SamplePlayer>"),
              tinyxml2::XML_SUCCESS);
    HandleSamplePlaybackOptions handler;
    handler.LoadPlaybackOptions(*document.RootElement());

    const SampleLoop& loop = handler.GetPlaybackOptions().loop;
    EXPECT_EQ(loop.GetEffectiveCrossFadeLength(), HandleSamplePlaybackOptions::maxCrossFadeLength);
    EXPECT_EQ(loop.GetFadeInTable().size(), HandleSamplePlaybackOptions::maxCrossFadeLength);
    EXPECT_EQ(loop.GetFadeOutTable().size(), HandleSamplePlaybackOptions::maxCrossFadeLength);
}

TEST(PlaybackOptionsXml, BaseAnswersOnlyTheLoopCapability)
{
    const HandleSamplePlaybackOptions handler;
    EXPECT_FALSE(handler.CanEditPlayRange());
    EXPECT_FALSE(handler.CanEditPlayDirection());
    EXPECT_TRUE(handler.CanEditLoop());
    EXPECT_FALSE(handler.CanEditPlayRelease());
    EXPECT_FALSE(handler.CanEditLoopCrossFade());
    EXPECT_FALSE(handler.CanEditLoopWhileStretching());
}

TEST_F(SampleOscillatorXmlTest, OscillatorSavesOptionsOnlyWhenTheyAreItsOwnOrForced)
{
    ProbeSampleOscillator osc;
    {
        tinyxml2::XMLDocument document;
        qel::ElementSaveContext context;
        EXPECT_EQ(Save(osc, document, context).FirstChildElement("PlaybackOptions"), nullptr);
    }
    {
        tinyxml2::XMLDocument document;
        qel::ElementSaveContext context;
        context.forcePlaybackOptions = true;
        EXPECT_NE(Save(osc, document, context).FirstChildElement("PlaybackOptions"), nullptr);
    }
}

} // namespace
