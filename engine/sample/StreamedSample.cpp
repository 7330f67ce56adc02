/*
 * Maps a sample on disk to fixed-size blocks and fills one block at a time from the reader. The
 * block arithmetic gives counts, lengths and byte sizes, and GetBlockBytes tells how large a
 * destination ReadBlock needs. ReadBlock reads the sample's own frames, zeroes the rows outside
 * them and then patches in the loop start where a forward loop ends at the last frame.
 */
#include "engine/sample/StreamedSample.h"

#include "engine/sample/SampleException.h"
#include "engine/sample/SampleReader.h"
#include "engine/sample/StreamingEngine.h"

#include <algorithm>
#include <cstring>

namespace qel
{

namespace
{
// Checks for null here because the base class is initialised from the result before the
// constructor body could test the reader.
SampleProperties PropertiesOf(const SampleReader* reader)
{
    if (reader == nullptr)
        throw SampleException("A streamed sample needs a sample reader");
    return reader->GetProperties();
}

// A short read counts as a failure.
template <typename T>
bool ReadRows(SampleReader& reader, std::uint32_t frame, std::uint32_t count, T* destination)
{
    return reader.ReadFrames(frame, count, destination) == count;
}
} // namespace

StreamedSample::StreamedSample(std::unique_ptr<SampleReader> sampleReader,
                               std::shared_ptr<StreamingEngine> streamingEngine)
    : Sample(PropertiesOf(sampleReader.get())), reader(std::move(sampleReader)), engine(std::move(streamingEngine)),
      int16(properties.GetBitsPerSample() == 16)
{
    // A throw here skips the destructor, which would otherwise call through the null engine.
    if (engine == nullptr)
        throw SampleException("A streamed sample needs the streaming engine");
    if (properties.GetChannelCount() == 0)
        throw SampleException::ForFile(properties.GetName(), "the sample has no channels");
}

StreamedSample::~StreamedSample()
{
    // Runs before the members are destroyed, so the reader still exists while the engine lets go
    // of the sample.
    engine->ForgetSample(*this);
}

void StreamedSample::SetBlockFrames(std::uint64_t frames) noexcept
{
    // The lower bound of 1 keeps the divisions by the block size valid.
    blockFrames.store(std::clamp<std::uint64_t>(frames, 1, maxBlockFrames), std::memory_order_relaxed);
}

std::uint64_t StreamedSample::GetBlockCount() const noexcept
{
    const std::uint64_t frames = GetFrameCount();
    const std::uint64_t size = GetBlockFrames();
    // Rounds up: 5,000 frames in blocks of 2,048 make 3 blocks, and an empty sample makes none.
    return (frames + size - 1) / size;
}

std::uint64_t StreamedSample::GetStopFrame(const PlaybackOptions& options) const noexcept
{
    const std::int64_t frames = GetFrameCount();
    // With 1,000 frames, a stop of 1,200 gives 1,000, 0 gives 1,000 and -100 gives 900; -1,500
    // would give -500 and is raised to 0 below.
    const std::int64_t stop = options.stop > 0 ? std::min<std::int64_t>(options.stop, frames) : frames + options.stop;
    return static_cast<std::uint64_t>(std::max<std::int64_t>(stop, 0));
}

std::uint32_t StreamedSample::GetBlockFramesAt(std::uint64_t firstFrame) const noexcept
{
    const std::uint64_t frames = GetFrameCount();
    if (firstFrame >= frames)
        return 0;
    return static_cast<std::uint32_t>(std::min(GetBlockFrames(), frames - firstFrame));
}

std::size_t StreamedSample::GetBlockBytes(std::uint64_t frames) const noexcept
{
    const std::size_t valueBytes = int16 ? sizeof(std::int16_t) : sizeof(float);
    return static_cast<std::size_t>(frames + guardRows) * GetChannelCount() * valueBytes;
}

void StreamedSample::RestReader() noexcept
{
    reader->Rest();
}

bool StreamedSample::ReadBlock(std::uint64_t firstFrame, std::uint32_t frames, void* destination)
{
    const std::uint32_t channels = GetChannelCount();
    const std::int64_t sampleFrames = GetFrameCount();
    const std::size_t valueBytes = int16 ? sizeof(std::int16_t) : sizeof(float);
    const std::size_t rowBytes = channels * valueBytes;
    auto* rows = static_cast<std::byte*>(destination);
    // Row 0 holds the frame before the block, which is -1 for the first block, hence the signed
    // arithmetic.
    const std::int64_t firstRowFrame = static_cast<std::int64_t>(firstFrame) - 1;
    const std::int64_t rowCount = static_cast<std::int64_t>(frames) + guardRows;

    auto read = [&](std::int64_t frame, std::int64_t count, std::int64_t row) {
        std::byte* at = rows + static_cast<std::size_t>(row) * rowBytes;
        const auto first = static_cast<std::uint32_t>(frame);
        const auto n = static_cast<std::uint32_t>(count);
        return int16 ? ReadRows(*reader, first, n, reinterpret_cast<std::int16_t*>(at))
                     : ReadRows(*reader, first, n, reinterpret_cast<float*>(at));
    };

    // The sample's own frames; rows before its start and after its end are silence.
    const std::int64_t from = std::max<std::int64_t>(firstRowFrame, 0);
    // For 5,000 frames and the block of 904 at 4,096, the rows start at frame 4,095 and number
    // 907: rows 0 to 904 are read, 905 and 906 stay zero. In the first block row 0 is zero
    // instead.
    const std::int64_t to = std::min<std::int64_t>(firstRowFrame + rowCount, sampleFrames);
    const std::int64_t firstRead = std::clamp<std::int64_t>(from - firstRowFrame, 0, rowCount);
    // Using firstRead as the lower bound keeps both memset sizes from going negative when the
    // block lies wholly past the end.
    const std::int64_t endRead = std::clamp<std::int64_t>(to - firstRowFrame, firstRead, rowCount);
    std::memset(rows, 0, static_cast<std::size_t>(firstRead) * rowBytes);
    std::memset(rows + static_cast<std::size_t>(endRead) * rowBytes, 0,
                static_cast<std::size_t>(rowCount - endRead) * rowBytes);
    if (from < to && ! read(from, to - from, from - firstRowFrame))
        return false;

    // The two guard frames after the last frame continue into a forward loop that ends there.
    const PlaybackOptions& options = properties.GetPlaybackOptions();
    const SampleLoop& loop = options.loop;
    const bool loopsAtEnd = options.loopEnabled && loop.GetType() == SampleLoop::forwardType
                            && loop.GetEnd() == static_cast<std::uint64_t>(sampleFrames)
                            && loop.GetStart() < loop.GetEnd();
    if (! loopsAtEnd)
        return true;
    // Not zero, since loopsAtEnd requires start below end. The remainder below makes a one-frame
    // loop repeat its frame in both rows.
    const std::uint32_t length = loop.GetEnd() - loop.GetStart();
    for (std::int64_t k = 0; k < 2; ++k)
    {
        const std::int64_t row = sampleFrames + k - firstRowFrame;
        // The block before the last can need just one of the two: with 4,097 frames, the block at
        // 2,048 has 2,051 rows, so k = 0 lands in row 2,050 and k = 1 falls outside.
        if (row < 0 || row >= rowCount)
            continue;
        if (! read(loop.GetStart() + static_cast<std::uint32_t>(k) % length, 1, row))
            return false;
    }
    return true;
}

} // namespace qel
