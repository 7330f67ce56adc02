#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "foundation/String.h"
#include "vfs/Path.h"

namespace qel
{

class InputStream;
class Program;
class LFO;
class Element;
class ElementLoadListener;

/** True when the file opens and starts with "mult" (a legacy multi or preset). */
[[nodiscard]] bool IsLegacyMultiFile(const Path& path);

/** The legacy multi file at path as a program named by the file's name, its effects converted,
    samples looked up in samplesFolder; null when it does not open or is no multi. The caller owns
    the result. Loading thread. */
[[nodiscard]] Program* LoadLegacyMulti(const Path& path, bool streaming, const Path& samplesFolder,
                                       ElementLoadListener* listener);

/** The multi record the stream stands at as a new detached program, or null (nothing is left
    behind). Version 3 and above name the program by the naming path's file name and convert its
    insert effects; below 3 the record's own name is used and its effects are ignored. Samples are
    samplesFolder joined with the escaped sample name. Every element created is reported to the
    listener (may be null). Loading thread; allocates and does I/O. */
[[nodiscard]] Program* ConvertLegacyMulti(const Path& namingPath, InputStream& stream, bool streaming,
                                          std::int32_t version, const Path& samplesFolder,
                                          ElementLoadListener* listener);

/** A legacy LFO as an LFO element: waveform code (1 Triangle, 2 Random S&H, 3 Square, 4 RampUp,
    5 RampDown, 6 AnalogSquare, others Sinus), depth, a synced rate as a note length in beats
    with SyncToHost on, delay (never negative) and the given Retrigger value. */
[[nodiscard]] std::shared_ptr<LFO> MakeLegacyLfo(const String& name, std::int32_t waveform, float rate, float delay,
                                                 float depth, bool synced, int retrigger);

/** A sample name from a legacy record made into a relative path that stays inside the folder it
    is joined to: backslashes become '/', "." and empty parts go, ".." never climbs above the
    start and a leading '/' counts as the start. */
[[nodiscard]] std::string ConfineLegacySampleName(const std::string& name);

/** Installs the legacy multi and preset loading into program loading, and the multi conversion
    into the legacy bank volume, when none is set. Start-up, message thread. */
void InstallLegacyProgramImporters();

} // namespace qel
