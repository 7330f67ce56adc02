/*
 * Builds preset files in memory as byte vectors, so that tests can feed an importer well-formed,
 * truncated or contradictory input. WritePreset() walks a PresetWrite from the top down: it writes
 * the header and the optional preset block, then hands each layer to WriteLayerRecord(), which
 * hands each zone to WriteZoneRecord(). All of them append to one PresetBytes, so the order of the
 * calls is the file layout, and a field moved or dropped shifts everything behind it. Sample
 * references are the exception: SampleRef() builds them beforehand as separate byte vectors, which
 * the zone writer copies in unchanged.
 */
#pragma once

// Legacy preset files written field by field for the import tests: the preset block, layers,
// zones with their envelope and LFO records, sample references and effect records. The counts
// written are the records' count fields, so a test can make them lie.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "import/LegacyPresetRecords.h"
#include "tests/import/LegacyTestWriter.h"

namespace qel::test
{

// Turns the base class's writes at an offset into appends by passing the current size as the
// offset. The writers therefore need no offset of their own, but they can't go back and patch a
// field already written.
class PresetBytes : public BigEndianBytes
{
public:
    void Int(std::int32_t value) { PutInt(bytes.size(), value); }
    void Float(float value) { PutFloat(bytes.size(), value); }
    void Half(std::int16_t value) { Put16(bytes.size(), value); }
    void Tag(const char* tag) { PutText(bytes.size(), tag, 4); }
    void Text(const std::string& text, std::size_t field) { PutText(bytes.size(), text, field); }
    void Zero(std::size_t count) { Grow(bytes.size() + count); }
};

/** A sample reference of the given type; goodTag false writes "SRf2". */
inline std::vector<std::uint8_t> SampleRef(std::int32_t type, const std::string& text, bool goodTag = true,
                                           std::int32_t lengthWord = -1)
{
    // The length depends on the type. An unknown type is the 4-byte type word alone, type 4 ends
    // after 20 bytes, type 1 takes 88 with its fixed 64-byte text, and types 2 and 3 take 28 plus
    // the text, so "C3.wav" gives 34.
    PresetBytes out;
    out.Int(type);
    if (type < 1 || type > 4)
        return out.bytes;
    out.Tag(goodTag ? "SRf1" : "SRf2");
    if (! goodTag)
        return out.bytes;
    out.Zero(12);
    if (type == 1)
    {
        out.Zero(4);
        out.Text(text, 64);
    }
    else if (type != 4)
    {
        out.Zero(4);
        // Only a lengthWord of 0 or more replaces the real size; a negative one means "use the
        // text's size" and can't itself be written. The whole text follows either way, so the word
        // can claim more or less than is there.
        out.Int(lengthWord >= 0 ? lengthWord : static_cast<std::int32_t>(text.size()));
        out.Text(text, text.size());
    }
    return out.bytes;
}

// Takes 92 bytes: the tag, ten 4-byte fields of which two are written as 0, and 48 bytes of
// padding. A zone holds three of these in a row, so a change in length moves the zone's later
// markers.
inline void WriteEnvelopeRecord(PresetBytes& out, const EnvelopeInfo& envelope)
{
    out.Tag("env ");
    out.Float(envelope.attack);
    out.Int(0);
    out.Float(envelope.decay);
    out.Float(envelope.sustain);
    out.Float(envelope.release);
    out.Float(envelope.velocityToAttack);
    out.Float(envelope.velocityToDecay);
    out.Float(envelope.velocityAmount);
    out.Int(0);
    out.Float(envelope.hold);
    out.Zero(48);
}

// Takes 68 bytes: the tag, five 4-byte fields and 44 bytes of padding. Zones and the preset block
// share this layout.
inline void WriteLfoRecord(PresetBytes& out, const LfoInfo& lfo)
{
    out.Tag("lfo ");
    out.Int(lfo.waveform);
    out.Float(lfo.rate);
    out.Float(lfo.delay);
    out.Float(lfo.depth);
    out.Int(lfo.mode);
    out.Zero(12 + 32);
}

// The float and integer arrays are written whole, so their sizes in EffectInfo set the length of
// the record. The 16 extra bytes that follow an aux effect are added by WritePreset(), not here.
inline void WriteEffectRecord(PresetBytes& out, const EffectInfo& effect)
{
    out.Tag("effx");
    out.Int(effect.code);
    out.Int(effect.bypass);
    for (const float value : effect.floatValues)
        out.Float(value);
    for (const std::int32_t value : effect.intValues)
        out.Int(value);
    out.Int(effect.sync);
    out.Int(effect.fourth);
    out.Zero(24);
}

// One zone to write. The references are raw bytes, so a group can hold any output of SampleRef(),
// including one with a bad tag or a false length.
struct ZoneWrite
{
    KeygroupInfo zone;
    std::vector<std::vector<std::vector<std::uint8_t>>> groups; // sample references per group
    std::optional<std::int32_t> groupCount; // unset: the number of groups
    bool tagged = true;
};

// Runs to 832 bytes before the first group when both markers let it through. The numbers in
// marker596, marker614 and text624 are their byte offsets from the start of the "keyg" tag, so
// they can be used to check the fields and padding before them.
inline void WriteZoneRecord(PresetBytes& out, const ZoneWrite& write)
{
    const KeygroupInfo& z = write.zone;
    if (! write.tagged)
    {
        // The wrong tag stands alone: no fields, group count or references follow it.
        out.Tag("kexg");
        return;
    }
    out.Tag("keyg");
    for (const std::int32_t word : { z.lowKey, z.highKey, z.lowVelocity, z.highVelocity, z.rootKey })
        out.Int(word);
    out.Zero(16);
    out.Int(z.coarseTune);
    out.Int(z.fineTune);
    out.Int(z.keyTrackingOff);
    out.Int(0);
    out.Int(z.pitchBendRange);
    out.Int(0);
    out.Int(z.pitchModSource);
    out.Float(z.pitchModAmount);
    out.Float(z.gain);
    out.Int(0);
    out.Int(z.ampModSource);
    out.Float(z.ampModAmount);
    out.Float(z.pan);
    out.Int(z.panModSource);
    out.Float(z.panModAmount);
    out.Int(z.filterType);
    out.Float(z.filterFrequency);
    out.Float(z.filterResonance);
    out.Int(0);
    out.Float(z.filterKeyFollow);
    out.Float(z.filterEnvelopeAmount);
    out.Int(z.filterModSource);
    out.Float(z.filterModAmount);
    out.Zero(8);
    out.Int(z.driveType);
    out.Float(z.driveAmount);
    out.Int(z.driveModSource);
    out.Float(z.driveModAmount);
    out.Int(z.modController);
    out.Int(0);
    out.Float(z.sampleStart);
    out.Zero(8);
    WriteEnvelopeRecord(out, z.pitchEnvelope);
    WriteEnvelopeRecord(out, z.ampEnvelope);
    WriteEnvelopeRecord(out, z.filterEnvelope);
    WriteLfoRecord(out, z.lfo1);
    WriteLfoRecord(out, z.lfo2);
    out.Zero(8);
    out.Half(z.marker596);
    // A marker other than 0 or 4 ends the record right behind itself, here after 598 bytes.
    // Whatever is written next, such as another zone, then starts at that point.
    if (z.marker596 != 0 && z.marker596 != 4)
        return;
    out.Zero(16);
    out.Half(z.marker614);
    if (z.marker614 != 0 && z.marker614 != 4)
        return;
    out.Zero(8);
    out.Text(z.text624, 32);
    out.Zero(4 + 32 + 4 + 4 + 124 + 4);
    // An overridden count changes this word only. With two groups and a groupCount of 5, the file
    // says 5 and two groups follow.
    out.Int(write.groupCount.value_or(static_cast<std::int32_t>(write.groups.size())));
    for (const auto& group : write.groups)
    {
        out.Int(static_cast<std::int32_t>(group.size()));
        for (const auto& reference : group)
            out.Append(reference);
    }
}

struct LayerWrite
{
    bool tagged = true;
    std::string name;
    std::int32_t fineTune = 0;
    std::int32_t exclusiveMode = 0;
    float portamentoTime = 0.0f;
    std::int32_t mute = 0;
    std::int32_t triggerMode = 0;
    std::vector<ZoneWrite> zones;
    std::optional<std::int32_t> zoneCount; // unset: the number of zones
};

// A wrong tag replaces the layer's fields but not its zone list: the count and the zones are still
// written after "lazy". This differs from an untagged zone, which stops at its tag.
inline void WriteLayerRecord(PresetBytes& out, const LayerWrite& layer)
{
    if (layer.tagged)
    {
        out.Tag("layr");
        out.Text(layer.name, 32);
        out.Zero(20);
        out.Int(layer.fineTune);
        out.Zero(16);
        out.Int(layer.exclusiveMode);
        out.Float(layer.portamentoTime);
        out.Int(layer.mute);
        out.Int(layer.triggerMode);
        // A layer embeds a complete zone record of its own, written with default values and no
        // groups. It is not part of zoneCount.
        WriteZoneRecord(out, ZoneWrite {});
        out.Zero(4 + 128);
    }
    else
        out.Tag("lazy");
    out.Int(layer.zoneCount.value_or(static_cast<std::int32_t>(layer.zones.size())));
    for (const auto& zone : layer.zones)
        WriteZoneRecord(out, zone);
}

// Describes a whole preset file. The defaults give a "pres" file with no effects, names or layers,
// so a test sets only what it is about. The tag is a bare pointer, so its text must outlive the
// call to WritePreset().
struct PresetWrite
{
    const char* tag = "pres"; // "pres", "pr51" or anything else (no preset block)
    std::string name = "Grand";
    std::int32_t wordP1 = 0;
    float gain = 0.5f;
    std::int32_t transposeOctaves = 0;
    std::int32_t transposeSemitones = 0;
    std::int32_t fineTune = 0;
    std::int32_t velocityMode = 0;
    std::int32_t polyphony = 16;
    std::int32_t playMode = 0;
    LfoInfo lfo1;
    LfoInfo lfo2;
    std::vector<EffectInfo> inserts;
    std::vector<EffectInfo> auxEffects;
    std::vector<std::string> names;
    std::optional<std::int32_t> insertCount, auxCount, nameCount, layerCount; // unset: the real count
    std::vector<LayerWrite> layers;
    std::int32_t version = 5;
};

inline std::vector<std::uint8_t> WritePreset(const PresetWrite& preset)
{
    PresetBytes out;
    out.Tag("mult");
    out.Int(0);
    out.Int(preset.version);
    out.Tag(preset.tag);
    // Copied into a std::string so that the comparisons below look at the characters and not at
    // the pointers.
    const std::string tag = preset.tag;
    if (tag == "pres" || tag == "pr51")
    {
        out.Text(preset.name, 32);
        out.Int(0);
        // "pr51" has one word more than "pres", which moves the rest of the block by four bytes:
        // the insert count sits at offset 248 for "pres" and 252 for "pr51".
        if (tag == "pr51")
            out.Int(preset.wordP1);
        out.Float(preset.gain);
        out.Int(preset.transposeOctaves);
        out.Int(preset.transposeSemitones);
        out.Int(preset.fineTune);
        out.Int(0);
        out.Int(preset.velocityMode);
        out.Int(preset.polyphony);
        out.Zero(16);
        out.Int(preset.playMode);
        out.Zero(12);
        WriteLfoRecord(out, preset.lfo1);
        WriteLfoRecord(out, preset.lfo2);
        out.Int(preset.insertCount.value_or(static_cast<std::int32_t>(preset.inserts.size())));
        for (const auto& effect : preset.inserts)
            WriteEffectRecord(out, effect);
        out.Int(preset.auxCount.value_or(static_cast<std::int32_t>(preset.auxEffects.size())));
        for (const auto& effect : preset.auxEffects)
        {
            WriteEffectRecord(out, effect);
            out.Zero(16);
        }
        out.Int(preset.nameCount.value_or(static_cast<std::int32_t>(preset.names.size())));
        for (const auto& name : preset.names)
            out.Text(name, 32);
        out.Zero(128);
    }
    // Written for every tag. With an unknown one the layer count comes directly after the tag, at
    // offset 16.
    out.Int(preset.layerCount.value_or(static_cast<std::int32_t>(preset.layers.size())));
    for (const auto& layer : preset.layers)
        WriteLayerRecord(out, layer);
    return out.bytes;
}

} // namespace qel::test
