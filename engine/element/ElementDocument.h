#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "foundation/String.h"

namespace tinyxml2
{
class XMLElement;
}

namespace qel
{

class Element;
class ElementLoadContext;
class ElementSaveContext;
class Path;
struct SearchPath;

/** Element documents: one element tree in a file, with the sound-bank volumes it needs.

    The form (XML):
        <QEL4>
          <TypeName ...element XML.../>
          <NeededFS Source="/path/to/Bank.qfs2"/>
        </QEL4>
    The root "QEL4" marks a current document; any other root name marks an older one, read in the
    legacy element layout. The first child element is the element itself, named by its type name.
    Each "NeededFS" names a container file whose file name is the name of a volume the tree needs.

    Needed volumes are mounted before the element loads. A document may come from anywhere, so
    its "Source" is trusted only as far as the user's sound-bank folders reach: a volume already
    registered under the file name is used as it is; otherwise the container is mounted from the
    "Source" path only when that path lies inside one of the folders and exists, else from the
    first file of that name found in the folders (for a name beginning with "ZQ_", also of the
    name without it). A path outside the folders is never mounted. A volume that cannot be found
    or mounted is reported as an error titled "Loading" on the element, and loading goes on.
    Mounted volumes stay mounted, also when the element's load then fails.

    Thread safety: the calling thread (normally the program-loading thread), on an element that is
    not yet part of the live tree; may allocate and do I/O.
*/
class ElementDocument
{
public:
    /** Root name of a current document. */
    static constexpr const char* rootName = "QEL4";
    /** Child naming a needed volume, and its attribute. */
    static constexpr const char* neededVolumeName = "NeededFS";
    static constexpr const char* sourceAttribute = "Source";
    /** Title of the errors reported for volumes that could not be mounted. */
    static constexpr const char* errorTitle = "Loading";

    /** Loads the element (already constructed, of the document's type) from document bytes.
        With a listener in the context, the whole document is first walked with it. False for
        bytes that do not parse, no root, a first child that is missing or of another type, or a
        failed element load (the listener may stop it). */
    static bool LoadFromDocument(Element& element, std::string_view bytes, ElementLoadContext& context);

    /** Reads the whole file through its volume and loads it with LoadFromDocument, with the
        context's base folder set to the file's folder (the caller's context is not changed).
        False for a file that cannot be opened or is empty. */
    static bool LoadFromStream(Element& element, const Path& path, ElementLoadContext& context);

    /** A current document holding the element: root "QEL4", the element's XML as its only
        child, no "NeededFS" entries. Printed indented, without an XML declaration. */
    [[nodiscard]] static std::string SaveToDocument(Element& element, ElementSaveContext& context);

private:
    static void MountNeededVolume(Element& element, const tinyxml2::XMLElement& needed, bool legacy,
                                  const std::vector<SearchPath>& folders);
};

} // namespace qel
