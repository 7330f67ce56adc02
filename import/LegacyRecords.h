#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qel
{

class InputStream;
class BinaryReader;

/** The records of a legacy multi: a header with program-wide settings, two global LFOs and up to
    two insert effects, followed by one or two programs of zones. Stored as a file of its own
    (magic "mult") or inside a legacy bank, where the bank's program tree points at each record.

    Every number is a big-endian word; fixed text fields end at their first NUL. The reader has a
    full form (the program conversion) and a short form (the bank listing: name and what it needs
    to step over the rest); both consume exactly the same bytes.

    The reader is checked: counts outside the record's room (2 programs, 500 zones) are refused,
    a record that runs past the end of the data reads as zeros and the read fails.

    Thread safety: values; one thread at a time.
*/

/** LFO sub-record (20 bytes). */
struct QEL1LfoInfo
{
    std::int32_t waveform = 0; // legacy code 1 to 6
    float rate = 0.0f;         // when tempo-synced: an index into the legacy note-length table
    float delay = 0.0f;
    float depth = 0.0f;
    std::int32_t syncMode = 0; // 1 and 3: tempo-synced

    static constexpr std::size_t size = 20;
    /** Full form: reads the five words and repairs them (depth below 0.01 or NaN: 1.0; delay below
        0 or NaN: 0; sync mode 5 and above: 0). Short form: skips the sub-record. */
    static bool Read(BinaryReader& reader, QEL1LfoInfo& lfo, bool shortForm);
};

/** Envelope sub-record (40 bytes, ten float words). */
struct QEL1EnvelopeInfo
{
    float attack = 0.0f;
    float spare4 = 0.0f;
    float decay = 0.0f;
    float spare12 = 0.0f;
    float spare16 = 0.0f;
    float sustain = 0.0f;
    float release = 0.0f;
    float velocityToAttack = 0.0f;
    float velocityAmount = 0.0f;
    float spare36 = 0.0f;

    static constexpr std::size_t size = 40;
    static bool Read(BinaryReader& reader, QEL1EnvelopeInfo& envelope, bool shortForm);
};

/** Zone sub-record (556 bytes). The modulation source codes and amounts and the controller
    number are used only from a program's own zone. Created zero-filled. */
struct QEL1ZoneInfo
{
    std::int32_t lowKey = 0;
    std::int32_t highKey = 0;
    std::int32_t lowVelocity = 0;
    std::int32_t highVelocity = 0;
    std::int32_t rootKey = 0;
    std::int32_t coarseTune = 0;
    std::int32_t fineTune = 0;
    std::int32_t fixedPitch = 0;
    std::int32_t spare32 = 0;
    std::int32_t pitchBendRange = 0;
    float pitchEnvelopeAmount = 0.0f;
    std::int32_t pitchModSource = 0;
    float pitchModAmount = 0.0f;
    float gain = 0.0f;
    std::int32_t spare56 = 0;
    std::int32_t ampModSource = 0;
    float ampModAmount = 0.0f;
    float pan = 0.0f;
    std::int32_t panModSource = 0;
    float panModAmount = 0.0f;
    std::int32_t filterType = 0;
    float filterCutoff = 0.0f;
    float filterResonance = 0.0f;
    std::array<std::int32_t, 2> spare92 {};
    float filterEnvelopeAmount = 0.0f;
    std::int32_t filterModSource = 0;
    float filterModAmount = 0.0f;
    QEL1EnvelopeInfo pitchEnvelope;
    QEL1EnvelopeInfo ampEnvelope;
    QEL1EnvelopeInfo filterEnvelope;
    QEL1LfoInfo lfo1;
    QEL1LfoInfo lfo2;
    std::int32_t modController = 0;
    std::int32_t spare276 = 0;
    std::int16_t spare280 = 0;
    std::int32_t spare282 = 0;
    std::string sampleName; // at most 63 characters
    std::int32_t spare416 = 0;
    std::array<std::int32_t, 2> discarded420 {}; // read, then cleared
    float filterKeyFollow = 0.0f;
    float driveAmount = 0.0f;
    float sampleStart = 0.0f;
    std::array<std::uint8_t, 32> spareBytes {};
    std::int32_t spare472 = 0;
    std::int32_t spare476 = 0;
    std::int32_t driveModSource = 0;
    float driveModAmount = 0.0f;

    static constexpr std::size_t size = 556;
    static bool Read(BinaryReader& reader, QEL1ZoneInfo& zone, bool shortForm);
};

struct QEL1ProgramInfo
{
    std::array<std::int32_t, 2> spare0 {};
    std::int32_t exclusiveMode = 0; // 3: every keygroup in an exclusive group
    float portamentoTime = 0.0f;
    std::int32_t fineTune = 0;
    std::array<std::int32_t, 2> spare20 {};
    QEL1ZoneInfo programZone; // carries the program's modulation routings
    std::int32_t mute = 0;    // positive: muted
    std::string name;
    std::int32_t releaseTrigger = 0;
    std::int32_t spare624 = 0;
    std::int32_t zoneCount = 0;
    std::vector<std::unique_ptr<QEL1ZoneInfo>> zones; // full form only

    /** The bytes of a program before its zones. */
    static constexpr std::size_t headSize = 2716;
    static constexpr std::int32_t maxZones = 500;
};

struct QEL1EffectSlot
{
    std::int32_t code = 0; // 0: no effect
    std::int32_t bypass = 0;
    std::int32_t sync = 0;
    std::int32_t fourth = 0;
    std::array<float, 5> values {};
};

struct QEL1MultiInfo
{
    std::int32_t headerWord = 0;
    std::string name;
    float gain = 0.0f;
    std::int32_t transposeOctaves = 0;
    std::int32_t transposeSemitones = 0;
    std::int32_t fineTune = 0;
    std::int32_t spare64 = 0;
    float filterCutoff = 0.0f; // non-zero: the program-wide filter is on
    float filterResonance = 0.0f;
    std::int32_t spare76 = 0;
    std::int32_t spare80 = 0;
    std::int32_t velocityMode = 0; // 3: no velocity on the amplitude and filter envelopes
    std::int32_t polyphony = 0;
    std::int32_t playMode = 0; // 1: monophonic with portamento
    std::int32_t spare96 = 0;
    QEL1LfoInfo lfo1;
    QEL1LfoInfo lfo2;
    std::array<std::int32_t, 9> spare140 {};
    bool hasEffectBlock = false;
    std::array<QEL1EffectSlot, 2> effects {};
    std::array<std::int32_t, 3> effectSpare {};
    std::int32_t programCount = 0;
    std::vector<std::unique_ptr<QEL1ProgramInfo>> programs;

    static constexpr std::uint32_t effectMarker = 0x8F8F8F8Fu;
    static constexpr std::int32_t maxPrograms = 2;

    /** Reads one record from the stream's position; afterwards the stream stands just behind it
        (after a failure: somewhere inside it). False, with the record emptied, when the magic is
        not "mult", the version is 4 or above (signed), a count is negative or above the record's
        room, or the data ends inside the record. Allocates at most what the data holds. */
    static bool Read(InputStream& stream, QEL1MultiInfo& multi, bool shortForm);
};

/** The text of a length-prefixed name field: the length byte counts the characters that follow
    (no further than the field's end), and the name ends early at a NUL. */
[[nodiscard]] std::string ReadLegacyCountedName(BinaryReader& reader, std::size_t fieldSize);

/** A fixed text field up to its first NUL (all of it without one). */
[[nodiscard]] std::string ReadLegacyText(BinaryReader& reader, std::size_t fieldSize);

/** Reads exactly count bytes from the stream into bytes (zero-filled past the end). False when
    the stream ends first or, when it knows its length, cannot hold them (then nothing is
    allocated). */
bool ReadLegacyBlock(InputStream& stream, std::size_t count, std::vector<std::uint8_t>& bytes);

/** Moves count bytes on, refusing to go past a known end. */
bool SkipLegacyBlock(InputStream& stream, std::int64_t count);

} // namespace qel
