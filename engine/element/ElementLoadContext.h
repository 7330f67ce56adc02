#pragma once

#include "foundation/String.h"

namespace qel
{

class ElementLoadListener;

/** The record passed unchanged down a whole element-tree load.

    The element model reads the load-connections switch and the listener; the other members are
    carried for the element types that read them (sample-holding elements resolve relative paths
    against the base folder; the program loader sets the two loader switches for the sample-based
    types).

    Thread safety: owned by the loading thread for the duration of the load.
*/
class ElementLoadContext
{
public:
    /** The folder of the document being read; empty when the text has no file. */
    String baseFolder;

    /** Set by the program loader: whether sample-based elements may stream their samples. Read
        only while streamingGiven is set. */
    bool streaming = false;
    /** The context carries a streaming value: set by the program loader and, for what it holds,
        by a program's load. */
    bool streamingGiven = false;

    /** Set by the program loader: sample-based elements take their best interpolation mode. */
    bool bestInterpolation = false;

    /** Set for text from outside the user's own documents (a host's saved state, a preset): the
        files it names are confined (StoredPathRule) and a refused one is reported, not loaded. */
    bool confinePaths = false;

    /** Modulation routes are read only while this is set. */
    bool loadConnections = true;

    /** Told about every element before it loads; may stop the load. Not owned; null for none. */
    ElementLoadListener* listener = nullptr;

    /** The version argument of a load in the current layout: any saved version is accepted. */
    static constexpr int currentLayout = 2147483647;

    /** The version argument of a load in the legacy layout of older documents. */
    static constexpr int legacyLayout = -1;
};

} // namespace qel
