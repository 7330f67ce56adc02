// Exporting the sample of a sample oscillator: the export's file names, what a file written with
// the options carries, multi-file sets, files written completely or not at all, save-as onto the
// sample's own file, and saves that never ask the user.

#include "SampleExportTestSupport.h"
#include "SamplePlayerTestSupport.h"

#include "engine/element/ElementSaveContext.h"
#include "engine/oscillators/sample/SampleCollection.h"
#include "engine/oscillators/sample/SampleExportNames.h"
#include "engine/sample/MemorySample.h"
#include "engine/sample/SampleAnalysis.h"
#include "engine/sample/SampleReader.h"
#include "tests/synth/KeygroupTestSupport.h"
#include "vfs/VfsTestSupport.h"

#include <tinyxml2.h>

#include <optional>
#include <string>

namespace qel
{
namespace
{

using test::RecordingSampleOscillator;
using test::ScriptedPrompts;

//==================================================================================================
// Names

struct NameCase
{
    // The suffix of the test's name, through the lambda at the end of the table, so it has to be
    // unique and made of letters, digits or underscores.
    const char* name;
    const char* target;   // file name below "/out"
    bool multiFile;
    std::uint32_t channels;
    bool forceWav;
    const char* written;  // the target's file name; nullptr when refused
    // Bare file names in the order the export gives them. Refused rows leave this empty and it
    // isn't looked at, because the test returns first.
    std::vector<std::string> files;
};

class SampleExportNameTable : public ::testing::TestWithParam<NameCase>
{
};

TEST_P(SampleExportNameTable, NamesTheFilesInsideTheTargetFolder)
{
    const NameCase& c = GetParam();
    const std::optional<SampleExportNames> names =
        MakeSampleExportNames(Path("/out") / Path(c.target), c.multiFile, c.channels, c.forceWav);
    // A null name marks a row that must be refused. The return matters: below, names is
    // dereferenced and written is joined to a std::string, and neither is allowed when empty or
    // null.
    if (c.written == nullptr)
    {
        EXPECT_FALSE(names.has_value());
        return;
    }
    ASSERT_TRUE(names.has_value());
    EXPECT_EQ(names->target.GetString().ToStdString(), std::string("/out/") + c.written);
    std::vector<std::string> files;
    for (const Path& file : names->files)
    {
        // Each part has to lie directly in the target folder, so a star list can't lead to another
        // one. The refused ".." rows are the other half of this rule.
        EXPECT_EQ(file.GetParent(), Path("/out"));
        files.push_back(file.GetFileName().ToStdString());
    }
    EXPECT_EQ(files, c.files);
}

// The channels are shared evenly among the parts of a star list. Four channels over two parts keep
// both names; two channels over three parts are refused. With wav forced, ".aif" is replaced but
// ".flac" stays and gets ".wav" after it. A leading number before a question mark moves to the
// end: "3?Kick" becomes "Kick_3".
INSTANTIATE_TEST_SUITE_P(
    Names, SampleExportNameTable,
    ::testing::Values(NameCase{"NumberedName", "3?Kick", false, 1, false, "Kick_3", {"Kick_3"}},
                      NameCase{"NumberedWav", "3?Kick", false, 1, true, "Kick_3.wav", {"Kick_3.wav"}},
                      NameCase{"AiffBecomesWav", "x.aif", false, 2, true, "x.wav", {"x.wav"}},
                      NameCase{"OtherExtensionKept", "x.flac", false, 2, true, "x.flac.wav", {"x.flac.wav"}},
                      NameCase{"NotForced", "x.aif", false, 2, false, "x.aif", {"x.aif"}},
                      NameCase{"StarList", "*a.wav*b.wav", true, 2, true, "*a.wav*b.wav", {"a.wav", "b.wav"}},
                      NameCase{"SpeakerNames", "piano", true, 2, true, "*piano.L.wav*piano.R.wav",
                               {"piano.L.wav", "piano.R.wav"}},
                      NameCase{"TwoChannelsAPart", "*front.aif*back.aif", true, 4, true,
                               "*front.wav*back.wav", {"front.wav", "back.wav"}},
                      NameCase{"DotDotPart", "*a.wav*..", true, 2, false, nullptr, {}},
                      NameCase{"EmptyPart", "*a.wav**b.wav", true, 2, false, nullptr, {}},
                      NameCase{"UnevenParts", "*a.wav*b.wav*c.wav", true, 2, false, nullptr, {}},
                      NameCase{"DotDotFile", "..", false, 1, false, nullptr, {}}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

//==================================================================================================
// Writing

/** Loop-slicer bytes as the slicer's analysis gives them. */
class FixedAnalysis final : public SampleAnalysis
{
public:
    explicit FixedAnalysis(std::vector<std::uint8_t> data) : bytes(std::move(data)) {}
    bool WriteChunkData(std::vector<std::uint8_t>& out) const override
    {
        out = bytes;
        return true;
    }

private:
    std::vector<std::uint8_t> bytes;
};

class SampleExport : public test::SamplePlayerFixture
{
protected:
    Path WriteRamp(const char* name, std::uint32_t channels = 1) const
    {
        return WriteWav(name, 3000, channels, 44100.0f, test::RampValue);
    }

    /** A ramp at that place inside a new container volume, mounted; empty when it did not mount. */
    Path RampInContainer(const char* place) const
    {
        // Volumes are mounted in a holder shared by the whole process, so eight characters of a
        // random UUID keep the mounts of different tests apart.
        const std::string name = "Bank" + juce::Uuid().toString().substring(0, 8).toStdString();
        auto volume = std::make_unique<vfstest::MemoryVolume>(name.c_str());
        juce::MemoryBlock bytes;
        WriteRamp("staged.wav");
        const juce::File staged = folder.getChildFile("staged.wav");
        // The staged file is deleted once its bytes are in memory. Tests that list the folder
        // afterwards expect only what the export put there.
        if (! staged.loadFileAsData(bytes) || ! staged.deleteFile())
            return {};
        // Built from pointer and size because WAV bytes contain zeros, at which a plain C string
        // would stop.
        volume->files[place] = std::string(static_cast<const char*>(bytes.getData()), bytes.getSize());
        std::unique_ptr<Volume> base = std::move(volume);
        if (! VFSHolder::GetInstance().Mount(base))
            return {};
        return Path(String(("$" + name + "/" + place).c_str()));
    }

    /** Every value of the sample at path, read as floats; empty when it does not load. */
    static std::vector<float> Values(const Path& path)
    {
        SampleRef* const reference = SampleRef::Get(path, SampleRef::memoryMode);
        std::vector<float> values;
        if (const MemorySample* const sample = reference->IsLoaded() ? reference->GetMemorySample() : nullptr)
        {
            const std::size_t count = static_cast<std::size_t>(sample->GetBufferFrames()) * sample->GetBufferChannels();
            // Both storage forms end up on one float scale, so samples held differently can be
            // compared: an int16 of 16384 becomes 0.5 and -32768 becomes -1.
            for (std::size_t i = 0; i < count; ++i)
                values.push_back(sample->HoldsInt16()
                                     ? static_cast<const std::int16_t*>(sample->GetFirstFrame())[i] / 32768.0f
                                     : static_cast<const float*>(sample->GetFirstFrame())[i]);
        }
        // Balances the Get above with the same mode, also when loading failed. It comes after the
        // loop because the values are read straight from the sample's memory.
        SampleRef::Release(reference, SampleRef::memoryMode);
        return values;
    }

    /** The properties as the file holds them now (not the registry's copy). */
    static SampleProperties PropertiesOf(const Path& path)
    {
        const std::unique_ptr<SampleReader> reader(path.CreateSampleReader());
        // EXPECT rather than ASSERT, since ASSERT returns without a value and this function has to
        // return one. A missing reader is reported and default properties go back.
        EXPECT_NE(reader, nullptr) << path.GetString().CStr();
        return reader != nullptr ? reader->GetProperties() : SampleProperties();
    }

    [[nodiscard]] std::vector<std::string> FilesInFolder() const
    {
        std::vector<std::string> names;
        for (const auto& entry : juce::RangedDirectoryIterator(folder, true, "*", juce::File::findFiles))
            names.push_back(entry.getFile().getRelativePathFrom(folder).toStdString());
        // Directory iteration has no fixed order. Sorting is by byte, so upper case comes first:
        // "L.wav" and "R.wav" before "piano.L.wav". The search is recursive and includes hidden
        // files, so a leftover temporary shows up too.
        std::sort(names.begin(), names.end());
        return names;
    }
};

// The checked values enter in different ways: the stretch data is in the loaded file, the key and
// velocity ranges are set on the keygroup, base note and options on the player, and the slices on
// the shared memory sample. One WriteSample call has to bring them together in the new file.
TEST_F(SampleExport, AFileWrittenWithTheOptionsCarriesKeygroupOptionsAndAnalyses)
{
    const Path source = WriteRamp("source.wav");
    const std::vector<std::uint8_t> stretch{1, 2, 3, 4, 5, 6, 7, 8};
    {
        // The source carries a stretch analysis record of its own.
        SampleProperties properties = PropertiesOf(source);
        properties.SetStretchData(stretch);
        juce::MemoryOutputStream memory;
        {
            DefaultOutputStream out(&memory, false);
            const auto writer = SampleWriter::Create(&out, SampleWriter::wavFormat);
            SampleRef* const reference = SampleRef::Get(source, SampleRef::memoryMode);
            // Header, frames and Finish have to come in this order, and all of it before the
            // buffer is copied to disk below. The inner scope also ends the writer and its stream
            // first.
            ASSERT_TRUE(writer->WriteHeader(properties));
            ASSERT_TRUE(SampleWriter::WriteMemorySample(*writer, *reference->GetMemorySample()));
            ASSERT_TRUE(writer->Finish());
            SampleRef::Release(reference, SampleRef::memoryMode);
        }
        ASSERT_TRUE(folder.getChildFile("analysed.wav").replaceWithData(memory.getData(), memory.getDataSize()));
    }

    test::KeygroupInLayer rig;
    auto player = std::make_shared<SamplePlayer>();
    ASSERT_TRUE(player->LoadSample(PathOf("analysed.wav")));
    // The player has to be in the keygroup before the export, because the key and velocity ranges
    // it writes belong to the keygroup and not to the player.
    rig.keygroup->AddOscillator(player);
    rig.keygroup->SetLowKey(40);
    rig.keygroup->SetHighKey(72);
    rig.keygroup->SetLowVelocity(20);
    rig.keygroup->SetHighVelocity(100);
    player->SetBaseNote(57);
    PlaybackOptions options;
    options.start = 10;
    options.stop = -20;
    options.loopEnabled = true;
    options.playRelease = 0;
    options.loop.SetType(1);
    options.loop.SetStart(500);
    options.loop.SetEnd(2500);
    player->SetUsesSampleOptions(false);
    player->SetPlaybackOptions(options);

    // The slicer's analysis attached to the memory sample travels as loop data.
    const std::vector<std::uint8_t> slices{9, 8, 7, 6};
    const auto analysis = std::make_shared<FixedAnalysis>(slices);
    // The same path and mode as the player's load lead to the same registered sample, so what is
    // attached here is seen by the player's export. The reference is held until the file is
    // written.
    SampleRef* const held = SampleRef::Get(PathOf("analysed.wav"), SampleRef::memoryMode);
    held->GetMemorySample()->SetAttachedLoop(analysis);

    // Passed by reference and changed: WriteSample puts the name it really used into target, here
    // "Kick_3.wav" for "3?Kick".
    Path target = PathOf("export/3?Kick");
    ASSERT_TRUE(folder.getChildFile("export").createDirectory());
    ASSERT_TRUE(player->WriteSample(target, true, true));
    SampleRef::Release(held, SampleRef::memoryMode);
    EXPECT_EQ(target, PathOf("export/Kick_3.wav"));

    const SampleProperties written = PropertiesOf(target);
    // Base note, low key, high key, low velocity, high velocity.
    EXPECT_EQ(written.GetInstrument(), (SampleProperties::Instrument{57, 40, 72, 20, 100}));
    const PlaybackOptions& back = written.GetPlaybackOptions();
    EXPECT_TRUE(back.loopEnabled);
    EXPECT_EQ(back.loop.GetType(), 1);
    EXPECT_EQ(back.loop.GetStart(), 500u);
    // The end must return as 2500, neither 2499 nor 2501, whichever way the file itself counts a
    // loop's end.
    EXPECT_EQ(back.loop.GetEnd(), 2500u);
    EXPECT_EQ(written.GetStretchData(), stretch);
    EXPECT_EQ(written.GetLoopData(), slices);
    EXPECT_EQ(Values(target), Values(PathOf("analysed.wav")));
}

TEST_F(SampleExport, AMultiFileSampleIsWrittenAsOneFilePerChannel)
{
    WriteRamp("L.wav");
    // The file is mono, so the writer asks for channel 0; the lambda passes 1 instead and gives
    // the file the right channel of a stereo ramp.
    WriteWav("R.wav", 3000, 1, 44100.0f, [](std::uint32_t k, std::uint32_t) { return test::RampValue(k, 1); });
    const Path pair = PathOf("*L.wav*R.wav");
    RecordingSampleOscillator oscillator;
    ASSERT_TRUE(oscillator.LoadSample(pair));
    ASSERT_EQ(PropertiesOf(pair).GetFileFormat(), SampleProperties::FileFormat::MultiFile);

    Path target = PathOf("piano");
    ASSERT_TRUE(oscillator.WriteSample(target, false, true));
    EXPECT_EQ(target, PathOf("*piano.L.wav*piano.R.wav"));
    EXPECT_EQ(FilesInFolder(), (std::vector<std::string>{"L.wav", "R.wav", "piano.L.wav", "piano.R.wav"}));
    EXPECT_EQ(Values(target), Values(pair));
}

TEST_F(SampleExport, WritesEitherCompleteOrNotAtAll)
{
    struct Case
    {
        const char* name;
        bool succeeds;
    };
    for (const Case c : {Case{"fails", false}, Case{"succeeds", true}})
    {
        SCOPED_TRACE(c.name);
        const juce::File file = folder.getChildFile("kept.wav");
        ASSERT_TRUE(file.replaceWithText("the old content"));
        const bool written =
            sample_collection::WriteFileCompletely(PathOf("kept.wav"), [&](OutputStream& out) {
                // The bytes are written in both cases and the failure comes only afterwards.
                // Writing straight into the target would already have destroyed the old content by
                // then.
                return out.Write("new", 3) && c.succeeds;
            });
        EXPECT_EQ(written, c.succeeds);
        EXPECT_EQ(file.loadFileAsString().toStdString(), c.succeeds ? "new" : "the old content");
        EXPECT_EQ(FilesInFolder(), std::vector<std::string>{"kept.wav"}); // no temporary left
    }
}

TEST_F(SampleExport, APathPastTheSystemsLimitIsRefusedBeforeAnyFileIsMade)
{
    // 3000 times "/a" adds 6000 characters, beyond the usual limits of 4096 on Linux and 1024 on
    // macOS. Each added part is one letter long, so it is the total length that is refused and not
    // a single name.
    std::string deep(folder.getFullPathName().toRawUTF8());
    for (int part = 0; part < 3000; ++part)
        deep += "/a";
    bool wrote = false;
    EXPECT_FALSE(sample_collection::WriteFileCompletely(Path(String((deep + "/far.wav").c_str())), [&](OutputStream&) {
        wrote = true;
        return true;
    }));
    // The refusal has to come before the callback runs, not from a failed write within it.
    EXPECT_FALSE(wrote);
    EXPECT_TRUE(FilesInFolder().empty());
}

TEST_F(SampleExport, SaveAsOntoTheSamplesOwnFileRewritesItThroughATemporary)
{
    const Path source = WriteRamp("own.wav");
    const std::vector<float> before = Values(source);
    RecordingSampleOscillator oscillator;
    ASSERT_TRUE(oscillator.LoadSample(source));
    // A visible change: the new root key in the file proves that it was rewritten and not just
    // left alone.
    oscillator.SetBaseNote(48);

    ASSERT_TRUE(oscillator.SaveSampleAs(true));
    EXPECT_EQ(oscillator.GetSamplePath(), source);
    EXPECT_EQ(FilesInFolder(), std::vector<std::string>{"own.wav"});
    EXPECT_EQ(PropertiesOf(source).GetRootKey(), 48);
    EXPECT_EQ(Values(source), before);
}

TEST_F(SampleExport, SaveAsFromAContainerAsksForAFolder)
{
    const Path inside = RampInContainer("kit/snare.wav");
    ASSERT_FALSE(inside.IsEmpty());

    RecordingSampleOscillator oscillator;
    ASSERT_TRUE(oscillator.LoadSample(inside));
    ScriptedPrompts prompts;
    EXPECT_FALSE(oscillator.SaveSampleAs(false)); // cancelled
    EXPECT_EQ(oscillator.GetSamplePath(), inside);

    prompts.folders.push_back(Path(String(folder.getFullPathName())));
    ASSERT_TRUE(oscillator.SaveSampleAs(false));
    EXPECT_EQ(oscillator.GetSamplePath(), PathOf("snare.wav"));
    EXPECT_TRUE(oscillator.CanPlay());
    // Two equal entries, built with parentheses (count, value): one for the cancelled save and one
    // for the answered.
    EXPECT_EQ(prompts.asked, (std::vector<std::string>(2, "folder Browse the directory you want to save the sample in")));
}

TEST_F(SampleExport, ASaveOffersToKeepATemporarySampleAndACollectSaveDoesNot)
{
    // A sample in the platform's temporary folder.
    const juce::File temporaryFolder(juce::String(Path::GetTemporaryFolder().GetNativePath().GetString().CStr()));
    const juce::File temporary = temporaryFolder.getChildFile("take-" + juce::Uuid().toString() + ".wav");
    ASSERT_TRUE(WriteRamp("take.wav").GetInfo().exists);
    ASSERT_TRUE(folder.getChildFile("take.wav").moveFileTo(temporary));
    const Path path(String(temporary.getFullPathName()));

    ScriptedPrompts prompts;
    RecordingSampleOscillator oscillator;
    ASSERT_TRUE(oscillator.LoadSample(path));
    ASSERT_TRUE(oscillator.IsTemporarySample());
    const auto savedPath = [&oscillator](bool collect) {
        ElementSaveContext save;
        save.copyFiles = collect; // with no copy folder
        tinyxml2::XMLDocument document;
        oscillator.SaveToXml(document, save);
        // Attribute points into the document, so the string is copied before the document goes out
        // of scope.
        return std::string(document.FirstChildElement()->Attribute("SamplePath"));
    };
    const std::string keep = "keep " + path.GetString().ToStdString();
    const std::string chooser = "folder Browse the directory you want to save the sample in";

    // Collecting with no folder leaves a sample that is neither edited nor sliced alone.
    EXPECT_EQ(savedPath(true), path.GetString().ToStdString());
    EXPECT_TRUE(prompts.asked.empty());

    // Declined: it stays where it is, and so does the document's path.
    EXPECT_EQ(savedPath(false), path.GetString().ToStdString());
    EXPECT_EQ(prompts.asked, std::vector<std::string> { keep });

    // Kept: an unwritable folder is refused and the chooser opens again; the document names the copy.
    prompts.asked.clear();
    prompts.keepTemporary = true;
    // A path below a regular file can't become a folder, whatever rights the test runs with.
    ASSERT_TRUE(folder.getChildFile("a-file").replaceWithText("not a folder"));
    prompts.folders.push_back(PathOf("a-file/folder"));
    prompts.folders.push_back(Path(String(folder.getFullPathName())));
    const Path kept = PathOf(temporary.getFileName().toRawUTF8());
    EXPECT_EQ(savedPath(false), kept.GetString().ToStdString());
    EXPECT_EQ(oscillator.GetSamplePath(), kept);
    EXPECT_EQ(prompts.asked,
              (std::vector<std::string> { keep, chooser, "Error: Could not write in directory", chooser }));
    EXPECT_TRUE(oscillator.CanPlay());
    // This file lies outside the fixture's folder, so the test deletes it itself.
    temporary.deleteFile();
}

TEST_F(SampleExport, CollectingWithNoFolderSavesASlicedSampleOffTheDeviceAs)
{
    const Path inside = RampInContainer("loops/beat.wav");
    ASSERT_FALSE(inside.IsEmpty());

    RecordingSampleOscillator oscillator;
    oscillator.collectsAsEdited = true; // as the loop slicer
    ASSERT_TRUE(oscillator.LoadSample(inside));
    ScriptedPrompts prompts;
    const auto collect = [&oscillator](bool fromAnyVolume) {
        ElementSaveContext save;
        save.copyFiles = true;
        save.copyFromAnyVolume = fromAnyVolume;
        tinyxml2::XMLDocument document;
        oscillator.SaveToXml(document, save);
        return std::string(document.FirstChildElement()->Attribute("SamplePath"));
    };

    // Cancelled: the save goes on with the old path and reports it.
    EXPECT_EQ(collect(false), inside.GetString().ToStdString());
    // ASSERT, because the next check reads errors[0].
    ASSERT_EQ(oscillator.errors.size(), 1u);
    EXPECT_EQ(oscillator.errors[0]->GetMessage().ToStdString(),
              "Couldn't save the file '" + inside.GetString().ToStdString() + "'");

    prompts.folders.push_back(Path(String(folder.getFullPathName())));
    // Even with copying from any volume allowed, a collect without a folder goes through the
    // chooser and saves under the file's own name.
    EXPECT_EQ(collect(true), PathOf("beat.wav").GetString().ToStdString());
    EXPECT_EQ(prompts.asked, (std::vector<std::string>(2, "folder Browse the directory you want to save the sample in")));
    EXPECT_TRUE(oscillator.CanPlay());
    EXPECT_EQ(FilesInFolder(), std::vector<std::string> { "beat.wav" });
}

} // namespace
} // namespace qel
