// The program made for a plain sample plays it through the Stretch oscillator with the settings
// of the analysis stored in the file.

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <memory>
#include <vector>

#include "dsp/stretch/OmegaEngine.h"
#include "dsp/stretch/StretchRecord.h"
#include "engine/oscillators/sample/OmegaOscillator.h"
#include "engine/sample/SampleProperties.h"
#include "engine/sample/SampleWriter.h"
#include "engine/synth/Keygroup.h"
#include "engine/synth/Layer.h"
#include "engine/synth/Program.h"
#include "foundation/DefaultOutputStream.h"
#include "import/SampleProgram.h"
#include "tests/import/ImportTestSetup.h"

// Follows the settings through the whole chain: the engine analyses a tone, the analysis is
// written as a record, the record is stored in a WAV file, and the program made from that file
// must have an oscillator with the same four settings.
TEST(SampleProgramStretch, PlainSampleGetsTheStretchOscillatorWithItsStoredSettings)
{
    qel::test::InstallImportTestTypes();

    std::vector<float> tone(8000);
    // A square wave of 0.25 with a period of 100 frames, 441 Hz at this rate.
    for (std::size_t k = 0; k < tone.size(); ++k)
        tone[k] = 0.25f * float((k % 100) < 50 ? 1 : -1);
    const float* planar[] = {tone.data()};
    qel::vARuzur::OmegaEngineImpl engine(256, 44100.0f, 0.0f);
    std::unique_ptr<qel::vARuzur::SampleInfo> info;
    // The last braces hold solo mode, window in milliseconds, transient sensitivity and tempo, in
    // the order of the four checks at the end. The numbers are exact in binary floating point, so
    // those checks can compare for equality.
    engine.CreateSampleInfo(info, {1, 8000, 44100.0f, nullptr, nullptr, planar}, {true, 35.0f, 0.25f, 96.0f});
    ASSERT_NE(info, nullptr);
    // WriteAnalysisRecord gets a bare pointer and no length, so the buffer must have the size the
    // engine reports for this very analysis.
    std::vector<std::uint8_t> record(static_cast<std::size_t>(qel::vARuzur::GetAnalysisRecordSize(*info)));
    qel::vARuzur::WriteAnalysisRecord(*info, record.data(), 44100.0f);

    qel::SampleProperties properties;
    properties.SetChannelCount(1);
    properties.SetFrameCount(8000);
    properties.SetBitsPerSample(16);
    properties.SetSampleRate(44100.0f);
    properties.SetStretchData(record);
    juce::MemoryOutputStream memory;
    {
        // Writer and stream are destroyed at the end of this scope, before the bytes in memory are
        // copied to the file; the memory stream is declared outside so that it outlives both.
        qel::DefaultOutputStream out(&memory, false);
        auto writer = qel::SampleWriter::Create(&out, qel::SampleWriter::wavFormat,
                                                qel::SampleWriter::Options::WithPlaybackData());
        ASSERT_TRUE(writer->WriteHeader(properties));
        ASSERT_TRUE(writer->WriteFrames(tone.data(), tone.size(), 0));
        ASSERT_TRUE(writer->Finish());
    }
    const juce::File file = juce::File::getSpecialLocation(juce::File::tempDirectory)
                                .getChildFile("qel-stretch-program-" + juce::Uuid().toString() + ".wav");
    ASSERT_TRUE(file.replaceWithData(memory.getData(), memory.getDataSize()));

    std::unique_ptr<qel::Program> program(qel::CreateSampleProgram(qel::Path(qel::String(file.getFullPathName()))));
    // Deleted before the assertions, because a failing ASSERT returns from the test at once and
    // would leave the file behind.
    file.deleteFile();
    ASSERT_NE(program, nullptr);
    ASSERT_EQ(program->GetLayers().size(), 1u);
    const auto* keygroup = dynamic_cast<const qel::Keygroup*>(program->GetLayers()[0]->GetKeygroups().at(0));
    ASSERT_NE(keygroup, nullptr);
    // The cast is the actual check of the oscillator's kind: it gives null for any other type. The
    // pointer belongs to the program and is valid only as long as that lives.
    const auto* stretch = dynamic_cast<const qel::OmegaOscillator*>(keygroup->GetOscillators().at(0));
    ASSERT_NE(stretch, nullptr);
    EXPECT_TRUE(stretch->GetSoloMode());
    EXPECT_EQ(stretch->GetAdaptiveWindowMillis(), 35.0f);
    EXPECT_EQ(stretch->GetTransientSensitivity(), 0.25f);
    EXPECT_EQ(stretch->GetTempo(), 96.0f);
}
