/*
 * Turns the bytes of an EXS instrument into an ExsDocument. ReadExs checks the header, takes the
 * byte order from the signature and then walks the chunks by their stored sizes; KindOf picks the
 * ones it understands, and ReadZone, ReadGroup or ReadParameters decodes the fields at distances
 * from the chunk's start. They all share one BinaryReader, whose byte order must be set before the
 * first number is read. The field helpers drop the result of a read, so ReadExs asks the reader's
 * IsOk before it stores a zone, a group or the parameters.
 */
#include "import/ExsReader.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "foundation/Decibels.h"
#include "import/BinaryReader.h"

namespace qel
{

namespace
{

using Word = std::array<std::uint8_t, 4>;

// Chunks start 84 bytes before their data; sizes above this fold back by it in some files.
constexpr std::size_t chunkHeaderBytes = 84;
// A header size above this marks the whole file as folding: ReadExs then takes this amount off the
// header size and off a chunk span larger than it.
constexpr std::int64_t foldSize = 32768;
constexpr std::size_t maxNameBytes = 256;

enum class ChunkKind
{
    Zone = 1,
    Group = 2,
    Sample = 3,
    Parameters = 4,
};

bool ReadWord(BinaryReader& reader, Word& word)
{
    return reader.ReadBytes(word.data(), word.size());
}

// The values a file header's last type byte may have; in a chunk's type word the kind number is
// added to one of them.
bool IsFlag(std::uint8_t byte)
{
    return byte == 0x00 || byte == 0x40 || byte == 0x80;
}

// Compares raw bytes, so the result does not depend on the reader's byte order; text must have at
// least four characters.
bool IsWord(const Word& word, const char* text)
{
    return std::memcmp(word.data(), text, 4) == 0;
}

/** The kind of a chunk type word of this file, or none for a chunk to skip. */
std::optional<ChunkKind> KindOf(const Word& word, std::uint8_t variant)
{
    // The first byte must repeat the one from the file header; a chunk of the other variant is
    // passed over by its size.
    if (word[0] != variant || word[1] != 0x01 || word[2] != 0x00)
        return std::nullopt;
    // The flags lie 64 apart and the kinds end at 4, so at most one flag fits: 0x43 gives 67, then
    // 3, a Sample, while 0x45 gives 69, 5 and -59 and is skipped.
    for (const std::uint8_t flag : {0x00, 0x40, 0x80})
    {
        const int kind = word[3] - flag;
        if (kind >= 1 && kind <= 4)
            return static_cast<ChunkKind>(kind);
    }
    return std::nullopt;
}

int Signed8(BinaryReader& reader, std::size_t offset)
{
    std::int8_t value = 0;
    reader.ReadI8At(offset, value);
    return value;
}

int Unsigned8(BinaryReader& reader, std::size_t offset)
{
    std::uint8_t value = 0;
    reader.ReadU8At(offset, value);
    return value;
}

int Signed16(BinaryReader& reader, std::size_t offset)
{
    std::int16_t value = 0;
    reader.ReadI16At(offset, value);
    return value;
}

std::int32_t Signed32(BinaryReader& reader, std::size_t offset)
{
    std::int32_t value = 0;
    reader.ReadI32At(offset, value);
    return value;
}

// The offsets count from the chunk's start, not from its data, so the first field sits at 84, just
// behind the chunk header.
ExsZone ReadZone(BinaryReader& reader, std::size_t at)
{
    ExsZone zone;
    const int flags = Unsigned8(reader, at + 84);
    zone.pitchOff = (flags & 1) != 0;
    zone.oneShot = (flags & 2) != 0;
    // Keys, like the other one-byte numbers here, are read signed: a stored byte of 200 arrives as
    // -56.
    zone.rootKey = Signed8(reader, at + 85);
    zone.fineTune = Signed8(reader, at + 86);
    zone.pan = Signed8(reader, at + 87);
    zone.volume = Signed8(reader, at + 88);
    zone.lowKey = Signed8(reader, at + 90);
    zone.highKey = Signed8(reader, at + 91);
    zone.lowVelocity = std::max(Signed8(reader, at + 93), 1);
    zone.highVelocity = Signed8(reader, at + 94);
    zone.sampleStart = Signed32(reader, at + 96);
    zone.sampleEnd = Signed32(reader, at + 100);
    zone.loopStart = Signed32(reader, at + 104);
    zone.loopEnd = Signed32(reader, at + 108);
    zone.loopOn = Unsigned8(reader, at + 117) != 0;
    zone.group = Signed32(reader, at + 172);
    zone.sample = Signed32(reader, at + 176);
    return zone;
}

ExsGroup ReadGroup(BinaryReader& reader, std::size_t at)
{
    ExsGroup group;
    group.volume = Signed8(reader, at + 84);
    group.pan = Signed8(reader, at + 85);
    // A stored 2560 becomes an offset of 0.1, and -2560 one of -0.1.
    group.cutoffOffset = static_cast<float>(Signed16(reader, at + 124)) / 25600.0f;
    group.resonanceOffset = static_cast<float>(Signed16(reader, at + 126)) / 25600.0f;
    group.releaseTrigger = Unsigned8(reader, at + 157);
    return group;
}

// Here at is the attack byte, not a chunk's start; the four stages lie two bytes apart and the
// bytes between them are not read.
ExsEnvelope ReadEnvelope(BinaryReader& reader, std::size_t at)
{
    ExsEnvelope envelope;
    envelope.attack = ExsEnvelopeTime(Signed8(reader, at));
    envelope.decay = ExsEnvelopeTime(Signed8(reader, at + 2));
    envelope.sustainDecibels = ExsSustainDecibels(Signed8(reader, at + 4));
    envelope.release = ExsEnvelopeTime(Signed8(reader, at + 6));
    return envelope;
}

ExsParameters ReadParameters(BinaryReader& reader, std::size_t at, const Word& marker)
{
    ExsParameters parameters;
    // The layout shifts with the content: s moves the fields from the filter byte on, f those from
    // the cutoff on when the filter is on, and m pulls the envelopes back for two of the markers.
    // With all three at 2, the cutoff is read at 212, the first envelope at 234 and the second at
    // 246.
    const std::size_t s = Unsigned8(reader, at + 92) == 10 ? 2 : 0;
    parameters.filterOn = Unsigned8(reader, at + 96 + s) == 44;
    const std::size_t f = parameters.filterOn ? 2 : 0;
    const std::size_t m = IsWord(marker, "JBOS") || IsWord(marker, "SOBJ") ? 2 : 0;
    parameters.pitchBendRange = static_cast<float>(Signed8(reader, at + 192 + s));
    parameters.cutoff = static_cast<float>(Signed16(reader, at + 208 + s + f)) / 1000.0f;
    parameters.resonance = static_cast<float>(Signed16(reader, at + 210 + s + f)) / 1000.0f;
    parameters.keyTracking = static_cast<float>(Signed16(reader, at + 214 + s + f)) / 1000.0f;
    parameters.envelope1 = ReadEnvelope(reader, at + 232 + s + f - m);
    // The second envelope starts 14 bytes after the first, or 12 when m is 2, hence the doubled m.
    parameters.envelope2 = ReadEnvelope(reader, at + 246 + s + f - 2 * m);
    return parameters;
}

// A folder in the colon form with a disk name first ("Macintosh HD:Users:me:Piano", without a
// slash or backslash) names a folder from that disk's root: the disk name stands for the root
// ("/Users/me/Piano"). Every other ':' becomes '/'.
std::string WithSlashes(std::string folder)
{
    // A colon at position 0 has no disk name before it, so ":Piano" becomes "/Piano". A folder
    // that already holds a slash keeps its first part: "A:B/C" becomes "A/B/C".
    const auto colon = folder.find(':');
    if (colon != std::string::npos && colon > 0 && folder.find_first_of("/\\") == std::string::npos)
        folder = "/" + folder.substr(colon + 1);
    std::replace(folder.begin(), folder.end(), ':', '/');
    return folder;
}

} // namespace

// The fourth power gives short times the finer steps: 64 becomes about 0.504, then 0.0645, so
// 0.645 s.
float ExsEnvelopeTime(int stored) noexcept
{
    const float x = std::clamp(static_cast<float>(stored) / 127.0f, 0.0f, 1.0f);
    return x * x * x * x * 10.0f;
}

float ExsSustainDecibels(int stored) noexcept
{
    // A negative byte would square to a positive level: it stands for no sustain.
    const float x = static_cast<float>(std::max(stored, 0)) / 127.0f;
    return GainToDecibels(x * x);
}

std::optional<ExsDocument> ReadExs(std::span<const std::uint8_t> bytes)
{
    BinaryReader reader(bytes, BinaryReader::ByteOrder::LittleEndian);

    Word type{};
    if (! ReadWord(reader, type) || type[0] > 0x01 || type[1] != 0x01 || type[2] != 0x00 || ! IsFlag(type[3]))
        return std::nullopt;
    const std::uint8_t variant = type[0];

    Word signature{};
    if (! reader.Seek(16) || ! ReadWord(reader, signature))
        return std::nullopt;
    // This must come before the numbers below: the reader starts little-endian and would read a
    // big-endian file's header size with its bytes swapped.
    if (IsWord(signature, "SOBT") || IsWord(signature, "SOBJ"))
        reader.SetByteOrder(BinaryReader::ByteOrder::BigEndian);
    else if (! IsWord(signature, "TBOS") && ! IsWord(signature, "JBOS"))
        return std::nullopt;

    std::int32_t headerSize = 0;
    std::uint32_t unused = 0;
    std::string text;
    bool terminated = false;
    // Reading the two words and the text serves as a length check: their values are not used, but
    // a header that ends early is refused.
    if (! reader.ReadI32At(4, headerSize) || ! reader.ReadU32At(8, unused) || ! reader.ReadU32At(12, unused) ||
        ! reader.Seek(16) || ! reader.ReadText(text, 64, terminated))
        return std::nullopt;
    // A negative size would put the first chunk before offset 84; with it refused, next starts at
    // 84 or later.
    if (headerSize < 0)
        return std::nullopt;

    // Decided once, from the header, for the whole file. A size of 32808 folds, and the first
    // chunk lies at 84 + 32808 - 32768 = 124.
    const bool folds = headerSize > foldSize;
    std::int64_t next = static_cast<std::int64_t>(chunkHeaderBytes) + headerSize - (folds ? foldSize : 0);

    ExsDocument document;
    // Positions are 64-bit, so a size near the 32-bit maximum cannot overflow the sum; it puts
    // next past the end and the loop finishes.
    while (next < static_cast<std::int64_t>(bytes.size()))
    {
        const auto at = static_cast<std::size_t>(next);
        Word chunkType{};
        std::int32_t size = 0;
        if (! reader.Seek(at) || ! ReadWord(reader, chunkType))
            return std::nullopt;
        if (! reader.ReadI32(size) || size < 0)
            break;

        if (const std::optional<ChunkKind> kind = KindOf(chunkType, variant))
        {
            Word marker{};
            std::string name;
            // The name follows the marker, at 20. The break below leaves the loop, as the switch
            // has not begun.
            if (! reader.Seek(at + 16) || ! ReadWord(reader, marker) || ! reader.ReadText(name, maxNameBytes, terminated) ||
                ! terminated)
                break;

            switch (*kind)
            {
                case ChunkKind::Zone:
                {
                    ExsZone zone = ReadZone(reader, at);
                    zone.name = std::move(name);
                    // A break here would leave just the switch and the walk would go on, so a
                    // damaged record returns the document at once.
                    if (! reader.IsOk())
                        return document;
                    document.zones.push_back(std::move(zone));
                    break;
                }
                case ChunkKind::Group:
                {
                    ExsGroup group = ReadGroup(reader, at);
                    group.name = std::move(name);
                    if (! reader.IsOk())
                        return document;
                    document.groups.push_back(std::move(group));
                    break;
                }
                case ChunkKind::Sample:
                {
                    std::string folder;
                    if (! reader.Seek(at + 164) || ! reader.ReadText(folder, maxNameBytes, terminated) || ! terminated)
                        return document;
                    document.samples.push_back({std::move(name), WithSlashes(std::move(folder))});
                    break;
                }
                case ChunkKind::Parameters:
                {
                    const ExsParameters parameters = ReadParameters(reader, at, marker);
                    if (! reader.IsOk())
                        return document;
                    // Assigned whole after the check: a later parameters chunk replaces an earlier
                    // one, and a damaged one leaves it as it was.
                    document.parameters = parameters;
                    break;
                }
            }
        }

        // Every chunk starts after the one before: sizes are not negative, and the fold takes
        // back less than a chunk spans.
        const std::int64_t span = static_cast<std::int64_t>(chunkHeaderBytes) + size;
        // A size of 32800 spans 32884 bytes: next moves on by 116 in a folding file and by 32884
        // in another.
        const std::int64_t following = next + span - (folds && span > foldSize ? foldSize : 0);
        if (following <= next)
            break;
        next = following;
    }
    return document;
}

} // namespace qel
