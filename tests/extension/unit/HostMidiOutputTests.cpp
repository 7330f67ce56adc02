#include <gtest/gtest.h>

#include "extension/HostMidiOutput.h"

namespace qel
{
namespace
{

RenderEvent Make(EventType type, std::int32_t channel, std::int32_t data1, std::int32_t data2, std::uint64_t time)
{
    RenderEvent event;
    event.type = type;
    event.channel = channel;
    event.data1 = data1;
    event.data2 = data2;
    event.time = time;
    return event;
}

RenderEvent Locate(double position, std::uint64_t time)
{
    RenderEvent event;
    LocateCommand { position }.WriteTo(event);
    event.time = time;
    return event;
}

std::vector<juce::MidiMessage> Messages(const juce::MidiBuffer& buffer)
{
    std::vector<juce::MidiMessage> out;
    for (const auto metadata : buffer)
        out.push_back(metadata.getMessage());
    return out;
}

TEST(HostMidiOutput, EachEventTypeBecomesItsMessageAtItsOffset)
{
    std::vector<RenderEvent> events { Make(EventType::Controller, 2, 7, 100, 5),
                                      Make(EventType::NoteOn, 0, 60, 90, 6),
                                      Make(EventType::NoteOn, 0, 60, 0, 7),
                                      Make(EventType::NoteOff, 15, 61, 30, 8),
                                      Make(EventType::PitchBend, 1, 0x11, 0x22, 9),
                                      Make(static_cast<EventType>(248), 0, 0, 0, 10),
                                      Make(EventType::TransportStart, 0, 0, 0, 11),
                                      Make(EventType::TransportStop, 0, 0, 0, 12),
                                      Locate(2.0, 13),
                                      Make(EventType::ChannelPressure, 0, 1, 0, 14) };
    juce::MidiBuffer out;
    HostMidiOutput::Append(events, out);
    EXPECT_TRUE(events.empty());

    const auto messages = Messages(out);
    ASSERT_EQ(messages.size(), 9u);
    EXPECT_TRUE(messages[0].isControllerOfType(7) && messages[0].getChannel() == 3 && messages[0].getControllerValue() == 100);
    EXPECT_TRUE(messages[1].isNoteOn() && messages[1].getNoteNumber() == 60 && messages[1].getVelocity() == 90);
    EXPECT_TRUE(messages[2].isNoteOff() && messages[2].getNoteNumber() == 60);
    EXPECT_TRUE(messages[3].isNoteOff() && messages[3].getChannel() == 16 && messages[3].getVelocity() == 30);
    EXPECT_TRUE(messages[4].isPitchWheel() && messages[4].getPitchWheelValue() == (0x11 | (0x22 << 7)));
    EXPECT_TRUE(messages[5].isMidiClock());
    EXPECT_TRUE(messages[6].isMidiStart());
    EXPECT_TRUE(messages[7].isMidiStop());
    EXPECT_TRUE(messages[8].isSongPositionPointer() && messages[8].getSongPositionPointerMidiBeat() == 32);
    std::vector<int> offsets;
    for (const auto metadata : out)
        offsets.push_back(metadata.samplePosition);
    EXPECT_EQ(offsets, (std::vector<int> { 5, 6, 7, 8, 9, 10, 11, 12, 13 }));
}

TEST(HostMidiOutput, APitchWheelForEveryChannelGoesToAllSixteen)
{
    std::vector<RenderEvent> events { Make(EventType::PitchBend, -1, 0, 64, 0) };
    juce::MidiBuffer out;
    HostMidiOutput::Append(events, out);
    const auto messages = Messages(out);
    ASSERT_EQ(messages.size(), 16u);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(messages[static_cast<std::size_t>(i)].getChannel(), i + 1);
}

TEST(HostMidiOutput, ASongPositionTheMessageCannotCarryIsSkippedAndTheRestStillGoes)
{
    std::vector<RenderEvent> events { Locate(-1.0, 0), Locate(2000.0, 1), Make(EventType::NoteOn, 0, 60, 90, 2) };
    juce::MidiBuffer out;
    HostMidiOutput::Append(events, out);
    EXPECT_TRUE(events.empty());
    const auto messages = Messages(out);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_TRUE(messages[0].isNoteOn());
}

} // namespace
} // namespace qel
