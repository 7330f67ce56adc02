// A long piece streamed through the block cache's budget: many keys, each with a sample of its
// own, played over and over until far more than the budget has been read.

#include "InstrumentTestSupport.h"

#include "engine/oscillators/sample/SamplePlayer.h"
#include "engine/sample/StreamedSample.h"
#include "engine/sample/StreamingEngine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace qel::test
{
namespace
{

constexpr int budgetFirstKey = 36;
constexpr int budgetKeyCount = 60;
constexpr int budgetPasses = 3;
constexpr std::uint64_t budgetNoteStep = 4000;
constexpr std::uint64_t budgetNoteFrames = 4 * 48000;
constexpr std::uint64_t budgetPieceFrames = budgetPasses * budgetKeyCount * budgetNoteStep + budgetNoteFrames + 24000;

/** One zone per key, each over a five-second float stereo sine of its own, played a semitone up. */
ProgramSpec BudgetProgram(const SampleFolder& folder, bool streaming)
{
    ProgramSpec spec;
    spec.streaming = streaming;
    for (int k = 0; k < budgetKeyCount; ++k)
    {
        SineSample sine;
        sine.frequency = 100.0 + 7.0 * k;
        sine.frames = 5 * 48000;
        sine.floatData = true;
        sine.phase = 0.1 * k;
        Zone zone;
        const std::string name = "key" + std::to_string(k) + ".wav";
        zone.samplePath = folder.WriteSine(name.c_str(), sine);
        zone.lowKey = zone.highKey = budgetFirstKey + k;
        zone.baseNote = budgetFirstKey + k - 1;
        zone.interpolationMode = 2;
        spec.zones.push_back(zone);
    }
    return spec;
}

/** Every key in turn, pass after pass, each note held four seconds: some fifty voices at once. */
std::vector<TimedMidi> BudgetPiece()
{
    std::vector<TimedMidi> midi;
    for (int n = 0; n < budgetPasses * budgetKeyCount; ++n)
    {
        const int key = budgetFirstKey + (n * 7) % budgetKeyCount;
        midi.push_back(NoteOnAt(static_cast<std::uint64_t>(n) * budgetNoteStep, key, 30 + n % 90));
        midi.push_back(NoteOffAt(static_cast<std::uint64_t>(n) * budgetNoteStep + budgetNoteFrames, key));
    }
    std::stable_sort(midi.begin(), midi.end(), [](const TimedMidi& a, const TimedMidi& b) { return a.frame < b.frame; });
    return midi;
}

TEST(StreamingBudget, ALongPieceOverManyKeysStaysWithinTheBudgetAndSoundsAsFromMemory)
{
    SampleFolder folder;
    const std::vector<TimedMidi> piece = BudgetPiece();

    InstrumentHost memoryHost(48000.0f, 256);
    ASSERT_EQ(memoryHost.Load(MakeStateXml(BudgetProgram(folder, false))), DefaultPluginBase::StateLoadResult::Loaded);
    const Rendered memory = memoryHost.Render(piece, budgetPieceFrames, 256);

    InstrumentHost host(48000.0f, 256, true);
    ASSERT_EQ(host.Load(MakeStateXml(BudgetProgram(folder, true))), DefaultPluginBase::StateLoadResult::Loaded);
    for (const SamplePlayer* player : host.GetPlayers())
        ASSERT_TRUE(player->IsStreaming());
    const std::shared_ptr<StreamingEngine> engine = StreamingEngine::GetInstance();
    ASSERT_NE(engine, nullptr);
    const std::size_t budget = engine->GetSettings().GetCacheSizeBytes();
    const std::uint64_t readBefore = engine->GetBlocksRead();
    const std::uint64_t underrunsBefore = engine->GetUnderrunCount();

    // A second at a time, the messages of each second shifted to its start.
    Rendered streamed;
    std::size_t next = 0;
    std::size_t largest = 0;
    for (std::uint64_t at = 0; at < budgetPieceFrames; at += 48000)
    {
        const std::uint64_t frames = std::min<std::uint64_t>(48000, budgetPieceFrames - at);
        std::vector<TimedMidi> part;
        for (; next < piece.size() && piece[next].frame < at + frames; ++next)
        {
            part.push_back(piece[next]);
            part.back().frame -= at;
        }
        const Rendered second = host.Render(part, frames, 256);
        EXPECT_EQ(second.allocations, 0u);
        streamed.left.insert(streamed.left.end(), second.left.begin(), second.left.end());
        streamed.right.insert(streamed.right.end(), second.right.begin(), second.right.end());
        largest = std::max(largest, engine->GetBlockMemoryBytes());
        ASSERT_LE(engine->GetBlockMemoryBytes(), budget) << "at second " << at / 48000;
    }

    const std::size_t blockBytes = (StreamedSample::defaultBlockFrames + 3) * 2 * sizeof(float);
    EXPECT_GT((engine->GetBlocksRead() - readBefore) * blockBytes, 3 * budget) << "the piece must outgrow the cache";
    EXPECT_GT(largest, budget / 2);
    EXPECT_EQ(engine->GetUnderrunCount(), underrunsBefore);

    ASSERT_EQ(memory.left.size(), streamed.left.size());
    EXPECT_GT(Peak(memory.left), 0.5f);
    for (std::size_t k = 0; k < memory.left.size(); ++k)
    {
        ASSERT_EQ(memory.left[k], streamed.left[k]) << "frame " << k;
        ASSERT_EQ(memory.right[k], streamed.right[k]) << "frame " << k;
    }
    EXPECT_EQ(host.CountVoices(), 0u);
}

} // namespace
} // namespace qel::test
