// Chained Ogg Vorbis streams, as tools that join files write them: links of one format decode as
// one sound, links that change rate or channel count are refused with the reason.

#include <gtest/gtest.h>

#include <vorbis/vorbisenc.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "app/AudioFileTranscoding.h"

namespace
{

using OggBytes = std::vector<std::uint8_t>;

void AppendPage(OggBytes& out, const ogg_page& page)
{
    out.insert(out.end(), page.header, page.header + page.header_len);
    out.insert(out.end(), page.body, page.body + page.body_len);
}

// One complete logical stream (one link) of a quiet tone, encoded by libvorbisenc.
OggBytes EncodeLink(int channels, long rate, int frames, int serial)
{
    OggBytes out;
    vorbis_info info;
    vorbis_info_init(&info);
    EXPECT_EQ(vorbis_encode_init_vbr(&info, channels, rate, 0.4f), 0);
    vorbis_comment comment;
    vorbis_comment_init(&comment);
    vorbis_dsp_state dsp;
    vorbis_analysis_init(&dsp, &info);
    vorbis_block block;
    vorbis_block_init(&dsp, &block);
    ogg_stream_state stream;
    ogg_stream_init(&stream, serial);

    ogg_packet header, commentHeader, codeHeader;
    vorbis_analysis_headerout(&dsp, &comment, &header, &commentHeader, &codeHeader);
    ogg_stream_packetin(&stream, &header);
    ogg_stream_packetin(&stream, &commentHeader);
    ogg_stream_packetin(&stream, &codeHeader);
    ogg_page page;
    while (ogg_stream_flush(&stream, &page) != 0)
        AppendPage(out, page);

    float** planes = vorbis_analysis_buffer(&dsp, frames);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i)
            planes[c][i] = 0.25f * static_cast<float>(std::sin(0.03 * i * (c + 1)));
    vorbis_analysis_wrote(&dsp, frames);
    vorbis_analysis_wrote(&dsp, 0);
    while (vorbis_analysis_blockout(&dsp, &block) == 1)
    {
        vorbis_analysis(&block, nullptr);
        vorbis_bitrate_addblock(&block);
        ogg_packet packet;
        while (vorbis_bitrate_flushpacket(&dsp, &packet) != 0)
        {
            ogg_stream_packetin(&stream, &packet);
            while (ogg_stream_pageout(&stream, &page) != 0)
                AppendPage(out, page);
        }
    }
    while (ogg_stream_flush(&stream, &page) != 0)
        AppendPage(out, page);

    ogg_stream_clear(&stream);
    vorbis_block_clear(&block);
    vorbis_dsp_clear(&dsp);
    vorbis_comment_clear(&comment);
    vorbis_info_clear(&info);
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
