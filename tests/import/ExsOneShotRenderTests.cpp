// An imported EXS one-shot zone played through its program: the sample rings to its end after the
// note-off, where the same zone without one-shot ends with its envelope.

#include <gtest/gtest.h>

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "tests/import/ImportTestSetup.h"
#include "effects/filters/FilterElementTypes.h"
#include "engine/element/ElementModelTypes.h"
#include "engine/modulation/ModulationElementTypes.h"
#include "engine/modulation/ModulationSources.h"
#include "engine/oscillators/sample/SampleOscillatorTypes.h"
#include "engine/oscillators/synth/SynthOscillatorTypes.h"
#include "engine/parameters/ElementFactory.h"
#include "engine/sample/SampleReaderHooks.h"
#include "engine/synth/Program.h"
#include "engine/synth/SynthElementTypes.h"
#include "import/ExsImport.h"
#include "tests/import/ExsTestWriter.h"
#include "tests/import/TestWav.h"
#include "tests/synth/KeygroupStandIn.h"
#include "vfs/VFSHolder.h"

namespace
{

constexpr float exsOneShotRate = 44100.0f;
constexpr std::uint32_t exsOneShotBlock = 512;

class ExsOneShotRender : public ::testing::Test
{
protected:
    void SetUp() override
    {
        qel::test::InstallImportTestTypes();
        ASSERT_TRUE(folder.createDirectory());
        qel::test::WriteTestWav(folder.getChildFile("hit.wav"), 2 * static_cast<int>(exsOneShotRate), 60, 0, 0);
    }

    void TearDown() override { folder.deleteRecursively(); }

    /** One zone over every key playing hit.wav, with the zone flags given. */
    [[nodiscard]] std::shared_ptr<qel::Program> Import(std::uint8_t zoneFlags) const
    {
        qel::test::ExsWriter file("TBOS");
        const std::size_t zone = file.Zone("hit", -1, 0);
        file.Put8(zone + 84, zoneFlags);
        file.Put8(zone + 85, 60);
        file.Sample("hit.wav", "");
        const juce::File exs = folder.getChildFile("Hit.exs");
        EXPECT_TRUE(exs.replaceWithData(file.bytes.data(), file.bytes.size()));
        return std::shared_ptr<qel::Program>(
            qel::ImportExs(qel::Path(exs.getFullPathName().toRawUTF8()), false, nullptr));
    }

    juce::File folder =
        juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("qel_exs_one_shot_" + juce::Uuid().toString());
};

/** The peak of the left channel in each block of note 60 held for four blocks, then released. */
std::vector<float> ExsOneShotBlockPeaks(const std::shared_ptr<qel::Program>& program, int blocks)
{
    qel::test::NodeHarness harness(program, exsOneShotRate, exsOneShotBlock);
    std::vector<float> peaks;
    for (int block = 0; block < blocks; ++block)
    {
        std::vector<qel::RenderEvent> events;
        if (block == 0)
            events.push_back(qel::test::NoteOn(60, 127));
        if (block == 4)
            events.push_back(qel::test::NoteOff(60));
        const auto out = harness.Render(events, exsOneShotBlock);
        float peak = 0.0f;
        for (const float v : out)
            peak = std::max(peak, std::abs(v));
        peaks.push_back(peak);
    }
    return peaks;
}

} // namespace

TEST_F(ExsOneShotRender, AOneShotZoneRingsPastTheNoteOffToTheSamplesEnd)
{
    constexpr std::uint8_t oneShot = 2;
    // A second in, long after the envelope's release: a zone that follows the note-off is silent.
    constexpr int second = static_cast<int>(exsOneShotRate) / static_cast<int>(exsOneShotBlock);
    const auto held = Import(oneShot);
    const auto plain = Import(0);
    ASSERT_NE(held, nullptr);
    ASSERT_NE(plain, nullptr);

    const std::vector<float> oneShotPeaks = ExsOneShotBlockPeaks(held, 2 * second + 8);
    const std::vector<float> plainPeaks = ExsOneShotBlockPeaks(plain, 2 * second + 8);
    EXPECT_GT(oneShotPeaks[3], 0.05f);
    EXPECT_EQ(plainPeaks[second], 0.0f) << "without one-shot the note-off ends the zone";
    EXPECT_NEAR(oneShotPeaks[second], oneShotPeaks[3], 0.1f) << "the one-shot plays on at its level";
    EXPECT_GT(oneShotPeaks[2 * second - 4], 0.05f);
    EXPECT_EQ(oneShotPeaks.back(), 0.0f) << "and ends with its sample";
}
