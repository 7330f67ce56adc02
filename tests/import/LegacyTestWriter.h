/*
 * Builds the bytes of legacy multi records and soundbanks in big-endian order. BigEndianBytes is
 * the buffer the writers share: it grows on demand, fills gaps with zeros and takes fields in any
 * order. WriteMulti lays down the head and appends WriteProgram's bytes, which in turn hold the
 * zones from WriteZone. WriteBank sets a header, a tree of such records from WriteTree and a file
 * table one after another, then fills in their positions.
 */
#pragma once

// Legacy multi records and soundbank files written byte by byte for the import tests. Every
// field is placed at its documented offset, independently of the reader's sequential walk.
// The counts written are the records' count fields, so a test can make them lie about the
// programs and zones that follow.

#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "import/LegacyRecords.h"

namespace qel::test
{

class BigEndianBytes
{
public:
    std::vector<std::uint8_t> bytes;

    // Never shrinks the buffer. Bytes that no Put call touches stay zero, which is how unset
    // fields and the gaps between them come out.
    void Grow(std::size_t size)
    {
        if (bytes.size() < size)
            bytes.resize(size, 0);
    }
    void Put32(std::size_t at, std::uint32_t value)
    {
        Grow(at + 4);
        // High byte first: the shifts run 24, 16, 8, 0, so 0x01020304 is stored as 01 02 03 04.
        for (int i = 0; i < 4; ++i)
            bytes[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
    }
    void PutInt(std::size_t at, std::int32_t value) { Put32(at, static_cast<std::uint32_t>(value)); }
    void PutFloat(std::size_t at, float value) { Put32(at, std::bit_cast<std::uint32_t>(value)); }
    void Put64(std::size_t at, std::int64_t value)
    {
        // The high word goes first: 1LL << 33 is stored as the words 2 and 0.
        Put32(at, static_cast<std::uint32_t>(static_cast<std::uint64_t>(value) >> 32));
        Put32(at + 4, static_cast<std::uint32_t>(value));
    }
    void Put16(std::size_t at, std::int16_t value)
    {
        Grow(at + 2);
        bytes[at] = static_cast<std::uint8_t>(static_cast<std::uint16_t>(value) >> 8);
        bytes[at + 1] = static_cast<std::uint8_t>(value);
    }
    void PutText(std::size_t at, const std::string& text, std::size_t field)
    {
        Grow(at + field);
        // Text longer than the field is cut, and text that fills it has no NUL behind it. A
        // shorter text leaves the rest of the field as it was.
        std::memcpy(bytes.data() + at, text.data(), std::min(text.size(), field));
    }
    /** A length byte, then the characters. */
    void PutCounted(std::size_t at, const std::string& text, std::size_t field, int lengthByte = -1)
    {
        Grow(at + field);
        // A lengthByte of 0 or more is stored as given, even when it disagrees with the text, for
        // example 255 over 63 characters; -1 stores the text's own length.
        bytes[at] = static_cast<std::uint8_t>(lengthByte >= 0 ? lengthByte : static_cast<int>(text.size()));
        std::memcpy(bytes.data() + at + 1, text.data(), std::min(text.size(), field - 1));
    }
    void Append(const std::vector<std::uint8_t>& more) { bytes.insert(bytes.end(), more.begin(), more.end()); }
};

// Twenty bytes, with the delay ahead of the depth. Two LFOs stand back to back, at 100 and 120 in
// a multi and at 232 and 252 in a zone.
inline void WriteLfo(BigEndianBytes& out, std::size_t at, const QEL1LfoInfo& lfo)
{
    out.PutInt(at, lfo.waveform);
    out.PutFloat(at + 4, lfo.rate);
    out.PutFloat(at + 8, lfo.delay);
    out.PutFloat(at + 12, lfo.depth);
    out.PutInt(at + 16, lfo.syncMode);
}

inline void WriteEnvelope(BigEndianBytes& out, std::size_t at, const QEL1EnvelopeInfo& envelope)
{
    const float words[10] = { envelope.attack, envelope.spare4, envelope.decay, envelope.spare12,
                              envelope.spare16, envelope.sustain, envelope.release, envelope.velocityToAttack,
                              envelope.velocityAmount, envelope.spare36 };
    for (std::size_t i = 0; i < 10; ++i)
        out.PutFloat(at + 4 * i, words[i]);
}

inline void WriteZone(BigEndianBytes& out, std::size_t at, const QEL1ZoneInfo& zone)
{
    // The last field ends at byte 488 of the zone's 556. Growing first gives the zone its full
    // size, so the next one, appended at the buffer's end, starts on the right byte.
    out.Grow(at + QEL1ZoneInfo::size);
    const std::int32_t ints[10] = { zone.lowKey, zone.highKey, zone.lowVelocity, zone.highVelocity, zone.rootKey,
                                    zone.coarseTune, zone.fineTune, zone.fixedPitch, zone.spare32, zone.pitchBendRange };
    for (std::size_t i = 0; i < 10; ++i)
        out.PutInt(at + 4 * i, ints[i]);
    out.PutFloat(at + 40, zone.pitchEnvelopeAmount);
    out.PutInt(at + 44, zone.pitchModSource);
    out.PutFloat(at + 48, zone.pitchModAmount);
    out.PutFloat(at + 52, zone.gain);
    out.PutInt(at + 60, zone.ampModSource);
    out.PutFloat(at + 64, zone.ampModAmount);
    out.PutFloat(at + 68, zone.pan);
    out.PutInt(at + 72, zone.panModSource);
    out.PutFloat(at + 76, zone.panModAmount);
    out.PutInt(at + 80, zone.filterType);
    out.PutFloat(at + 84, zone.filterCutoff);
    out.PutFloat(at + 88, zone.filterResonance);
    out.PutFloat(at + 100, zone.filterEnvelopeAmount);
    out.PutInt(at + 104, zone.filterModSource);
    out.PutFloat(at + 108, zone.filterModAmount);
    WriteEnvelope(out, at + 112, zone.pitchEnvelope);
    WriteEnvelope(out, at + 152, zone.ampEnvelope);
    WriteEnvelope(out, at + 192, zone.filterEnvelope);
    WriteLfo(out, at + 232, zone.lfo1);
    WriteLfo(out, at + 252, zone.lfo2);
    out.PutInt(at + 272, zone.modController);
    out.PutInt(at + 276, zone.spare276);
    // Only two bytes wide, so the next word starts at 282, off the four-byte grid.
    out.Put16(at + 280, zone.spare280);
    out.PutInt(at + 282, zone.spare282);
    out.PutCounted(at + 286, zone.sampleName, 64);
    out.PutInt(at + 416, zone.spare416);
    out.PutInt(at + 420, 0x11111111); // read and discarded
    out.PutInt(at + 424, 0x22222222);
    out.PutFloat(at + 428, zone.filterKeyFollow);
    out.PutFloat(at + 432, zone.driveAmount);
    out.PutFloat(at + 436, zone.sampleStart);
    out.PutInt(at + 472, zone.spare472);
    out.PutInt(at + 476, zone.spare476);
    out.PutInt(at + 480, zone.driveModSource);
    out.PutFloat(at + 484, zone.driveModAmount);
}

inline std::vector<std::uint8_t> WriteProgram(const QEL1ProgramInfo& program)
{
    BigEndianBytes out;
    out.Grow(QEL1ProgramInfo::headSize);
    out.PutInt(8, program.exclusiveMode);
    out.PutFloat(12, program.portamentoTime);
    out.PutInt(16, program.fineTune);
    // The program's own zone has the layout of any other and fills bytes 28 to 583, right up to
    // the mute word.
    WriteZone(out, 28, program.programZone);
    out.PutInt(584, program.mute);
    out.PutText(588, program.name, 32);
    out.PutInt(620, program.releaseTrigger);
    out.PutInt(624, program.spare624);
    out.PutInt(712, program.zoneCount);
    for (const auto& zone : program.zones)
        WriteZone(out, out.bytes.size(), *zone);
    return out.bytes;
}

/** A whole multi record; with the effect block when multi.hasEffectBlock. version: the record's
    version word. */
inline std::vector<std::uint8_t> WriteMulti(const QEL1MultiInfo& multi, std::int32_t version = 1)
{
    BigEndianBytes out;
    out.PutText(0, "mult", 4);
    out.PutInt(8, version);
    out.PutInt(12, multi.headerWord);
    out.PutText(16, multi.name, 32);
    out.PutFloat(48, multi.gain);
    out.PutInt(52, multi.transposeOctaves);
    out.PutInt(56, multi.transposeSemitones);
    out.PutInt(60, multi.fineTune);
    out.PutFloat(68, multi.filterCutoff);
    out.PutFloat(72, multi.filterResonance);
    out.PutInt(84, multi.velocityMode);
    out.PutInt(88, multi.polyphony);
    out.PutInt(92, multi.playMode);
    WriteLfo(out, 100, multi.lfo1);
    WriteLfo(out, 120, multi.lfo2);
    std::size_t countAt = 224;
    if (multi.hasEffectBlock)
    {
        out.Put32(176, QEL1MultiInfo::effectMarker);
        for (std::size_t slot = 0; slot < 2; ++slot)
        {
            const auto& effect = multi.effects[slot];
            // A slot takes 28 bytes: code, bypass and five floats. The slots start at 180 and 208
            // and end at 236, where the sync words begin; sync and fourth lie in arrays of their
            // own, so slot 1 has them at 240 and 260.
            const std::size_t at = 180 + 28 * slot;
            out.PutInt(at, effect.code);
            out.PutInt(at + 4, effect.bypass);
            for (std::size_t v = 0; v < 5; ++v)
                out.PutFloat(at + 8 + 4 * v, effect.values[v]);
            out.PutInt(236 + 4 * slot, effect.sync);
            out.PutInt(256 + 4 * slot, effect.fourth);
        }
        countAt = 364;
    }
    out.PutInt(countAt, multi.programCount);
    // Eight zero bytes follow the count, which ends the head at 236 or, with the effect block,
    // 376; programs start there.
    out.Grow(countAt + 12);
    for (const auto& program : multi.programs)
        out.Append(WriteProgram(*program));
    return out.bytes;
}

/** One folder or program of a written program tree. */
struct TreeItem
{
    std::string name;
    bool folder = false;
    std::vector<TreeItem> children;
    std::vector<std::uint8_t> record; // a program's multi record; written with name as its name
};

struct FileItem
{
    std::string name;
    std::int64_t offset = 0;
    int lengthByte = -1; // -1: the name's length
};

/** A soundbank: header, program tree (versions 0 to 2, unless noTree), file table. */
struct BankSpec
{
    const char* magic = "QEL ";
    std::int32_t version = 2;
    bool noTree = false; // program-tree position -1
    std::int64_t dataBase = 0;
    std::vector<TreeItem> programs;
    std::vector<FileItem> files;
    std::int32_t fileCount = -1; // -1: the number of files
};

inline void WriteTree(BigEndianBytes& out, const std::vector<TreeItem>& items)
{
    // Written at the current end, so a nested folder's count falls right behind its 36-byte head.
    out.PutInt(out.bytes.size(), static_cast<std::int32_t>(items.size()));
    for (const auto& item : items)
    {
        std::size_t at = out.bytes.size();
        out.PutInt(at, item.folder ? 1 : 0);
        if (item.folder)
        {
            out.PutText(at + 4, item.name, 32);
            WriteTree(out, item.children);
            continue;
        }
        out.Grow(at + 8);
        std::vector<std::uint8_t> record = item.record;
        if (record.empty())
        {
            QEL1MultiInfo multi;
            multi.name = item.name;
            record = WriteMulti(multi);
        }
        // Clears the whole name field first, or a shorter name would keep the tail of the old one.
        // A record given by the test must reach at least byte 48.
        std::memset(record.data() + 16, 0, 32);
        std::memcpy(record.data() + 16, item.name.data(), std::min<std::size_t>(item.name.size(), 32));
        out.Append(record);
    }
}

inline std::vector<std::uint8_t> WriteBank(const BankSpec& bank)
{
    BigEndianBytes out;
    out.PutText(0, bank.magic, 4);
    out.PutInt(8, bank.version);
    const bool wide = bank.version >= 2;
    const std::size_t positions = 16;
    const std::size_t headerEnd = positions + (wide ? 24 : 12) + 128;
    out.Grow(headerEnd);
    std::int64_t treePosition = -1;
    if (! bank.noTree)
    {
        treePosition = static_cast<std::int64_t>(out.bytes.size());
        WriteTree(out, bank.programs);
    }
    const auto tablePosition = static_cast<std::int64_t>(out.bytes.size());
    // Without a tree the table is laid out as for version 3, even when the header says 1: such a
    // bank has 32-bit positions in its header but 64-bit offsets in its entries.
    const std::int32_t effective = bank.noTree ? 3 : bank.version;
    const std::size_t entrySize = effective == 1 ? 364 : (effective >= 2 ? 148 : 144);
    out.PutInt(out.bytes.size(),
               bank.fileCount >= 0 ? bank.fileCount : static_cast<std::int32_t>(bank.files.size()));
    for (const auto& file : bank.files)
    {
        const std::size_t at = out.bytes.size();
        out.Grow(at + entrySize);
        out.PutCounted(at + 10, file.name, 64, file.lengthByte);
        if (effective >= 2)
            out.Put64(at + 140, file.offset);
        else
            out.PutInt(at + 140, static_cast<std::int32_t>(file.offset));
    }
    // The positions are known only once tree and table are written, so the header words left zero
    // above are filled last. They stand at 16, 24 and 32 when wide, at 16, 20 and 24 otherwise.
    const std::int64_t values[3] = { treePosition, bank.dataBase, tablePosition };
    for (std::size_t i = 0; i < 3; ++i)
    {
        if (wide)
            out.Put64(positions + 8 * i, values[i]);
        else
            out.PutInt(positions + 4 * i, static_cast<std::int32_t>(values[i]));
    }
    return out.bytes;
}

} // namespace qel::test
