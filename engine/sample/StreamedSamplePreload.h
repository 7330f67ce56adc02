#pragma once

#include "engine/sample/PlaybackOptions.h"
#include "engine/sample/StreamingEngine.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace qel
{

class StreamedSample;

/** The first blocks of a streamed sample, read ahead of any voice and held while the preload
    lives, so that a new voice starts at once and its cursor has time to fetch the rest.

    Prepare drops the blocks held so far and requests the blocks from the range start on: as many
    as the streaming preset's preload time covers at the sample's rate (at least 2), or every
    block of the range with wholeRange set. Each request's deadline is the time at which a voice
    started now would reach the block. A block record the engine cannot give (pool empty) ends the
    preload early; voices then fetch the missing blocks themselves. Once its last block is read
    the sample's reader rests (StreamingEngine::RestReaderAfter): a loaded program's readers hold
    nothing while they wait for the first note.

    Thread safety: message or loading thread. Cursors read the held blocks from the audio thread
    (GetBlock, GetFirstBlock, GetBlockCount) while no Prepare or destruction runs; the owner stops
    its voices first.
*/
class StreamedSamplePreload
{
public:
    /** Frames [start, end) of the sample; loop tells that play repeats within the range (kept
        for the owner, the blocks requested are the same). */
    struct Range
    {
        std::uint64_t start = 0;
        std::uint64_t end = 0;
        bool loop = false;
    };

    explicit StreamedSamplePreload(std::shared_ptr<StreamedSample> streamedSample);
    /** Returns the blocks. */
    ~StreamedSamplePreload();

    StreamedSamplePreload(const StreamedSamplePreload&) = delete;
    StreamedSamplePreload& operator=(const StreamedSamplePreload&) = delete;

    /** The range from Start to the stop frame of the options (StreamedSample::GetStopFrame), looping
        when a forward loop is set. */
    void Prepare(const PlaybackOptions& options, bool wholeRange = false);
    void Prepare(const Range& range, bool wholeRange = false);
    /** Returns every block. */
    void Clear();

    [[nodiscard]] const std::shared_ptr<StreamedSample>& GetSample() const noexcept { return sample; }
    [[nodiscard]] const Range& GetRange() const noexcept { return range; }

    /** Block frames of the sample when the blocks were requested. */
    [[nodiscard]] std::uint64_t GetBlockFrames() const noexcept { return blockFrames; }
    /** Index of the first held block; the blocks follow one another. */
    [[nodiscard]] std::uint64_t GetFirstBlock() const noexcept { return firstBlock; }
    [[nodiscard]] std::size_t GetBlockCount() const noexcept { return blocks.size(); }
    [[nodiscard]] StreamingEngine::Block* GetBlock(std::size_t i) const noexcept { return blocks[i]; }

    /** True when every held block has arrived or failed. Any thread. */
    [[nodiscard]] bool HasArrived() const noexcept;
    /** Memory of the held blocks, in megabytes (counted whether or not they have arrived). */
    [[nodiscard]] double GetMemoryUsageMB() const noexcept;

private:
    std::shared_ptr<StreamedSample> sample;
    Range range;
    std::uint64_t blockFrames = 0;
    std::uint64_t firstBlock = 0;
    std::vector<StreamingEngine::Block*> blocks;
};

} // namespace qel
