// The checked binary reader: both byte orders, and reads at the end of the data that zero-fill,
// fail and leave the reader failed.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>

#include "import/BinaryReader.h"

namespace qel::binary_reader_tests
{

// Three tests drive a checked reader over small fixed arrays, through numbers, seeks and text, and
// compare the values, the returned flags and the reader's lasting state. The first two share these
// seven bytes, while the third brings its own text. A reader keeps its position and its failure
// between calls, so the order of the calls is part of what is checked.
constexpr std::array<std::uint8_t, 7> bytes{0x12, 0x34, 0x56, 0x78, 0xFF, 0xFE, 0x00};

TEST(BinaryReader, ReadsNumbersInTheOrderAsked)
{
    struct Case
    {
        BinaryReader::ByteOrder order;
        std::uint32_t u32;
        std::int16_t i16;
    };
    // Both rows read the same bytes: FF FE is 0xFFFE, or -2, high byte first, and 0xFEFF, or -257,
    // low byte first.
    for (const Case c : {Case{BinaryReader::ByteOrder::BigEndian, 0x12345678u, -2},
                         Case{BinaryReader::ByteOrder::LittleEndian, 0x78563412u, -257}})
    {
        BinaryReader reader(bytes, c.order);
        std::uint32_t u32 = 0;
        std::int16_t i16 = 0;
        EXPECT_TRUE(reader.ReadU32(u32));
        EXPECT_TRUE(reader.ReadI16(i16));
        EXPECT_EQ(u32, c.u32);
        EXPECT_EQ(i16, c.i16);
        EXPECT_TRUE(reader.IsOk());
    }
}

TEST(BinaryReader, ReadsPastTheEndZeroFillAndFailForGood)
{
    BinaryReader reader(bytes, BinaryReader::ByteOrder::BigEndian);
    std::uint32_t value = 0xDEADBEEF;
    // Offset 5 leaves only FE and 00, two bytes short of a 32-bit number.
    ASSERT_TRUE(reader.Seek(5));
    EXPECT_FALSE(reader.ReadU32(value));
    EXPECT_EQ(value, 0xFE000000u); // what was there, then zeros
    EXPECT_FALSE(reader.IsOk());
    EXPECT_EQ(reader.GetRemaining(), 0u);

    std::uint8_t byte = 7;
    EXPECT_TRUE(reader.Seek(0));
    EXPECT_TRUE(reader.ReadU8(byte));
    EXPECT_FALSE(reader.IsOk()); // a failed record stays failed

    BinaryReader seeking(bytes, BinaryReader::ByteOrder::LittleEndian);
    EXPECT_TRUE(seeking.Seek(bytes.size()));
    // The end itself is a valid position, one past it is not.
    EXPECT_FALSE(seeking.Seek(bytes.size() + 1));
    EXPECT_FALSE(seeking.ReadU8(byte));
    EXPECT_EQ(byte, 0);
}

TEST(BinaryReader, TextEndsAtItsNulOrItsLimit)
{
    const std::array<std::uint8_t, 6> text{'a', 'b', 0, 'c', 'd', 'e'};
    BinaryReader reader(text, BinaryReader::ByteOrder::LittleEndian);
    std::string read;
    bool terminated = false;
    EXPECT_TRUE(reader.ReadText(read, 10, terminated));
    EXPECT_EQ(read, "ab");
    EXPECT_TRUE(terminated);
    // The first read also consumed the NUL, so this one starts at 'c'; its limit of 2 leaves only
    // 'e'.
    EXPECT_TRUE(reader.ReadText(read, 2, terminated));
    EXPECT_EQ(read, "cd");
    EXPECT_FALSE(terminated);
    EXPECT_FALSE(reader.ReadText(read, 10, terminated)); // the data ends first
    EXPECT_FALSE(terminated);
}

} // namespace qel::binary_reader_tests
