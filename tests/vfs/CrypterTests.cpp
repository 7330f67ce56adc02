/*
 * Checks three block ciphers, the factory that makes them by name, and the keystream one of them
 * produces. Encrypt and Decrypt take an output, an input, a count of 8-byte blocks and a position,
 * and the tests show which ciphers use that position. BlowFish is compared with published vectors,
 * LightCrypt with its own table, and StreamCypher with a second computation written out here.
 * Where a keystream is wanted, zero bytes are encrypted, so the output is the keystream itself.
 */
#include "vfs/BlowFish.h"
#include "vfs/Crypter.h"
#include "vfs/LightCrypt.h"
#include "vfs/StreamCypher.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace
{

using Bytes = std::vector<std::uint8_t>;

// Takes two digits at a time; an odd last digit is dropped, so "abc" gives the single byte 0xAB.
Bytes FromHex(const std::string& hex)
{
    Bytes bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

// The published vectors are big-endian; this cipher reads each 32-bit half little-endian.
Bytes SwapHalves(Bytes block)
{
    std::swap(block[0], block[3]);
    std::swap(block[1], block[2]);
    std::swap(block[4], block[7]);
    std::swap(block[5], block[6]);
    return block;
}

// Built from iterators, so the key keeps its full length even when it contains zero bytes.
std::string KeyOf(const Bytes& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

// Sums wrap at 256. The shifted term keeps the bytes from repeating after 256 places: with seed 5,
// byte 0 is 5 and byte 256 is 5 + 32 = 37.
Bytes Pattern(std::size_t size, std::uint8_t seed)
{
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>(seed + i * 37 + (i >> 3));
    return bytes;
}

//==================================================================================================
struct BlowfishVector
{
    const char* key;
    const char* plain;
    const char* cipher;
};

// Eric Young's published Blowfish ECB test vectors.
constexpr BlowfishVector blowfishVectors[] = {
    { "0000000000000000", "0000000000000000", "4EF997456198DD78" },
    { "FFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFF", "51866FD5B85ECB8A" },
    { "3000000000000000", "1000000000000001", "7D856F9A613063F2" },
    { "1111111111111111", "1111111111111111", "2466DD878B963C9D" },
    { "0123456789ABCDEF", "1111111111111111", "61F9C3802281B096" },
    { "1111111111111111", "0123456789ABCDEF", "7D0CC630AFDA1EC7" },
    { "FEDCBA9876543210", "0123456789ABCDEF", "0ACEAB0FC6A0A28D" },
    { "7CA110454A1A6E57", "01A1D6D039776742", "59C68245EB05282B" },
};

TEST(BlowFish, PublishedVectorsWithSwappedHalves)
{
    for (const auto& vector : blowfishVectors)
    {
        SCOPED_TRACE(vector.key);
        qel::BlowFish cipher;
        cipher.SetKey(KeyOf(FromHex(vector.key)));

        const auto plain = SwapHalves(FromHex(vector.plain));
        const auto expected = SwapHalves(FromHex(vector.cipher));
        Bytes out(8);
        ASSERT_TRUE(cipher.Encrypt(out.data(), plain.data(), 1, 0));
        EXPECT_EQ(out, expected);
        // Decrypts in place, so output and input may be the same buffer.
        ASSERT_TRUE(cipher.Decrypt(out.data(), out.data(), 1, 0));
        EXPECT_EQ(out, plain);
    }
}

TEST(BlowFish, EcbBlocksAreIndependentOfCallsAndPosition)
{
    qel::BlowFish cipher;
    cipher.SetKey("soundbank");
    Bytes plain = Pattern(16, 3);
    std::copy(plain.begin(), plain.begin() + 8, plain.begin() + 8); // two equal blocks

    Bytes whole(16);
    cipher.Encrypt(whole.data(), plain.data(), 2, 0);
    Bytes split(16);
    // The positions 99 and 12345 are arbitrary: this cipher must give the same bytes whatever
    // position it gets and however the blocks are spread over calls.
    cipher.Encrypt(split.data(), plain.data(), 1, 99);
    cipher.Encrypt(split.data() + 8, plain.data() + 8, 1, 12345);

    EXPECT_EQ(whole, split);
    EXPECT_TRUE(std::equal(whole.begin(), whole.begin() + 8, whole.begin() + 8));
}

TEST(BlowFish, OnlyTheFirst72KeyBytesCountAndEmptyKeyIsByteZero)
{
    std::string longKey(80, 'k');
    std::string otherTail = longKey;
    // Index 75 lies past the 72 bytes that count, so this change must not show. Index 71, changed
    // further down, is the last byte that counts, so that change must.
    otherTail[75] = 'x';
    const auto plain = Pattern(8, 1);

    auto encipher = [&plain](const std::string& key) {
        qel::BlowFish cipher;
        cipher.SetKey(key);
        Bytes out(8);
        cipher.Encrypt(out.data(), plain.data(), 1, 0);
        return out;
    };
    EXPECT_EQ(encipher(longKey), encipher(otherTail));
    otherTail[71] = 'x';
    EXPECT_NE(encipher(longKey), encipher(otherTail));
    EXPECT_EQ(encipher(""), encipher(std::string(1, '\0')));
}

//==================================================================================================
TEST(LightCrypt, TableShapes)
{
    struct Case
    {
        std::size_t keyLength;
        std::size_t tableSize;
        std::int32_t shift;
    };
    // The table size is the key length rounded up to a power of two, and at least 1; the shift is
    // 32 less the exponent. A key of 40 bytes gives 64 = 2^6 entries and shift 26, which takes a
    // 32-bit value down to 0 to 63, the table's index range. A length of 64 is a power already and
    // stays, while 65 goes on to 128.
    for (const auto& c : { Case { 0, 1, 32 }, Case { 1, 1, 32 }, Case { 2, 2, 31 }, Case { 3, 4, 30 },
                           Case { 40, 64, 26 }, Case { 64, 64, 26 }, Case { 65, 128, 25 } })
    {
        SCOPED_TRACE(c.keyLength);
        qel::LightCrypt cipher;
        cipher.SetKey(std::string(c.keyLength, 'q'));
        EXPECT_EQ(cipher.GetTable().size(), c.tableSize);
        EXPECT_EQ(cipher.GetShift(), c.shift);
    }
}

TEST(LightCrypt, ShortKeysInvertEveryByte)
{
    for (const std::string& key : { std::string(), std::string("z") })
    {
        qel::LightCrypt cipher;
        cipher.SetKey(key);
        ASSERT_EQ(cipher.GetTable(), std::vector<std::uint8_t> { 0xFF });
        const auto plain = Pattern(24, 9);
        Bytes out(24);
        cipher.Encrypt(out.data(), plain.data(), 3, 0);
        // The complement is computed as an int, so it is cast back to a byte before comparing: 9
        // becomes -10 and then 246.
        for (std::size_t i = 0; i < out.size(); ++i)
            EXPECT_EQ(out[i], static_cast<std::uint8_t>(~plain[i]));
    }
}

TEST(LightCrypt, EveryCallRestartsTheGenerator)
{
    qel::LightCrypt cipher;
    cipher.SetKey("a key of some forty bytes for the table!");
    ASSERT_EQ(cipher.GetTable().size(), 64u);

    // With zeros as input the output shows the table entries used, so they can be compared
    // directly.
    const Bytes zeros(24, 0);
    Bytes whole(24);
    cipher.Encrypt(whole.data(), zeros.data(), 3, 0);
    EXPECT_EQ(whole[0], cipher.GetTable()[0]);

    // One block per call: every block gets the same eight table entries.
    Bytes perBlock(24);
    for (int block = 0; block < 3; ++block)
        cipher.Encrypt(perBlock.data() + 8 * block, zeros.data(), 1, static_cast<std::uint64_t>(block));
    EXPECT_TRUE(std::equal(perBlock.begin(), perBlock.begin() + 8, perBlock.begin() + 8));
    EXPECT_TRUE(std::equal(perBlock.begin(), perBlock.begin() + 8, perBlock.begin() + 16));
    EXPECT_TRUE(std::equal(perBlock.begin(), perBlock.begin() + 8, whole.begin()));
    // Within one call the generator runs on from block to block, and the position does not make up
    // for a restart. Data encrypted in one call therefore has to be decrypted with the same
    // division into calls.
    EXPECT_NE(perBlock, whole);
}

TEST(LightCrypt, UnkeyedCipherRefusesInsteadOfReadingAnEmptyTable)
{
    qel::LightCrypt cipher;
    Bytes data(8, 1);
    EXPECT_FALSE(cipher.Encrypt(data.data(), data.data(), 1, 0));
    // Zero blocks need no table, so this succeeds even without a key.
    EXPECT_TRUE(cipher.Encrypt(data.data(), data.data(), 0, 0));
}

//==================================================================================================
// The keystream as the format defines it, computed here from its formulas.
std::uint64_t MixRef(std::uint64_t h, std::uint64_t k)
{
    const std::uint64_t m = 0xC6A4A7935BD1E995ull;
    k *= m;
    k ^= k >> 47;
    k *= m;
    return (h ^ k) * m;
}

// The top three bits choose the shift, from 22 to 29, and the cast keeps the low 32 bits of the
// result. For x = 2^61 the shift is 23: 2^61 + 2^39 becomes 2^38 + 2^16, and the cast leaves
// 65536.
std::uint32_t XshRsRef(std::uint64_t x)
{
    return static_cast<std::uint32_t>((x ^ (x >> 22)) >> (22 + (x >> 61)));
}

// The position enters only through the first state; later words follow from that state and not
// from position + w. Each 8-byte word takes its low half from s and its high half from s * a, so
// the state moves on by two multiplications per word. Bytes go out lowest first, whatever the byte
// order of the machine.
Bytes KeystreamRef(std::uint64_t seed, std::uint64_t position, std::size_t words)
{
    const std::uint64_t a = 6364136223846793005ull;
    std::uint64_t s = MixRef(seed, position);
    Bytes out;
    for (std::size_t w = 0; w < words; ++w)
    {
        const std::uint64_t t = s * a;
        const std::uint64_t word = std::uint64_t { XshRsRef(s) } | (std::uint64_t { XshRsRef(t) } << 32);
        for (int i = 0; i < 8; ++i)
            out.push_back(static_cast<std::uint8_t>(word >> (8 * i)));
        s = t * a;
    }
    return out;
}

// Reads eight bytes with the lowest first: 01 02 followed by six zeros gives 0x0201 = 513. The
// caller must leave at least eight bytes from offset on.
std::uint64_t LittleWord(const Bytes& bytes, std::size_t offset)
{
    std::uint64_t value = 0;
    for (int i = 7; i >= 0; --i)
        value = (value << 8) | bytes[offset + static_cast<std::size_t>(i)];
    return value;
}

TEST(StreamCypher, KeystreamMatchesTheFormulas)
{
    // SHA-256("abc"), the standard's own example digest.
    const auto digest = FromHex("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // The 32 digest bytes make four words. The first is the starting value as it stands, and the
    // other three are mixed in by order, so swapping them would give a different seed.
    std::uint64_t seed = LittleWord(digest, 0);
    for (std::size_t i = 1; i < 4; ++i)
        seed = MixRef(seed, LittleWord(digest, 8 * i));

    qel::StreamCypher cipher;
    cipher.SetKey("abc");
    EXPECT_EQ(cipher.GetSeed(), seed);

    // The largest position is 2^48 - 1, so a position cut to 32 bits anywhere on the way would
    // show up here.
    for (const std::uint64_t position : { 0ull, 1ull, 4096ull, 0xFFFFFFFFFFFFull })
    {
        SCOPED_TRACE(position);
        const Bytes zeros(40, 0);
        Bytes out(40);
        ASSERT_TRUE(cipher.Encrypt(out.data(), zeros.data(), 5, position));
        EXPECT_EQ(out, KeystreamRef(seed, position, 5));
    }
}

TEST(StreamCypher, UnkeyedUsesSeedZero)
{
    // No SetKey call is made: unlike LightCrypt, this cipher produces output in that state.
    qel::StreamCypher cipher;
    EXPECT_EQ(cipher.GetSeed(), 0u);
    const Bytes zeros(16, 0);
    Bytes out(16);
    cipher.Encrypt(out.data(), zeros.data(), 2, 7);
    EXPECT_EQ(out, KeystreamRef(0, 7, 2));
}

TEST(StreamCypher, PositionAndEveryKeyByteChangeTheWholeKeystream)
{
    qel::StreamCypher a;
    a.SetKey("container key");
    qel::StreamCypher b;
    // The two keys differ in their last byte only.
    b.SetKey("container kez");
    const Bytes zeros(64, 0);
    Bytes atZero(64), atOther(64), otherKey(64);
    a.Encrypt(atZero.data(), zeros.data(), 8, 320);
    a.Encrypt(atOther.data(), zeros.data(), 8, 832);
    b.Encrypt(otherKey.data(), zeros.data(), 8, 320);
    // Compared word by word, because a comparison of the whole buffers would already pass if a
    // single byte differed.
    for (std::size_t w = 0; w < 8; ++w)
    {
        EXPECT_NE(LittleWord(atZero, 8 * w), LittleWord(atOther, 8 * w));
        EXPECT_NE(LittleWord(atZero, 8 * w), LittleWord(otherKey, 8 * w));
    }
}

//==================================================================================================
TEST(Crypter, EveryCipherRoundTripsInPlaceAndLeavesZeroBlocksAlone)
{
    for (const char* name : { "blowfish", "light", "stream" })
    {
        SCOPED_TRACE(name);
        auto cipher = qel::Crypter::CreateByName(name, true);
        ASSERT_NE(cipher, nullptr);
        cipher->SetKey("Kestrova Zell Zezud");

        const auto plain = Pattern(512, 5);
        Bytes data = plain;
        // 64 blocks of 8 bytes cover the 512 bytes. Decrypt gets the same position and block
        // count, since a cipher may derive its keystream from the position or restart it with each
        // call.
        ASSERT_TRUE(cipher->Encrypt(data.data(), data.data(), 64, 1024));
        EXPECT_NE(data, plain);
        ASSERT_TRUE(cipher->Decrypt(data.data(), data.data(), 64, 1024));
        EXPECT_EQ(data, plain);

        Bytes untouched(8, 0xAB);
        // A count of zero is a success that writes nothing: the filler bytes must survive although
        // a valid input is passed.
        EXPECT_TRUE(cipher->Encrypt(untouched.data(), plain.data(), 0, 0));
        EXPECT_EQ(untouched, Bytes(8, 0xAB));
    }
}

TEST(Crypter, NamesAreExactAndStreamIsOptional)
{
    EXPECT_NE(qel::Crypter::CreateByName("blowfish", false), nullptr);
    EXPECT_NE(qel::Crypter::CreateByName("light", false), nullptr);
    // The flag governs the stream cipher alone; the other two are made with it off. A name that is
    // refused or unknown gives a null pointer, so callers have to check the result.
    EXPECT_EQ(qel::Crypter::CreateByName("stream", false), nullptr);
    EXPECT_NE(qel::Crypter::CreateByName("stream", true), nullptr);
    EXPECT_EQ(qel::Crypter::CreateByName("Blowfish", true), nullptr);
    EXPECT_EQ(qel::Crypter::CreateByName("", true), nullptr);
}

} // namespace
