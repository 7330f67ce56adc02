#pragma once

#include <set>
#include <utility>

#include "foundation/String.h"
#include "vfs/Path.h"

namespace qel
{

class Volume;

/** The record passed unchanged down a whole element-tree save. Everything is clear or empty when
    constructed.

    The element model reads only the source filter. The other members belong to the element
    types that write files next to a document (sample-based oscillators, convolution and sampled
    reverbs, programs, sampling units, the script processor): whether to copy the files a tree
    uses into a folder, whether to write paths relative to a base folder, and which volumes the
    saved tree needs.

    Thread safety: owned by the saving thread for the duration of the save.
*/
class ElementSaveContext
{
public:
    /** Copy the data files the tree uses into copyFolder and point to the copies. */
    bool copyFiles = false;

    /** With copyFiles: also copy files that lie on volumes other than the device's. */
    bool copyFromAnyVolume = false;

    Path copyFolder;

    /** Write file paths relative to baseFolder. */
    bool makeRelative = false;

    /** When not empty, a modulation route is written only when its source is resolved and the
        source's path contains this text (case-sensitive). */
    String sourceFilter;

    Path baseFolder;

    /** Sample players write their playback options even when they come from the sample. */
    bool forcePlaybackOptions = false;

    /** The older flat layout of the synth tree: inserts, auxes and bus routers directly inside
        the node's element, and "Volume" instead of "Gain". */
    bool flatLayout = false;

    /** (volume or none, volume name) pairs of the volumes the saved tree needs. */
    std::set<std::pair<Volume*, String>> neededVolumes;
};

} // namespace qel
