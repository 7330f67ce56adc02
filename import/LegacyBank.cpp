/*
 * Reads the directory of a legacy soundbank: its header, its tree of folders and programs, and its
 * table of files with their data positions. ReadLegacyBankPart runs ReadBankHeader first, since
 * the version and positions found there decide whether the tree is read, where both lists start
 * and how long a table entry is. The tree is parsed by moving the stream item by item, the table
 * by loading it as one block. The data the table points to is not read.
 */
#include "import/LegacyBank.h"

#include <span>

#include "foundation/InputStream.h"
#include "import/BinaryReader.h"
#include "import/LegacyRecords.h"

namespace qel
{

namespace
{

constexpr std::size_t bankFolderItemSize = 36;    // kind word and name
constexpr std::size_t bankProgramItemSize = 8;    // kind word and an unread word

// The reader is given a span of bytes, so take what you need from it before bytes is filled with
// the next block.
BinaryReader BankReader(const std::vector<std::uint8_t>& bytes)
{
    return BinaryReader(std::span<const std::uint8_t>(bytes), BinaryReader::ByteOrder::BigEndian);
}

bool IsBankMagic(std::uint32_t magic)
{
    return magic == 0x51454C20u /* "QEL " */ || magic == 0x54617652u /* "TavR" */;
}

// A position that is negative or past the length counts as nothing left, so the count checks built
// on this let no item through.
std::int64_t BankRemaining(InputStream& stream)
{
    const std::int64_t length = stream.GetTotalLength();
    const std::int64_t position = stream.GetPosition();
    return length >= position && position >= 0 ? length - position : 0;
}

bool ReadBankHeader(InputStream& stream, LegacyBankHeader& header)
{
    std::vector<std::uint8_t> bytes;
    if (! ReadLegacyBlock(stream, 16, bytes))
        return false;
    BinaryReader start = BankReader(bytes);
    std::uint32_t magic = 0;
    start.ReadU32(magic);
    std::int32_t word = 0;
    start.ReadI32(word);
    start.ReadI32(header.version);
    if (! IsBankMagic(magic) || header.version > 3)
        return false;

    // From version 2 on a position takes eight bytes, high word first: the words 1 and 0x10 make
    // 0x100000010. The stored version settles this, before the -1 check below may change it.
    const bool wide = header.version >= 2;
    if (! ReadLegacyBlock(stream, wide ? 24 : 12, bytes))
        return false;
    BinaryReader positions = BankReader(bytes);
    for (std::int64_t* value : { &header.programTreePosition, &header.dataBase, &header.fileTablePosition })
    {
        if (wide)
        {
            std::uint32_t high = 0;
            std::uint32_t low = 0;
            positions.ReadU32(high);
            positions.ReadU32(low);
            *value = static_cast<std::int64_t>((static_cast<std::uint64_t>(high) << 32) | low);
        }
        else
        {
            std::int32_t narrow = 0;
            positions.ReadI32(narrow);
            *value = narrow;
        }
    }
    // A tree is read for versions up to 2, so this turns it off for a bank that marks its tree as
    // absent.
    if (header.programTreePosition == -1)
        header.version = 3;
    return SkipLegacyBlock(stream, 128);
}

bool BankSeek(InputStream& stream, std::int64_t position)
{
    // The end itself is allowed; a read from there then fails in the caller.
    return position >= 0 && position <= stream.GetTotalLength() && stream.SetPosition(position);
}

// One list of the program tree; false once the data ends or lies, keeping what was read.
bool ReadBankProgramList(InputStream& stream, LegacyProgramNode& parent, int depth)
{
    std::vector<std::uint8_t> bytes;
    if (! ReadLegacyBlock(stream, 4, bytes))
        return false;
    std::int32_t count = 0;
    BankReader(bytes).ReadI32(count);
    if (count < 1)
        return true;
    // Checked before the loop, so a lying count costs no work: with 32 bytes left, 4 items of at
    // least 8 bytes fit and a count of 5 is refused. The depth limit bounds the recursion; an
    // empty list has already returned.
    if (depth >= maxLegacyTreeDepth || static_cast<std::uint64_t>(count) > static_cast<std::uint64_t>(BankRemaining(stream)) / bankProgramItemSize)
        return false;

    for (std::int32_t i = 0; i < count; ++i)
    {
        if (! ReadLegacyBlock(stream, 4, bytes))
            return false;
        std::int32_t kind = 0;
        BankReader(bytes).ReadI32(kind);
        LegacyProgramNode node;
        if (kind != 0)
        {
            if (! ReadLegacyBlock(stream, bankFolderItemSize - 4, bytes))
                return false;
            BinaryReader nameField = BankReader(bytes);
            node.name = ReadLegacyText(nameField, bankFolderItemSize - 4);
            const bool complete = ReadBankProgramList(stream, node, depth + 1);
            // Stored before complete is checked, so a folder whose list broke off still keeps the
            // children read so far.
            parent.children.push_back(std::move(node));
            if (! complete)
                return false;
            continue;
        }
        if (! SkipLegacyBlock(stream, 4))
            return false;
        node.isProgram = true;
        // Noted before the multi is read, because that read moves the stream on to where the next
        // item is expected.
        node.offset = stream.GetPosition();
        QEL1MultiInfo multi;
        if (! QEL1MultiInfo::Read(stream, multi, true))
            return false;
        node.name = multi.name;
        parent.children.push_back(std::move(node));
    }
    return true;
}

// The position field starts at 140, so four bytes of it make 144 and eight make 148. The longer
// entries of version 1 also hold it at 140.
std::size_t BankEntrySize(std::int32_t version)
{
    if (version == 1)
        return 364;
    return version >= 2 ? 148 : 144;
}

void ReadBankFileTable(InputStream& stream, LegacyBankPart& part)
{
    if (! BankSeek(stream, part.header.fileTablePosition))
        return;
    std::vector<std::uint8_t> bytes;
    if (! ReadLegacyBlock(stream, 4, bytes))
        return;
    std::int32_t count = 0;
    BankReader(bytes).ReadI32(count);
    if (count < 1)
        return;
    const std::size_t entrySize = BankEntrySize(part.header.version);
    // A count larger than the file can hold is cut to the entries that are there.
    const auto whole = static_cast<std::uint64_t>(BankRemaining(stream)) / entrySize;
    // With a count of 100 and 1000 bytes left, 148-byte entries give 6, so the file's size and not
    // the count bounds the memory taken.
    const auto entries = static_cast<std::size_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(count), whole));
    if (! ReadLegacyBlock(stream, entries * entrySize, bytes))
        return;
    BinaryReader table = BankReader(bytes);
    const bool wide = part.header.version >= 2;
    part.files.reserve(entries);
    for (std::size_t i = 0; i < entries; ++i)
    {
        // Both seeks go from the entry's start, so the length of a name does not shift the fields
        // after it.
        table.Seek(i * entrySize + 10);
        std::string name = EscapeLegacyFileName(ReadLegacyCountedName(table, 64));
        table.Seek(i * entrySize + 140);
        std::int64_t offset = 0;
        if (wide)
        {
            std::uint32_t high = 0;
            std::uint32_t low = 0;
            table.ReadU32(high);
            table.ReadU32(low);
            offset = static_cast<std::int64_t>((static_cast<std::uint64_t>(high) << 32) | low);
        }
        else
        {
            std::int32_t narrow = 0;
            table.ReadI32(narrow);
            offset = narrow;
        }
        std::int64_t position = 0;
        // An entry whose sum does not fit 64 bits is left out, so files can end up shorter than
        // the table.
        if (__builtin_add_overflow(part.header.dataBase, offset, &position))
            continue;
        part.files.emplace_back(std::move(name), position);
    }
}

// Replaced text is not scanned again, so to may contain from. An empty from would match without
// moving i on, and the loop would not end.
void ReplaceAllText(std::string& text, std::string_view from, std::string_view to)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();)
    {
        if (text.compare(i, from.size(), from) == 0)
        {
            out += to;
            i += from.size();
        }
        else
            out += text[i++];
    }
    text = std::move(out);
}

} // namespace

const LegacyProgramNode* LegacyProgramNode::FindChild(const std::string& childName) const
{
    // The pointer returned goes into children and lasts until that vector changes.
    for (const auto& child : children)
        if (child.name == childName)
            return &child;
    return nullptr;
}

// Reads from the current position and does not go back, so the stream must be set to the start
// again before ReadLegacyBankPart.
bool IsLegacyBank(InputStream& stream)
{
    std::vector<std::uint8_t> bytes;
    if (! ReadLegacyBlock(stream, 12, bytes))
        return false;
    BinaryReader reader = BankReader(bytes);
    std::uint32_t magic = 0;
    std::int32_t word = 0;
    std::int32_t version = 0;
    reader.ReadU32(magic);
    reader.ReadI32(word);
    reader.ReadI32(version);
    return IsBankMagic(magic) && version < 4;
}

bool ReadLegacyBankPart(InputStream& stream, LegacyBankPart& part)
{
    part = LegacyBankPart {};
    part.programs.name = "Programs";
    if (! ReadBankHeader(stream, part.header))
        return false;
    // The list's result is ignored: the file table has its own position and can be read after a
    // broken tree.
    if (part.header.version <= 2 && BankSeek(stream, part.header.programTreePosition))
        ReadBankProgramList(stream, part.programs, 0);
    ReadBankFileTable(stream, part);
    return true;
}

std::string EscapeLegacyFileName(std::string name)
{
    // None of the replacement words holds a character replaced later, so the passes do not disturb
    // each other: "a/b*" becomes "aslashbstar".
    ReplaceAllText(name, "/", "slash");
    ReplaceAllText(name, "\\", "antislash");
    ReplaceAllText(name, "*", "star");
    ReplaceAllText(name, "?", "question");
    return name;
}

} // namespace qel
