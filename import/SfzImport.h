#pragma once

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

/** One region's merged opcodes as a keygroup: a sample player (its "sample" value is the path as
    resolved, and the sample is loaded here), keys, velocities, level, trigger, tuning, loop, the
    amplitude and pitch envelopes and an optional insert filter. Unreadable numbers read 0 and
    unknown texts change nothing. The loading thread; loads the sample. */
[[nodiscard]] std::shared_ptr<Keygroup> ImportSfzRegion(const SfzOpcodes& region);

/** A parsed SFZ file as a new detached program: a layer per group, a keygroup per region (the
    listener hears of each), sustain-pedal and round-robin groups selected through layer-rule
    dimensions, and the control section's polyphony. sfzFolder is the folder the file lies in. */
[[nodiscard]] Program* BuildSfzProgram(const SfzDocument& document, const Path& sfzFolder,
                                       ElementLoadListener* listener);

/** The SFZ file at path as a program, or null when it does not open or is too large. Warnings
    go to standard error. The streaming flag is not used. The loading thread. */
[[nodiscard]] Program* ImportSfz(const Path& path, bool streaming, ElementLoadListener* listener);

/** Makes ImportSfz the loader's SFZ step when none is set; it runs only while foreign import is
    switched on. Start-up, message thread. */
void InstallSfzImporter();

} // namespace qel
