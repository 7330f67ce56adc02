#pragma once

namespace tinyxml2
{
class XMLDocument;
}

namespace qel
{

class Path;

/** Reads a whole XML document from a file of the virtual file system.

    False when the path gives no stream or the file is empty; otherwise true whether or not the
    text parsed: the caller tests document.Error(). One thread at a time; does I/O.
*/
bool XmlLoadDocument(tinyxml2::XMLDocument& document, const Path& path);

/** Writes a document (tinyxml2's indented form, no terminating zero byte) to a file of the
    virtual file system.

    False when the file cannot be opened or not every byte reached it: the length is read back
    after the file is closed, because a full disk may only show when buffered bytes are written
    out. A failed save is never reported as saved. One thread at a time; does I/O.
*/
bool XmlSaveDocumentToPath(const tinyxml2::XMLDocument& document, const Path& path);

} // namespace qel
