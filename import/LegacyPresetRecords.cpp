#include "import/LegacyPresetRecords.h"

#include <algorithm>
#include <bit>

#include "import/BinaryReader.h"

namespace qel
{

namespace
{

constexpr std::uint32_t Tag(const char (&text)[5])
{
    return (static_cast<std::uint32_t>(static_cast<unsigned char>(text[0])) << 24) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(text[1])) << 16) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(text[2])) << 8) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(text[3]));
}

std::int32_t PresetInt(BinaryReader& reader)
{
    std::int32_t value = 0;
    reader.ReadI32(value);
    return value;
}

float PresetFloat(BinaryReader& reader)
{
    std::uint32_t bits = 0;
    reader.ReadU32(bits);
    return std::bit_cast<float>(bits);
}

std::int16_t PresetHalf(BinaryReader& reader)
{
    std::int16_t value = 0;
    reader.ReadI16(value);
    return value;
}

bool PresetSkip(BinaryReader& reader, std::size_t count)
{
    if (count > reader.GetRemaining())
    {
        reader.Seek(reader.GetSize() + 1); // fails the reader for good
        return false;
    }
    return reader.Seek(reader.GetPosition() + count);
}

bool PresetTag(BinaryReader& reader, std::uint32_t expected)
{
    std::uint32_t tag = 0;
    reader.ReadU32(tag);
    return reader.IsOk() && tag == expected;
}

std::string PresetText(BinaryReader& reader, std::size_t fieldSize)
{
    std::vector<std::uint8_t> field(fieldSize, 0);
    reader.ReadBytes(field.data(), field.size());
    return std::string(field.begin(), std::find(field.begin(), field.end(), std::uint8_t { 0 }));
}

// A count from the file: refused when negative, above the record's room, or when even the
// smallest items it counts could not fit in the data that is left.
bool PresetCount(BinaryReader& reader, std::int32_t limit, std::size_t smallestItem, std::int32_t& count)
{
    count = PresetInt(reader);
    return reader.IsOk() && count >= 0 && count <= limit &&
           static_cast<std::size_t>(count) <= reader.GetRemaining() / smallestItem;
}

// The zone fields up to the envelopes, at offsets 4 to 175.
void ReadZoneHead(BinaryReader& reader, KeygroupInfo& zone)
{
    zone.lowKey = PresetInt(reader);
    zone.highKey = PresetInt(reader);
    zone.lowVelocity = PresetInt(reader);
    zone.highVelocity = PresetInt(reader);
    zone.rootKey = PresetInt(reader);
    for (auto& half : zone.halfWords24)
        half = PresetHalf(reader);
    for (auto& word : zone.words32)
        word = PresetInt(reader);
    zone.coarseTune = PresetInt(reader);
    zone.fineTune = PresetInt(reader);
    zone.keyTrackingOff = PresetInt(reader);
    zone.word52 = PresetInt(reader);
    zone.pitchBendRange = PresetInt(reader);
    zone.word60 = PresetInt(reader);
    zone.pitchModSource = PresetInt(reader);
    zone.pitchModAmount = PresetFloat(reader);
    zone.gain = PresetFloat(reader);
    zone.word76 = PresetInt(reader);
    zone.ampModSource = PresetInt(reader);
    zone.ampModAmount = PresetFloat(reader);
    zone.pan = PresetFloat(reader);
    zone.panModSource = PresetInt(reader);
    zone.panModAmount = PresetFloat(reader);
    zone.filterType = PresetInt(reader);
    zone.filterFrequency = PresetFloat(reader);
    zone.filterResonance = PresetFloat(reader);
    zone.word112 = PresetInt(reader);
    zone.filterKeyFollow = PresetFloat(reader);
    zone.filterEnvelopeAmount = PresetFloat(reader);
    zone.filterModSource = PresetInt(reader);
    zone.filterModAmount = PresetFloat(reader);
    for (auto& word : zone.words132)
        word = PresetInt(reader);
    zone.driveType = PresetInt(reader);
    zone.driveAmount = PresetFloat(reader);
    zone.driveModSource = PresetInt(reader);
    zone.driveModAmount = PresetFloat(reader);
    zone.modController = PresetInt(reader);
    zone.word160 = PresetInt(reader);
    zone.sampleStart = PresetFloat(reader);
    for (auto& word : zone.words168)
        word = PresetInt(reader);
}

bool IsMarkerKnown(std::int16_t marker)
{
    return marker == 0 || marker == 4;
}

bool ReadLayer(BinaryReader& reader, LayerInfo& layer)
{
    layer.tagged = PresetTag(reader, Tag("layr"));
    if (layer.tagged)
    {
        layer.name = PresetText(reader, 32);
        for (auto& word : layer.wordsY0)
            word = PresetInt(reader);
        layer.fineTune = PresetInt(reader);
        for (auto& word : layer.wordsY5)
            word = PresetInt(reader);
        layer.exclusiveMode = PresetInt(reader);
        layer.portamentoTime = PresetFloat(reader);
        layer.mute = PresetInt(reader);
        layer.triggerMode = PresetInt(reader);
        KeygroupInfo::Read(reader, layer.ownZone);
        layer.wordY9 = PresetInt(reader);
        PresetSkip(reader, 128);
    }
    if (! PresetCount(reader, LayerInfo::maxZones, 4, layer.zoneCount))
        return false;
    if (layer.tagged)
    {
        if (layer.zoneCount == 0)
            layer.name = "Empty";
        else if (layer.name.empty())
            layer.name = "Untitled";
    }
    layer.zones.reserve(static_cast<std::size_t>(layer.zoneCount));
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
    preset.name = PresetText(reader, 32);
    preset.wordP0 = PresetInt(reader);
    if (preset.tag == Tag("pr51"))
        preset.wordP1 = PresetInt(reader);
    preset.gain = PresetFloat(reader);
    preset.transposeOctaves = PresetInt(reader);
    preset.transposeSemitones = PresetInt(reader);
    preset.fineTune = PresetInt(reader);
    preset.wordP2 = PresetInt(reader);
    preset.velocityMode = PresetInt(reader);
    preset.polyphony = PresetInt(reader);
    for (auto& word : preset.wordsP3)
        word = PresetInt(reader);
    preset.playMode = PresetInt(reader);
    for (auto& word : preset.wordsP7)
        word = PresetInt(reader);
    LfoInfo::Read(reader, preset.globalLfo1);
    LfoInfo::Read(reader, preset.globalLfo2);

    std::int32_t count = 0;
    if (! PresetCount(reader, PresetInfo::maxInserts, 4, count))
        return false;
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
            word = PresetInt(reader);
        preset.auxEffects.push_back(std::move(slot));
    }
    if (! PresetCount(reader, PresetInfo::maxNames, 32, count))
        return false;
    for (std::int32_t i = 0; i < count; ++i)
        preset.names.push_back(PresetText(reader, 32));
    return PresetSkip(reader, 128);
}

} // namespace

bool EffectInfo::Read(BinaryReader& reader, EffectInfo& effect)
{
    if (! PresetTag(reader, Tag("effx")))
        return reader.IsOk();
    effect.code = PresetInt(reader);
    effect.bypass = PresetInt(reader);
    for (auto& value : effect.floatValues)
        value = PresetFloat(reader);
    for (auto& value : effect.intValues)
        value = PresetInt(reader);
    effect.sync = PresetInt(reader);
    effect.fourth = PresetInt(reader);
    return PresetSkip(reader, 24);
}

bool EnvelopeInfo::Read(BinaryReader& reader, EnvelopeInfo& envelope)
{
    if (! PresetTag(reader, Tag("env ")))
        return reader.IsOk();
    envelope.attack = PresetFloat(reader);
    envelope.unused1 = PresetInt(reader);
    envelope.decay = PresetFloat(reader);
    envelope.sustain = PresetFloat(reader);
    envelope.release = PresetFloat(reader);
    envelope.velocityToAttack = PresetFloat(reader);
    envelope.velocityToDecay = PresetFloat(reader);
    envelope.velocityAmount = PresetFloat(reader);
    envelope.unused8 = PresetInt(reader);
    envelope.hold = PresetFloat(reader);
    return PresetSkip(reader, 48);
}

bool LfoInfo::Read(BinaryReader& reader, LfoInfo& lfo)
{
    if (! PresetTag(reader, Tag("lfo ")))
        return reader.IsOk();
    lfo.waveform = PresetInt(reader);
    lfo.rate = PresetFloat(reader);
    lfo.delay = PresetFloat(reader);
    lfo.depth = PresetFloat(reader);
    lfo.mode = PresetInt(reader);
    for (auto& word : lfo.unused)
        word = PresetInt(reader);
    return PresetSkip(reader, 32);
}

bool SampleRefInfo::Read(BinaryReader& reader, SampleRefInfo& reference)
{
    reference.type = PresetInt(reader);
    if (reference.type < 1 || reference.type > 4)
        return reader.IsOk();
    if (! PresetTag(reader, Tag("SRf1")))
        return reader.IsOk();
    PresetSkip(reader, 12);
    if (reference.type == 4)
        return reader.IsOk();
    if (reference.type == 1)
    {
        PresetSkip(reader, 4);
        reference.path = Path(String(PresetText(reader, 64)));
        return reader.IsOk();
    }
    PresetSkip(reader, 4);
    const std::int32_t length = PresetInt(reader);
    if (! reader.IsOk())
        return false;
    if (length < 1)
        return true;
    // The length comes from the file: no more than the data holds.
    if (static_cast<std::size_t>(length) > reader.GetRemaining())
        return PresetSkip(reader, static_cast<std::size_t>(length));
    const std::string text = PresetText(reader, static_cast<std::size_t>(length));
    reference.path = Path(String(reference.type == 2 ? "../" + text : text));
    return reader.IsOk();
}

bool KeygroupInfo::Read(BinaryReader& reader, KeygroupInfo& zone)
{
    if (! PresetTag(reader, Tag("keyg")))
        return reader.IsOk();
    ReadZoneHead(reader, zone);
    EnvelopeInfo::Read(reader, zone.pitchEnvelope);
    EnvelopeInfo::Read(reader, zone.ampEnvelope);
    EnvelopeInfo::Read(reader, zone.filterEnvelope);
    LfoInfo::Read(reader, zone.lfo1);
    LfoInfo::Read(reader, zone.lfo2);
    for (auto& word : zone.words588)
        word = PresetInt(reader);
    zone.marker596 = PresetHalf(reader);
    if (! IsMarkerKnown(zone.marker596))
        return reader.IsOk();
    for (auto& word : zone.words598)
        word = PresetInt(reader);
    zone.marker614 = PresetHalf(reader);
    if (! IsMarkerKnown(zone.marker614))
        return reader.IsOk();
    for (auto& half : zone.halfWords616)
        half = PresetHalf(reader);
    zone.text624 = PresetText(reader, 32);
    zone.word656 = PresetInt(reader);
    reader.ReadBytes(zone.bytes660.data(), zone.bytes660.size());
    for (auto& half : zone.halfWords692)
        half = PresetHalf(reader);
    zone.word696 = PresetInt(reader);
    PresetSkip(reader, 124);
    zone.word824 = PresetInt(reader);
    if (! PresetCount(reader, maxSampleGroups, 4, zone.sampleGroupCount))
    {
        PresetSkip(reader, reader.GetRemaining() + 1);
        return false;
    }
    for (std::int32_t group = 0; group < zone.sampleGroupCount; ++group)
    {
        std::int32_t references = 0;
        if (! PresetCount(reader, 0x7FFFFFFF, 4, references))
        {
            PresetSkip(reader, reader.GetRemaining() + 1);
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
    PresetInt(reader);
    const std::int32_t version = PresetInt(reader);
    return reader.IsOk() && magic == Tag("mult") && version == 5;
}

std::unique_ptr<PresetInfo> ReadLegacyPreset(std::span<const std::uint8_t> bytes)
{
    if (! IsLegacyPresetData(bytes))
        return nullptr;
    BinaryReader reader(bytes, BinaryReader::ByteOrder::BigEndian);
    reader.Seek(12);
    auto preset = std::make_unique<PresetInfo>();
    reader.ReadU32(preset->tag);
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
