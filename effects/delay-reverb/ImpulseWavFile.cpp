#include "effects/delay-reverb/ImpulseWavFile.h"

#include <algorithm>
#include <cmath>
#include <fstream>

namespace qel
{
namespace impulse_wav_file
{

void PutLittleEndian(std::ofstream& out, std::uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.put(static_cast<char>((value >> (8 * i)) & 0xFF));
}

} // namespace impulse_wav_file

std::vector<std::vector<float>> WriteImpulseWav(const std::string& file, const std::vector<std::vector<float>>& channels,
                                                std::uint32_t sampleRate)
{
    using impulse_wav_file::PutLittleEndian;
    if (channels.empty())
        return {};
    const auto count = static_cast<std::uint32_t>(channels[0].size());
    const auto channelCount = static_cast<std::uint32_t>(channels.size());
    const std::uint32_t dataBytes = count * channelCount * 2;

    std::ofstream out(file, std::ios::binary);
    if (! out)
        return {};
    out.write("RIFF", 4);
    PutLittleEndian(out, 36 + dataBytes, 4);
    out.write("WAVEfmt ", 8);
    PutLittleEndian(out, 16, 4);
    PutLittleEndian(out, 1, 2); // PCM
    PutLittleEndian(out, channelCount, 2);
    PutLittleEndian(out, sampleRate, 4);
    PutLittleEndian(out, sampleRate * channelCount * 2, 4);
    PutLittleEndian(out, channelCount * 2, 2);
    PutLittleEndian(out, 16, 2);
    out.write("data", 4);
    PutLittleEndian(out, dataBytes, 4);

    std::vector<std::vector<float>> stored(channelCount, std::vector<float>(count));
    for (std::uint32_t i = 0; i < count; ++i)
        for (std::uint32_t c = 0; c < channelCount; ++c)
        {
            const float x = i < channels[c].size() ? channels[c][i] : 0.0f;
            const auto v = static_cast<std::int16_t>(std::lround(std::clamp(x * 32768.0f, -32768.0f, 32767.0f)));
            PutLittleEndian(out, static_cast<std::uint16_t>(v), 2);
            stored[c][i] = static_cast<float>(v) / 32768.0f;
        }
    out.flush();
    if (! out)
        return {};
    return stored;
}

} // namespace qel
