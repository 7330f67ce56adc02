/*
 * Turns a range of a sample into a list of blocks that the streaming engine is asked to read
 * ahead. The options overload works out the range and passes it to the range overload, which first
 * gives back the old blocks, then acquires and requests the new ones in order. Whatever is in the
 * list is owed back to the engine, and Clear settles that for both a new Prepare and the
 * destructor.
 */
#include "engine/sample/StreamedSamplePreload.h"

#include "engine/sample/StreamedSample.h"

#include <algorithm>

namespace qel
{

StreamedSamplePreload::StreamedSamplePreload(std::shared_ptr<StreamedSample> streamedSample)
    : sample(std::move(streamedSample))
{
}

StreamedSamplePreload::~StreamedSamplePreload()
{
    Clear();
}

void StreamedSamplePreload::Prepare(const PlaybackOptions& options, bool wholeRange)
{
    // Stays the empty range 0 to 0 without a sample, since the stop frame can only be asked of
    // one.
    Range optionsRange;
    if (sample != nullptr)
    {
        optionsRange.start = options.start;
        optionsRange.end = sample->GetStopFrame(options);
        optionsRange.loop = options.loopEnabled && options.loop.GetType() == SampleLoop::forwardType;
    }
    Prepare(optionsRange, wholeRange);
}

void StreamedSamplePreload::Prepare(const Range& newRange, bool wholeRange)
{
    Clear();
    range = newRange;
    if (sample == nullptr)
        return;

    StreamingEngine& engine = sample->GetEngine();
    const std::uint64_t frames = sample->GetFrameCount();
    // Only these copies are clamped to the sample's length; the stored range keeps the values as
    // given.
    const std::uint64_t start = std::min(range.start, frames);
    const std::uint64_t end = std::min(range.end, frames);
    blockFrames = sample->GetBlockFrames();
    firstBlock = start / blockFrames;
    if (start >= end)
        return;

    // Uses the last frame, end - 1, so that an end on a block boundary adds no block: with blocks
    // of 1024 frames, 1000 to 4096 covers blocks 0 to 3, four in all.
    const std::uint64_t covering = (end - 1) / blockFrames - firstBlock + 1;
    const double rate = sample->GetSampleRate() > 0.0f ? sample->GetSampleRate() : 44100.0;
    const std::uint64_t count =
        wholeRange ? covering : std::min(covering, engine.GetSettings().GetPreloadBlocks(rate, blockFrames));
    blocks.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(count, StreamingEngine::blockRecordCount)));

    const StreamingEngine::TimePoint now = StreamingEngine::Now();
    for (std::uint64_t k = 0; k < count; ++k)
    {
        // The first block may begin before start; the min below then makes its wait 0 instead of
        // letting the unsigned difference wrap.
        const std::uint64_t blockStart = (firstBlock + k) * blockFrames;
        StreamingEngine::Block* block = engine.AcquireBlock(*sample, blockStart, sample->GetBlockFramesAt(blockStart));
        if (block == nullptr)
            break;
        // Needed when a voice started now gets there.
        const double seconds = static_cast<double>(blockStart - std::min(blockStart, start)) / rate;
        // Requested last, read last: then the reader has nothing more to do until a voice plays.
        if (k + 1 == count)
            engine.RestReaderAfter(*block);
        if (! engine.RequestBlock(*block, now + StreamingEngine::FromSeconds(seconds)))
        {
            // Not in the list yet, so Clear would never return this one.
            engine.ReleaseBlock(*block);
            break;
        }
        blocks.push_back(block);
    }
}

void StreamedSamplePreload::Clear()
{
    if (sample != nullptr)
        for (StreamingEngine::Block* block : blocks)
            sample->GetEngine().ReleaseBlock(*block);
    blocks.clear();
}

bool StreamedSamplePreload::HasArrived() const noexcept
{
    // Also true when nothing is held.
    return std::none_of(blocks.begin(), blocks.end(),
                        [](const StreamingEngine::Block* block) {
                            return block->GetState() == StreamingEngine::Block::State::Pending;
                        });
}

double StreamedSamplePreload::GetMemoryUsageMB() const noexcept
{
    std::size_t bytes = 0;
    if (sample != nullptr)
        for (const StreamingEngine::Block* block : blocks)
            bytes += sample->GetBlockBytes(block->GetFrameCount());
    return static_cast<double>(bytes) / (1024.0 * 1024.0);
}

} // namespace qel
