// Chained Ogg Vorbis streams, as tools that join files write them: links of one format decode as
// one sound, links that change rate or channel count are refused with the reason.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "app/AudioFileTranscoding.h"
#include "support/OggVorbisWriter.h"

namespace
{

using OggBytes = std::vector<std::uint8_t>;

// One link of a quiet tone.
OggBytes EncodeLink(int channels, long rate, int frames, int serial)
{
    OggBytes out = qel::test::EncodeOggVorbis(channels, rate, frames, serial, 0.4f, [](int c, int i) {
        return 0.25f * static_cast<float>(std::sin(0.03 * i * (c + 1)));
    });
    EXPECT_FALSE(out.empty()) << channels << " channels at " << rate << " Hz";
    return out;
}

} // namespace

TEST(OggVorbisDecoding, ChainedLinksDecodeTogetherOnlyWhenTheirFormatsAgree)
{
    struct Case
    {
        const char* name;
        int secondChannels;
        long secondRate;
        const char* refusal; // empty: decodes
    };
    for (const Case& c : { Case { "same format", 2, 44100, "" }, Case { "rate change", 2, 48000, "sample rate" },
                           Case { "channel change", 1, 44100, "channel count" } })
    {
        SCOPED_TRACE(c.name);
        // Links of a few pages each (libvorbisfile drops a first link held in a single page).
        OggBytes chained = EncodeLink(2, 44100, 100000, 1);
        const OggBytes second = EncodeLink(c.secondChannels, c.secondRate, 120000, 2);
        chained.insert(chained.end(), second.begin(), second.end());

        qel::DecodedAudio audio;
        std::string error;
        const bool decoded = qel::DecodeOggVorbis(chained, "chained.ogg", audio, error);
        if (*c.refusal == '\0')
        {
            ASSERT_TRUE(decoded) << error;
            EXPECT_EQ(audio.sampleRate, 44100u);
            EXPECT_EQ(audio.channels, 2u);
            EXPECT_EQ(audio.GetFrameCount(), 220000u);
        }
        else
        {
            EXPECT_FALSE(decoded);
            EXPECT_NE(error.find(c.refusal), std::string::npos) << error;
            EXPECT_NE(error.find("chained.ogg"), std::string::npos) << error;
        }
    }
}
