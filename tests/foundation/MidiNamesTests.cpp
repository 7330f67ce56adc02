/*
 * Pins down the text forms of MIDI controllers and notes, the byte masking of MIDI events and the
 * uniqueness of serial numbers. Note names are checked against fixed pairs in both directions,
 * then by a round trip over 0..127, so writer and reader must agree on one octave count. Two tests
 * start threads that fill plain vectors, and join them before reading the results.
 */
#include "foundation/MidiEvent.h"
#include "foundation/MidiNames.h"
#include "foundation/SerialNumber.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

TEST(MidiNames, ControllerNames)
{
    EXPECT_STREQ(qel::GetMidiControllerName(0), "Bank Select MSB");
    EXPECT_STREQ(qel::GetMidiControllerName(3), "CC#3");
    EXPECT_STREQ(qel::GetMidiControllerName(64), "Hold Pedal");
    EXPECT_STREQ(qel::GetMidiControllerName(66), "Sustenuto Pedal");
    EXPECT_STREQ(qel::GetMidiControllerName(119), "CC#119");
    EXPECT_STREQ(qel::GetMidiControllerName(127), "Poly Operation");
    // Outside the table: no read past it.
    EXPECT_STREQ(qel::GetMidiControllerName(128), "");
    EXPECT_STREQ(qel::GetMidiControllerName(-1), "");
}

TEST(MidiNames, NoteToName)
{
    // Octaves count from -2: 60 / 12 = 5, and 5 - 2 = 3 gives C3.
    EXPECT_EQ(qel::MidiNoteToName(60), "C3");
    EXPECT_EQ(qel::MidiNoteToName(0), "C-2");
    EXPECT_EQ(qel::MidiNoteToName(70), "A#3");
    EXPECT_EQ(qel::MidiNoteToName(127), "G8");
    EXPECT_EQ(qel::MidiNoteToName(61, false), "C#");
    // Below zero the division has to round down: -1 is step 11 of octave -1, and -1 - 2 = -3 gives
    // B-3.
    EXPECT_EQ(qel::MidiNoteToName(-1), "B-3");
}

TEST(MidiNames, NoteFromName)
{
    struct Case
    {
        const char* text;
        bool ok;
        int note;
    };
    const Case cases[]{
        {"C3", true, 60},
        {"c3", true, 60},
        {"Db3", true, 61},
        {"C#3", true, 61},
        {"Bb-1", true, 22},
        {"C", true, 60},
        {"60", true, 60},
        {"G8", true, 127},
        {"C-2", true, 0},
        {"0", true, 0},
        // A capital B is no flat, and the rest "B3" is no octave.
        {"DB3", false, 0},
        {"H3", false, 0},
        {"C-", false, 0},
        {"", false, 0},
        // Trailing text and notes outside 0..127 are no notes.
        {"C3x", false, 0},
        {"C3 ", false, 0},
        {"G9", false, 0},
        {"G#8", false, 0},
        {"C-3", false, 0},
        {"128", false, 0},
        {"60x", false, 0},
        {"E#3", false, 0},
        {"C99999999999", false, 0},
    };
    for (const Case& c : cases)
    {
        // -42 is no valid note, so a refused text that still wrote to its output would show.
        int note = -42;
        EXPECT_EQ(qel::MidiNoteFromName(c.text, note), c.ok) << c.text;
        EXPECT_EQ(note, c.ok ? c.note : -42) << c.text;
    }

    int note = -42;
    EXPECT_FALSE(qel::MidiNoteFromName(qel::String(), note));
    // The third argument sets the octave of note 60; by the default count, C4 would be 72.
    EXPECT_TRUE(qel::MidiNoteFromName("C4", note, 4));
    EXPECT_EQ(note, 60);
}

TEST(MidiNames, EveryNoteNameReadsBack)
{
    for (int note = 0; note < 128; ++note)
    {
        int back = -1;
        EXPECT_TRUE(qel::MidiNoteFromName(qel::MidiNoteToName(note), back)) << note;
        EXPECT_EQ(back, note);
    }
}

TEST(MidiNames, NameTableHasSeventeenEntriesAndIsBuiltOnce)
{
    std::vector<const void*> seen(8);
    std::vector<std::thread> threads;
    // The vector has its full size before a thread starts and each thread writes its own element,
    // so no lock is needed. i is captured by value because the loop goes on changing it.
    for (std::size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&seen, i] { seen[i] = &qel::MidiNoteNameTable(); });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(std::set<const void*>(seen.begin(), seen.end()).size(), 1u);
    EXPECT_EQ(qel::MidiNoteNameTable().size(), 17u);
}

TEST(MidiEvent, MasksDataBytesAndClassifiesNotes)
{
    const qel::MidiEvent event(5, std::uint8_t{0x93}, std::uint8_t{0xBC}, std::uint8_t{0xFF});
    EXPECT_EQ(event.GetStatus(), 0x93);
    EXPECT_EQ(event.GetData1(), 0x3C);
    EXPECT_EQ(event.GetData2(), 0x7F);
    EXPECT_TRUE(event.IsNoteOn());

    // The channel argument replaces the one in the status byte: 0x9F & 0xF0 = 0x90, 0x25 & 0x0F =
    // 5, together 0x95. Velocity 0 then turns this note-on into a note-off.
    const qel::MidiEvent withChannel(0, 0x25, std::uint8_t{0x9F}, std::uint8_t{60}, std::uint8_t{0});
    EXPECT_EQ(withChannel.GetStatus(), 0x95);
    EXPECT_TRUE(withChannel.IsNoteOff());
    EXPECT_FALSE(withChannel.IsNoteOn());
    EXPECT_TRUE(qel::MidiEvent(0, std::uint8_t{0x80}, std::uint8_t{60}, std::uint8_t{64}).IsNoteOff());
    EXPECT_FALSE(qel::MidiEvent(0, std::uint8_t{0xB0}, std::uint8_t{60}, std::uint8_t{0}).IsNoteOff());
}

TEST(MidiEvent, SerialNumbersAreUniqueAcrossThreads)
{
    constexpr int perThread = 10000;
    std::vector<std::vector<std::uint32_t>> drawn(4);
    std::vector<std::thread> threads;
    for (auto& numbers : drawn)
        threads.emplace_back(
            [&numbers]
            {
                for (int i = 0; i < perThread; ++i)
                    numbers.push_back(qel::NextSerialNumber());
            });
    for (auto& thread : threads)
        thread.join();

    std::set<std::uint32_t> all;
    for (const auto& numbers : drawn)
        all.insert(numbers.begin(), numbers.end());
    // The set swallows duplicates, so one number drawn twice would leave fewer than 4 * 10000
    // entries.
    EXPECT_EQ(all.size(), drawn.size() * perThread);
}
