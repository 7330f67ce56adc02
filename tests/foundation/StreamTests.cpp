#include "foundation/DefaultInputStream.h"
#include "foundation/DefaultOutputStream.h"
#include "foundation/JuceInputStream.h"
#include "foundation/JuceOutputStream.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace
{
using Bytes = std::vector<std::uint8_t>;

// Copies the written bytes out, so the result stays usable after the stream has changed or gone.
Bytes BytesOf(const juce::MemoryOutputStream& out)
{
    const auto* p = static_cast<const std::uint8_t*>(out.getData());
    return Bytes(p, p + out.getDataSize());
}

// An engine input stream over bytes in memory, with the byte-swap flag as given.
std::unique_ptr<qel::InputStream> ReaderOf(const Bytes& bytes, bool swap = false)
{
    // The memory stream is told to keep its own copy of the bytes, so a caller may pass a
    // temporary such as the result of BytesOf. The last true hands the new stream to the reader,
    // which deletes it.
    return std::make_unique<qel::DefaultInputStream>(
        new juce::MemoryInputStream(bytes.data(), bytes.size(), true), swap, true);
}

std::unique_ptr<qel::InputStream> ReaderOf(const std::string& text)
{
    // Copying by iterator range keeps zero bytes, which the ReadString test relies on.
    return ReaderOf(Bytes(text.begin(), text.end()));
}

//==================================================================================================
// Typed values

template <typename T>
void ExpectRoundTrip(T value, bool swap, const Bytes& expected)
{
    juce::MemoryOutputStream memory;
    {
        // Two flags follow the stream: byte swap, then ownership. With ownership false the writer
        // can end with this scope while memory lives on to be inspected.
        qel::DefaultOutputStream out(&memory, swap, false);
        // A failed ASSERT returns from this helper alone, so the calling test still goes on to its
        // other types.
        ASSERT_TRUE(out.WriteValue(value));
    }
    // Comparing the raw bytes matters, because a flag ignored by both writer and reader would
    // still pass the round trip below.
    EXPECT_EQ(BytesOf(memory), expected) << "swap " << swap << " size " << sizeof(T);

    T back {};
    auto in = ReaderOf(BytesOf(memory), swap);
    ASSERT_TRUE(in->ReadValue(back));
    EXPECT_EQ(back, value) << "swap " << swap << " size " << sizeof(T);
    // Nothing may be left over: the read has to use up all the bytes that the write produced.
    EXPECT_TRUE(in->IsExhausted());
}

// Takes the expected bytes once, in little-endian order, and reverses them for the swapped run.
// For 480, which is 0x1e0, the plain image is e0 01 00 00 and the swapped one is 00 00 01 e0.
template <typename T>
void ExpectRoundTripBothOrders(T value, const Bytes& littleEndian)
{
    ExpectRoundTrip(value, false, littleEndian);
    ExpectRoundTrip(value, true, Bytes(littleEndian.rbegin(), littleEndian.rend()));
}

TEST(EngineStreams, EveryTypedValueRoundTripsInBothByteOrders)
{
    // A one-byte value reads the same reversed, so here both runs must give the same byte.
    ExpectRoundTripBothOrders<std::int8_t>(-2, { 0xfe });
    ExpectRoundTripBothOrders<std::uint8_t>(0xab, { 0xab });
    ExpectRoundTripBothOrders<std::int16_t>(-2, { 0xfe, 0xff });
    ExpectRoundTripBothOrders<std::uint16_t>(0x0102, { 0x02, 0x01 });
    ExpectRoundTripBothOrders<std::int32_t>(480, { 0xe0, 0x01, 0x00, 0x00 });
    ExpectRoundTripBothOrders<std::uint32_t>(0x01020304u, { 0x04, 0x03, 0x02, 0x01 });
    ExpectRoundTripBothOrders<std::int64_t>(-2, { 0xfe, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff });
    ExpectRoundTripBothOrders<std::uint64_t>(0x0102030405060708ull, { 8, 7, 6, 5, 4, 3, 2, 1 });
    ExpectRoundTripBothOrders<float>(1.0f, { 0x00, 0x00, 0x80, 0x3f });
    ExpectRoundTripBothOrders<double>(-2.0, { 0, 0, 0, 0, 0, 0, 0x00, 0xc0 });
}

TEST(EngineStreams, ByteSwapFlagSelectsBigEndianReads)
{
    // Read with swapping these bytes are 0x000001e0, or 480; without it they are 0xe0010000, or
    // 3758161920.
    const Bytes bytes { 0x00, 0x00, 0x01, 0xe0 };
    std::uint32_t value = 0;
    ASSERT_TRUE(ReaderOf(bytes, true)->ReadValue(value));
    EXPECT_EQ(value, 480u);
    ASSERT_TRUE(ReaderOf(bytes, false)->ReadValue(value));
    EXPECT_EQ(value, 3758161920u);

    // With two arguments the bool is the ownership flag, not the byte-swap flag, so swapping has
    // to stay off although true is passed.
    qel::DefaultInputStream plain(new juce::MemoryInputStream(bytes.data(), bytes.size(), true), true);
    EXPECT_FALSE(plain.GetByteSwap());
}

TEST(EngineStreams, ReadingPastTheEndFailsAndKeepsTheValue)
{
    auto in = ReaderOf(Bytes { 1, 2, 3 });
    std::int32_t value = 77;
    // Four bytes are wanted and three are there. The failed read still uses those three up, which
    // is why the one-byte read below fails as well.
    EXPECT_FALSE(in->ReadValue(value));
    EXPECT_EQ(value, 77);

    std::uint8_t byte = 9;
    EXPECT_FALSE(in->ReadValue(byte));
    EXPECT_EQ(byte, 9);

    double d = 0.5;
    EXPECT_FALSE(ReaderOf(Bytes {})->ReadValue(d));
    EXPECT_EQ(d, 0.5);
}

//==================================================================================================
// Sample arrays

TEST(EngineStreams, SampleArraysWriteNativeOrSwappedAndLeaveTheCallersValues)
{
    const std::int16_t shorts[] = { 1, 2 };
    const std::int32_t ints[] = { 1, -2 };

    juce::MemoryOutputStream memory;
    qel::DefaultOutputStream out(&memory, true, false); // the flag does not apply to arrays
    ASSERT_TRUE(out.WriteInt16Swapped(shorts, 2));
    ASSERT_TRUE(out.WriteInt16(shorts, 2));
    ASSERT_TRUE(out.WriteInt32Swapped(ints, 2));
    ASSERT_TRUE(out.WriteInt32(ints, 2));
    // A count of zero is a success that adds no bytes, so the expected image has nothing for this
    // call.
    ASSERT_TRUE(out.WriteInt16Swapped(shorts, 0));

    const Bytes expected { 0, 1, 0, 2,                                 //
                           1, 0, 2, 0,                                 //
                           0, 0, 0, 1, 0xff, 0xff, 0xff, 0xfe,         //
                           1, 0, 0, 0, 0xfe, 0xff, 0xff, 0xff };
    // Swapped arrays come out high byte first and plain ones low byte first, even though the
    // stream itself was opened with swapping on.
    EXPECT_EQ(BytesOf(memory), expected);
    // The swapping has to happen on a copy, since the caller's samples must read as before.
    EXPECT_EQ(shorts[0], 1);
    EXPECT_EQ(shorts[1], 2);
    EXPECT_EQ(ints[1], -2);
}

TEST(EngineStreams, SwappedArraysOfOddLengthReverseEveryValue)
{
    std::vector<std::int16_t> values(37);
    // The high bytes count from 0x01 up to 0x25 while the low byte stays 0x10, so a lost, repeated
    // or misplaced value shows up when read back.
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = static_cast<std::int16_t>(0x0100 * (i + 1) + 0x10);

    juce::MemoryOutputStream memory;
    qel::DefaultOutputStream out(&memory, false);
    ASSERT_TRUE(out.WriteInt16Swapped(values.data(), static_cast<std::uint32_t>(values.size())));

    auto in = ReaderOf(BytesOf(memory), true);
    for (const auto v : values)
    {
        std::int16_t back = 0;
        ASSERT_TRUE(in->ReadValue(back));
        EXPECT_EQ(back, v);
    }
}

// Stands for a full disk: every write fails.
class FailingOutput : public qel::OutputStream
{
public:
    void Flush() override {}
    bool SetPosition(std::int64_t) override { return false; }
    std::int64_t GetPosition() override { return 0; }
    // The typed and array writers used below are inherited and end up here, so each must pass this
    // false on to its caller.
    bool Write(const void*, std::int32_t) override { return false; }
};

TEST(EngineStreams, FailedWritesAreReported)
{
    FailingOutput out;
    const std::int16_t shorts[] = { 1, 2, 3 };
    const std::int32_t ints[] = { 1, 2, 3 };
    EXPECT_FALSE(out.WriteValue(std::int32_t { 1 }));
    EXPECT_FALSE(out.WriteInt16(shorts, 3));
    EXPECT_FALSE(out.WriteInt32(ints, 3));
    EXPECT_FALSE(out.WriteInt16Swapped(shorts, 3));
    EXPECT_FALSE(out.WriteInt32Swapped(ints, 3));

    // The failure also has to cross the adaptor and come out as the result of a JUCE write.
    qel::JuceOutputStream juceSide(new FailingOutput);
    EXPECT_FALSE(juceSide.writeInt(5));
}

//==================================================================================================
// Text

TEST(EngineStreams, ReadLineEndsAtEveryKindOfLineEnd)
{
    auto crlf = ReaderOf(std::string("ab\r\ncd"));
    EXPECT_EQ(crlf->ReadLine(), "ab");
    // Had the first call left the \n behind, this one would return an empty line instead.
    EXPECT_EQ(crlf->ReadLine(), "cd");
    EXPECT_TRUE(crlf->ReadLine().IsEmpty());

    auto cr = ReaderOf(std::string("ab\rcd"));
    EXPECT_EQ(cr->ReadLine(), "ab");
    // A lone \r takes one byte. Any look at the next byte for a \n must be undone, or the c would
    // be missing from the next line.
    EXPECT_EQ(cr->GetPosition(), 3);
    EXPECT_EQ(cr->ReadLine(), "cd");

    auto lf = ReaderOf(std::string("\n\nx"));
    EXPECT_TRUE(lf->ReadLine().IsEmpty());
    EXPECT_TRUE(lf->ReadLine().IsEmpty());
    EXPECT_EQ(lf->ReadLine(), "x");

    auto trailingCr = ReaderOf(std::string("ab\r"));
    EXPECT_EQ(trailingCr->ReadLine(), "ab");
    EXPECT_TRUE(trailingCr->IsExhausted());

    const std::string longLine(600, 'x');
    EXPECT_EQ(ReaderOf(longLine + "\ny")->ReadLine().ToStdString(), longLine);
}

TEST(EngineStreams, ReadStringStopsAtAZeroByteOrTheEnd)
{
    // The explicit length is needed, because a string built from the bare literal would stop at
    // its zero byte.
    auto in = ReaderOf(std::string("abc\0def", 7));
    EXPECT_EQ(in->ReadString(), "abc");
    // Three letters plus the zero byte, which is consumed but not returned.
    EXPECT_EQ(in->GetPosition(), 4);
    EXPECT_EQ(in->ReadString(), "def");
    EXPECT_TRUE(in->ReadString().IsEmpty());
}

TEST(EngineStreams, ReadEntireStreamTakesTheRest)
{
    std::string text;
    // The repeating alphabet makes a dropped or doubled block shift the letters after it, which a
    // run of one letter would hide.
    for (int i = 0; i < 700; ++i)
        text += static_cast<char>('a' + i % 26);
    auto in = ReaderOf(text);
    in->Skip(100);
    EXPECT_EQ(in->ReadEntireStreamAsString().ToStdString(), text.substr(100));
    EXPECT_TRUE(in->ReadEntireStreamAsString().IsEmpty());
}

// A stream that never calls itself exhausted but has nothing to give.
class StuckInput : public qel::InputStream
{
public:
    bool SetPosition(std::int64_t) override { return true; }
    std::int64_t GetPosition() override { return 0; }
    bool IsExhausted() override { return false; }
    bool Skip(std::int64_t) override { return true; }
    std::int64_t GetTotalLength() override { return -1; }
    std::int32_t Read(void*, std::int32_t) override { return 0; }
};

TEST(EngineStreams, TextReadersStopWhenReadGivesNothing)
{
    // A reader that looped on IsExhausted alone would hang here, so a Read result of 0 has to end
    // the loop too.
    StuckInput in;
    EXPECT_TRUE(in.ReadLine().IsEmpty());
    EXPECT_TRUE(in.ReadString().IsEmpty());
    EXPECT_TRUE(in.ReadEntireStreamAsString().IsEmpty());
}

//==================================================================================================
// Adaptors

class TrackedInput : public juce::MemoryInputStream
{
public:
    // Holds a reference to the flag, so the flag must outlive the stream. The text is not copied,
    // which works because a literal lasts for the whole program.
    explicit TrackedInput(bool& deletedFlag) : juce::MemoryInputStream("abc", 3, false), deleted(deletedFlag) {}
    ~TrackedInput() override { deleted = true; }

private:
    bool& deleted;
};

TEST(EngineStreams, OwnershipFlagDecidesWhoDeletesTheWrappedStream)
{
    bool deleted = false;
    TrackedInput notOwned(deleted);
    {
        qel::DefaultInputStream in(&notOwned, false);
        EXPECT_EQ(in.GetTotalLength(), 3);
    }
    // Checked while notOwned is still in scope, since its own destructor sets the flag later.
    EXPECT_FALSE(deleted);

    bool deletedOwned = false;
    {
        qel::DefaultInputStream in(new TrackedInput(deletedOwned), true);
    }
    EXPECT_TRUE(deletedOwned);

    bool deletedThroughJuce = false;
    {
        // Ownership has to pass through two layers: the outer adaptor deletes the inner one, which
        // in turn deletes the tracked stream.
        qel::JuceInputStream in(new qel::DefaultInputStream(new TrackedInput(deletedThroughJuce), true), true);
    }
    EXPECT_TRUE(deletedThroughJuce);
}

TEST(EngineStreams, JuceFacilitiesWorkOnEngineStreams)
{
    juce::MemoryOutputStream memory;
    {
        juce::OutputStream* out = new qel::JuceOutputStream(new qel::DefaultOutputStream(&memory, false));
        EXPECT_TRUE(out->writeIntBigEndian(480));
        EXPECT_TRUE(out->writeString("line one\nline two"));
        // Four bytes for the integer, then 17 characters and the zero byte that ends a JUCE
        // string.
        EXPECT_EQ(out->getPosition(), 4 + 18);
        delete out;
    }

    qel::JuceInputStream in(ReaderOf(BytesOf(memory)).release(), true);
    EXPECT_EQ(in.getTotalLength(), 22);
    EXPECT_EQ(in.readIntBigEndian(), 480);
    // An engine call between JUCE calls on the same object. It ends at position 13, the skip of 5
    // passes "line ", and readString takes "two" with its zero byte up to 22.
    EXPECT_EQ(in.ReadLine(), "line one");
    in.skipNextBytes(5);
    EXPECT_EQ(in.readString(), juce::String("two"));
    EXPECT_TRUE(in.isExhausted());
    EXPECT_TRUE(in.setPosition(4));
    EXPECT_EQ(in.readNextLine(), juce::String("line one"));
}

TEST(EngineStreams, NegativeCountsReadAndWriteNothing)
{
    auto in = ReaderOf(std::string("abc"));
    char buffer[4] = {};
    EXPECT_EQ(in->Read(buffer, -1), 0);
    EXPECT_EQ(in->GetPosition(), 0);

    juce::MemoryOutputStream memory;
    qel::DefaultOutputStream out(&memory, false);
    // A negative count is reported as a failure, unlike the zero count that the array writers
    // accept.
    EXPECT_FALSE(out.Write("abc", -1));
    EXPECT_EQ(memory.getDataSize(), 0u);
}

} // namespace
