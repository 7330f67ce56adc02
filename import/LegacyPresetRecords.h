#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "vfs/Path.h"

namespace qel
{

class BinaryReader;

/** The records of a legacy preset file: "mult" with version 5, one program of up to 16 layers of
    zones, two program-wide LFOs and up to four insert effects. Big-endian words and half-words;
    fixed text fields end at their first NUL. A sub-record starts with a four-character tag; one
    whose tag does not match takes only its tag and stays zero.

    The reader is checked: counts outside the records' room (4 inserts, 4 auxiliary effects,
    32 names, 16 layers, 1,024 zones, 16 sample groups) or beyond what the data can hold are
    refused, and data that ends inside a record refuses the whole file.

    Thread safety: values; one thread at a time.
*/

/** A legacy effect record (140 bytes behind the tag "effx"). */
struct EffectInfo
{
    std::int32_t code = 0; // 0: no effect
    std::int32_t bypass = 0;
    std::int32_t sync = 0;
    std::int32_t fourth = 0;
    std::array<float, 12> floatValues {};
    std::array<std::int32_t, 12> intValues {};

    static constexpr std::size_t size = 140;
    static bool Read(BinaryReader& reader, EffectInfo& effect);
};

/** Envelope record (92 bytes, tag "env "). */
struct EnvelopeInfo
{
    float attack = 0.0f;
    std::int32_t unused1 = 0;
    float decay = 0.0f;
    float sustain = 0.0f;
    float release = 0.0f;
    float velocityToAttack = 0.0f;
    float velocityToDecay = 0.0f;
    float velocityAmount = 0.0f;
    std::int32_t unused8 = 0;
    float hold = 0.0f;

    static constexpr std::size_t size = 92;
    static bool Read(BinaryReader& reader, EnvelopeInfo& envelope);
};

/** LFO record (68 bytes, tag "lfo "). */
struct LfoInfo
{
    std::int32_t waveform = 0; // 1 to 6
    float rate = 0.0f;         // Hz, or a legacy sync index when synced
    float delay = 0.0f;
    float depth = 0.0f;
    std::int32_t mode = 0; // 0 free, 1 synced, 2 retriggered, 3 synced and retriggered
    std::array<std::int32_t, 3> unused {};

    static constexpr std::size_t size = 68;
    static bool Read(BinaryReader& reader, LfoInfo& lfo);
};

/** A sample reference: its type and the path it gives (empty for types 4 and unknown ones, and
    when its "SRf1" tag does not match). */
struct SampleRefInfo
{
    std::int32_t type = 0;
    Path path;

    static bool Read(BinaryReader& reader, SampleRefInfo& reference);
};

/** A zone record (tag "keyg"). The reading ends early, keeping what was read, at a tag other than
    "keyg" or at a marker other than 0 or 4. */
struct KeygroupInfo
{
    std::int32_t lowKey = 0;
    std::int32_t highKey = 0;
    std::int32_t lowVelocity = 0;
    std::int32_t highVelocity = 0;
    std::int32_t rootKey = 0;
    std::array<std::int16_t, 4> halfWords24 {};
    std::array<std::int32_t, 2> words32 {};
    std::int32_t coarseTune = 0;
    std::int32_t fineTune = 0;
    std::int32_t keyTrackingOff = 0;
    std::int32_t word52 = 0;
    std::int32_t pitchBendRange = 0;
    std::int32_t word60 = 0;
    std::int32_t pitchModSource = 0;
    float pitchModAmount = 0.0f;
    float gain = 0.0f;
    std::int32_t word76 = 0;
    std::int32_t ampModSource = 0;
    float ampModAmount = 0.0f;
    float pan = 0.0f;
    std::int32_t panModSource = 0;
    float panModAmount = 0.0f;
    std::int32_t filterType = 0;
    float filterFrequency = 0.0f;
    float filterResonance = 0.0f;
    std::int32_t word112 = 0;
    float filterKeyFollow = 0.0f;
    float filterEnvelopeAmount = 0.0f;
    std::int32_t filterModSource = 0;
    float filterModAmount = 0.0f;
    std::array<std::int32_t, 2> words132 {};
    std::int32_t driveType = 0;
    float driveAmount = 0.0f;
    std::int32_t driveModSource = 0;
    float driveModAmount = 0.0f;
    std::int32_t modController = 0;
    std::int32_t word160 = 0;
    float sampleStart = 0.0f;
    std::array<std::int32_t, 2> words168 {};
    EnvelopeInfo pitchEnvelope;
    EnvelopeInfo ampEnvelope;
    EnvelopeInfo filterEnvelope;
    LfoInfo lfo1;
    LfoInfo lfo2;
    std::array<std::int32_t, 2> words588 {};
    std::int16_t marker596 = 0;
    std::array<std::int32_t, 4> words598 {};
    std::int16_t marker614 = 0;
    std::array<std::int16_t, 4> halfWords616 {};
    std::string text624;
    std::int32_t word656 = 0;
    std::array<std::uint8_t, 32> bytes660 {};
    std::array<std::int16_t, 2> halfWords692 {};
    std::int32_t word696 = 0;
    std::int32_t word824 = 0;
    std::int32_t sampleGroupCount = 0;
    /** The references of each sample group, in file order; only the first is converted. */
    std::array<std::vector<SampleRefInfo>, 16> sampleGroups;

    static constexpr std::int32_t maxSampleGroups = 16;
    static bool Read(BinaryReader& reader, KeygroupInfo& zone);
};

struct LayerInfo
{
    bool tagged = false; // "layr" matched
    std::string name;
    std::array<std::int32_t, 5> wordsY0 {};
    std::int32_t fineTune = 0;
    std::array<std::int32_t, 4> wordsY5 {};
    std::int32_t exclusiveMode = 0; // 3: every keygroup in the layer's exclusive group
    float portamentoTime = 0.0f;
    std::int32_t mute = 0;        // positive: muted
    std::int32_t triggerMode = 0; // non-zero: keygroups sound at note-off
    KeygroupInfo ownZone;
    std::int32_t wordY9 = 0;
    std::int32_t zoneCount = 0;
    std::vector<std::unique_ptr<KeygroupInfo>> zones;

    static constexpr std::int32_t maxZones = 1024;
};

struct AuxEffectSlot
{
    std::unique_ptr<EffectInfo> effect;
    std::array<std::int32_t, 4> words {};
};

struct PresetInfo
{
    std::uint32_t tag = 0;  // "pres" or "pr51": the preset block is present
    bool hasPresetBlock = false;
    std::string name;
    std::int32_t wordP0 = 0;
    std::int32_t wordP1 = 0; // "pr51" only
    float gain = 0.0f;
    std::int32_t transposeOctaves = 0;
    std::int32_t transposeSemitones = 0;
    std::int32_t fineTune = 0;
    std::int32_t wordP2 = 0;
    std::int32_t velocityMode = 0; // 3: no velocity on the amp and filter envelopes
    std::int32_t polyphony = 0;
    std::array<std::int32_t, 4> wordsP3 {};
    std::int32_t playMode = 0; // 1: every layer monophonic with portamento
    std::array<std::int32_t, 3> wordsP7 {};
    LfoInfo globalLfo1;
    LfoInfo globalLfo2;
    std::vector<std::unique_ptr<EffectInfo>> inserts;
    std::vector<AuxEffectSlot> auxEffects;
    std::vector<std::string> names;
    std::int32_t layerCount = 0;
    std::vector<std::unique_ptr<LayerInfo>> layers;

    static constexpr std::int32_t maxInserts = 4;
    static constexpr std::int32_t maxAuxEffects = 4;
    static constexpr std::int32_t maxNames = 32;
    static constexpr std::int32_t maxLayers = 16;
};

/** True when the bytes start like a legacy preset: "mult", a word, version 5. */
[[nodiscard]] bool IsLegacyPresetData(std::span<const std::uint8_t> bytes);

/** The preset in bytes (a whole file), or null when it is not a preset or is refused. */
[[nodiscard]] std::unique_ptr<PresetInfo> ReadLegacyPreset(std::span<const std::uint8_t> bytes);

} // namespace qel
