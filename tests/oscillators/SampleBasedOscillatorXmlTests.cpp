// Element XML of sample oscillators: the saved sample path (relative paths, needed volumes, purge
// flag) and the "PlaybackOptions" child of the playback-options mix-in.

#include <gtest/gtest.h>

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
};

TEST_F(SampleOscillatorXmlTest, SavesTheSamplePathRelativeToTheDocumentWhenAsked)
{
    const Path wav = SaveWav("samples/a.wav");
    ProbeSampleOscillator osc;
    osc.LoadSample(wav);

    tinyxml2::XMLDocument absolute;
    qel::ElementSaveContext plain;
    EXPECT_STREQ(Save(osc, absolute, plain).Attribute("SamplePath"), wav.GetString().CStr());
    EXPECT_EQ(Save(osc, absolute, plain).IntAttribute("SamplePurged", -1), 0);

    tinyxml2::XMLDocument relative;
    qel::ElementSaveContext context;
    context.makeRelative = true;
    context.baseFolder = PathIn("program.kszpreset");
    const tinyxml2::XMLElement& xml = Save(osc, relative, context);
    EXPECT_STREQ(xml.Attribute("SamplePath"), "./samples/a.wav");

    // And it reads back to the same file.
    ProbeSampleOscillator loaded;
    qel::ElementLoadContext load;
    load.baseFolder = FolderText();
    ASSERT_TRUE(loaded.LoadFromXml(xml, load, qel::ElementLoadContext::currentLayout));
    EXPECT_EQ(loaded.GetSamplePath().GetString(), wav.GetString());
    EXPECT_TRUE(loaded.CanPlay());
}

TEST_F(SampleOscillatorXmlTest, PurgedFlagIsSavedAndReadBack)
{
    const Path wav = SaveWav("p.wav");
    ProbeSampleOscillator osc;
    osc.LoadSample(wav);
    ASSERT_TRUE(osc.SetPurged(true, 0.0, 1.0));

    tinyxml2::XMLDocument document;
    qel::ElementSaveContext context;
    const tinyxml2::XMLElement& xml = Save(osc, document, context);
    EXPECT_EQ(xml.IntAttribute("SamplePurged", -1), 1);

    ProbeSampleOscillator loaded;
    qel::ElementLoadContext load;
    ASSERT_TRUE(loaded.LoadFromXml(xml, load, qel::ElementLoadContext::currentLayout));
    EXPECT_TRUE(loaded.IsPurged());
    EXPECT_EQ(loaded.GetSampleRef(), nullptr);
    EXPECT_EQ(loaded.GetSamplePath().GetString(), wav.GetString());
}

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
    onContainer.SaveToXml(document, context);
    onMissingVolume.SaveToXml(document, context);
    onDevice.SaveToXml(document, context);

    const std::set<std::pair<qel::Volume*, qel::String>> expected{{mounted, qel::String()},
                                                                  {nullptr, qel::String("NotMounted")}};
    EXPECT_EQ(context.neededVolumes, expected);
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
