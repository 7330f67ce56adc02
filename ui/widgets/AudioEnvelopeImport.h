#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "foundation/String.h"
#include "ui/widgets/EnvelopeFileImport.h"

namespace qel
{

class Path;

/** Turns a sound file into envelope points: its loudness (RMS or peak) or brightness curve,
    simplified to a few straight segments, or one attack/decay pulse per transient slice of the
    loop analysis. The analysis reads and decodes the whole file, so the editor runs it on a worker
    thread (ExtractAsync) and writes the result to the envelope on the message thread. */
namespace AudioEnvelopeImport
{

struct CurvePoint
{
    float x = 0.0f;
    float y = 0.0f;
};

/** Extraction methods, in the order of the dialog's "Method" items. */
enum class Method : int
{
    rms = 0,
    peak = 1,
    brightness = 2,
    transients = 3,
};

inline constexpr const char* errorUnreadable = "The sound file cannot be read";
inline constexpr const char* errorSilent = "The sound file is silent";
/** The warning of a Transients extraction that finds no slice; %1 is the path. */
inline constexpr const char* transientsWarningTitle = "Loop import";
inline constexpr const char* transientsWarningText = "couldn't import loop named %1. No Slice detected";
/** The title of the other methods' warnings. */
inline constexpr const char* extractionWarningTitle = "Extract Audio Envelope";

/** The title of the warning a failed extraction by method shows. */
[[nodiscard]] const char* WarningTitle(Method method) noexcept;

/** Ramer-Douglas-Peucker simplification: keeps the first and last point and, recursively, the
    point farthest from the chord while that distance exceeds tolerance (budget below 3 keeps
    only the ends). Returns the kept points in input order. */
[[nodiscard]] std::vector<CurvePoint> SimplifyCurve(const std::vector<CurvePoint>& points, std::uint64_t budget,
                                                    float tolerance);

/** The float list as points (index, value), simplified. */
[[nodiscard]] std::vector<CurvePoint> SimplifyValues(const std::vector<float>& values, std::uint64_t budget,
                                                     float tolerance);

/** The notes of the Transients method: one per active slice of the file's stored loop data or,
    without it, of the loop analysis of its sound; starts and durations in beats of the loop's
    meter, levels relative to the strongest slice. Empty when the file cannot be read, its loop
    data is unreadable or no slice is active. Any thread. */
[[nodiscard]] std::vector<EnvelopeFileImport::Note> ExtractTransientNotes(const Path& path);

/** Reads the file and builds the envelope replacement: levels divided by the curve's largest,
    times in seconds, or in beats with a loop over the whole curve when the file carries a tempo
    (and a whole number of bars); for Transients the pulses of ExtractTransientNotes, tempo-synced.
    Any thread; error set on failure (for Transients, transientsWarningText with the path). */
[[nodiscard]] EnvelopeFileImport::Result Extract(const Path& path, Method method);

/** Runs Extract on a worker thread and hands the result to done on the message thread. */
void ExtractAsync(const Path& path, Method method, std::function<void(EnvelopeFileImport::Result)> done);

} // namespace AudioEnvelopeImport

} // namespace qel
