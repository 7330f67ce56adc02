// Collecting the samples of a saved document into its copy folder: the collected document loads
// and sounds the same from the copies alone, two files of one name get two copies, and a write
// that fails leaves the document on the old path with the failure reported.

#include "SampleExportTestSupport.h"
#include "SamplePlayerTestSupport.h"

#include "engine/element/ElementLoadContext.h"
#include "engine/element/ElementSaveContext.h"
#include "engine/oscillators/sample/SampleCollection.h"
#include "tests/synth/KeygroupTestSupport.h"
#include "vfs/VfsTestSupport.h"

#include <tinyxml2.h>

#include <cmath>
#include <memory>
#include <string>

namespace qel
{
namespace
{

using test::KeygroupInLayer;
using test::NoteOn;
using test::RecordingSampleOscillator;

/** A volume whose files live in memory; a write past failAfter bytes of one file fails. */
class FailingVolume final : public vfstest::MemoryVolume
{
public:
    FailingVolume(const char* name, std::size_t limit) : MemoryVolume(name), failAfter(limit) {}

    std::unique_ptr<OutputStream> CreateOutputStream(const Path& relative, int) override
    {
        std::string& file = files[relative.GetString().ToStdString()];
        file.clear();
        return std::make_unique<Stream>(file, failAfter);
    }

    bool Delete(const Path& relative, bool) override
    {
        deleted.push_back(relative.GetString().ToStdString());
        return files.erase(relative.GetString().ToStdString()) != 0;
    }

    std::vector<std::string> deleted;

private:
    class Stream final : public OutputStream
    {
    public:
        Stream(std::string& target, std::size_t limit) : bytes(target), failAfter(limit) {}
        void Flush() override {}
        bool SetPosition(std::int64_t to) override
        {
            position = static_cast<std::size_t>(to);
            return true;
        }
        std::int64_t GetPosition() override { return static_cast<std::int64_t>(position); }
        bool Write(const void* data, std::int32_t count) override
        {
            if (count < 0 || position + static_cast<std::size_t>(count) > failAfter)
                return false;
            if (bytes.size() < position + static_cast<std::size_t>(count))
                bytes.resize(position + static_cast<std::size_t>(count));
            bytes.replace(position, static_cast<std::size_t>(count), static_cast<const char*>(data),
                          static_cast<std::size_t>(count));
            position += static_cast<std::size_t>(count);
            return true;
        }

    private:
        std::string& bytes;
        std::size_t failAfter;
        std::size_t position = 0;
    };

    std::size_t failAfter;
};

class SampleCollection : public test::SamplePlayerFixture
{
protected:
    Path WriteTone(const char* name, float frequency) const
    {
        folder.getChildFile(name).getParentDirectory().createDirectory();
        return WriteWav(name, 4000, 1, 48000.0f, [frequency](std::uint32_t k, std::uint32_t) {
            return 0.5f * std::sin(6.2831853f * frequency * static_cast<float>(k) / 48000.0f);
        });
    }

    /** Note 60 through a keygroup of its own, the first frames of the layer's output. */
    static std::vector<float> RenderNote(const std::shared_ptr<SamplePlayer>& player)
    {
        KeygroupInLayer rig(48000.0f, 512);
        rig.keygroup->AddOscillator(player);
        rig.Start();
        std::vector<float> out = rig.Render({NoteOn(60, 127)}, 512);
        const std::vector<float> more = rig.Render({}, 512);
        out.insert(out.end(), more.begin(), more.end());
        return out;
    }

    static const tinyxml2::XMLElement& Save(SampleBasedOscillator& oscillator, tinyxml2::XMLDocument& document,
                                            ElementSaveContext& context)
    {
        oscillator.SaveToXml(document, context);
        return *document.LastChildElement();
    }
};

TEST_F(SampleCollection, ACollectedDocumentSoundsTheSameFromTheCopiesAlone)
{
    // Two files named alike in two folders, and one of them used twice.
    const Path low = WriteTone("a/kick.wav", 220.0f);
    const Path high = WriteTone("b/kick.wav", 880.0f);
    std::vector<std::shared_ptr<SamplePlayer>> players;
    for (const Path& path : {low, high, low})
    {
        players.push_back(std::make_shared<SamplePlayer>());
        ASSERT_TRUE(players.back()->LoadSample(path));
    }
    std::vector<std::vector<float>> before;
    for (const auto& player : players)
        before.push_back(RenderNote(player));

    const juce::File copies = folder.getChildFile("collected");
    ASSERT_TRUE(copies.createDirectory());
    ElementSaveContext save;
    save.copyFiles = true;
    save.copyFolder = PathOf("collected");
    tinyxml2::XMLDocument document;
    for (const auto& player : players)
        player->SaveToXml(document, save);
    players.clear();
    ASSERT_TRUE(folder.getChildFile("a").deleteRecursively());
    ASSERT_TRUE(folder.getChildFile("b").deleteRecursively());

    std::vector<std::string> loadedFrom;
    std::size_t i = 0;
    for (const tinyxml2::XMLElement* xml = document.FirstChildElement(); xml != nullptr;
         xml = xml->NextSiblingElement(), ++i)
    {
        auto player = std::make_shared<SamplePlayer>();
        ElementLoadContext load;
        ASSERT_TRUE(player->LoadFromXml(*xml, load, ElementLoadContext::currentLayout));
        ASSERT_TRUE(player->CanPlay()) << xml->Attribute("SamplePath");
        loadedFrom.push_back(player->GetSamplePath().GetFileName().ToStdString());
        EXPECT_EQ(player->GetSamplePath().GetParent(), save.copyFolder);
        EXPECT_EQ(RenderNote(player), before[i]) << "player " << i;
    }
    ASSERT_EQ(i, 3u);
    EXPECT_EQ(loadedFrom, (std::vector<std::string>{"kick.wav", "kick_2.wav", "kick.wav"}));
    EXPECT_EQ(copies.getNumberOfChildFiles(juce::File::findFiles), 2);
}

TEST_F(SampleCollection, AWriteThatFailsMidwayKeepsTheOldPathAndSaysSo)
{
    const Path original = WriteTone("kick.wav", 440.0f);
    const std::string name = "Failing" + juce::Uuid().toString().substring(0, 8).toStdString();
    auto owned = std::make_unique<FailingVolume>(name.c_str(), 1000);
    FailingVolume* const volume = owned.get();
    std::unique_ptr<Volume> base = std::move(owned);
    ASSERT_TRUE(VFSHolder::GetInstance().Mount(base));

    RecordingSampleOscillator oscillator;
    ASSERT_TRUE(oscillator.LoadSample(original));
    ElementSaveContext save;
    save.copyFiles = true;
    save.copyFolder = Path(String(("$" + name + "/out").c_str()));
    tinyxml2::XMLDocument document;
    const tinyxml2::XMLElement& xml = Save(oscillator, document, save);

    EXPECT_EQ(oscillator.GetSamplePath(), original);
    EXPECT_STREQ(xml.Attribute("SamplePath"), original.GetString().CStr());
    ASSERT_EQ(oscillator.errors.size(), 1u);
    EXPECT_STREQ(oscillator.errors[0]->GetTitle().CStr(), "Resource Writing");
    EXPECT_EQ(oscillator.errors[0]->GetMessage().ToStdString(), "Couldn't save the file '$" + name + "/out/kick.wav'");
    EXPECT_EQ(volume->files.count("out/kick.wav"), 0u); // the partial file is gone
    EXPECT_TRUE(save.copiesMade.empty());
}

/** A container whose manifest lists its samples, or not. */
class ListingVolume final : public vfstest::MemoryVolume
{
public:
    ListingVolume(const char* name, bool listsSamples) : MemoryVolume(name), lists(listsSamples) {}
    String GetMetadata(const String& section, const String& key, const String& defaultValue) override
    {
        return lists && section == String("Sounds") && key == String("Samples") ? String(" Samples\n") : defaultValue;
    }

private:
    bool lists;
};

/** Which samples a collect save copies, by where they lie. */
struct WhereCase
{
    const char* name;
    bool onContainer;       // else on the device
    bool copyFromAnyVolume;
    bool copied;
    bool samplesListed = false; // the container's manifest lists its samples
};

class SampleCollectionByVolume : public SampleCollection, public ::testing::WithParamInterface<WhereCase>
{
};

TEST_P(SampleCollectionByVolume, CopiesDeviceFilesAndContainersOnlyWhenAsked)
{
    const WhereCase& c = GetParam();
    Path source = WriteTone("kick.wav", 440.0f);
    if (c.onContainer)
    {
        const std::string name = "Bank" + juce::Uuid().toString().substring(0, 8).toStdString();
        auto volume = std::make_unique<ListingVolume>(name.c_str(), c.samplesListed);
        juce::MemoryBlock bytes;
        ASSERT_TRUE(folder.getChildFile("kick.wav").loadFileAsData(bytes));
        volume->files["kick.wav"] = std::string(static_cast<const char*>(bytes.getData()), bytes.getSize());
        std::unique_ptr<Volume> base = std::move(volume);
        ASSERT_TRUE(VFSHolder::GetInstance().Mount(base));
        source = Path(String(("$" + name + "/kick.wav").c_str()));
    }

    RecordingSampleOscillator oscillator;
    ASSERT_TRUE(oscillator.LoadSample(source));
    ASSERT_TRUE(folder.getChildFile("out").createDirectory());
    ElementSaveContext save;
    save.copyFiles = true;
    save.copyFromAnyVolume = c.copyFromAnyVolume;
    save.copyFolder = PathOf("out");
    tinyxml2::XMLDocument document;
    Save(oscillator, document, save);

    EXPECT_TRUE(oscillator.errors.empty());
    EXPECT_EQ(oscillator.GetSamplePath(), c.copied ? PathOf("out/kick.wav") : source);
    EXPECT_EQ(folder.getChildFile("out/kick.wav").existsAsFile(), c.copied);
    EXPECT_TRUE(oscillator.CanPlay());
}

INSTANTIATE_TEST_SUITE_P(Where, SampleCollectionByVolume,
                         ::testing::Values(WhereCase{"Device", false, false, true},
                                           WhereCase{"ContainerKept", true, false, false},
                                           WhereCase{"ContainerWhenAsked", true, true, true},
                                           WhereCase{"ListedBankKeptWhenAsked", true, true, false, true},
                                           WhereCase{"ListedBankKept", true, false, false, true}),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

} // namespace
} // namespace qel
