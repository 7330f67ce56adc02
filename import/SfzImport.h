#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "import/SfzParser.h"
#include "vfs/Path.h"

namespace qel
{

class ElementLoadListener;
class Keygroup;
class Program;

/** The folders outside an SFZ file's own folder that its absolute sample paths may name: the
    configured sample and sound-bank folders. Empty at start-up. Any thread. */
void SetSfzSampleFolders(std::vector<Path> folders);
[[nodiscard]] std::vector<Path> GetSfzSampleFolders();

/** An SFZ file larger than this is not read. */
inline constexpr std::size_t maxSfzFileBytes = 16u << 20;

/** A group's "seq_position" (its turn among the groups that take turns) from 1 to this; another
    value gives the group no turn, with a load message. */
inline constexpr std::int64_t maxSfzSeqPosition = 16384;

/** An SFZ file with more groups that have regions than this gives a program of its first ones
    (each group is a layer), with a load message. */
inline constexpr std::size_t maxSfzGroups = 1024;

/** One region's merged opcodes as a keygroup: a sample player (its "sample" value is the path as
    resolved, and the sample is loaded here), keys, velocities, level, trigger, tuning, loop, the
    amplitude, pitch and filter envelopes, the filter and pitch LFOs and an optional insert
    filter. A number that does not read is reported to the thread's ImportReport (with its line
    when the origins are given) and counts as absent; unknown texts change nothing; a sample that
    does not load is reported as missing. "loop_mode" counts as written when the origins give it
    a place (without origins: when it is not the default "no_loop"); unwritten, the sample's own
    loop is kept. The loading thread; loads the sample. */
[[nodiscard]] std::shared_ptr<Keygroup> ImportSfzRegion(const SfzOpcodes& region);
[[nodiscard]] std::shared_ptr<Keygroup> ImportSfzRegion(const SfzOpcodes& region, const SfzOrigins& origins,
                                                        const SfzDocument& document);

/** Finds and reads the files of "#include" lines for an SFZ file in sfzFolder: relative to that
    folder and confined as sample paths are (ResolveSfzSamplePath), each at most maxSfzFileBytes
    and the bytes the parser gives it; a larger file is refused by its length, unread. */
[[nodiscard]] SfzIncludeReader MakeSfzIncludeReader(const Path& sfzFolder, std::vector<Path> allowedFolders);

/** A parsed SFZ file as a new detached program: a layer per group that has regions (at most
    maxGroups), a keygroup per region (at most maxRegions, and no more than the parser kept:
    maxSfzRegions, fewer past maxSfzStoredBytes; the listener hears of each), sustain-pedal and
    round-robin groups selected through layer-rule dimensions, and the control section's
    polyphony within the engine's voice limit. Each region's sample resolves against the default
    path in force where the region stands. The document's warnings, the caps reached (counting
    the regions and groups the parser left out), values not read or bounded and samples not found
    become the program's load messages (ImportReport). sfzFolder is the folder the file lies in. */
[[nodiscard]] Program* BuildSfzProgram(const SfzDocument& document, const Path& sfzFolder,
                                       ElementLoadListener* listener, std::size_t maxRegions = maxSfzRegions,
                                       std::size_t maxGroups = maxSfzGroups);

/** The SFZ file at path as a program, or null when it does not open or is too large. Its
    "#include" lines are read (MakeSfzIncludeReader); load messages go to the program and to
    standard error. The streaming flag is not used. The loading thread. */
[[nodiscard]] Program* ImportSfz(const Path& path, bool streaming, ElementLoadListener* listener);

/** Makes ImportSfz the loader's SFZ step when none is set; it runs only while foreign import is
    switched on. Start-up, message thread. */
void InstallSfzImporter();

} // namespace qel
