// The piano's Ogg Vorbis samples come from downloads. Besides not crashing, a decoded stream has
// a supported layout and whole frames, and a refused one says why.

#include "app/AudioFileTranscoding.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    qel::DecodedAudio audio;
    std::string error;
    if (qel::DecodeOggVorbis({ data, size }, "fuzz.ogg", audio, error))
    {
        if (audio.channels < 1 || audio.channels > 8 || audio.sampleRate == 0 || audio.interleaved.empty() ||
            audio.interleaved.size() % audio.channels != 0)
            std::abort();
    }
    else if (error.empty())
        std::abort();
    return 0;
}
