#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "import/ExsReader.h"
#include "vfs/Path.h"

namespace qel
{

class ElementLoadListener;
class Program;

/** An EXS file larger than this is not read. */
inline constexpr std::size_t maxExsFileBytes = 16u << 20;

/** An EXS file with more zones than this gives a program of its first ones, with a load message. */
inline constexpr std::size_t maxExsZones = 8192;

/** Where each sample of the document is read, in the order of document.samples.

    The stored folder joined with the file name, when that file exists: a relative folder is taken
    from the instrument's folder and may not climb above its volume's root, an absolute one counts
    only inside the instrument's folder, its parent or one of allowedFolders (the configured sample
    and sound-bank folders), as SFZ sample paths (ResolveSfzSamplePath). Otherwise the file is
    looked for, by name, below the first folder whose name ends with "Samples" (any case) found by
    listing the instrument's folder and then each folder above it; the climb lists only folders
    inside those same folders (so without a configured folder holding the instrument it ends at
    the instrument's parent) and ends at the volume's root or at an allowed folder holding the
    instrument, a file found must lie inside them too (links resolved), and every search is
    bounded (FileSearchBudget). A sample found nowhere keeps its stored location, or none when
    that was refused; each refused one adds a line to messages (when given). Loading thread; I/O. */
[[nodiscard]] std::vector<Path> LocateExsSamples(const ExsDocument& document, const Path& instrumentFolder,
                                                 const std::vector<Path>& allowedFolders,
                                                 std::vector<std::string>* messages = nullptr);

/** The document as a new detached program: a layer per group that has zones (one "Layer 1" for a
    file without groups), a keygroup per zone with a sample player, the pitch-bend connection, two
    envelopes ("Envelope 2" drives the gain) and, when the file asks for it, an "XpanderFilter"
    insert. Start, stop and loop points are kept inside the loaded sample and in order; a sample
    that does not load keeps the points as stored. A one-shot zone's loop spans the zone's start to
    its stop (the sample's end for a stop of 0). locateMessages (LocateExsSamples), samples not
    found and values bounded become the program's load messages (ImportReport). The listener hears
    of each keygroup. Loading thread; loads the samples. */
[[nodiscard]] Program* BuildExsProgram(const ExsDocument& document, const std::vector<Path>& samplePaths,
                                       ElementLoadListener* listener, std::size_t maxZones = maxExsZones,
                                       const std::vector<std::string>& locateMessages = {});

/** The EXS file at path as a program, or null when it does not open, is too large or is no EXS
    instrument. The streaming flag is not used. The loading thread. */
[[nodiscard]] Program* ImportExs(const Path& path, bool streaming, ElementLoadListener* listener);

/** Makes ImportExs the loader's EXS step when none is set; it runs only while foreign import is
    switched on. Start-up, message thread. */
void InstallExsImporter();

} // namespace qel
