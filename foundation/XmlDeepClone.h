#pragma once

#include <tinyxml2.h>

namespace qel
{

/** A copy of source and everything below it, made in target, children in document order. The copy
    is not attached to anything yet; the caller inserts it. Null for a null source, and for a
    source that is itself a document.

    Thread safety: one thread at a time for both documents.
*/
tinyxml2::XMLNode* XmlDeepClone(const tinyxml2::XMLNode* source, tinyxml2::XMLDocument* target);

/** Copies the children of source (deeply, in order) to the end of copy's children. copy belongs
    to target. */
void XmlDeepCloneChildren(const tinyxml2::XMLNode* source, tinyxml2::XMLNode* copy, tinyxml2::XMLDocument* target);

} // namespace qel
