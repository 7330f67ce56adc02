#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qel
{

/** Writes channels (all of one length) as a 16-bit PCM WAV file, values clipped to the 16-bit
    range. Returns the frames as a reader will give them back (value / 32768), or nothing when
    the file cannot be written. Tool or test code: allocates, does file I/O. */
[[nodiscard]] std::vector<std::vector<float>> WriteImpulseWav(const std::string& file,
                                                              const std::vector<std::vector<float>>& channels,
                                                              std::uint32_t sampleRate);

} // namespace qel
