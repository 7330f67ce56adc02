#include "app/AudioFileTranscoding.h"

#include <FLAC/metadata.h>
#include <FLAC/stream_encoder.h>
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>

namespace qel
{

namespace
{

struct OggFileCloser
{
    void operator()(OggVorbis_File* file) const
    {
        ov_clear(file);
        delete file;
    }
};

// The decoder's reads from a byte span.
struct MemoryReader
{
    std::span<const std::uint8_t> bytes;
    std::size_t position;

    static std::size_t Read(void* destination, std::size_t size, std::size_t count, void* source)
    {
        auto& self = *static_cast<MemoryReader*>(source);
        if (size == 0)
            return 0;
        const std::size_t items = std::min(count, (self.bytes.size() - self.position) / size);
        std::memcpy(destination, self.bytes.data() + self.position, items * size);
        self.position += items * size;
        return items;
    }

    static int Seek(void* source, ogg_int64_t offset, int whence)
    {
        auto& self = *static_cast<MemoryReader*>(source);
        const ogg_int64_t base = whence == SEEK_SET ? 0
                                 : whence == SEEK_CUR ? static_cast<ogg_int64_t>(self.position)
                                                      : static_cast<ogg_int64_t>(self.bytes.size());
        if (offset > static_cast<ogg_int64_t>(self.bytes.size()) - base || base + offset < 0)
            return -1;
        self.position = static_cast<std::size_t>(base + offset);
        return 0;
    }

    static long Tell(void* source) { return static_cast<long>(static_cast<MemoryReader*>(source)->position); }
};

struct EncoderDeleter
{
    void operator()(FLAC__StreamEncoder* encoder) const { FLAC__stream_encoder_delete(encoder); }
};

struct MetadataDeleter
{
    void operator()(FLAC__StreamMetadata* metadata) const { FLAC__metadata_object_delete(metadata); }
};

// The encoder's frames (its block size at level 5), and the spacing of the seek table's points:
// one a frame, so that a streamed read anywhere in the file decodes only the frames it needs.
constexpr unsigned flacFrameSize = 4096;

// Enough for the longest piano sample several times over; a file claiming more is refused.
constexpr std::size_t maxDecodedFrames = 48000u * 600u;

} // namespace

bool DecodeOggVorbis(std::span<const std::uint8_t> bytes, const std::string& name, DecodedAudio& audio, std::string& error)
{
    MemoryReader reader { bytes, 0 };
    const ov_callbacks callbacks { &MemoryReader::Read, &MemoryReader::Seek, nullptr, &MemoryReader::Tell };
    std::unique_ptr<OggVorbis_File, OggFileCloser> file(new OggVorbis_File {});
    if (ov_open_callbacks(&reader, file.get(), nullptr, 0, callbacks) != 0)
    {
        // Cleared all the same (the closer): a failed open may hold allocations, and clearing a
        // cleared file does nothing.
        error = "not an Ogg Vorbis file: " + name;
        return false;
    }
    const vorbis_info* info = ov_info(file.get(), -1);
    if (info == nullptr || info->channels < 1 || info->channels > 8 || info->rate <= 0)
    {
        error = "unsupported Ogg Vorbis stream: " + name;
        return false;
    }
    audio.sampleRate = static_cast<std::uint32_t>(info->rate);
    audio.channels = static_cast<std::uint32_t>(info->channels);
    audio.interleaved.clear();
    if (const ogg_int64_t total = ov_pcm_total(file.get(), -1); total > 0 && static_cast<std::size_t>(total) <= maxDecodedFrames)
        audio.interleaved.reserve(static_cast<std::size_t>(total) * audio.channels);

    int section = 0;
    for (;;)
    {
        float** planes = nullptr;
        const long frames = ov_read_float(file.get(), &planes, 4096, &section);
        if (frames == 0)
            break;
        if (frames < 0)
        {
            error = "damaged Ogg Vorbis data: " + name;
            return false;
        }
        // A chained stream may change its rate or layout between links; decoded as one stream it
        // would play at the wrong speed or with its channels mixed up. The piano's files never do.
        const vorbis_info* current = ov_info(file.get(), section);
        if (current == nullptr || static_cast<std::uint32_t>(current->channels) != audio.channels)
        {
            error = "Ogg Vorbis stream changes its channel count: " + name;
            return false;
        }
        if (current->rate != info->rate)
        {
            error = "Ogg Vorbis stream changes its sample rate: " + name;
            return false;
        }
        if (audio.GetFrameCount() + static_cast<std::size_t>(frames) > maxDecodedFrames)
        {
            error = "Ogg Vorbis stream too long: " + name;
            return false;
        }
        for (long frame = 0; frame < frames; ++frame)
            for (std::uint32_t channel = 0; channel < audio.channels; ++channel)
                audio.interleaved.push_back(planes[channel][frame]);
    }
    if (audio.interleaved.empty())
    {
        error = "empty Ogg Vorbis stream: " + name;
        return false;
    }
    return true;
}

bool DecodeOggVorbisFile(const std::string& path, DecodedAudio& audio, std::string& error)
{
    std::ifstream file(path, std::ios::binary);
    if (! file)
    {
        error = "cannot read " + path;
        return false;
    }
    const std::vector<std::uint8_t> data { std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>() };
    return DecodeOggVorbis(data, path, audio, error);
}

bool WriteFlacFile(const std::string& path, const DecodedAudio& audio, std::string& error)
{
    if (audio.channels == 0 || audio.channels > 8 || audio.sampleRate == 0 || audio.interleaved.empty())
    {
        error = "nothing to encode for " + path;
        return false;
    }
    std::unique_ptr<FLAC__StreamEncoder, EncoderDeleter> encoder(FLAC__stream_encoder_new());
    if (encoder == nullptr)
    {
        error = "cannot create the FLAC encoder";
        return false;
    }
    const std::size_t frames = audio.GetFrameCount();
    std::unique_ptr<FLAC__StreamMetadata, MetadataDeleter> seekTable(FLAC__metadata_object_new(FLAC__METADATA_TYPE_SEEKTABLE));
    FLAC__StreamMetadata* metadata[] = { seekTable.get() };
    bool ok = seekTable != nullptr &&
              FLAC__metadata_object_seektable_template_append_spaced_points_by_samples(seekTable.get(), flacFrameSize, frames) &&
              FLAC__metadata_object_seektable_template_sort(seekTable.get(), true) &&
              FLAC__stream_encoder_set_channels(encoder.get(), audio.channels) &&
              FLAC__stream_encoder_set_bits_per_sample(encoder.get(), 16) &&
              FLAC__stream_encoder_set_sample_rate(encoder.get(), audio.sampleRate) &&
              FLAC__stream_encoder_set_compression_level(encoder.get(), 5) &&
              FLAC__stream_encoder_set_blocksize(encoder.get(), flacFrameSize) &&
              FLAC__stream_encoder_set_total_samples_estimate(encoder.get(), frames) &&
              FLAC__stream_encoder_set_metadata(encoder.get(), metadata, 1);
    if (! ok || FLAC__stream_encoder_init_file(encoder.get(), path.c_str(), nullptr, nullptr) != FLAC__STREAM_ENCODER_INIT_STATUS_OK)
    {
        error = "cannot start the FLAC file " + path;
        return false;
    }
    std::vector<FLAC__int32> block;
    constexpr std::size_t blockFrames = 4096;
    for (std::size_t start = 0; start < frames && ok; start += blockFrames)
    {
        const std::size_t count = std::min(blockFrames, frames - start);
        block.resize(count * audio.channels);
        for (std::size_t i = 0; i < block.size(); ++i)
        {
            const float value = std::clamp(audio.interleaved[start * audio.channels + i], -1.0f, 1.0f);
            block[i] = static_cast<FLAC__int32>(std::clamp(std::lround(value * 32767.0f), -32768l, 32767l));
        }
        ok = FLAC__stream_encoder_process_interleaved(encoder.get(), block.data(), static_cast<unsigned>(count));
    }
    const bool finished = FLAC__stream_encoder_finish(encoder.get());
    if (! ok || ! finished)
    {
        (void) std::remove(path.c_str());
        error = "cannot write the FLAC file " + path;
        return false;
    }
    return true;
}

} // namespace qel
