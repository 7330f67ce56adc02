// Saving the impulse reverbs (the sampled reverb and the convolver): the impulse file written as
// WAV, copied beside a document, rescued from the temporary folder through the save prompts, and
// "SamplePath" written relative.

#include "effects/delay-reverb/Convolver.h"
#include "effects/delay-reverb/ImpulseGenerator.h"
#include "effects/delay-reverb/ImpulseWavFile.h"
#include "effects/delay-reverb/SampledReverb.h"

#include "engine/element/ElementSaveContext.h"
#include "engine/element/Error.h"
#include "engine/sample/SampleReaderHooks.h"
#include "engine/sample/SampleSavePrompts.h"
#include "plugin/bus/Bus.h"
#include "vfs/VFSHolder.h"

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <array>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qel::impulse_reverb_saving_tests
{

namespace fs = std::filesystem;

// Puts an error list on top of the reverb under test. ReportError replaces the base handler and
// takes ownership, so a test can still read titles and messages after the load or save has
// returned.
template <typename Reverb>
class ObservedReverb : public Reverb
{
public:
    /** The update thread calls virtual members: it stops before this layer goes. */
    ~ObservedReverb() override { this->StopUpdates(); }
    void ReportError(std::unique_ptr<Error> error) override { errors.push_back(std::move(error)); }
    std::vector<std::unique_ptr<Error>> errors;
};

/** Answers the save prompts from a script and records what was asked. */
class ScriptedPrompts final : public SampleSavePrompts
{
public:
    // The prompts are active for as long as the object lives, so a test limits them with a block.
    // The destructor installs null, not whatever was there before, so two of these must not be
    // nested.
    ScriptedPrompts() { Install(this); }
    ~ScriptedPrompts() override { Install(nullptr); }

    bool AskToSaveTemporarySample(const Path& path) override
    {
        asked.push_back(std::string(path.GetString().CStr()));
        return saveTemporary;
    }
    std::optional<Path> ChooseFolder(const String&) override
    {
        // Counted before the script is looked at, so a cancelled chooser counts as opened. An
        // empty `folders` means that the user cancels.
        ++chooserOpened;
        if (folders.empty())
            return std::nullopt;
        const std::string next = folders.front();
        folders.pop_front();
        return Path(String(next.c_str()));
    }
    void ShowError(const String& title, const String& message) override
    {
        alerts.push_back(std::string(title.CStr()) + ": " + message.CStr());
    }

    bool saveTemporary = false;
    std::deque<std::string> folders;
    std::vector<std::string> asked;
    std::vector<std::string> alerts;
    int chooserOpened = 0;
};

// Runs each test for both reverb types with its own folder, bus and element. The base class
// depends on the template parameter, which is why the tests reach the members through `this->`.
template <typename Reverb>
class ImpulseReverbSaving : public ::testing::Test
{
protected:
    void SetUp() override
    {
        InstallSampleReaderHooks();
        VFSHolder::GetInstance().MountNativeRoot();
        // Below the temporary folder: every impulse here counts as a temporary recording.
        root = fs::path(Path::GetTemporaryFolder().GetString().CStr()) / ("impulse_reverb_saving_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // The folder name holds the seed and the test name but not the reverb type, so the runs
        // for both types use the same one. It is emptied first, which also clears what an aborted
        // run left behind.
        fs::remove_all(root);
        fs::create_directories(root);
        reverb->Prepare(256, 48000.0f);
        reverb->InitOutputBus(0, &bus);
    }
    void TearDown() override { fs::remove_all(root); }

    /** A short generated impulse written as a WAV file at root/relative. */
    std::string WriteImpulse(const std::string& relative)
    {
        const fs::path file = root / relative;
        fs::create_directories(file.parent_path());
        GeneratedImpulseSettings settings;
        settings.lengthSeconds = 0.05f;
        settings.decaySeconds = 0.02f;
        // EXPECT, because ASSERT can only be used in functions that return void.
        EXPECT_FALSE(WriteImpulseWav(file.string(), GenerateDecayingNoiseImpulse(settings), 48000).empty());
        return file.string();
    }

    std::string Saved(ElementSaveContext& context)
    {
        tinyxml2::XMLDocument document;
        reverb->SaveToXml(document, context);
        const tinyxml2::XMLElement* xml = document.RootElement();
        EXPECT_NE(xml, nullptr);
        const char* path = xml != nullptr ? xml->Attribute("SamplePath") : nullptr;
        return path != nullptr ? path : "<none>";
    }

    fs::path root;
    // The declaration order matters: `table` takes the addresses of these buffers and `bus` takes
    // the table. Their 256 frames match the block size given to Prepare.
    std::array<std::vector<float>, 2> channels { std::vector<float>(256), std::vector<float>(256) };
    std::array<float*, 2> table { channels[0].data(), channels[1].data() };
    Bus bus { ChannelSetType::Stereo, 0, table.data() };
    // Declared last and so released first, while the bus handed to it in SetUp still exists.
    std::shared_ptr<ObservedReverb<Reverb>> reverb = std::make_shared<ObservedReverb<Reverb>>();
};

using ImpulseReverbTypes = ::testing::Types<SampledReverb, Convolver>;
TYPED_TEST_SUITE(ImpulseReverbSaving, ImpulseReverbTypes);

TYPED_TEST(ImpulseReverbSaving, TheImpulseIsAlwaysWrittenAsWav)
{
    const std::string source = this->WriteImpulse("in/Room.wav");
    this->reverb->LoadImpulse(Path(String(source.c_str())));
    ASSERT_TRUE(this->reverb->errors.empty());

    struct Case
    {
        const char* target;
        const char* written;
    };
    // A known audio extension is replaced, whatever its case; an unknown one such as ".ir" stays
    // part of the name and ".wav" is appended, as it is to a name without extension.
    const Case cases[] = { { "out/a.aif", "out/a.wav" }, { "out/b.ir", "out/b.ir.wav" }, { "out/c.WAVE", "out/c.wav" },
                           { "out/d", "out/d.wav" } };
    fs::create_directories(this->root / "out");
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.target);
        Path path(String((this->root / c.target).string().c_str()));
        ASSERT_TRUE(this->reverb->WriteImpulseSample(path));
        // WriteImpulseSample changes the path it is given, so the caller learns the name that was
        // really used.
        EXPECT_EQ(std::string(path.GetString().CStr()), (this->root / c.written).string());
        // A plain WAV header takes 44 bytes, so a larger file holds sample data as well.
        EXPECT_GT(fs::file_size(this->root / c.written), 44u);
        EXPECT_FALSE(fs::exists(this->root / c.target) && std::string(c.target) != c.written);
    }

    // Nothing to write without a loaded sample.
    this->reverb->LoadImpulse(Path(String((this->root / "missing.wav").string().c_str())));
    // The failed load has dropped the earlier sample, so the write must return false and create no
    // file.
    Path path(String((this->root / "out/e.wav").string().c_str()));
    EXPECT_FALSE(this->reverb->WriteImpulseSample(path));
    EXPECT_FALSE(fs::exists(this->root / "out/e.wav"));
}

TYPED_TEST(ImpulseReverbSaving, ANameKeepsItsLettersAndAPathPastTheSystemsLimitWritesNothing)
{
    const std::string source = this->WriteImpulse("in/Room.wav");
    this->reverb->LoadImpulse(Path(String(source.c_str())));
    ASSERT_TRUE(this->reverb->errors.empty());
    fs::create_directories(this->root / "out");

    // The escapes are UTF-8 bytes. A hex escape runs on through every following hex digit, so a
    // letter from a to f placed right after one would change the byte.
    Path named(String((this->root / "out/Salle \xC3\xA9t\xC3\xA9 \xC2\xBD.aif").string().c_str()));
    ASSERT_TRUE(this->reverb->WriteImpulseSample(named));
    EXPECT_TRUE(fs::exists(this->root / "out/Salle \xC3\xA9t\xC3\xA9 \xC2\xBD.wav"));
    // Exactly one entry: no second file may appear under a garbled form of the name.
    EXPECT_EQ(std::distance(fs::directory_iterator(this->root / "out"), fs::directory_iterator()), 1);

    std::string deep = (this->root / "out").string();
    // Adds 6000 characters, beyond the 4096 of Linux's path limit. The last check shows that not
    // even the first folder of the chain is created.
    for (int part = 0; part < 3000; ++part)
        deep += "/a";
    Path refused(String((deep + "/far.wav").c_str()));
    EXPECT_FALSE(this->reverb->WriteImpulseSample(refused));
    EXPECT_FALSE(fs::exists(this->root / "out/a"));
}

TYPED_TEST(ImpulseReverbSaving, CopiedImpulsesLandInTheDestinationAndAreUsedFromThere)
{
    // The name has two extensions, so the copy shows that the whole file name is kept and not cut
    // at the first dot.
    const std::string source = this->WriteImpulse("elsewhere/Hall.aif.wav");
    this->reverb->LoadImpulse(Path(String(source.c_str())));
    // Read before saving, since the element switches to the copy during the save.
    const std::uint32_t tail = this->reverb->GetTailSamples();
    fs::create_directories(this->root / "document");

    ElementSaveContext context;
    context.copyFiles = true;
    context.copyFolder = Path(String((this->root / "document").string().c_str()));
    const std::string saved = this->Saved(context);

    const std::string copy = (this->root / "document" / "Hall.aif.wav").string();
    EXPECT_EQ(saved, copy);
    EXPECT_TRUE(fs::exists(copy));
    // The element itself now refers to the copy, so later saves start from there and not from the
    // original.
    EXPECT_EQ(std::string(this->reverb->GetSamplePath().CStr()), copy);
    EXPECT_EQ(this->reverb->GetTailSamples(), tail) << "the copy holds the same impulse";
    EXPECT_TRUE(this->reverb->errors.empty());

    // A destination that cannot be written is reported and the element keeps its sample.
    ElementSaveContext broken;
    broken.copyFiles = true;
    // This folder is never created, so the copy fails. The saved path stays the last good one, and
    // the single error shows that the first save reported none.
    broken.copyFolder = Path(String((this->root / "no" / "such" / "folder").string().c_str()));
    EXPECT_EQ(this->Saved(broken), copy);
    ASSERT_EQ(this->reverb->errors.size(), 1u);
    EXPECT_EQ(this->reverb->errors[0]->GetTitle(), String("Resource Writing"));
    EXPECT_EQ(std::string(this->reverb->errors[0]->GetMessage().CStr()),
              "Couldn't save the file '" + (this->root / "no/such/folder/Hall.aif.wav").string() + "'");
}

TYPED_TEST(ImpulseReverbSaving, PathsAreWrittenRelativeToTheDocumentWhenAsked)
{
    const std::string source = this->WriteImpulse("IR/Plate.wav");
    this->reverb->LoadImpulse(Path(String(source.c_str())));

    ElementSaveContext relative;
    relative.makeRelative = true;
    // The base is the path of the document itself, which need not exist; the result is relative to
    // the folder that contains it.
    relative.baseFolder = Path(String((this->root / "song.qel").string().c_str()));
    EXPECT_EQ(this->Saved(relative), "./IR/Plate.wav");

    ElementSaveContext plain;
    EXPECT_EQ(this->Saved(plain), source);

    // An empty path must stay empty in relative mode and not become "./" or the document's folder.
    this->reverb->LoadImpulse(Path(String()));
    EXPECT_EQ(this->Saved(relative), "");
    EXPECT_TRUE(relative.neededVolumes.empty());
}

TYPED_TEST(ImpulseReverbSaving, TemporarySamplesAreKeptOnlyWhereTheUserSays)
{
    const std::string source = this->WriteImpulse("take/Recorded.wav");
    this->reverb->LoadImpulse(Path(String(source.c_str())));

    {
        // Without installed prompts nothing is asked and nothing changes.
        ElementSaveContext context;
        EXPECT_EQ(this->Saved(context), source);
    }
    {
        ScriptedPrompts prompts;
        ElementSaveContext context;
        EXPECT_EQ(this->Saved(context), source);
        // The script's default answer is no: the question is asked once with the sample's full
        // path, the chooser stays closed and the path is kept.
        ASSERT_EQ(prompts.asked.size(), 1u);
        EXPECT_EQ(prompts.asked[0], source);
        EXPECT_EQ(prompts.chooserOpened, 0) << "the warning was cancelled";
    }
    {
        // OK, then a folder that cannot be written (asked again after an alert), then a good one.
        ScriptedPrompts prompts;
        prompts.saveTemporary = true;
        // Taken in order: the first entry is an ordinary file and cannot hold a sample, so the
        // alert appears and the chooser opens a second time for the good folder.
        prompts.folders = { (this->root / "a-file").string(), (this->root / "kept").string() };
        fs::create_directories(this->root / "kept");
        { std::ofstream(this->root / "a-file") << "not a folder"; }
        ElementSaveContext context;
        const std::string kept = (this->root / "kept" / "Recorded.wav").string();
        EXPECT_EQ(this->Saved(context), kept);
        EXPECT_EQ(prompts.chooserOpened, 2);
        ASSERT_EQ(prompts.alerts.size(), 1u);
        EXPECT_EQ(prompts.alerts[0], "Error: Could not write in directory");
        EXPECT_TRUE(fs::exists(kept));
        EXPECT_EQ(std::string(this->reverb->GetSamplePath().CStr()), kept);
        // A folder refused in the dialog is shown as an alert only, unlike a failed copy beside a
        // document, which goes through ReportError.
        EXPECT_TRUE(this->reverb->errors.empty());
    }
    {
        // A chooser cancelled at once leaves everything as it was.
        ScriptedPrompts prompts;
        prompts.saveTemporary = true;
        // The block before left the element on the kept copy, so the temporary file is loaded
        // again to bring the question back.
        this->reverb->LoadImpulse(Path(String(source.c_str())));
        ElementSaveContext context;
        EXPECT_EQ(this->Saved(context), source);
        // The answer was yes but the script holds no folder, so the first chooser is cancelled and
        // must not open again.
        EXPECT_EQ(prompts.chooserOpened, 1);
    }
}

} // namespace qel::impulse_reverb_saving_tests
