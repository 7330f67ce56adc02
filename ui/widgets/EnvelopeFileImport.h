#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "foundation/String.h"

namespace qel
{

class MultiPointEnvelope;

/** Readers of the envelope files the envelope editor accepts by drag and drop: the XML point list
    (".env"), the fixed-size shape file (".shp") and Standard MIDI Files (".mid", ".midi"), whose
    notes become attack/decay pulses. Each reader turns the file into a complete replacement of an
    envelope's point list, loop and release point, or into an error text; nothing is written to an
    envelope until the whole file has been read and checked.

    Every value taken from a file is checked: times, levels and curves must be finite, levels lie
    in [-1, 1], times never run backwards, counts fit their arrays. A file that yields no points is
    refused (it would leave the envelope empty with a loop end before its first point).

    Thread safety: the readers are pure functions (any thread); Apply runs on the message thread
    and takes the envelope's lock. */
namespace EnvelopeFileImport
{

struct Point
{
    float time = 0.0f; ///< from the previous point, beats
    float level = 0.0f;
    float curve = 0.0f;
};

/** One note of a pulse list: start and duration in beats, level 0..1. */
struct Note
{
    double start = 0.0;
    double duration = 0.0;
    double level = 0.0;
};

/** The replacement of an envelope's points. With a loop, releaseIndex is the loop end; the release
    point is always written switched off. */
struct Result
{
    std::vector<Point> points;
    bool syncToHost = true;
    std::optional<std::uint32_t> loopStart;
    std::optional<std::uint32_t> loopEnd;
    std::uint32_t releaseIndex = 0;
    String error; ///< empty on success

    [[nodiscard]] bool Ok() const { return error.IsEmpty(); }
};

/** The most points an envelope holds. */
inline constexpr std::size_t maxPoints = 128;
/** The exact size of a shape file. */
inline constexpr std::size_t shapeFileSize = 2049;

// Error texts.
inline constexpr const char* errorNotXml = "The envelope file is not a valid XML document";
inline constexpr const char* errorNoEnv = "The envelope file has no ENV element";
inline constexpr const char* errorNoPoints = "The file holds no envelope points";
inline constexpr const char* errorBadValue = "The envelope file holds a value that is not a finite number";
inline constexpr const char* errorLevelRange = "The envelope file holds a level outside -1 to 1";
inline constexpr const char* errorTimeOrder = "The envelope file holds points whose times run backwards";
inline constexpr const char* errorShapeSize = "The shape file is not 2049 bytes long";
inline constexpr const char* errorShapeCount = "The shape file's segment count is outside 0 to 63";
inline constexpr const char* errorBadMidi = "bad midi file";
inline constexpr const char* errorMidiDivision = "The MIDI file has no ticks per quarter note";
inline constexpr const char* errorNoNotes = "The MIDI file holds no notes";

/** The ".env" form: root "ENV", point elements "p" with hexadecimal float patterns "t", "l", "c"
    and the decimal shape code "s" of the segment leaving the point. */
[[nodiscard]] Result ReadEnvFile(const void* data, std::size_t size);

/** The ".shp" form: four arrays of 64 little-endian doubles and a signed segment count. */
[[nodiscard]] Result ReadShapeFile(const void* data, std::size_t size);

/** The notes of a Standard MIDI File, in start order; error set for an unreadable file. */
[[nodiscard]] std::vector<Note> ReadMidiNotes(const void* data, std::size_t size, String& error);

/** A MIDI file's notes as pulses (NotesToResult). */
[[nodiscard]] Result ReadMidiFile(const void* data, std::size_t size);

/** Pulses: each note an attack to its level and a decay to 0 (curve -0.97), cut at the next
    note's start, with silent gaps between notes; the loop spans the whole list. An empty list is
    an error. */
[[nodiscard]] Result NotesToResult(const std::vector<Note>& notes);

/** Reads a file by its lower-cased extension (".env", ".shp", ".mid", ".midi"). */
[[nodiscard]] Result ReadByExtension(const String& lowerExtension, const void* data, std::size_t size);

/** True for the extensions ReadByExtension knows. */
[[nodiscard]] bool IsEnvelopeFileExtension(const String& lowerExtension);

/** Replaces the envelope's points, tempo sync, loop and release point with result's, under the
    envelope's lock. Nothing for a result with an error. Message thread. */
void Apply(MultiPointEnvelope& envelope, const Result& result);

} // namespace EnvelopeFileImport

} // namespace qel
