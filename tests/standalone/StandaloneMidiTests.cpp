/*
 * Checks both directions of the standalone MIDI conversion: raw song position bytes to a number,
 * and render events to MIDI messages. Small helpers build the events and flatten each optional
 * message to bytes, so that one table can cover sent and unsent events alike.
 */
#include <gtest/gtest.h>

#include "plugin/standalone/StandaloneMidi.h"

namespace qel
{
namespace
{

TEST(StandaloneMidi, SongPositionNeedsThreeBytesWithSevenBitData)
{
    const std::uint8_t valid[] = { 0xF2, 0x10, 0x00 };
    const std::uint8_t high[] = { 0xF2, 0x7F, 0x7F };
    // Bit 7 marks a status byte, so 0x90 or 0x80 in a data position spoils the message.
    const std::uint8_t badLow[] = { 0xF2, 0x90, 0x00 };
    const std::uint8_t badHigh[] = { 0xF2, 0x10, 0x80 };

    // The low seven bits come first: 0x10 + 128 * 0 = 16, and 127 + 128 * 127 = 16383 is the
    // largest value.
    EXPECT_EQ(ReadSongPosition(valid, 3), 16);
    EXPECT_EQ(ReadSongPosition(high, 3), 16383);
    EXPECT_EQ(ReadSongPosition(valid, 2), std::nullopt);
    EXPECT_EQ(ReadSongPosition(badLow, 3), std::nullopt);
    EXPECT_EQ(ReadSongPosition(badHigh, 3), std::nullopt);
}

// The type comes in as a plain number, so the table can also try kinds such as 999.
RenderEvent Event(std::int32_t type, std::int32_t channel, std::int32_t data1, std::int32_t data2)
{
    RenderEvent event {};
    event.type = static_cast<EventType>(type);
    event.channel = channel;
    event.data1 = data1;
    event.data2 = data2;
    return event;
}

RenderEvent Locate(double beats)
{
    RenderEvent event {};
    LocateCommand { beats }.WriteTo(event);
    return event;
}

std::vector<std::uint8_t> Bytes(const std::optional<juce::MidiMessage>& message)
{
    // Empty stands for no message; a real one has at least its status byte.
    if (! message)
        return {};
    return { message->getRawData(), message->getRawData() + message->getRawDataSize() };
}

TEST(StandaloneMidi, OutputEventsBecomeMessages)
{
    using B = std::vector<std::uint8_t>;
    struct Case
    {
        const char* what;
        RenderEvent event;
        B expected;
    };
    // Controller data is cut to seven bits (0x87 becomes 0x07), but velocity is limited instead:
    // cutting 256 would leave 0, which means note off. Song positions are in quarter beats, so 2.5
    // beats become 10, and 5000 beats would be 20,000, above the 16,383 that fit.
    const Case cases[] = {
        { "controller", Event(176, 2, 0x87, 0x81), B { 0xB2, 0x07, 0x01 } },
        { "pitch wheel for all channels goes out on channel 1", Event(224, -1, 0x05, 0x40), B { 0xE0, 0x05, 0x40 } },
        { "note on", Event(144, 0, 60, 100), B { 0x90, 60, 100 } },
        { "note on above 127 is limited to 127", Event(144, 0, 60, 200), B { 0x90, 60, 127 } },
        { "note on of 256 stays a loud note", Event(144, 0, 60, 256), B { 0x90, 60, 127 } },
        { "note on with velocity 0 is a note off", Event(144, 3, 61, 0), B { 0x83, 61, 0 } },
        { "note off", Event(128, 15, 62, 300), B { 0x8F, 62, 127 } },
        { "channel above 16 is limited", Event(144, 40, 60, 1), B { 0x9F, 60, 1 } },
        { "clock", Event(248, 0, 0, 0), B { 0xF8 } },
        { "start", Event(260, 0, 0, 0), B { 0xFA } },
        { "stop", Event(261, 0, 0, 0), B { 0xFC } },
        { "song position at 2.5 beats", Locate(2.5), B { 0xF2, 0x0A, 0x00 } },
        { "song position beyond 14 bits is the largest", Locate(5000.0), B { 0xF2, 0x7F, 0x7F } },
        { "song position below 0 is not sent", Locate(-1.0), B {} },
        { "program change is not sent", Event(192, 0, 5, 0), B {} },
        { "unknown kinds are not sent", Event(999, 0, 5, 0), B {} },
    };
    for (const auto& c : cases)
        EXPECT_EQ(Bytes(ToMidiMessage(c.event)), c.expected) << c.what;
}

} // namespace
} // namespace qel
