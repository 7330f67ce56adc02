/*
 * Writes small program, sample and zip files into a temporary folder, loads them through
 * LoadVolumeProgram and checks which ones give a program, under which display name and with which
 * elements. The importers and the foreign import switch are process-wide, so the fixture resets
 * them before each test, and a test sets what it needs before it calls Load. Zip wraps a text as
 * the single entry of an archive, which lets the same document be tried plain and packed. The
 * ProgramDescription tests at the end need no files and call the description and display name
 * functions directly.
 */
#include <gtest/gtest.h>

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_core/juce_core.h>

#include <cstring>
#include <memory>
#include <string>

#include "engine/oscillators/sample/Loop.h"
#include "engine/oscillators/sample/RavoDadOscillator.h"
#include "engine/sample/SampleWriter.h"
#include "foundation/DefaultOutputStream.h"
#include "engine/synth/Keygroup.h"
#include "engine/synth/Layer.h"
#include "engine/synth/Program.h"
#include "import/ProgramImport.h"
#include "vfs/VFSHolder.h"
#include "vfs/Volume.h"
#include "tests/import/ImportTestSetup.h"

namespace
{

// The smallest document these tests load as a native program. Its name "Program" differs from the
// file names and from "FromImporter", so a test can tell where a name came from.
constexpr const char* programDocument = "<QEL4><Program Name=\"Program\"><Layer Name=\"Layer 1\"/></Program></QEL4>";

class VolumeProgramLoaderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        qel::test::InstallImportTestTypes();
        ASSERT_TRUE(folder.createDirectory());
        // With no importers set, a test sees only the steps that the loader itself provides, plus
        // the importers it adds.
        qel::ProgramImporters::Set({});
        // TearDown leaves the switch as the test set it, so this line is what gives the next test
        // a known state.
        qel::ForeignProgramImportEnabled = false;
    }

    void TearDown() override
    {
        // An importer may capture locals of the test body by reference, as the sfz counter does.
        // Those are gone by now, so the importers must be dropped before anything else loads a
        // file.
        qel::ProgramImporters::Set({});
        folder.deleteRecursively();
    }

    // Looks the file up as a path relative to the volume named "/", which must be mounted because
    // the pointer is used unchecked. The unique_ptr takes over the raw result, and null means that
    // no step could load the file.
    std::unique_ptr<qel::Program> Load(const juce::File& file)
    {
        auto* volume = qel::VFSHolder::GetInstance().FindVolume("/");
        const qel::Path path(file.getFullPathName().toRawUTF8());
        return std::unique_ptr<qel::Program>(qel::LoadVolumeProgram(*volume, path.GetRelativePath(), false, nullptr));
    }

    // The entry is first written as a loose file in the test folder, since the builder reads from
    // disk, and it stays there beside the archive. FileOutputStream continues at the end of an
    // existing file, so each archive name must be new within a test. The stream closes on return,
    // before the caller reads the archive.
    juce::File Zip(const char* name, const char* entryName, const std::string& content)
    {
        const juce::File source = folder.getChildFile(juce::String(entryName));
        source.replaceWithText(content.c_str());
        juce::ZipFile::Builder builder;
        builder.addFile(source, 9, entryName);
        const juce::File zip = folder.getChildFile(name);
        juce::FileOutputStream out(zip);
        builder.writeToStream(out, nullptr);
        return zip;
    }

    juce::File folder = juce::File::getSpecialLocation(juce::File::tempDirectory)
                            .getChildFile("qel_import_" + juce::Uuid().toString());
};

} // namespace

// Which step answers for each kind of file.
TEST_F(VolumeProgramLoaderTest, EachKindOfFileIsAnsweredByItsStep)
{
    int sfzCalls = 0;
    qel::ProgramImporters importers;
    // Counts its calls and returns a bare program, so a test can tell an import from a plain load.
    // The program is handed over as a raw pointer that Load ends up owning.
    importers.sfz = [&](const qel::Path&, bool, qel::ElementLoadListener*) -> qel::Program* {
        ++sfzCalls;
        return new qel::Program();
    };
    qel::ProgramImporters::Set(importers);

    const juce::File plain = folder.getChildFile("Grand.qelp");
    plain.replaceWithText(programDocument);
    const juce::File sfz = folder.getChildFile("Zezud.sfz");
    sfz.replaceWithText("<region> sample=a.wav");
    const juce::File upperSfz = folder.getChildFile("Zezud.SFZ");
    upperSfz.replaceWithText("<region> sample=a.wav");
    const juce::File zipped = Zip("Zipped.qelwp", "inner.qelp", programDocument);
    const juce::File zippedOther = Zip("Other.qelp", "readme.txt", "not a program");
    const juce::File garbage = folder.getChildFile("Garbage.qelp");
    garbage.replaceWithText("nothing");

    struct Case
    {
        juce::File file;
        bool foreignOn;
        bool loads;
        const char* displayName;
        int sfzCallsAfter;
    };
    // The last column is a running total, so the order of the cases matters: the count rises from
    // 0 to 1 at the second sfz case and must stay 1 through all later ones.
    const Case cases[] = {
        { plain, false, true, "Grand", 0 },          // plain native document
        { sfz, false, false, "", 0 },                // switch off: never imported, plain load fails
        { sfz, true, true, "Zezud.sfz", 1 },         // switch on: the importer answers
        { upperSfz, true, false, "", 1 },            // extensions compare exactly
        { zipped, false, true, "Zipped", 1 },        // first zip entry is the document
        { zippedOther, false, false, "", 1 },        // first entry is no program
        { garbage, false, false, "", 1 },
    };
    for (const Case& c : cases)
    {
        qel::ForeignProgramImportEnabled = c.foreignOn;
        const auto program = Load(c.file);
        EXPECT_EQ(program != nullptr, c.loads) << c.file.getFileName();
        // Checked before the null test below, so a failed load must also show that the importer
        // was not called.
        EXPECT_EQ(sfzCalls, c.sfzCallsAfter) << c.file.getFileName();
        if (program == nullptr)
            continue;
        // For a zipped program this is the path of the archive on disk, not of the entry inside
        // it.
        EXPECT_EQ(program->GetProgramPath(), qel::String(c.file.getFullPathName().toRawUTF8()));
        const auto id = program->GetParameterIdByName("DisplayName");
        // "Grand" and "Zipped" have lost their extensions, while "Zezud.sfz" keeps its own.
        EXPECT_EQ(program->GetStringParameter(id), qel::String(c.displayName)) << c.file.getFileName();
    }
}

TEST_F(VolumeProgramLoaderTest, AnImporterResultIsNeverReplacedByTheZipProbe)
{
    qel::ProgramImporters importers;
    // SetUp left the foreign import switch off and this importer is still asked, so the switch
    // does not govern it as it does the sfz one.
    importers.tridex = [](const qel::Path&, bool, qel::ElementLoadListener*) -> qel::Program* {
        auto* program = new qel::Program();
        program->SetName("FromImporter");
        return program;
    };
    qel::ProgramImporters::Set(importers);
    // The archive holds a valid document, so the zip step could load it too. The name then tells
    // which step answered: "Program" would come from the entry, "FromImporter" comes from the
    // importer.
    const auto program = Load(Zip("Wrapped.txp", "inner.qelp", programDocument));
    ASSERT_NE(program, nullptr);
    EXPECT_EQ(program->GetName(), qel::String("FromImporter"));
    EXPECT_EQ(program->GetStringParameter(program->GetParameterIdByName("DisplayName")), qel::String("Wrapped"));
}

TEST_F(VolumeProgramLoaderTest, APlainSampleBecomesAPlayableProgram)
{
    // A 16-bit mono WAV of silence, written by the toolkit.
    const juce::File wav = folder.getChildFile("Kick.wav");
    {
        // The inner scope destroys the writer, which owns the file stream and completes the WAV
        // header as it closes. Without it, Load would read an unfinished file.
        juce::WavAudioFormat format;
        std::unique_ptr<juce::AudioFormatWriter> writer(
            format.createWriterFor(new juce::FileOutputStream(wav), 48000.0, 1, 16, {}, 0));
        ASSERT_NE(writer, nullptr);
        juce::AudioBuffer<float> buffer(1, 4800);
        buffer.clear();
        writer->writeFromAudioSampleBuffer(buffer, 0, 4800);
    }
    const auto program = Load(wav);
    ASSERT_NE(program, nullptr);
    EXPECT_EQ(program->GetStringParameter(program->GetParameterIdByName("DisplayName")), qel::String("Kick.wav"));
    // A sample without slice data still gets a full tree: a layer, a keygroup in it and an
    // amplitude envelope in that. Each level is asserted before the next is looked up, because a
    // null pointer would crash the test.
    EXPECT_TRUE(program->GetLoopProgram());
    auto* layer = dynamic_cast<qel::Layer*>(program->FindElement("Layer"));
    ASSERT_NE(layer, nullptr);
    auto* keygroup = dynamic_cast<qel::Keygroup*>(layer->FindElement("RavoDad"));
    ASSERT_NE(keygroup, nullptr);
    EXPECT_NE(keygroup->FindElement("Amp. Env"), nullptr);
}

TEST_F(VolumeProgramLoaderTest, ASlicedSampleBecomesAnAutoPlayingLoopSlicer)
{
    // A float WAV whose loop data ("LLab") was read before any stretch data.
    qel::LooperScooper::SlicingSettings slicing;
    slicing.markers.push_back({ 0, 2400, 2400, true, false, false, 0.75f });
    slicing.rangeEnd = 4800;
    qel::LooperScooper::TempoInfo tempo;
    std::vector<std::uint8_t> blob;
    // Fills blob with the serialised slices, so it has to run before the blob is given to the
    // properties, and those must be complete before the header is written.
    qel::LooperScooper::Loop::WriteLoopData(slicing, tempo, {}, blob);
    qel::SampleProperties properties;
    properties.SetChannelCount(1);
    properties.SetFrameCount(4800);
    properties.SetBitsPerSample(32);
    properties.SetFloatingPoint(true);
    properties.SetSampleRate(48000.0f);
    properties.SetLoopData(blob);
    properties.SetLoopDataFirst(true);
    const std::vector<float> values(4800, 0.1f);
    juce::MemoryOutputStream memory;
    {
        // Header, frames and Finish have to come in this order. The scope ends the writer and its
        // stream before memory is copied to disk. The file has one channel, so the 4800 values are
        // also 4800 frames, as the properties declare.
        qel::DefaultOutputStream out(&memory, false);
        auto writer = qel::SampleWriter::Create(&out, qel::SampleWriter::wavFormat);
        ASSERT_TRUE(writer->WriteHeader(properties));
        ASSERT_TRUE(writer->WriteFrames(values.data(), values.size(), 0));
        ASSERT_TRUE(writer->Finish());
    }
    const juce::File wav = folder.getChildFile("Break.wav");
    ASSERT_TRUE(wav.replaceWithData(memory.getData(), memory.getDataSize()));

    const auto program = Load(wav);
    ASSERT_NE(program, nullptr);
    auto* layer = dynamic_cast<qel::Layer*>(program->FindElement("Layer"));
    ASSERT_NE(layer, nullptr);
    auto* keygroup = dynamic_cast<qel::Keygroup*>(layer->FindElement("RavoDad"));
    ASSERT_NE(keygroup, nullptr);
    // Asserts exactly one oscillator, which also makes the access to index 0 below valid.
    ASSERT_EQ(keygroup->GetNumOscillators(), 1u);
    auto* slicer = dynamic_cast<qel::RavoDadOscillator*>(keygroup->GetOscillators()[0]);
    ASSERT_NE(slicer, nullptr);
    // Same layer and keygroup names as for a plain sample, so the oscillator's type and its auto
    // play are what show that the loop data was found.
    EXPECT_TRUE(slicer->GetAutoPlay());
    EXPECT_EQ(slicer->GetSamplePath().GetFileName(), qel::String("Break.wav"));
}

TEST_F(VolumeProgramLoaderTest, AZipEntryDeclaringMoreThanTheCapIsNotRead)
{
    const juce::File zip = Zip("Huge.qelp", "inner.qelp", programDocument);
    // The untouched archive loads, so the null result at the end can only come from the changed
    // size.
    ASSERT_NE(Load(zip), nullptr);

    // The central directory's uncompressed size (offset 24 of its entry) now claims 2 GB.
    juce::MemoryBlock bytes;
    ASSERT_TRUE(zip.loadFileAsData(bytes));
    auto* data = static_cast<std::uint8_t*>(bytes.getData());
    bool patched = false;
    // The size field takes bytes 24 to 27 after the signature, so 28 bytes must remain from i on
    // for the copy to stay inside the block. The four compared bytes mark a central directory
    // entry. The value is little endian: ff ff ff 7f is 0x7fffffff, or 2147483647 bytes.
    for (std::size_t i = 0; i + 28 <= bytes.getSize(); ++i)
        if (data[i] == 0x50 && data[i + 1] == 0x4b && data[i + 2] == 0x01 && data[i + 3] == 0x02)
        {
            const std::uint8_t huge[4] = { 0xff, 0xff, 0xff, 0x7f };
            std::memcpy(data + i + 24, huge, 4);
            patched = true;
        }
    // If no entry was found, the archive would be unchanged and the last check would say nothing
    // about the cap.
    ASSERT_TRUE(patched);
    ASSERT_TRUE(zip.replaceWithData(bytes.getData(), bytes.getSize()));
    EXPECT_EQ(Load(zip), nullptr);
}

TEST(ProgramDescription, TheDeepestMatchingNodeDescribesAFile)
{
    // The first path part, "$Bank", has no node of its own. For Upright.qelp the walk matches
    // Pianos and finds no deeper node, so it gives "All pianos"; for Other/Thing.qelp nothing
    // matches and the root text is used. A real br element and an escaped BR tag in the text both
    // become a line break.
    const std::string xml =
        "<Root><DESCRIPTION>Bank text</DESCRIPTION>"
        "<PATH_NODE Name=\"Pianos\"><DESCRIPTION>All pianos</DESCRIPTION>"
        "<PATH_NODE Name=\"Grand.qelp\"><DESCRIPTION>Line one<br/>Line two&lt;BR/&gt;three</DESCRIPTION></PATH_NODE>"
        "</PATH_NODE></Root>";
    struct Case
    {
        const char* path;
        const char* expected;
    };
    const Case cases[] = {
        { "$Bank/Pianos/Grand.qelp", "Line one\nLine two\nthree" },
        { "$Bank/Pianos/Upright.qelp", "All pianos" },
        { "$Bank/Other/Thing.qelp", "Bank text" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(qel::FindProgramDescription(xml, c.path), c.expected) << c.path;
    // XML that cannot be parsed gives an empty description, not an error.
    EXPECT_EQ(qel::FindProgramDescription("<not xml", "$Bank/a"), "");
    // Names and paths are compared as bytes: malformed UTF-8 on either side is no match.
    EXPECT_EQ(qel::FindProgramDescription("<R><PATH_NODE Name=\"\x89\xff\xff\"><DESCRIPTION>x</DESCRIPTION>"
                                          "</PATH_NODE></R>",
                                          "$B/\xff\xfe/g.qelp"),
              "");
}

TEST(ProgramDescription, DisplayNamesDropOnlyTheProgramExtensions)
{
    // The extension is not compared without regard to case: ".txp" and ".TXp" are dropped, but
    // ".TXP" stays. Sample files keep theirs, which is why the plain sample above is shown as
    // "Kick.wav".
    const std::pair<const char*, const char*> cases[] = {
        { "/a/Grand.txp", "Grand" },   { "/a/Grand.TXp", "Grand" },     { "/a/Grand.TXP", "Grand.TXP" },
        { "/a/Grand.TXb", "Grand.TXb" }, { "/a/Grand.qelwp", "Grand" }, { "/a/Kick.wav", "Kick.wav" },
    };
    for (const auto& [path, name] : cases)
        EXPECT_EQ(qel::ProgramDisplayName(path), qel::String(name)) << path;
}
