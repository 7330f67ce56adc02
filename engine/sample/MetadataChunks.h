#pragma once

#include "engine/sample/SampleProperties.h"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace qel
{

/** The metadata chunks of WAV and AIFF files that carry a sample's keyboard placement, tuning,
    loop, tempo and meter, read into SampleProperties and made from them.

    WAV ("inst", "smpl", "acid"; RIFX files hold the same layouts big-endian):
    - "inst": unshifted note -> root key, fine tune (cents), gain, low and high key, low and high
      velocity.
    - "smpl": the MIDI pitch fraction gives the fine tune when there is no "inst"; the first loop
      gives the playback options' loop. Its end is inclusive there and exclusive here. Loop type 0
      is forward, 1 alternating; a backward loop (2) has no counterpart and plays forward.
    - "acid": the root note when its flags mark one (bit 1), and when there is no "inst"; the beat
      count, meter and tempo.
    AIFF ("INST" with the loop points in "MARK"): base note, detune, key and velocity ranges and
    the sustain loop (play mode 1 forward, 2 forward-backward).

    The readers return false for a chunk too short for its fixed part; the caller reports it.

    Thread safety: stateless functions.
*/
namespace metadatachunks
{

bool ReadInst(std::span<const std::uint8_t> chunk, SampleProperties& properties);
bool ReadSmpl(std::span<const std::uint8_t> chunk, bool bigEndian, bool hasInst, SampleProperties& properties);
/** The "smpl" chunk's unity note field, when the chunk is long enough to hold it. The sample
    reader leaves it out of the properties; importers whose format names it ask for it. */
std::optional<std::uint32_t> ReadSmplUnityNote(std::span<const std::uint8_t> chunk, bool bigEndian);
bool ReadAcid(std::span<const std::uint8_t> chunk, bool bigEndian, bool hasInst, SampleProperties& properties);
/** markers may be empty (no "MARK" chunk); a loop whose markers are missing is ignored. */
bool ReadAiffInstrument(std::span<const std::uint8_t> instrument, std::span<const std::uint8_t> markers,
                        SampleProperties& properties);

/** The text up to the first zero byte. */
String ReadCycleMarker(std::span<const std::uint8_t> chunk);

/** Chunk payloads for the writers. The loop is written when the playback options hold one that
    plays (enabled, not type 2, end after start). */
std::vector<std::uint8_t> MakeInst(const SampleProperties& properties);
std::vector<std::uint8_t> MakeSmpl(const SampleProperties& properties, bool withLoop);
/** "MARK" with the loop's two markers; empty when no loop is written. */
std::vector<std::uint8_t> MakeAiffMarkers(const SampleProperties& properties, bool withLoop);
std::vector<std::uint8_t> MakeAiffInstrument(const SampleProperties& properties, bool withLoop);

/** True when the options hold a loop the file formats can express. */
bool HasWritableLoop(const PlaybackOptions& options) noexcept;

} // namespace metadatachunks

} // namespace qel
