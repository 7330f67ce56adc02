#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace qel
{

/** One zone of an EXS instrument as stored: a key and velocity range playing one sample. */
struct ExsZone
{
    std::string name;
    int rootKey = 0;
    int fineTune = 0; // cents
    int pan = 0;      // -100..100 as stored
    int volume = 0;   // dB
    int lowKey = 0;
    int highKey = 0;
    int lowVelocity = 1; // values below 2 read as 1
    int highVelocity = 0;
    std::int32_t sampleStart = 0; // frames, as stored (checked against the sample when it loads)
    std::int32_t sampleEnd = 0;
    bool loopOn = false;
    std::int32_t loopStart = 0;
    std::int32_t loopEnd = 0;
    bool oneShot = false;
    bool pitchOff = false;
    std::int32_t group = -1; // -1 or out of range: none
    std::int32_t sample = -1;
};

struct ExsGroup
{
    std::string name;
    int volume = 0; // dB
    int pan = 0;
    int releaseTrigger = 0; // 1: the group's zones sound on note-off
    float cutoffOffset = 0.0f;
    float resonanceOffset = 0.0f;
};

struct ExsSample
{
    std::string fileName;
    std::string folder; // ':' already turned into '/'; a disk name first became the root "/"
};

struct ExsEnvelope
{
    float attack = 0.0f;  // seconds
    float decay = 0.0f;   // seconds
    float sustainDecibels = 0.0f;
    float release = 0.05f; // seconds
};

struct ExsParameters
{
    float pitchBendRange = 2.0f; // semitones
    bool filterOn = false;
    float cutoff = 1.0f; // 0..1 of the filter's range
    float resonance = 0.0f;
    float keyTracking = 0.0f;
    ExsEnvelope envelope1;
    ExsEnvelope envelope2;
};

/** What an EXS file holds, in file order. */
struct ExsDocument
{
    std::vector<ExsZone> zones;
    std::vector<ExsGroup> groups;
    std::vector<ExsSample> samples;
    ExsParameters parameters;
};

/** Reads an EXS instrument held in memory: the header (variant byte, byte order from the
    signature "SOBT"/"SOBJ" big-endian or "TBOS"/"JBOS" little-endian), then the chunks up to the
    end of the data. None when the header is not an EXS header or ends early, or a chunk's type
    word is cut short. Reading stops, keeping what came before, at a chunk whose name is not
    terminated within 256 bytes, whose fields run past the end of the data, or whose size is
    negative; every chunk starts after the one before, so reading always ends. Any thread. */
[[nodiscard]] std::optional<ExsDocument> ReadExs(std::span<const std::uint8_t> bytes);

/** An envelope time from its stored byte: (b / 127 clamped to 0..1) to the fourth power, x 10 s. */
[[nodiscard]] float ExsEnvelopeTime(int stored) noexcept;

/** A sustain level in dB from its stored byte: (b / 127) squared as decibels; a negative byte
    counts as 0 (silence). */
[[nodiscard]] float ExsSustainDecibels(int stored) noexcept;

} // namespace qel
