// Writes a short Ogg Vorbis stream (a decaying sine) for the Ogg Vorbis fuzzer's seed corpus.
// Usage: make_ogg_seed FILE CHANNELS RATE FRAMES

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "support/OggVorbisWriter.h"

int main(int argc, char** argv)
{
    if (argc != 5)
    {
        std::fprintf(stderr, "usage: make_ogg_seed FILE CHANNELS RATE FRAMES\n");
        return 2;
    }
    const int channels = std::atoi(argv[2]);
    const long rate = std::atol(argv[3]);
    const int frames = std::atoi(argv[4]);
    const auto bytes = qel::test::EncodeOggVorbis(channels, rate, frames, 1, -0.1f, [frames](int c, int i) {
        return 0.5f * std::exp(-3.0f * static_cast<float>(i) / static_cast<float>(frames)) * std::sin(0.06f * static_cast<float>((c + 1) * i));
    });
    std::ofstream out(argv[1], std::ios::binary);
    if (bytes.empty() || ! out)
    {
        std::fprintf(stderr, "cannot encode %d channels at %ld Hz into %s\n", channels, rate, argv[1]);
        return 1;
    }
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return out ? 0 : 1;
}
