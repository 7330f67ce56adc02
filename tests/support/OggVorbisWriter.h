#pragma once

// Ogg Vorbis streams written by libvorbisenc, as other tools write them, for tests and seeds.

#include <cstdint>
#include <functional>
#include <vector>

namespace qel::test
{

/** One complete logical stream (one link of a chain) of frames of signal(channel, frame), at the
    encoder's variable-bit-rate quality (-0.1 to 1). Empty when the encoder refuses the format. */
std::vector<std::uint8_t> EncodeOggVorbis(int channels, long rate, int frames, int serial, float quality,
                                          const std::function<float(int channel, int frame)>& signal);

} // namespace qel::test
