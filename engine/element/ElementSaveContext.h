#pragma once

#include "foundation/String.h"
#include "vfs/Path.h"
#include "vfs/StoredReference.h"

namespace qel
{

/** The record passed unchanged down a whole element-tree save. Everything is clear or empty when
    constructed.

    The element model reads only the source filter. The stored-reference part (StoredReferenceContext:
    whether to copy the files a tree uses into a folder, whether to write paths relative to a base
    folder, and which volumes the saved tree needs) belongs to the element types that name files
    in a document (sample-based oscillators, convolution and sampled reverbs, programs, sampling
    units, the script processor); they turn each path into its stored form with
    ToStoredReference.

    Thread safety: owned by the saving thread for the duration of the save.
*/
class ElementSaveContext : public StoredReferenceContext
{
public:
    /** When not empty, a modulation route is written only when its source is resolved and the
        source's path contains this text (case-sensitive). */
    String sourceFilter;

    /** Sample players write their playback options even when they come from the sample. */
    bool forcePlaybackOptions = false;

    /** The older flat layout of the synth tree: inserts, auxes and bus routers directly inside
        the node's element, and "Volume" instead of "Gain". */
    bool flatLayout = false;
};

} // namespace qel
