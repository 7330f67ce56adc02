/*
 * Decodes the bytes of a legacy preset into a tree of plain records, without creating any engine
 * element. ReadLegacyPreset checks the header, reads the optional preset block and then the
 * layers; a layer reads its zones, and a zone its envelopes, LFOs and sample references. One
 * BinaryReader runs through all of it, so the order of the reads is the file layout and must not
 * change. Nested results are often ignored: a failed read shows in the reader's state, and a later
 * IsOk check refuses the file. Code that rejects a value while data is left must therefore fail
 * the reader or return false up to the top.
 */
#include "import/LegacyPresetRecords.h"

#include <algorithm>
#include <bit>

#include "import/BinaryReader.h"
#include "import/LegacyRecords.h"
#include "import/LegacyWords.h"

namespace qel
{

namespace
{

// Packs four characters with the first in the highest byte, as a big-endian ReadU32 delivers them:
// "mult" becomes 0x6D756C74. The casts through unsigned char keep a character above 0x7F from
// spreading its sign bit over the others.
constexpr std::uint32_t Tag(const char (&text)[5])
{
    return (static_cast<std::uint32_t>(static_cast<unsigned char>(text[0])) << 24) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(text[1])) << 16) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(text[2])) << 8) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(text[3]));
}

using legacy_words::LegacyFloat;
using legacy_words::LegacyInt;
using legacy_words::LegacySkip;

// Has no failure result of its own; a half-word missing at the end of the data shows only in the
// reader's IsOk.
std::int16_t PresetHalf(BinaryReader& reader)
{
    std::int16_t value = 0;
    reader.ReadI16(value);
    return value;
}

// The four bytes are consumed whether or not they match; nothing is rewound. After a mismatch the
// caller goes on directly behind them, and a false result alone does not tell a wrong tag from the
// end of the data, which is why callers then return IsOk.
bool PresetTag(BinaryReader& reader, std::uint32_t expected)
{
    std::uint32_t tag = 0;
    reader.ReadU32(tag);
    return reader.IsOk() && tag == expected;
}

// A count from the file: refused when negative, above the record's room, or when even the
// smallest items it counts could not fit in the data that is left.
bool PresetCount(BinaryReader& reader, std::int32_t limit, std::size_t smallestItem, std::int32_t& count)
{
    // The room check divides instead of multiplying, so a huge count cannot overflow. With 10
    // bytes left and items of at least 4 bytes, 2 passes and 3 is refused. Callers pass 4 for
    // records because one with a foreign tag takes just that tag.
    count = LegacyInt(reader);
    return reader.IsOk() && count >= 0 && count <= limit &&
           static_cast<std::size_t>(count) <= reader.GetRemaining() / smallestItem;
}

// The zone fields up to the envelopes, at offsets 4 to 175.
void ReadZoneHead(BinaryReader& reader, KeygroupInfo& zone)
{
    // The caller has already consumed the tag, hence offset 4. Fields named by a number carry
    // their offset in the record: five words from offset 4 end at 24, where halfWords24 begins.
    // That makes it easy to check that an added or moved read keeps the layout.
    zone.lowKey = LegacyInt(reader);
    zone.highKey = LegacyInt(reader);
    zone.lowVelocity = LegacyInt(reader);
    zone.highVelocity = LegacyInt(reader);
    zone.rootKey = LegacyInt(reader);
    for (auto& half : zone.halfWords24)
        half = PresetHalf(reader);
    for (auto& word : zone.words32)
        word = LegacyInt(reader);
    zone.coarseTune = LegacyInt(reader);
    zone.fineTune = LegacyInt(reader);
    zone.keyTrackingOff = LegacyInt(reader);
    zone.word52 = LegacyInt(reader);
    zone.pitchBendRange = LegacyInt(reader);
    zone.word60 = LegacyInt(reader);
    zone.pitchModSource = LegacyInt(reader);
    zone.pitchModAmount = LegacyFloat(reader);
    zone.gain = LegacyFloat(reader);
    zone.word76 = LegacyInt(reader);
    zone.ampModSource = LegacyInt(reader);
    zone.ampModAmount = LegacyFloat(reader);
    zone.pan = LegacyFloat(reader);
    zone.panModSource = LegacyInt(reader);
    zone.panModAmount = LegacyFloat(reader);
    zone.filterType = LegacyInt(reader);
    zone.filterFrequency = LegacyFloat(reader);
    zone.filterResonance = LegacyFloat(reader);
    zone.word112 = LegacyInt(reader);
    zone.filterKeyFollow = LegacyFloat(reader);
    zone.filterEnvelopeAmount = LegacyFloat(reader);
    zone.filterModSource = LegacyInt(reader);
    zone.filterModAmount = LegacyFloat(reader);
    for (auto& word : zone.words132)
        word = LegacyInt(reader);
    zone.driveType = LegacyInt(reader);
    zone.driveAmount = LegacyFloat(reader);
    zone.driveModSource = LegacyInt(reader);
    zone.driveModAmount = LegacyFloat(reader);
    zone.modController = LegacyInt(reader);
    zone.word160 = LegacyInt(reader);
    zone.sampleStart = LegacyFloat(reader);
    for (auto& word : zone.words168)
        word = LegacyInt(reader);
}

bool IsMarkerKnown(std::int16_t marker)
{
    return marker == 0 || marker == 4;
}

bool ReadLayer(BinaryReader& reader, LayerInfo& layer)
{
    // A layer without the tag is still a layer: its fields keep their defaults and its zones are
    // read all the same.
    layer.tagged = PresetTag(reader, Tag("layr"));
    if (layer.tagged)
    {
        layer.name = ReadLegacyText(reader, 32);
        for (auto& word : layer.wordsY0)
            word = LegacyInt(reader);
        layer.fineTune = LegacyInt(reader);
        for (auto& word : layer.wordsY5)
            word = LegacyInt(reader);
        layer.exclusiveMode = LegacyInt(reader);
        layer.portamentoTime = LegacyFloat(reader);
        layer.mute = LegacyInt(reader);
        layer.triggerMode = LegacyInt(reader);
        // The layer's own zone is a full zone record, sample groups included, so its length varies
        // and the fields behind it have no fixed offset.
        KeygroupInfo::Read(reader, layer.ownZone);
        layer.wordY9 = LegacyInt(reader);
        LegacySkip(reader, 128);
    }
    // Read with or without the tag, so an untagged layer consists of four tag bytes, a zone count
    // and the zones.
    if (! PresetCount(reader, LayerInfo::maxZones, 4, layer.zoneCount))
        return false;
    if (layer.tagged)
    {
        // A layer without zones is named "Empty" even if the file gives it a name; "Untitled" is
        // only for a layer that has zones but no name.
        if (layer.zoneCount == 0)
            layer.name = "Empty";
        else if (layer.name.empty())
            layer.name = "Untitled";
    }
    layer.zones.reserve(static_cast<std::size_t>(layer.zoneCount));
    // The reader is tested before each zone, so broken data ends the loop after the zone that met
    // it instead of adding up to 1,024 default ones.
    for (std::int32_t i = 0; i < layer.zoneCount && reader.IsOk(); ++i)
    {
        auto zone = std::make_unique<KeygroupInfo>();
        KeygroupInfo::Read(reader, *zone);
        layer.zones.push_back(std::move(zone));
    }
    return reader.IsOk();
}

bool ReadPresetBlock(BinaryReader& reader, PresetInfo& preset)
{
    preset.name = ReadLegacyText(reader, 32);
    preset.wordP0 = LegacyInt(reader);
    // Only "pr51" has this extra word. Reading it for "pres" would shift every later field by four
    // bytes.
    if (preset.tag == Tag("pr51"))
        preset.wordP1 = LegacyInt(reader);
    preset.gain = LegacyFloat(reader);
    preset.transposeOctaves = LegacyInt(reader);
    preset.transposeSemitones = LegacyInt(reader);
    preset.fineTune = LegacyInt(reader);
    preset.wordP2 = LegacyInt(reader);
    preset.velocityMode = LegacyInt(reader);
    preset.polyphony = LegacyInt(reader);
    for (auto& word : preset.wordsP3)
        word = LegacyInt(reader);
    preset.playMode = LegacyInt(reader);
    for (auto& word : preset.wordsP7)
        word = LegacyInt(reader);
    LfoInfo::Read(reader, preset.globalLfo1);
    LfoInfo::Read(reader, preset.globalLfo2);

    std::int32_t count = 0;
    if (! PresetCount(reader, PresetInfo::maxInserts, 4, count))
        return false;
    // An insert with a foreign tag is kept with code 0, which means no effect, so the list always
    // has as many entries as the file counts.
    for (std::int32_t i = 0; i < count; ++i)
    {
        auto effect = std::make_unique<EffectInfo>();
        EffectInfo::Read(reader, *effect);
        preset.inserts.push_back(std::move(effect));
    }
    if (! PresetCount(reader, PresetInfo::maxAuxEffects, 4, count))
        return false;
    for (std::int32_t i = 0; i < count; ++i)
    {
        AuxEffectSlot slot;
        slot.effect = std::make_unique<EffectInfo>();
        EffectInfo::Read(reader, *slot.effect);
        for (auto& word : slot.words)
            word = LegacyInt(reader);
        preset.auxEffects.push_back(std::move(slot));
    }
    // Names have a fixed width, so each needs the full 32 bytes: with 100 bytes left, at most 3
    // are accepted.
    if (! PresetCount(reader, PresetInfo::maxNames, 32, count))
        return false;
    for (std::int32_t i = 0; i < count; ++i)
        preset.names.push_back(ReadLegacyText(reader, 32));
    return LegacySkip(reader, 128);
}

} // namespace

bool EffectInfo::Read(BinaryReader& reader, EffectInfo& effect)
{
    // On a foreign tag the result is true as long as the reader is intact, and the effect keeps
    // code 0.
    if (! PresetTag(reader, Tag("effx")))
        return reader.IsOk();
    effect.code = LegacyInt(reader);
    effect.bypass = LegacyInt(reader);
    for (auto& value : effect.floatValues)
        value = LegacyFloat(reader);
    for (auto& value : effect.intValues)
        value = LegacyInt(reader);
    effect.sync = LegacyInt(reader);
    effect.fourth = LegacyInt(reader);
    // The rest of the record is skipped to reach its full size: 4 for the tag, 8, 48, 48 and 8 for
    // the fields, and these 24 make 140.
    return LegacySkip(reader, 24);
}

bool EnvelopeInfo::Read(BinaryReader& reader, EnvelopeInfo& envelope)
{
    if (! PresetTag(reader, Tag("env ")))
        return reader.IsOk();
    envelope.attack = LegacyFloat(reader);
    envelope.unused1 = LegacyInt(reader);
    envelope.decay = LegacyFloat(reader);
    envelope.sustain = LegacyFloat(reader);
    envelope.release = LegacyFloat(reader);
    envelope.velocityToAttack = LegacyFloat(reader);
    envelope.velocityToDecay = LegacyFloat(reader);
    envelope.velocityAmount = LegacyFloat(reader);
    envelope.unused8 = LegacyInt(reader);
    envelope.hold = LegacyFloat(reader);
    // Ten words and the tag take 44 bytes; the skip completes the 92 that the zone offsets rely
    // on.
    return LegacySkip(reader, 48);
}

bool LfoInfo::Read(BinaryReader& reader, LfoInfo& lfo)
{
    if (! PresetTag(reader, Tag("lfo ")))
        return reader.IsOk();
    lfo.waveform = LegacyInt(reader);
    lfo.rate = LegacyFloat(reader);
    lfo.delay = LegacyFloat(reader);
    lfo.depth = LegacyFloat(reader);
    lfo.mode = LegacyInt(reader);
    for (auto& word : lfo.unused)
        word = LegacyInt(reader);
    return LegacySkip(reader, 32);
}

bool SampleRefInfo::Read(BinaryReader& reader, SampleRefInfo& reference)
{
    reference.type = LegacyInt(reader);
    // An unknown type takes only its own four bytes: no tag follows, and the next reference is
    // read right behind it.
    if (reference.type < 1 || reference.type > 4)
        return reader.IsOk();
    if (! PresetTag(reader, Tag("SRf1")))
        return reader.IsOk();
    LegacySkip(reader, 12);
    // Type 4 ends after the tag and the 12 skipped bytes and leaves the path empty.
    if (reference.type == 4)
        return reader.IsOk();
    if (reference.type == 1)
    {
        LegacySkip(reader, 4);
        reference.path = Path(String(ReadLegacyText(reader, 64)));
        return reader.IsOk();
    }
    LegacySkip(reader, 4);
    // Types 2 and 3 store a length and then the text. A length below 1 leaves the path empty
    // without an error, while one beyond the data skips past the end, which fails the reader and
    // so the file.
    const std::int32_t length = LegacyInt(reader);
    if (! reader.IsOk())
        return false;
    if (length < 1)
        return true;
    // The length comes from the file: no more than the data holds.
    if (static_cast<std::size_t>(length) > reader.GetRemaining())
        return LegacySkip(reader, static_cast<std::size_t>(length));
    const std::string text = ReadLegacyText(reader, static_cast<std::size_t>(length));
    // Type 2 is relative to the parent folder: "Samples/a.wav" becomes "../Samples/a.wav". Type 3
    // is kept as stored.
    reference.path = Path(String(reference.type == 2 ? "../" + text : text));
    return reader.IsOk();
}

bool KeygroupInfo::Read(BinaryReader& reader, KeygroupInfo& zone)
{
    if (! PresetTag(reader, Tag("keyg")))
        return reader.IsOk();
    ReadZoneHead(reader, zone);
    // With all five tags matching, three envelopes of 92 bytes and two LFOs of 68 lead from offset
    // 176 to 588, where words588 begins. A foreign tag shortens its record to four bytes, and the
    // later fields move up.
    EnvelopeInfo::Read(reader, zone.pitchEnvelope);
    EnvelopeInfo::Read(reader, zone.ampEnvelope);
    EnvelopeInfo::Read(reader, zone.filterEnvelope);
    LfoInfo::Read(reader, zone.lfo1);
    LfoInfo::Read(reader, zone.lfo2);
    for (auto& word : zone.words588)
        word = LegacyInt(reader);
    zone.marker596 = PresetHalf(reader);
    // Ending here counts as success. The sample groups stay empty, and whatever comes next is read
    // from directly behind the marker.
    if (! IsMarkerKnown(zone.marker596))
        return reader.IsOk();
    for (auto& word : zone.words598)
        word = LegacyInt(reader);
    zone.marker614 = PresetHalf(reader);
    if (! IsMarkerKnown(zone.marker614))
        return reader.IsOk();
    for (auto& half : zone.halfWords616)
        half = PresetHalf(reader);
    zone.text624 = ReadLegacyText(reader, 32);
    zone.word656 = LegacyInt(reader);
    reader.ReadBytes(zone.bytes660.data(), zone.bytes660.size());
    for (auto& half : zone.halfWords692)
        half = PresetHalf(reader);
    zone.word696 = LegacyInt(reader);
    LegacySkip(reader, 124);
    zone.word824 = LegacyInt(reader);
    if (! PresetCount(reader, maxSampleGroups, 4, zone.sampleGroupCount))
    {
        // A count can be refused while the data is still intact, and ReadLayer ignores this
        // method's result. Skipping one byte more than is left fails the reader, so the refusal
        // reaches the whole file.
        LegacySkip(reader, reader.GetRemaining() + 1);
        return false;
    }
    for (std::int32_t group = 0; group < zone.sampleGroupCount; ++group)
    {
        std::int32_t references = 0;
        // The format sets no limit here, so only the remaining data bounds the count. The list
        // grows one entry at a time and stops at the first failed read.
        if (! PresetCount(reader, 0x7FFFFFFF, 4, references))
        {
            LegacySkip(reader, reader.GetRemaining() + 1);
            return false;
        }
        auto& list = zone.sampleGroups[static_cast<std::size_t>(group)];
        for (std::int32_t i = 0; i < references && reader.IsOk(); ++i)
        {
            SampleRefInfo reference;
            SampleRefInfo::Read(reader, reference);
            list.push_back(std::move(reference));
        }
    }
    return reader.IsOk();
}

bool IsLegacyPresetData(std::span<const std::uint8_t> bytes)
{
    BinaryReader reader(bytes, BinaryReader::ByteOrder::BigEndian);
    std::uint32_t magic = 0;
    reader.ReadU32(magic);
    // The second word is read only to get past it to the version.
    LegacyInt(reader);
    const std::int32_t version = LegacyInt(reader);
    return reader.IsOk() && magic == Tag("mult") && version == 5;
}

std::unique_ptr<PresetInfo> ReadLegacyPreset(std::span<const std::uint8_t> bytes)
{
    if (! IsLegacyPresetData(bytes))
        return nullptr;
    BinaryReader reader(bytes, BinaryReader::ByteOrder::BigEndian);
    // Steps over the three header words (3 x 4 bytes) that IsLegacyPresetData has just checked
    // with a reader of its own.
    reader.Seek(12);
    auto preset = std::make_unique<PresetInfo>();
    reader.ReadU32(preset->tag);
    // Any other tag is no error: its four bytes are consumed, no preset block is read and the
    // layer count follows at once.
    preset->hasPresetBlock = preset->tag == Tag("pres") || preset->tag == Tag("pr51");
    if (preset->hasPresetBlock && ! ReadPresetBlock(reader, *preset))
        return nullptr;
    if (! PresetCount(reader, PresetInfo::maxLayers, 4, preset->layerCount))
        return nullptr;
    for (std::int32_t i = 0; i < preset->layerCount; ++i)
    {
        auto layer = std::make_unique<LayerInfo>();
        const bool read = ReadLayer(reader, *layer);
        preset->layers.push_back(std::move(layer));
        if (! read)
            return nullptr;
    }
    if (! reader.IsOk())
        return nullptr;
    return preset;
}

} // namespace qel
