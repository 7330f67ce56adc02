#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "foundation/String.h"
#include "vfs/Path.h"

namespace qel
{

class Program;
class SampleProperties;

/** The stretch settings a sample file may carry (its "Vave" chunk): a record of at least 24
    bytes of little-endian 32-bit words: magic 8741022, version 1000, solo flag, adaptive window
    (ms, float), transient sensitivity (float), tempo (float). */
struct StretchSettings
{
    static constexpr std::uint32_t magic = 8741022;
    static constexpr std::uint32_t version = 1000;
    static constexpr std::size_t recordBytes = 24;

    bool solo = false;
    float adaptiveWindowMillis = 0.0f;
    float transientSensitivity = 0.0f;
    float tempo = 0.0f;
};

/** The settings of a stretch record; nothing for a short record or a wrong magic or version.
    Reads the words explicitly little-endian, whatever the machine. */
[[nodiscard]] std::optional<StretchSettings> ReadStretchSettings(std::span<const std::uint8_t> record) noexcept;

/** The oscillator type of the program around a sample: "RavoDadOscillator" (the loop slicer) when
    the sample has slice data read before any stretch data, or a meter and no stretch data;
    otherwise "OmegaOscillator" (the time-stretching player). */
[[nodiscard]] const char* ChooseSampleProgramOscillator(const SampleProperties& properties) noexcept;

/** The sample's root key as a MIDI note: the file stores 0 to 255; notes above 127 are clamped. */
[[nodiscard]] int SampleProgramBaseNote(const SampleProperties& properties) noexcept;

/** A playable program around the sample file at path (Program > "Layer" > "RavoDad" keygroup >
    the chosen oscillator, an "Amp. Env" DAHDSR on the keygroup's gain, pitch bend on the
    oscillator's pitch), or null when no sample reader opens the file or the sample fails to load.
    When this build has no element type of the chosen oscillator, the sample player plays the
    sample. The caller owns the program. Loading thread. */
[[nodiscard]] Program* CreateSampleProgram(const Path& path);

} // namespace qel
