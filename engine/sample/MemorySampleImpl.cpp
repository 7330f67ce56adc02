/*
 * Fills and reads the guarded, interleaved buffer for both element types. Reads are bounded by the
 * buffer's own frame count and come out as floats with zeros past the end, while the guard frames
 * are rebuilt from the loop in the properties. A change of frames or loop therefore reaches the
 * guards only through UpdateGuardFrames.
 */
#include "engine/sample/MemorySampleImpl.h"

#include "foundation/SampleConversion.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace qel
{

// The base is built before the buffer, so GetValueCount already knows the shape: 2 channels and
// 100 frames give 206 values.
template <typename T>
MemorySampleImpl<T>::MemorySampleImpl(SampleProperties sampleProperties)
    : MemorySample(std::move(sampleProperties), sizeof(T)), buffer(GetValueCount(), T {})
{
}

template <typename T>
MemorySampleImpl<T>::MemorySampleImpl(SampleProperties sampleProperties, std::vector<T>&& bufferWithGuardFrames)
    : MemorySample(std::move(sampleProperties), sizeof(T)), buffer(std::move(bufferWithGuardFrames))
{
    if (buffer.size() != GetValueCount())
        throw std::invalid_argument("memory sample buffer does not match its channel and frame counts");
}

template <typename T>
void MemorySampleImpl<T>::ReadFrames(std::uint32_t startFrame, float* destination,
                                     std::uint32_t frameCount) const noexcept
{
    // A start at or past the end gives 0 here, as the unsigned difference would otherwise wrap.
    // With 100 frames, a read of 20 from frame 90 copies 10 and zeroes 10.
    const std::uint32_t available = startFrame < frames ? frames - startFrame : 0;
    const std::uint32_t copied = std::min(frameCount, available);
    const std::size_t copiedValues = static_cast<std::size_t>(copied) * channels;

    if (copied != 0)
    {
        const T* source = GetData() + static_cast<std::size_t>(startFrame) * channels;
        if constexpr (std::is_same_v<T, short>)
        {
            // The conversion takes a 32-bit count; very long reads go in pieces.
            constexpr std::size_t piece = 1u << 30;
            for (std::size_t done = 0; done < copiedValues; done += piece)
                Int16ToFloatUnit(source + done, destination + done,
                                 static_cast<std::uint32_t>(std::min(piece, copiedValues - done)));
        }
        else
            std::memcpy(destination, source, copiedValues * sizeof(float));
    }

    const std::size_t missingValues = static_cast<std::size_t>(frameCount - copied) * channels;
    std::fill_n(destination + copiedValues, missingValues, 0.0f);
}

template <typename T>
void MemorySampleImpl<T>::UpdateGuardFrames() noexcept
{
    std::fill_n(buffer.data(), channels, T {});

    T* after = GetData() + static_cast<std::size_t>(frames) * channels;
    const PlaybackOptions& options = properties.GetPlaybackOptions();
    const SampleLoop& loop = options.loop;
    // Only a loop ending exactly at the last frame makes a reader cross from the data into the
    // guards.
    const bool loopsAtEnd = options.loopEnabled && loop.GetType() == SampleLoop::forwardType
                            && loop.GetEnd() == frames && loop.GetStart() < loop.GetEnd();
    if (! loopsAtEnd)
    {
        std::fill_n(after, static_cast<std::size_t>(channels) * 2, T {});
        return;
    }

    // Past the end the reader continues at the loop start, wrapping again in a one-frame loop.
    const std::uint32_t length = loop.GetEnd() - loop.GetStart();
    // The length is at least 1 here, so the remainder is defined. A loop from 10 to 11 puts frame
    // 10 in both guards, a longer one its first two frames.
    for (std::uint32_t k = 0; k < 2; ++k)
    {
        const std::uint32_t frame = loop.GetStart() + k % length;
        std::copy_n(GetData() + static_cast<std::size_t>(frame) * channels, channels,
                    after + static_cast<std::size_t>(k) * channels);
    }
}

// The header declares these instantiations extern and the member bodies are visible only here, so
// other sources link against these two.
template class MemorySampleImpl<short>;
template class MemorySampleImpl<float>;

} // namespace qel
