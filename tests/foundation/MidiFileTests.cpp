/*
 * Checks MIDI files in both directions, comparing written bytes with files built by hand and
 * loaded events with expected lists. FileBytes assembles the files, Save and Load pass them
 * through memory streams, and events are compared by absolute tick although the file stores
 * differences. Reading is lenient about cut tracks, stray data and unknown chunks, but a bad
 * header or a malformed known meta event rejects the whole file. Writing is checked both for
 * sequences, which keep their own ticks, and for the export that turns sample times into ticks.
 */
#include "foundation/DefaultInputStream.h"
#include "foundation/DefaultOutputStream.h"
#include "foundation/MidiFileWriter.h"
#include "foundation/MidiSequence.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <vector>

namespace
{
using MidiBytes = std::vector<std::uint8_t>;
using Track = qel::MidiSequence::Track;

// Takes ints so that callers can write plain literals; each is cut to its low eight bits. data2
// stays 0 for messages with one data byte, such as program change.
qel::MidiEvent Event(std::int64_t time, int status, int data1, int data2 = 0)
{
    return qel::MidiEvent(time, static_cast<std::uint8_t>(status), static_cast<std::uint8_t>(data1),
                          static_cast<std::uint8_t>(data2));
}

// Builds file bytes: raw bytes, tags, and chunks whose length is computed from their body.
struct FileBytes
{
    // Grows in call order. The methods return the builder itself, so a file is written as one
    // chain that ends by taking this member.
    MidiBytes bytes;

    FileBytes& Raw(std::initializer_list<int> values)
    {
        for (int v : values)
            bytes.push_back(static_cast<std::uint8_t>(v));
        return *this;
    }
    // The values must not be this builder's own bytes, because inserting a vector's own range into
    // itself is not allowed.
    FileBytes& Raw(const MidiBytes& values)
    {
        bytes.insert(bytes.end(), values.begin(), values.end());
        return *this;
    }
    // Reads exactly four characters, so a shorter tag would be read past its end.
    FileBytes& Tag(const char* tag) { return Raw({tag[0], tag[1], tag[2], tag[3]}); }
    // Most significant byte first, as MIDI files store numbers: 6 becomes 0, 0, 0, 6.
    FileBytes& U32(std::uint32_t v)
    {
        return Raw({int(v >> 24), int(v >> 16 & 0xFF), int(v >> 8 & 0xFF), int(v & 0xFF)});
    }
    // The body is always six bytes, three 16-bit numbers with the high byte first; a division of
    // 960 is written as 3, 192. The track count is taken as given, so tests can announce more or
    // fewer tracks than follow.
    FileBytes& Header(int format, int tracks, int division)
    {
        Tag("MThd").U32(6);
        return Raw({format >> 8, format & 0xFF, tracks >> 8, tracks & 0xFF, division >> 8, division & 0xFF});
    }
    // The length covers the body alone, not the eight bytes of tag and length. Tests that need a
    // wrong length use Tag, U32 and Raw instead.
    FileBytes& Chunk(const char* tag, const MidiBytes& body)
    {
        Tag(tag).U32(static_cast<std::uint32_t>(body.size()));
        return Raw(body);
    }
    // Adds no end-of-track event; the body must bring its own. Within this struct the name means
    // this method and hides the alias above.
    FileBytes& Track(const MidiBytes& body) { return Chunk("MTrk", body); }
};

MidiBytes MidiBytesOf(const juce::MemoryOutputStream& out)
{
    const auto* p = static_cast<const std::uint8_t*>(out.getData());
    return MidiBytes(p, p + out.getDataSize());
}

qel::DefaultInputStream MidiReaderOf(const MidiBytes& bytes)
{
    // The first true makes the memory stream keep its own copy of the data, so the reader does not
    // depend on how long the vector lives.
    return qel::DefaultInputStream(new juce::MemoryInputStream(bytes.data(), bytes.size(), true), true);
}

// Makes a new reader on each call, so the same bytes can be loaded again from their start.
bool Load(qel::MidiSequence& sequence, const MidiBytes& bytes)
{
    auto in = MidiReaderOf(bytes);
    return sequence.Load(in);
}

// Returns whatever reached the stream even when saving fails; the optional flag tells the two
// outcomes apart.
MidiBytes Save(const qel::MidiSequence& sequence, bool* ok = nullptr)
{
    juce::MemoryOutputStream memory;
    qel::DefaultOutputStream out(&memory, false);
    const bool saved = sequence.Save(out);
    if (ok != nullptr)
        *ok = saved;
    return MidiBytesOf(memory);
}

// Both ways of reading must refuse the same bytes: Load by returning false and leaving an empty
// sequence, ReadMidiFile by throwing with a fixed message.
void ExpectMalformed(const MidiBytes& bytes, const char* what)
{
    qel::MidiSequence sequence;
    EXPECT_FALSE(Load(sequence, bytes)) << what;
    EXPECT_TRUE(sequence.GetTracks().empty()) << what;
    EXPECT_EQ(sequence.GetFormat(), 0) << what;
    // A new sequence is saved with division 960, so the 1 shows that a refused load resets the
    // sequence and does not leave it as it was.
    EXPECT_EQ(sequence.GetDivision(), 1) << what;

    // Load has already consumed its own reader, so the second attempt needs another one.
    auto in = MidiReaderOf(bytes);
    Track events;
    qel::MidiSequence::FileInfo info;
    try
    {
        qel::MidiSequence::ReadMidiFile(in, events, info);
        ADD_FAILURE() << what << ": no exception";
    }
    catch (const std::runtime_error& error)
    {
        EXPECT_STREQ(error.what(), "bad midi file") << what;
    }
}
} // namespace

//==================================================================================================
// Writing and reading back

TEST(MidiFile, SavedSequenceHasItsDivisionAndNoConductorTrack)
{
    qel::MidiSequence sequence;
    sequence.GetTracks().resize(1);
    // Inserted in the wrong order on purpose: the file below must start with the note-on at tick
    // 0.
    sequence.InsertEvent(0, Event(960, 0x80, 60, 0));
    sequence.InsertEvent(0, Event(0, 0x90, 60, 100));

    bool ok = false;
    const MidiBytes file = Save(sequence, &ok);
    ASSERT_TRUE(ok);
    // The step of 960 ticks is 7 * 128 + 64, written as 0x87 0x40. The closing 0xFF 0x2F 0x00 is
    // added by the writer and does not come back as an event when the file is loaded.
    const MidiBytes expected = FileBytes{}
                               .Header(1, 1, 960)
                               .Track({0x00, 0x90, 60, 100, 0x87, 0x40, 0x80, 60, 0, 0x00, 0xFF, 0x2F, 0x00})
                               .bytes;
    EXPECT_EQ(file, expected);

    qel::MidiSequence back;
    ASSERT_TRUE(Load(back, file));
    EXPECT_EQ(back.GetFormat(), 1);
    EXPECT_EQ(back.GetDivision(), 960);
    ASSERT_EQ(back.GetTracks().size(), 1u);
    EXPECT_EQ(back.GetTracks()[0], (Track{Event(0, 0x90, 60, 100), Event(960, 0x80, 60, 0)}));
}

TEST(MidiFile, SequenceRoundTripKeepsTracksEventsAndDivision)
{
    qel::MidiSequence sequence;
    sequence.SetDivision(0xFFFF); // the whole unsigned 16-bit range survives
    auto& tracks = sequence.GetTracks();
    // The empty track must keep its place between the others. 0x0FFFFFFF is the largest number
    // four variable-length bytes can hold, so the last note still fits, and the event after it at
    // the same tick has a delta of 0.
    tracks = {Track{Event(0, 0xC3, 42), Event(10, 0xD3, 99), Event(10, 0xE3, 0, 64), Event(500000, 0xB3, 7, 127)},
              Track{}, Track{Event(5, 0x9F, 127, 1), Event(0x0FFFFFFF, 0x8F, 127, 0), Event(0x0FFFFFFF, 0xAF, 1, 2)}};

    qel::MidiSequence back;
    ASSERT_TRUE(Load(back, Save(sequence)));
    EXPECT_EQ(back.GetDivision(), 0xFFFF);
    EXPECT_EQ(back.GetTracks(), tracks);
}

TEST(MidiFile, SavingNothingWritesNothing)
{
    // Starts as true so that the false below can only come from Save.
    bool ok = true;
    EXPECT_TRUE(Save(qel::MidiSequence{}, &ok).empty());
    EXPECT_FALSE(ok);
}

TEST(MidiFile, FailedWritesAreReported)
{
    struct FailingStream : qel::OutputStream
    {
        void Flush() override {}
        bool SetPosition(std::int64_t) override { return false; }
        std::int64_t GetPosition() override { return 0; }
        bool Write(const void*, std::int32_t) override { return false; }
    } failing;

    qel::MidiSequence sequence;
    // Without this track the test would prove nothing, since a sequence with no tracks fails to
    // save on any stream.
    sequence.GetTracks().resize(1);
    EXPECT_FALSE(sequence.Save(failing));
}

TEST(MidiFile, WriterLeavesOutEventsThatAreNoChannelMessages)
{
    juce::MemoryOutputStream memory;
    qel::DefaultOutputStream out(&memory, false);
    qel::MidiFileWriter writer(out);
    // 0xFF is no channel status and 0x45 lacks the status bit. Their times must not count either:
    // the last event is written with a delta of 9, measured from the note at 0 and not from the
    // dropped event at 7.
    const Track events{Event(0, 0x90, 60, 1), Event(5, 0xFF, 0x2F, 0), Event(7, 0x45, 1, 2), Event(9, 0x80, 60, 0)};
    ASSERT_TRUE(writer.Write(events));
    // The stream is left with byte swapping on, which whoever writes to it afterwards has to
    // reckon with.
    EXPECT_TRUE(out.GetByteSwap());

    const MidiBytes expected =
        FileBytes{}.Header(1, 1, 480).Track({0x00, 0x90, 60, 1, 0x09, 0x80, 60, 0, 0x00, 0xFF, 0x2F, 0x00}).bytes;
    EXPECT_EQ(MidiBytesOf(memory), expected);
}

TEST(MidiFile, SequencerExportHasAConductorTrackAndTicks)
{
    juce::MemoryOutputStream memory;
    qel::DefaultOutputStream out(&memory, false);
    // With a meter, sample rate and tempo given, event times are samples. A tick is time / 44100 *
    // 2 beats * 480, so 66150 becomes tick 1440.
    qel::MidiFileWriter writer(out, 4, 4, 44100.0f, 120.0f);
    ASSERT_TRUE(writer.Write(Track{Event(44100, 0x90, 60, 100), Event(66150, 0x80, 60, 0)}));

    // The first track carries meter and tempo only. 4/4 is stored as 4 and 2, the denominator
    // being a power of two, and 120 beats a minute is 500,000 microseconds a beat, or 0x07 0xA1
    // 0x20.
    const MidiBytes expected = FileBytes{}
                               .Header(1, 2, 480)
                               .Track({0x00, 0xFF, 0x58, 0x04, 0x04, 0x02, 0x18, 0x08, 0x00, 0xFF, 0x51, 0x03, 0x07,
                                       0xA1, 0x20, 0x00, 0xFF, 0x2F, 0x00})
                               // One second is two beats: tick 960; half a second more is 480 ticks.
                               .Track({0x87, 0x40, 0x90, 60, 100, 0x83, 0x60, 0x80, 60, 0, 0x00, 0xFF, 0x2F, 0x00})
                               .bytes;
    EXPECT_EQ(MidiBytesOf(memory), expected);
}

TEST(MidiFile, TimeSignatureDenominatorsAndTempoLimits)
{
    struct Case
    {
        int denominator;
        float tempo;
        // The exponent stored in place of the denominator: 2 gives 1 and 16 gives 4. The 3, which
        // is no power of two, is written as 0.
        std::uint8_t power;
        // The length of a beat, 60,000,000 / tempo, as three bytes with the highest first; a tempo
        // of 60 gives 1,000,000, or 0x0F 0x42 0x40.
        MidiBytes microseconds;
    };
    // Three bytes reach 16,777,215. A tempo of 1 would need 60,000,000 and is held there, as is a
    // tempo of 0, while a negative tempo ends at the lower limit of 1.
    const Case cases[]{
        {2, 60.0f, 1, {0x0F, 0x42, 0x40}},
        {16, 120.0f, 4, {0x07, 0xA1, 0x20}},
        {3, 120.0f, 0, {0x07, 0xA1, 0x20}},
        // Tempos whose microseconds do not fit three bytes are held at the limits.
        {4, 0.0f, 2, {0xFF, 0xFF, 0xFF}},
        {4, 1.0f, 2, {0xFF, 0xFF, 0xFF}},
        {4, -5.0f, 2, {0x00, 0x00, 0x01}},
    };
    for (const Case& c : cases)
    {
        juce::MemoryOutputStream memory;
        qel::DefaultOutputStream out(&memory, false);
        qel::MidiFileWriter writer(out, 3, c.denominator, 48000.0f, c.tempo);
        ASSERT_TRUE(writer.WriteHeader(0));
        const MidiBytes file = MidiBytesOf(memory);
        // The header chunk takes 14 bytes, the track's tag and length 8, and the conductor events
        // 19: meter 8, tempo 7, end of track 4.
        ASSERT_EQ(file.size(), 14u + 8u + 19u);
        // The track body starts at 22. Four bytes of delta, 0xFF, type and length come before the
        // meter's data, and the tempo event starts 8 bytes in, which puts its data at 12 to 14.
        EXPECT_EQ(file[22 + 4], 3);
        EXPECT_EQ(file[22 + 5], c.power) << c.denominator;
        EXPECT_EQ(MidiBytes(file.begin() + 22 + 12, file.begin() + 22 + 15), c.microseconds) << c.tempo;
    }
}

TEST(MidiFile, VariableLengthNumbers)
{
    struct Case
    {
        std::uint32_t value;
        MidiBytes bytes;
    };
    // Each byte carries seven bits, highest group first, with the top bit set on all but the last,
    // so 128 is 0x81 0x00. Values above 0x0FFFFFFF are held at it, and the result never exceeds
    // four bytes.
    const Case cases[]{
        {0, {0x00}},
        {127, {0x7F}},
        {128, {0x81, 0x00}},
        {0x3FFF, {0xFF, 0x7F}},
        {0x0FFFFFFF, {0xFF, 0xFF, 0xFF, 0x7F}},
        {0x10000000, {0xFF, 0xFF, 0xFF, 0x7F}},
        {0xFFFFFFFF, {0xFF, 0xFF, 0xFF, 0x7F}},
    };
    for (const Case& c : cases)
    {
        MidiBytes bytes;
        qel::MidiFileWriter::WriteVariableLength(bytes, c.value);
        EXPECT_EQ(bytes, c.bytes) << c.value;
    }
}

//==================================================================================================
// Reading files made by others

TEST(MidiFile, RunningStatusMetaAndSystemExclusiveEvents)
{
    MidiBytes longText{0x00, 0xFF, 0x03, 0x81, 0x00}; // track name of 128 bytes
    // The length 0x81 0x00 is 1 * 128 + 0, so this adds exactly the bytes it announces.
    longText.resize(longText.size() + 128, 'x');

    const MidiBytes file = FileBytes{}
                           .Header(1, 1, 96)
                           .Track(FileBytes{}
                                      .Raw({0x00, 0xFF, 0x00, 0x00})             // sequence number, empty
                                      .Raw({0x00, 0xFF, 0x00, 0x02, 0x00, 0x01}) // sequence number
                                      .Raw(longText)
                                      .Raw({0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20})
                                      .Raw({0x00, 0x91, 60, 100})          // note-on, channel 2
                                      .Raw({0x10, 64, 100})                // running status
                                      .Raw({0x10, 60, 0})                  // running status, velocity 0
                                      .Raw({0x00, 0xF0, 0x03, 1, 2, 0xF7}) // system exclusive
                                      .Raw({0x05, 0xC1, 7})                // program change
                                      .Raw({0x05, 9})                      // running status, one byte
                                      .Raw({0x00, 0xFF, 0x7F, 0x02, 0x00, 0x41})
                                      .Raw({0x00, 0xFF, 0x2F, 0x00})
                                      .bytes)
                           .bytes;

    qel::MidiSequence sequence;
    ASSERT_TRUE(Load(sequence, file));
    EXPECT_EQ(sequence.GetDivision(), 96);
    ASSERT_EQ(sequence.GetTracks().size(), 1u);
    // Deltas add up across skipped events: 16, 32, then 5 more for each program change gives 37
    // and 42. A note-on with velocity 0 is kept as it is and not turned into a note-off.
    EXPECT_EQ(sequence.GetTracks()[0], (Track{Event(0, 0x91, 60, 100), Event(16, 0x91, 64, 100), Event(32, 0x91, 60, 0),
                                              Event(37, 0xC1, 7), Event(42, 0xC1, 9)}));
}

TEST(MidiFile, SystemMessagesInsideTracksAreSkippedWithTheirLengths)
{
    // Some tools leave system common and real-time messages in tracks. Each is skipped with its
    // standard data bytes and ends the running status, so a data byte right after it belongs to
    // nothing; every later event keeps its tick.
    for (int status = 0xF1; status <= 0xFE; ++status)
    {
        SCOPED_TRACE(testing::Message() << std::hex << "status " << status);
        // 0xF4 to 0xF6 and 0xF8 to 0xFE get no data bytes. 0xFF is outside the loop because in a
        // file it starts a meta event.
        MidiBytes message{static_cast<std::uint8_t>(status)};
        if (status == 0xF1 || status == 0xF3)
            message.push_back(0x25);
        else if (status == 0xF2)
            message.insert(message.end(), {0x7F, 0x7F});
        else if (status == 0xF7) // the escape form: a length, then that many bytes
            message.insert(message.end(), {0x02, 0x11, 0x22});

        // The 0x0A is the message's delta, so it stands at tick 10, and 0x14 then leads to 30. If
        // a data byte of the message were left unread it would be taken for the next delta, and
        // the later events would land on other ticks.
        const MidiBytes file = FileBytes{}
                               .Header(0, 1, 480)
                               .Track(FileBytes{}
                                          .Raw({0x00, 0x90, 60, 100})
                                          .Raw({0x0A})
                                          .Raw(message)
                                          .Raw({0x00, 61})          // no running status in force: dropped
                                          .Raw({0x14, 0x80, 60, 0}) // tick 30
                                          .Raw({0x05, 62, 0})       // running status again, tick 35
                                          .Raw({0x00, 0xFF, 0x2F, 0x00})
                                          .bytes)
                               .bytes;
        qel::MidiSequence sequence;
        ASSERT_TRUE(Load(sequence, file));
        ASSERT_EQ(sequence.GetTracks().size(), 1u);
        EXPECT_EQ(sequence.GetTracks()[0],
                  (Track{Event(0, 0x90, 60, 100), Event(30, 0x80, 60, 0), Event(35, 0x80, 62, 0)}));
    }
}

TEST(MidiFile, DataBytesWithoutRunningStatusAreDropped)
{
    // The first 60 comes before any status, and the 61 follows a meta event, which ends the
    // running status of the note-on. Each is dropped together with its delta, and reading goes on
    // with the next delta.
    const MidiBytes file =
        FileBytes{}
            .Header(0, 1, 480)
            .Track({0x00, 60, 0x00, 0x90, 60, 1, 0x00, 0xFF, 0x01, 0x01, 'a', 0x00, 61, 0x00, 0x80, 60, 0})
            .bytes;
    qel::MidiSequence sequence;
    ASSERT_TRUE(Load(sequence, file));
    EXPECT_EQ(sequence.GetFormat(), 0);
    EXPECT_EQ(sequence.GetTracks()[0], (Track{Event(0, 0x90, 60, 1), Event(0, 0x80, 60, 0)}));
}

TEST(MidiFile, UnknownChunksAreSkippedAndChunkLengthsHonoured)
{
    const MidiBytes file = FileBytes{}
                           .Header(1, 2, 480)
                           .Chunk("XFIH", {0x00, 0x90, 1, 2, 3})
                           // Events after the end of track inside the chunk belong to nobody.
                           .Track({0x00, 0x90, 60, 1, 0x00, 0xFF, 0x2F, 0x00, 0x00, 0x90, 61, 1})
                           .Chunk("XFKM", {})
                           .Track({0x00, 0x92, 62, 1}) // no end of track: the length ends it
                           .Track({0x00, 0x93, 63, 1}) // beyond the header's count
                           .bytes;

    qel::MidiSequence sequence;
    ASSERT_TRUE(Load(sequence, file));
    // The header's count limits Load to two tracks. Chunks with other tags do not use up that
    // count, so the note on 62 is still the second track.
    EXPECT_EQ(sequence.GetTracks(), (std::vector<Track>{{Event(0, 0x90, 60, 1)}, {Event(0, 0x92, 62, 1)}}));

    // The one-list reader reads every track chunk, each from time 0.
    auto in = MidiReaderOf(file);
    Track events;
    qel::MidiSequence::FileInfo info;
    qel::MidiSequence::ReadMidiFile(in, events, info);
    EXPECT_EQ(info.division, 480);
    EXPECT_EQ(info.format, 1);
    // This reader does not stop at the header's count, hence the note on 63. The event after the
    // end of track is left out here too.
    EXPECT_EQ(events, (Track{Event(0, 0x90, 60, 1), Event(0, 0x92, 62, 1), Event(0, 0x93, 63, 1)}));
}

TEST(MidiFile, TruncatedChunksKeepTheEventsBeforeTheCut)
{
    // The stream ends inside an event.
    const MidiBytes cutFile =
        FileBytes{}.Header(1, 2, 480).Tag("MTrk").U32(100).Raw({0x00, 0x90, 60, 1, 0x10, 0x80, 60}).bytes;
    qel::MidiSequence sequence;
    ASSERT_TRUE(Load(sequence, cutFile));
    // The cut note-off is dropped whole, and the track announced but not found is present and
    // empty.
    EXPECT_EQ(sequence.GetTracks(), (std::vector<Track>{{Event(0, 0x90, 60, 1)}, {}}));

    // The chunk length ends inside an event; the next chunk is still found.
    const MidiBytes shortChunk = FileBytes{}
                                 .Header(1, 2, 480)
                                 .Tag("MTrk")
                                 .U32(6)
                                 .Raw({0x00, 0x90, 60, 1, 0x10, 0x80})
                                 .Track({0x00, 0x91, 61, 1})
                                 .bytes;
    // Loading into a used sequence replaces its tracks. The six bytes cover one whole event, a
    // delta and a bare 0x80; the reader must not take data bytes for it from the next chunk's tag.
    ASSERT_TRUE(Load(sequence, shortChunk));
    EXPECT_EQ(sequence.GetTracks(), (std::vector<Track>{{Event(0, 0x90, 60, 1)}, {Event(0, 0x91, 61, 1)}}));

    // A system-exclusive length beyond the chunk.
    const MidiBytes longSysex = FileBytes{}.Header(1, 1, 480).Track({0x00, 0x90, 60, 1, 0x00, 0xF0, 0x7F, 1, 2}).bytes;
    // The length byte 0x7F claims 127 bytes where two are left. That ends the track but not the
    // load.
    ASSERT_TRUE(Load(sequence, longSysex));
    EXPECT_EQ(sequence.GetTracks(), (std::vector<Track>{{Event(0, 0x90, 60, 1)}}));

    // Stray bytes after the last chunk are no chunk.
    MidiBytes trailing = FileBytes{}.Header(1, 3, 480).Track({0x00, 0x90, 60, 1}).bytes;
    // Three bytes cannot make up a tag. The load still succeeds, and the two tracks that never
    // came are empty.
    trailing.insert(trailing.end(), {'M', 'T', 'r'});
    ASSERT_TRUE(Load(sequence, trailing));
    EXPECT_EQ(sequence.GetTracks(), (std::vector<Track>{{Event(0, 0x90, 60, 1)}, {}, {}}));
}

TEST(MidiFile, MalformedFilesAreRejected)
{
    ExpectMalformed({}, "empty");
    ExpectMalformed(FileBytes{}.Tag("MThd").U32(6).Raw({0, 1, 0}).bytes, "short header");
    ExpectMalformed(FileBytes{}.Tag("RIFF").U32(6).Raw({0, 1, 0, 1, 0, 96}).bytes, "wrong tag");
    // All seven announced bytes are present, so the refusal is due to the length alone: it has to
    // be 6.
    ExpectMalformed(FileBytes{}.Tag("MThd").U32(7).Raw({0, 1, 0, 1, 0, 96, 0}).bytes, "header length");
    // The known meta events have fixed lengths: three bytes for tempo, four for meter, and none or
    // two for a sequence number. Any other length fails the whole file, unlike a track that is
    // merely cut short.
    ExpectMalformed(FileBytes{}.Header(1, 1, 96).Track({0x00, 0xFF, 0x51, 0x04, 1, 2, 3, 4}).bytes, "tempo length");
    ExpectMalformed(FileBytes{}.Header(1, 1, 96).Track({0x00, 0xFF, 0x58, 0x03, 1, 2, 3}).bytes, "meter length");
    ExpectMalformed(FileBytes{}.Header(1, 1, 96).Track({0x00, 0xFF, 0x00, 0x01, 1}).bytes, "sequence number");
    // The fourth byte still has its top bit set and so asks for a fifth, more than a delta may
    // have.
    ExpectMalformed(FileBytes{}.Header(1, 1, 96).Track({0x80, 0x80, 0x80, 0x80, 0x00, 0x90, 60, 1}).bytes,
                    "five-byte delta");
}

TEST(MidiFile, InsertedEventsKeepTheTrackSorted)
{
    qel::MidiSequence sequence;
    sequence.GetTracks().resize(2);
    // The three events at time 10 differ in their first data byte, 1, 3 and 5, which makes their
    // order visible. A negative time is accepted and sorts to the front.
    for (const auto& event : {Event(10, 0x90, 1), Event(0, 0x90, 2), Event(10, 0x90, 3), Event(-5, 0x90, 4),
                              Event(10, 0x90, 5), Event(3, 0x90, 6)})
        sequence.InsertEvent(1, event);

    // Equal times keep their insertion order.
    EXPECT_EQ(sequence.GetTracks()[1], (Track{Event(-5, 0x90, 4), Event(0, 0x90, 2), Event(3, 0x90, 6),
                                              Event(10, 0x90, 1), Event(10, 0x90, 3), Event(10, 0x90, 5)}));
    EXPECT_TRUE(sequence.GetTracks()[0].empty());
}

TEST(MidiFile, StreamsThatCannotSeekAreReadThrough)
{
    // A stream whose Skip always fails: skipping falls back to reading.
    struct NoSkipStream : qel::DefaultInputStream
    {
        using DefaultInputStream::DefaultInputStream;
        // The override keyword matters here: if the base signature changed, the class would
        // otherwise compile and the test would use the real Skip.
        bool Skip(std::int64_t) override { return false; }
    };

    // 0x82 0x00 is 2 * 128, the 256 bytes added below.
    MidiBytes sysex{0x00, 0xF0, 0x82, 0x00};
    sysex.resize(sysex.size() + 256, 0x11);
    // Both kinds of skipping are covered, a whole unknown chunk and a system-exclusive event
    // inside a track. If either read too few or too many bytes, the note at the end would not be
    // found at tick 0.
    const MidiBytes file = FileBytes{}
                           .Header(1, 1, 96)
                           .Chunk("JUNK", MidiBytes(5000, 0x90))
                           .Track(FileBytes{}.Raw(sysex).Raw({0x00, 0x90, 60, 1}).bytes)
                           .bytes;
    NoSkipStream in(new juce::MemoryInputStream(file.data(), file.size(), true), true);
    qel::MidiSequence sequence;
    ASSERT_TRUE(sequence.Load(in));
    EXPECT_EQ(sequence.GetTracks()[0], (Track{Event(0, 0x90, 60, 1)}));
}
