/*
 * Decodes one multi record from a stream into plain structs, top down: multi head, effect part,
 * then each program with its zones. Each level pulls a fixed-size block from the stream into
 * memory and decodes that block with a BinaryReader, so the stream moves only in whole blocks
 * while field reads move the block's reader. Sizes found in one block (marker, program count, zone
 * count) decide how much the next one takes, so the order of calls is fixed. The number in a spare
 * or discarded field's name is its byte offset in its record.
 */
#include "import/LegacyRecords.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <span>

#include "foundation/InputStream.h"
#include "import/BinaryReader.h"
#include "import/LegacyWords.h"

namespace qel
{

namespace
{

// Bytes 0 to 179: 12 for magic, an unused word and version, 4 + 32 for header word and name, 52
// for thirteen settings, 40 for two LFOs, 36 spare, 4 for the marker. A field added to the
// decoding has to keep this sum.
constexpr std::size_t multiHeadSize = 180;     // up to and including the effect marker
// Two slots of 28 bytes, 8 for sync, 12 spare, 8 for the fourth values and 100 skipped make 184.
constexpr std::size_t legacyEffectBlockSize = 184;
constexpr std::size_t legacyNoEffectBlockSize = 44;
constexpr std::size_t legacyProgramCountSize = 12;   // the count and 8 reserved bytes

using legacy_words::LegacyFloat;
using legacy_words::LegacyInt;
using legacy_words::LegacySkip;

// The reader works on a span of the vector, so it must not be used once the vector is refilled;
// the callers below reuse one vector and make a new reader after each block.
BinaryReader RecordReader(const std::vector<std::uint8_t>& bytes)
{
    return BinaryReader(std::span<const std::uint8_t>(bytes), BinaryReader::ByteOrder::BigEndian);
}

bool ReadLegacyProgramHead(BinaryReader& reader, QEL1ProgramInfo& program, bool shortForm)
{
    // The skipped sizes mirror the other branch: 28 is the seven words before the zone, 128 is
    // mute, name, two words and the 84 skipped bytes. Both branches therefore reach the zone count
    // at offset 712.
    if (shortForm)
    {
        LegacySkip(reader, 28);
        QEL1ZoneInfo::Read(reader, program.programZone, true);
        LegacySkip(reader, 128);
    }
    else
    {
        for (auto& word : program.spare0)
            word = LegacyInt(reader);
        program.exclusiveMode = LegacyInt(reader);
        program.portamentoTime = LegacyFloat(reader);
        program.fineTune = LegacyInt(reader);
        for (auto& word : program.spare20)
            word = LegacyInt(reader);
        QEL1ZoneInfo::Read(reader, program.programZone, false);
        program.mute = LegacyInt(reader);
        program.name = ReadLegacyText(reader, 32);
        program.releaseTrigger = LegacyInt(reader);
        program.spare624 = LegacyInt(reader);
        LegacySkip(reader, 84);
    }
    program.zoneCount = LegacyInt(reader);
    LegacySkip(reader, 2000);
    return reader.IsOk();
}

bool ReadLegacyProgram(InputStream& stream, QEL1ProgramInfo& program, bool shortForm)
{
    std::vector<std::uint8_t> bytes;
    if (! ReadLegacyBlock(stream, QEL1ProgramInfo::headSize, bytes))
        return false;
    BinaryReader head = RecordReader(bytes);
    if (! ReadLegacyProgramHead(head, program, shortForm))
        return false;
    // Checked before the multiplication: a negative count would turn into a huge size_t. At the
    // limit the zones take 500 * 556 = 278000 bytes.
    if (program.zoneCount < 0 || program.zoneCount > QEL1ProgramInfo::maxZones)
        return false;
    const auto zonesSize = static_cast<std::size_t>(program.zoneCount) * QEL1ZoneInfo::size;
    // The short form leaves here, before the substitute names are set, so its programs have a zone
    // count but no name and no zones.
    if (shortForm)
        return SkipLegacyBlock(stream, static_cast<std::int64_t>(zonesSize));

    // A program without zones is called "Empty" even when the record holds a name; "Untitled" is
    // only for a program that has zones but no name.
    if (program.zoneCount == 0)
        program.name = "Empty";
    if (program.name.empty())
        program.name = "Untitled";
    if (! ReadLegacyBlock(stream, zonesSize, bytes))
        return false;
    BinaryReader zones = RecordReader(bytes);
    program.zones.reserve(static_cast<std::size_t>(program.zoneCount));
    for (std::int32_t i = 0; i < program.zoneCount; ++i)
    {
        auto zone = std::make_unique<QEL1ZoneInfo>();
        QEL1ZoneInfo::Read(zones, *zone, false);
        program.zones.push_back(std::move(zone));
    }
    return zones.IsOk();
}

// The slots are not stored whole: code, bypass and values come slot by slot, then both sync words,
// the spare words and both fourth words. Merging the loops would shift every later field.
bool ReadLegacyEffectBlock(BinaryReader& reader, QEL1MultiInfo& multi)
{
    for (auto& slot : multi.effects)
    {
        slot.code = LegacyInt(reader);
        slot.bypass = LegacyInt(reader);
        for (auto& value : slot.values)
            value = LegacyFloat(reader);
    }
    for (auto& slot : multi.effects)
        slot.sync = LegacyInt(reader);
    for (auto& word : multi.effectSpare)
        word = LegacyInt(reader);
    for (auto& slot : multi.effects)
        slot.fourth = LegacyInt(reader);
    return LegacySkip(reader, 100);
}

bool ReadLegacyMultiRecord(InputStream& stream, QEL1MultiInfo& multi, bool shortForm)
{
    std::vector<std::uint8_t> bytes;
    // The magic and the version decide before anything else is read.
    if (! ReadLegacyBlock(stream, 12, bytes))
        return false;
    BinaryReader start = RecordReader(bytes);
    std::uint32_t magic = 0;
    start.ReadU32(magic);
    LegacyInt(start);
    // The word at offset 4 has just been read and dropped, so this call reads the version at
    // offset 8. The comparison is signed: a negative version passes.
    if (magic != 0x6D756C74u /* "mult" */ || LegacyInt(start) >= 4)
        return false;

    if (! ReadLegacyBlock(stream, multiHeadSize - 12, bytes))
        return false;
    BinaryReader head = RecordReader(bytes);
    multi.headerWord = LegacyInt(head);
    multi.name = ReadLegacyText(head, 32);
    if (shortForm)
        LegacySkip(head, 52);
    else
    {
        multi.gain = LegacyFloat(head);
        multi.transposeOctaves = LegacyInt(head);
        multi.transposeSemitones = LegacyInt(head);
        multi.fineTune = LegacyInt(head);
        multi.spare64 = LegacyInt(head);
        multi.filterCutoff = LegacyFloat(head);
        multi.filterResonance = LegacyFloat(head);
        multi.spare76 = LegacyInt(head);
        multi.spare80 = LegacyInt(head);
        multi.velocityMode = LegacyInt(head);
        multi.polyphony = LegacyInt(head);
        multi.playMode = LegacyInt(head);
        multi.spare96 = LegacyInt(head);
    }
    QEL1LfoInfo::Read(head, multi.lfo1, shortForm);
    QEL1LfoInfo::Read(head, multi.lfo2, shortForm);
    if (shortForm)
        LegacySkip(head, 36);
    else
        for (auto& word : multi.spare140)
            word = LegacyInt(head);
    std::uint32_t marker = 0;
    head.ReadU32(marker);
    if (! head.IsOk())
        return false;

    // Without the marker the slots keep code 0, meaning no effect, and the part before the program
    // count is 44 bytes instead of 184.
    multi.hasEffectBlock = marker == QEL1MultiInfo::effectMarker;
    const std::size_t effectPart = multi.hasEffectBlock ? legacyEffectBlockSize : legacyNoEffectBlockSize;
    // Takes the 8 reserved bytes after the count as well, though the reader never looks at them:
    // the stream must stand at the first program's head when the loop below starts.
    if (! ReadLegacyBlock(stream, effectPart + legacyProgramCountSize, bytes))
        return false;
    BinaryReader tail = RecordReader(bytes);
    if (multi.hasEffectBlock && ! shortForm)
        ReadLegacyEffectBlock(tail, multi);
    else
        LegacySkip(tail, effectPart);
    multi.programCount = LegacyInt(tail);
    // Covers the effect part too, whose own result is not looked at above. A count of 0 is
    // accepted and gives a multi without programs.
    if (! tail.IsOk() || multi.programCount < 0 || multi.programCount > QEL1MultiInfo::maxPrograms)
        return false;

    for (std::int32_t i = 0; i < multi.programCount; ++i)
    {
        auto program = std::make_unique<QEL1ProgramInfo>();
        const bool read = ReadLegacyProgram(stream, *program, shortForm);
        multi.programs.push_back(std::move(program));
        if (! read)
            return false;
    }
    return true;
}

} // namespace

bool QEL1LfoInfo::Read(BinaryReader& reader, QEL1LfoInfo& lfo, bool shortForm)
{
    if (shortForm)
        return LegacySkip(reader, size);
    lfo.waveform = LegacyInt(reader);
    lfo.rate = LegacyFloat(reader);
    lfo.delay = LegacyFloat(reader);
    lfo.depth = LegacyFloat(reader);
    lfo.syncMode = LegacyInt(reader);
    // Written as a negated comparison because NaN fails every comparison and so gets repaired too.
    // A depth of 0.005 or 0 becomes 1.0, full depth, not silence.
    if (! (lfo.depth >= 0.01f))
        lfo.depth = 1.0f;
    if (! (lfo.delay >= 0.0f))
        lfo.delay = 0.0f;
    if (lfo.syncMode >= 5)
        lfo.syncMode = 0;
    return reader.IsOk();
}

bool QEL1EnvelopeInfo::Read(BinaryReader& reader, QEL1EnvelopeInfo& envelope, bool shortForm)
{
    if (shortForm)
        return LegacySkip(reader, size);
    // The list order is the order in the record, not a free choice; each turn takes the next four
    // bytes.
    for (float* word : { &envelope.attack, &envelope.spare4, &envelope.decay, &envelope.spare12, &envelope.spare16,
                         &envelope.sustain, &envelope.release, &envelope.velocityToAttack, &envelope.velocityAmount,
                         &envelope.spare36 })
        *word = LegacyFloat(reader);
    return reader.IsOk();
}

bool QEL1ZoneInfo::Read(BinaryReader& reader, QEL1ZoneInfo& zone, bool shortForm)
{
    if (shortForm)
        LegacySkip(reader, 112);
    else
    {
        for (std::int32_t* word : { &zone.lowKey, &zone.highKey, &zone.lowVelocity, &zone.highVelocity, &zone.rootKey,
                                    &zone.coarseTune, &zone.fineTune, &zone.fixedPitch, &zone.spare32,
                                    &zone.pitchBendRange })
            *word = LegacyInt(reader);
        zone.pitchEnvelopeAmount = LegacyFloat(reader);
        zone.pitchModSource = LegacyInt(reader);
        zone.pitchModAmount = LegacyFloat(reader);
        zone.gain = LegacyFloat(reader);
        zone.spare56 = LegacyInt(reader);
        zone.ampModSource = LegacyInt(reader);
        zone.ampModAmount = LegacyFloat(reader);
        zone.pan = LegacyFloat(reader);
        zone.panModSource = LegacyInt(reader);
        zone.panModAmount = LegacyFloat(reader);
        zone.filterType = LegacyInt(reader);
        zone.filterCutoff = LegacyFloat(reader);
        zone.filterResonance = LegacyFloat(reader);
        for (auto& word : zone.spare92)
            word = LegacyInt(reader);
        zone.filterEnvelopeAmount = LegacyFloat(reader);
        zone.filterModSource = LegacyInt(reader);
        zone.filterModAmount = LegacyFloat(reader);
    }
    QEL1EnvelopeInfo::Read(reader, zone.pitchEnvelope, shortForm);
    QEL1EnvelopeInfo::Read(reader, zone.ampEnvelope, shortForm);
    QEL1EnvelopeInfo::Read(reader, zone.filterEnvelope, shortForm);
    QEL1LfoInfo::Read(reader, zone.lfo1, shortForm);
    QEL1LfoInfo::Read(reader, zone.lfo2, shortForm);
    // Offset 272, read in both forms; the short form then skips 280 to reach 556.
    zone.modController = LegacyInt(reader);
    if (shortForm)
        return LegacySkip(reader, 280);

    zone.spare276 = LegacyInt(reader);
    // The one 16-bit field. Reading it as a full word would move the sample name and everything
    // after it by two bytes.
    reader.ReadI16(zone.spare280);
    zone.spare282 = LegacyInt(reader);
    zone.sampleName = ReadLegacyCountedName(reader, 64);
    LegacySkip(reader, 66);
    zone.spare416 = LegacyInt(reader);
    // Has to be read although it is cleared at the end, since it moves the reader over 8 bytes to
    // the filter key follow at 428.
    for (auto& word : zone.discarded420)
        word = LegacyInt(reader);
    zone.filterKeyFollow = LegacyFloat(reader);
    zone.driveAmount = LegacyFloat(reader);
    zone.sampleStart = LegacyFloat(reader);
    reader.ReadBytes(zone.spareBytes.data(), zone.spareBytes.size());
    zone.spare472 = LegacyInt(reader);
    zone.spare476 = LegacyInt(reader);
    zone.driveModSource = LegacyInt(reader);
    zone.driveModAmount = LegacyFloat(reader);
    LegacySkip(reader, 68);
    zone.discarded420 = {};
    return reader.IsOk();
}

bool QEL1MultiInfo::Read(InputStream& stream, QEL1MultiInfo& multi, bool shortForm)
{
    // Programs are appended while reading, so a record used before must be emptied first or its
    // old programs would stay in front.
    multi = QEL1MultiInfo {};
    if (ReadLegacyMultiRecord(stream, multi, shortForm))
        return true;
    multi = QEL1MultiInfo {};
    return false;
}

std::string ReadLegacyCountedName(BinaryReader& reader, std::size_t fieldSize)
{
    std::vector<std::uint8_t> field(fieldSize, 0);
    reader.ReadBytes(field.data(), field.size());
    if (field.empty())
        return {};
    // With a 64-byte field a length byte of 200 is cut to 63, the last valid index. The empty
    // check above keeps fieldSize - 1 from wrapping round.
    const std::size_t length = std::min<std::size_t>(field[0], fieldSize - 1);
    std::string name;
    for (std::size_t i = 1; i <= length && field[i] != 0; ++i)
        name += static_cast<char>(field[i]);
    return name;
}

std::string ReadLegacyText(BinaryReader& reader, std::size_t fieldSize)
{
    std::vector<std::uint8_t> field(fieldSize, 0);
    reader.ReadBytes(field.data(), field.size());
    const auto end = std::find(field.begin(), field.end(), std::uint8_t { 0 });
    return std::string(field.begin(), end);
}

bool ReadLegacyBlock(InputStream& stream, std::size_t count, std::vector<std::uint8_t>& bytes)
{
    bytes.clear();
    const std::int64_t length = stream.GetTotalLength();
    const std::int64_t position = stream.GetPosition();
    // A negative length means unknown, and then only the reads can find the end. The position
    // tests come first so that the difference cannot be negative when cast: length 100, position
    // 90 and count 12 leave 10, so the block is refused.
    if (length >= 0 && (position < 0 || position > length || static_cast<std::uint64_t>(length - position) < count))
        return false;
    bytes.assign(count, 0);
    std::size_t done = 0;
    // A stream may deliver less than asked, so reading goes on until the block is full. Pieces of
    // at most 1 MiB keep the size within an int32.
    while (done < count)
    {
        const auto piece = static_cast<std::int32_t>(std::min<std::size_t>(count - done, 1u << 20));
        const std::int32_t got = stream.Read(bytes.data() + done, piece);
        if (got <= 0)
        {
            std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(done), bytes.end(), std::uint8_t { 0 });
            return false;
        }
        // Limited to the piece asked for, so done cannot pass count and the next write stays
        // inside the vector.
        done += static_cast<std::size_t>(std::min(got, piece));
    }
    return true;
}

bool SkipLegacyBlock(InputStream& stream, std::int64_t count)
{
    if (count < 0)
        return false;
    const std::int64_t length = stream.GetTotalLength();
    const std::int64_t position = stream.GetPosition();
    if (length >= 0 && (position < 0 || position > length || length - position < count))
        return false;
    return stream.Skip(count);
}

} // namespace qel
