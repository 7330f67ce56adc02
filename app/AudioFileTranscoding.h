#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace qel
{

/** Decoded audio: interleaved frames, full scale at +-1. Vorbis is lossy and its decoded values
    may overshoot full scale a little (loud material comes out slightly beyond +-1); they are kept
    as decoded, and WriteFlacFile clips them. */
struct DecodedAudio
{
    std::uint32_t sampleRate = 0;
    std::uint32_t channels = 0;
    std::vector<float> interleaved;

    [[nodiscard]] std::size_t GetFrameCount() const noexcept { return channels == 0 ? 0 : interleaved.size() / channels; }
};

/** Decodes a whole Ogg Vorbis stream held in memory; name only labels messages. False with error
    set for malformed or unsupported data (more than 8 channels, a chained stream whose links
    differ in sample rate or channel count, more than ten minutes at 48 kHz). Tool thread:
    allocates. */
[[nodiscard]] bool DecodeOggVorbis(std::span<const std::uint8_t> bytes, const std::string& name, DecodedAudio& audio,
                                   std::string& error);

/** As DecodeOggVorbis, for a file. Tool thread: allocates, does file I/O. */
[[nodiscard]] bool DecodeOggVorbisFile(const std::string& path, DecodedAudio& audio, std::string& error);

/** Writes the audio as a 16-bit FLAC file (values clipped, rounded) of 4,096-frame frames with a
    seek table point at each, so that a read at any position seeks straight to its frame. False with error set when
    the encoder refuses or the file cannot be written. Tool thread: allocates, does file I/O. */
[[nodiscard]] bool WriteFlacFile(const std::string& path, const DecodedAudio& audio, std::string& error);

} // namespace qel
