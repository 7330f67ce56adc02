/*
 * Checks the tables that describe speaker layouts: the name and channel count of a layout code,
 * the speaker behind a channel index, the names of speakers, and the speaker read from the end of
 * a sample file name. The tests call free functions with fixed inputs and share no state, so their
 * order does not matter. Much of the data probes the fallbacks for codes, channels and suffixes
 * that have no entry.
 */
#include "plugin/bus/ChannelSetType.h"
#include "plugin/bus/Speaker.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{

using qel::ChannelSetType;
using qel::SpeakerId;

// Takes a plain int so that tests can also pass codes without an enumerator, such as 20 or -1.
ChannelSetType Layout(int code)
{
    return static_cast<ChannelSetType>(code);
}

TEST(ChannelLayout, NamesAndChannelCountsOfEveryValue)
{
    struct Case
    {
        int code;
        const char* name;
        std::uint32_t channels;
    };
    // A code without a name can still have a count: 9, 10, 11, 15 and 20 give the code itself,
    // while -1 gives 0. For 13 and 14 the count is 4, not the code.
    const Case cases[] {
        { 0, "Empty", 0 }, { 1, "Mono", 1 },  { 2, "Stereo", 2 }, { 3, "LRS", 3 },   { 4, "Quad", 4 },
        { 5, "5.0", 5 },   { 6, "5.1", 6 },   { 7, "6.1", 7 },    { 8, "7.1", 8 },   { 9, "", 9 },
        { 10, "", 10 },    { 11, "", 11 },    { 12, "10.2", 12 }, { 13, "LCRS", 4 }, { 14, "B-Format", 4 },
        { 15, "", 15 },    { 20, "", 20 },    { -1, "", 0 },
    };

    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(qel::GetChannelSetName(Layout(c.code)), c.name);
        EXPECT_EQ(qel::GetChannelCount(Layout(c.code)), c.channels);
    }
}

TEST(ChannelLayout, EveryNamedLayoutHasOneSpeakerPerChannel)
{
    for (int code = 1; code <= 14; ++code)
    {
        // Codes 9 to 11 report as many channels as their number but have no speakers, so the two
        // sizes could not agree.
        if (code >= 9 && code <= 11)
            continue;
        SCOPED_TRACE(code);
        EXPECT_EQ(qel::GetLayoutSpeakers(Layout(code)).size(), qel::GetChannelCount(Layout(code)));
    }
}

TEST(ChannelLayout, SpeakersOfChannelsAndPastTheLastOne)
{
    // A channel past the end falls back to the first speaker and does not wrap round: 5 modulo 2
    // would be 1, which is R.
    EXPECT_EQ(qel::GetSpeakerForChannel(ChannelSetType::Stereo, 5), SpeakerId::L);
    EXPECT_EQ(qel::GetSpeakerForChannel(ChannelSetType::Mono, 3), SpeakerId::M);
    EXPECT_EQ(qel::GetSpeakerForChannel(ChannelSetType::BFormat, 0), SpeakerId::W);
    EXPECT_EQ(qel::GetSpeakerForChannel(ChannelSetType::BFormat, 3), SpeakerId::Z);
    EXPECT_EQ(qel::GetSpeakerForChannel(ChannelSetType::BFormat, 4), SpeakerId::W);
    EXPECT_EQ(qel::GetSpeakerForChannel(ChannelSetType::LRS, 2), SpeakerId::Cs);
    EXPECT_EQ(qel::GetSpeakerForChannel(ChannelSetType::Surround102, 4), SpeakerId::RightLFE);
    EXPECT_EQ(qel::GetSpeakerForChannel(ChannelSetType::Surround102, 11), SpeakerId::RH);
    EXPECT_EQ(qel::GetSpeakerForChannel(ChannelSetType::LCRS, 3), SpeakerId::Cs);
    EXPECT_EQ(qel::GetSpeakerForChannel(ChannelSetType::Surround71, 12), SpeakerId::L);

    for (const int code : { 0, 9, 10, 11, 15 })
        EXPECT_EQ(qel::GetSpeakerForChannel(Layout(code), 0), SpeakerId::None) << code;
}

TEST(ChannelLayout, SpeakerNamesShortAndLong)
{
    EXPECT_STREQ(qel::GetSpeakerNameById(SpeakerId::Ls, true), "Ls");
    EXPECT_STREQ(qel::GetSpeakerNameById(SpeakerId::Ls, false), "Left Surround");
    EXPECT_STREQ(qel::GetSpeakerNameById(SpeakerId::LH, false), "Left High");
    EXPECT_STREQ(qel::GetSpeakerNameById(SpeakerId::LeftLFE, true), "Left LFE");
    EXPECT_STREQ(qel::GetSpeakerNameById(SpeakerId::None, true), "");
    EXPECT_STREQ(qel::GetSpeakerNameById(SpeakerId::None, false), "");
    // Ids outside the table, above or below, must give an empty string and not a null pointer,
    // which EXPECT_STREQ would tell apart.
    EXPECT_STREQ(qel::GetSpeakerNameById(static_cast<SpeakerId>(40), false), "");
    EXPECT_STREQ(qel::GetSpeakerNameById(static_cast<SpeakerId>(-1), false), "");

    EXPECT_STREQ(qel::GetSpeakerName(ChannelSetType::Surround51, 3, true), "LFE");
    EXPECT_STREQ(qel::GetSpeakerName(ChannelSetType::Surround51, 2, false), "Center");
    EXPECT_STREQ(qel::GetSpeakerName(ChannelSetType::Empty, 0, false), "");
}

TEST(ChannelLayout, SpeakerSuffixesOfFileNames)
{
    struct Case
    {
        const char* name;
        SpeakerId speaker;
    };
    // M is the answer when no suffix matches. A separator is required, so "PianoL" gives M, and
    // case matters in part: "Ls" and "LS" match but "lS" does not.
    const Case cases[] {
        { "Zezud.L.wav", SpeakerId::L },  { "Zezud(R).aif", SpeakerId::R },  { "Zezud.Ls.wav", SpeakerId::Ls },
        { "Bass-RR.wav", SpeakerId::Rs }, { "Pad.S", SpeakerId::Cs },        { "piano.l.WAV", SpeakerId::L },
        { "Zezud.LS", SpeakerId::Ls },    { "Zezud.FC.wav", SpeakerId::C },  { "Hall-lfe.wav", SpeakerId::LFE },
        { "Amb.W.wav", SpeakerId::W },    { "Amb.X.wav", SpeakerId::X },     { "Amb.Y.wav", SpeakerId::Y },
        { "Amb.z.wav", SpeakerId::Z },    { "PianoL", SpeakerId::M },        { "Zezud.Cs.wav", SpeakerId::M },
        { "Zezud.lS", SpeakerId::M },     { "", SpeakerId::M },              { "Piano.wav", SpeakerId::M },
    };

    for (const Case& c : cases)
        EXPECT_EQ(qel::ParseSpeakerName(c.name), c.speaker) << c.name;
}

} // namespace
