#pragma once

#include "engine/sample/SampleReader.h"

#include <memory>

namespace qel
{

/** Reader of FLAC files through libFLAC's stream decoder, over an engine input stream at an
    offset.

    Integer samples of n bits read as v / 2^(n - 1); 16-bit files give 16-bit memory samples,
    others float ones. A stream whose information block gives no total length is decoded once at
    construction to count its frames. Damaged data (lost sync, bad frame headers or checksums,
    missing frames, a change of sample rate, channel count or sample size mid-stream) ends reading
    there: ReadFrames returns fewer frames and ReadMemorySample fails, both with the reason in
    GetErrorText; damage found while counting fails ReadMemorySample the same way. A read at a
    position checks that the decoder's seek landed on that frame, never handing out another
    frame's data. A stream that ends before its declared length gives the frames it holds. Memory
    samples grow with the decoded data, never with a declared size.

    The frames decoded last are kept (FlacFrameCache, up to 16): the voices of one sample share
    its reader, and a read that lands in a kept frame copies from it instead of seeking and
    decoding again. An open reader rests (see Rest) until its first read: a program's streamed
    samples, opened on the loading thread, take their decoders on the streaming thread that reads
    them, and none is left between the loading thread's objects when they rest.

    Thread safety: as SampleReader.
*/
class FlacSampleReader final : public SampleReader
{
public:
    /** owned is null or the same stream; the file starts at offset. Throws SampleException when the
        stream information cannot be read or is impossible. */
    FlacSampleReader(const String& name, std::unique_ptr<InputStream> owned, InputStream& stream, std::int64_t offset);
    ~FlacSampleReader() override;

    [[nodiscard]] std::unique_ptr<MemorySample> ReadMemorySample() override;
    std::uint32_t ReadFrames(std::uint32_t firstFrame, std::uint32_t frameCount, float* destination) override;
    std::uint32_t ReadFrames(std::uint32_t firstFrame, std::uint32_t frameCount, std::int16_t* destination) override;

    /** Gives back what decoding holds (libFLAC's decoder and buffers, the kept frames: about
        100 KB for a 16-bit stereo file) until the next read, which makes a decoder again and sets
        it up from the stream information. */
    void Rest() noexcept override;

private:
    class Decoder;

    template <typename T>
    std::uint32_t Read(std::uint32_t firstFrame, std::uint32_t frameCount, T* destination);
    template <typename T>
    std::unique_ptr<MemorySample> ReadAll();

    std::unique_ptr<InputStream> ownedStream;
    std::unique_ptr<Decoder> decoder;
    String name;
    /** Why a stream without a declared length was found damaged while its frames were counted. */
    String countingDamage;
};

} // namespace qel
