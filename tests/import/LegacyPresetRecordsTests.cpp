// Legacy preset records: the preset block in both forms and without it, layers with and without
// their tag, zones whose markers end them early, the four kinds of sample reference, and files
// that lie about their counts or end early.

#include <gtest/gtest.h>

#include <functional>
#include <span>
#include <string>
#include <vector>

#include "import/LegacyPresetRecords.h"
#include "tests/import/LegacyPresetWriter.h"

namespace qel::legacy_preset_tests
{

using qel::test::LayerWrite;
using qel::test::PresetWrite;
using qel::test::SampleRef;
using qel::test::ZoneWrite;

// Writes presets to bytes, reads them back with ReadLegacyPreset and compares the records field by
// field. Zone and SamplePreset build one well-filled preset in memory, and the tests change a few
// fields of it, so a difference in the result can be traced to that change. Accepted input gives a
// PresetInfo that has to own its data, since Read is handed temporary buffers that are gone when
// the fields are checked. Refused input gives null and no partial record.
std::unique_ptr<qel::PresetInfo> Read(const std::vector<std::uint8_t>& bytes)
{
    return qel::ReadLegacyPreset(std::span<const std::uint8_t>(bytes));
}

// The fields get values that differ from zero and mostly from each other, so a read from a wrong
// offset shows up in the comparison. The nesting of groups is sample groups, then references, then
// the bytes of one reference.
ZoneWrite Zone(std::int32_t low, std::int32_t high, std::vector<std::vector<std::vector<std::uint8_t>>> groups = {})
{
    ZoneWrite write;
    write.zone.lowKey = low;
    write.zone.highKey = high;
    write.zone.lowVelocity = 1;
    write.zone.highVelocity = 127;
    write.zone.rootKey = 60;
    write.zone.fineTune = 12;
    write.zone.gain = -6.0f;
    write.zone.filterType = 3;
    write.zone.filterFrequency = 0.4f;
    write.zone.driveType = 2;
    write.zone.driveAmount = 0.7f;
    write.zone.modController = 11;
    write.zone.sampleStart = 0.25f;
    write.zone.ampEnvelope.attack = 0.01f;
    write.zone.ampEnvelope.release = 2.0f;
    write.zone.ampEnvelope.hold = 0.5f;
    // The second value is the rate and the fifth the mode, as the checks on lfo2 below show; the
    // two are easy to mix up in this positional form.
    write.zone.lfo2 = { 4, 11.5f, 0.1f, 0.8f, 3, {} };
    write.groups = std::move(groups);
    return write;
}

// The tag selects the form of the preset block: "pres" and "pr51" are the two known ones, and
// another tag such as "prXX" stands for a file without the block.
PresetWrite SamplePreset(const char* tag)
{
    PresetWrite preset;
    preset.tag = tag;
    // Reaches the reader in the "pr51" form only; a "pres" block leaves the field at 0.
    preset.wordP1 = 77;
    preset.gain = 0.9f;
    preset.transposeSemitones = 3;
    preset.fineTune = -5;
    preset.velocityMode = 3;
    preset.polyphony = 32;
    preset.playMode = 1;
    preset.lfo1 = { 2, 3.0f, 0.0f, 1.0f, 1, {} };
    qel::EffectInfo delay;
    delay.code = 100;
    delay.bypass = 1;
    delay.sync = 1;
    delay.floatValues = { 11.5f, 0.4f, 5000.0f, 0.3f };
    qel::EffectInfo reverb;
    reverb.code = 400;
    reverb.intValues[0] = 9;
    preset.inserts = { delay, reverb };
    preset.auxEffects = { reverb };
    preset.names = { "One", "Two" };
    LayerWrite layer;
    layer.name = "Soft";
    layer.fineTune = 4;
    layer.exclusiveMode = 3;
    layer.portamentoTime = 0.2f;
    layer.triggerMode = 1;
    // The first zone carries one group with one reference, the second none, so reading the second
    // zone's keys correctly also shows that the first one's sample data was consumed to its exact
    // length.
    layer.zones = { Zone(36, 59, { { SampleRef(1, "Samples\\C3.wav") } }), Zone(60, 96) };
    preset.layers = { layer };
    return preset;
}

TEST(LegacyPresetRecords, BothPresetBlockFormsReadTheSameFields)
{
    for (const char* tag : { "pres", "pr51" })
    {
        SCOPED_TRACE(tag);
        const auto preset = Read(qel::test::WritePreset(SamplePreset(tag)));
        ASSERT_NE(preset, nullptr);
        EXPECT_TRUE(preset->hasPresetBlock);
        // SamplePreset sets no name, so "Grand" is the default of PresetWrite.
        EXPECT_EQ(preset->name, "Grand");
        EXPECT_EQ(preset->wordP1, std::string(tag) == "pr51" ? 77 : 0);
        EXPECT_FLOAT_EQ(preset->gain, 0.9f);
        EXPECT_EQ(preset->transposeSemitones, 3);
        EXPECT_EQ(preset->fineTune, -5);
        EXPECT_EQ(preset->velocityMode, 3);
        EXPECT_EQ(preset->polyphony, 32);
        EXPECT_EQ(preset->playMode, 1);
        EXPECT_EQ(preset->globalLfo1.mode, 1);
        ASSERT_EQ(preset->inserts.size(), 2u);
        EXPECT_EQ(preset->inserts[0]->code, 100);
        EXPECT_EQ(preset->inserts[0]->bypass, 1);
        EXPECT_EQ(preset->inserts[0]->sync, 1);
        EXPECT_FLOAT_EQ(preset->inserts[0]->floatValues[0], 11.5f);
        EXPECT_FLOAT_EQ(preset->inserts[0]->floatValues[2], 5000.0f);
        EXPECT_EQ(preset->inserts[1]->intValues[0], 9);
        ASSERT_EQ(preset->auxEffects.size(), 1u);
        EXPECT_EQ(preset->auxEffects[0].effect->code, 400);
        EXPECT_EQ(preset->names, (std::vector<std::string> { "One", "Two" }));

        ASSERT_EQ(preset->layers.size(), 1u);
        const qel::LayerInfo& layer = *preset->layers[0];
        EXPECT_EQ(layer.name, "Soft");
        EXPECT_EQ(layer.fineTune, 4);
        EXPECT_EQ(layer.exclusiveMode, 3);
        EXPECT_FLOAT_EQ(layer.portamentoTime, 0.2f);
        EXPECT_EQ(layer.triggerMode, 1);
        ASSERT_EQ(layer.zones.size(), 2u);
        const qel::KeygroupInfo& zone = *layer.zones[0];
        EXPECT_EQ(zone.lowKey, 36);
        EXPECT_EQ(zone.highKey, 59);
        EXPECT_EQ(zone.rootKey, 60);
        EXPECT_EQ(zone.fineTune, 12);
        EXPECT_FLOAT_EQ(zone.gain, -6.0f);
        EXPECT_EQ(zone.filterType, 3);
        EXPECT_FLOAT_EQ(zone.filterFrequency, 0.4f);
        EXPECT_EQ(zone.driveType, 2);
        EXPECT_FLOAT_EQ(zone.driveAmount, 0.7f);
        EXPECT_EQ(zone.modController, 11);
        EXPECT_FLOAT_EQ(zone.sampleStart, 0.25f);
        EXPECT_FLOAT_EQ(zone.ampEnvelope.release, 2.0f);
        EXPECT_FLOAT_EQ(zone.ampEnvelope.hold, 0.5f); // the last field on file
        EXPECT_EQ(zone.lfo2.mode, 3);
        EXPECT_FLOAT_EQ(zone.lfo2.rate, 11.5f);
        ASSERT_EQ(zone.sampleGroupCount, 1);
        ASSERT_EQ(zone.sampleGroups[0].size(), 1u);
        // Written with a backslash and expected with a forward slash: the reader converts the
        // separators.
        EXPECT_EQ(zone.sampleGroups[0][0].path.GetString().ToStdString(), "Samples/C3.wav");
        EXPECT_EQ(layer.zones[1]->lowKey, 60);
    }
}

TEST(LegacyPresetRecords, MissingTagsLeaveZeroRecordsAndReadOn)
{
    // No preset block: the layer count follows the tag directly.
    PresetWrite noBlock = SamplePreset("prXX");
    const auto bare = Read(qel::test::WritePreset(noBlock));
    ASSERT_NE(bare, nullptr);
    EXPECT_FALSE(bare->hasPresetBlock);
    EXPECT_TRUE(bare->name.empty());
    // SamplePreset asks for 32 voices, so the 0 shows that the record was left untouched and not
    // filled from the wrong bytes.
    EXPECT_EQ(bare->polyphony, 0);
    EXPECT_TRUE(bare->inserts.empty());
    ASSERT_EQ(bare->layers.size(), 1u);
    EXPECT_EQ(bare->layers[0]->zones.size(), 2u);

    // Layers without "layr" keep an empty name; named layers without zones become "Empty",
    // unnamed ones with zones "Untitled".
    PresetWrite layers = SamplePreset("pres");
    // An untagged layer still has its zones read. Its name stays empty and is not replaced by
    // "Untitled", unlike that of the tagged layer without a name further down.
    LayerWrite untagged;
    untagged.tagged = false;
    untagged.zones = { Zone(10, 20) };
    // The name on file is "Nothing", yet "Empty" is expected: having no zones overrules a given
    // name.
    LayerWrite empty;
    empty.name = "Nothing";
    LayerWrite unnamed;
    unnamed.zones = { Zone(1, 2) };
    layers.layers = { untagged, empty, unnamed };
    const auto preset = Read(qel::test::WritePreset(layers));
    ASSERT_NE(preset, nullptr);
    ASSERT_EQ(preset->layers.size(), 3u);
    EXPECT_FALSE(preset->layers[0]->tagged);
    EXPECT_EQ(preset->layers[0]->name, "");
    ASSERT_EQ(preset->layers[0]->zones.size(), 1u);
    EXPECT_EQ(preset->layers[0]->zones[0]->highKey, 20);
    EXPECT_EQ(preset->layers[1]->name, "Empty");
    EXPECT_EQ(preset->layers[2]->name, "Untitled");

    // A zone without "keyg" and a zone whose marker ends it early: the next zone reads from
    // directly behind them.
    PresetWrite zones = SamplePreset("pres");
    ZoneWrite untaggedZone;
    untaggedZone.tagged = false;
    // marker596 of 7 ends the zone at that point. The key range lies before the marker and is
    // still read, so the result has highKey 40 and no sample groups.
    ZoneWrite shortZone = Zone(30, 40);
    shortZone.zone.marker596 = 7;
    ZoneWrite secondMarker = Zone(41, 50);
    secondMarker.zone.marker614 = 1;
    // A marker596 of 4 does not end the zone: its sample reference is expected in the result, in
    // contrast to the 7 above.
    ZoneWrite fourMarker = Zone(51, 52, { { SampleRef(3, "x.wav") } });
    fourMarker.zone.marker596 = 4;
    // The plain zone at the end is the real check on sizes. If one of the four before it were read
    // too long or too short, its lowKey would not come out as 70.
    zones.layers[0].zones = { untaggedZone, shortZone, secondMarker, fourMarker, Zone(70, 80) };
    const auto read = Read(qel::test::WritePreset(zones));
    ASSERT_NE(read, nullptr);
    const auto& list = read->layers[0]->zones;
    ASSERT_EQ(list.size(), 5u);
    EXPECT_EQ(list[0]->lowKey, 0);
    EXPECT_EQ(list[1]->highKey, 40);
    EXPECT_EQ(list[1]->sampleGroupCount, 0);
    EXPECT_EQ(list[2]->highKey, 50);
    EXPECT_EQ(list[3]->sampleGroups[0].size(), 1u);
    EXPECT_EQ(list[4]->lowKey, 70);
}

TEST(LegacyPresetRecords, SampleReferencesGiveTheirPaths)
{
    struct Case
    {
        const char* label;
        std::vector<std::uint8_t> reference;
        const char* path;
    };
    // Types 1 and 3 give the path as written with its separators converted, while type 2 is put
    // one folder up: "Piano\\C3.wav" becomes "../Piano/C3.wav". The row with the NUL needs the
    // explicit length 11 (6 + 1 + 4 characters), since a string made from the literal alone would
    // stop at the NUL. The last argument of SampleRef overrides the length on file. Type 4, an
    // unknown type and a wrong tag give an empty path, and reading goes on.
    const Case cases[] = {
        { "type 1", SampleRef(1, "Samples\\C3.wav"), "Samples/C3.wav" },
        { "type 2", SampleRef(2, "Piano\\C3.wav"), "../Piano/C3.wav" },
        { "type 3", SampleRef(3, "Piano\\C3.wav"), "Piano/C3.wav" },
        { "type 3 ends at a NUL", SampleRef(3, std::string("D3.wav\0junk", 11)), "D3.wav" },
        { "type 3 length 0", SampleRef(3, "", true, 0), "" },
        { "type 4", SampleRef(4, ""), "" },
        { "unknown type", SampleRef(9, ""), "" },
        { "tag mismatch", SampleRef(1, "", false), "" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.label);
        PresetWrite preset = SamplePreset("pres");
        // Each reference is followed by a type-1 reference, so a mis-sized read shows.
        preset.layers[0].zones = { Zone(0, 127, { { c.reference, SampleRef(1, "After.wav") } }) };
        const auto read = Read(qel::test::WritePreset(preset));
        ASSERT_NE(read, nullptr);
        const auto& group = read->layers[0]->zones[0]->sampleGroups[0];
        // A reference without a usable path still takes its place in the group, so the count stays
        // 2 and "After.wav" stays at index 1.
        ASSERT_EQ(group.size(), 2u);
        EXPECT_EQ(group[0].path.GetString().ToStdString(), c.path);
        EXPECT_EQ(group[1].path.GetString().ToStdString(), "After.wav");
    }
}

// Every count is checked against the records' room and the data left; a file that ends inside
// a record is refused as a whole.
TEST(LegacyPresetRecords, LyingCountsAndShortFilesAreRefused)
{
    // Starts from a fresh, valid preset for each row, so a refusal can only come from the one
    // edit. The count fields replace the number written to the file while the records behind it
    // stay as they are: insertCount = 5 still has two inserts following.
    const auto with = [](const std::function<void(PresetWrite&)>& edit) {
        PresetWrite preset = SamplePreset("pres");
        edit(preset);
        return qel::test::WritePreset(preset);
    };
    // Shortens a valid file by the given number of bytes at its end; 0 leaves it whole.
    const auto cut = [](std::size_t less) {
        auto bytes = qel::test::WritePreset(SamplePreset("pres"));
        bytes.resize(bytes.size() - less);
        return bytes;
    };
    auto multi = with([](PresetWrite& p) { p.version = 1; });

    struct Case
    {
        const char* label;
        std::vector<std::uint8_t> bytes;
    };
    // The rows claim too much in two ways. Some counts are too big or negative in themselves, such
    // as 33 names or -3 layers; 1000 zones with two on file instead run out of data. The reference
    // length 0x7FFFFFF0 is just 15 below the largest signed 32-bit value, so adding it to a read
    // position in 32 bits would overflow. The cut by a single byte shows that the tail counts as
    // well, though no field of it is compared in these tests.
    const Case cases[] = {
        { "multi version", multi },
        { "five inserts", with([](PresetWrite& p) { p.insertCount = 5; }) },
        { "negative inserts", with([](PresetWrite& p) { p.insertCount = -1; }) },
        { "five aux effects", with([](PresetWrite& p) { p.auxCount = 5; }) },
        { "33 names", with([](PresetWrite& p) { p.nameCount = 33; }) },
        { "17 layers", with([](PresetWrite& p) { p.layerCount = 17; }) },
        { "negative layers", with([](PresetWrite& p) { p.layerCount = -3; }) },
        { "1025 zones", with([](PresetWrite& p) { p.layers[0].zoneCount = 1025; }) },
        { "zones past the end", with([](PresetWrite& p) { p.layers[0].zoneCount = 1000; }) },
        { "17 sample groups", with([](PresetWrite& p) { p.layers[0].zones[0].groupCount = 17; }) },
        { "huge reference length",
          with([](PresetWrite& p) { p.layers[0].zones[0].groups = { { SampleRef(2, "a.wav", true, 0x7FFFFFF0) } }; }) },
        { "cut in the last zone", cut(200) },
        { "cut in the tail", cut(1) },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(Read(c.bytes), nullptr);
    }
    // The control for the table: the same preset uncut is accepted. Without it, a reader that
    // refuses everything would pass the rows above.
    EXPECT_NE(Read(cut(0)), nullptr);
}

} // namespace qel::legacy_preset_tests
