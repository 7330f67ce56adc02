#pragma once

#include <tinyxml2.h>

namespace qel
{

class Element;
class ElementLoadContext;

/** Told about the progress of a document load, and able to stop it.

    The application's program-loading thread implements it: it counts the elements of the
    document in OnDocumentElement before anything is built, and answers OnElementLoad (called by
    every element before it reads its XML) with false once it has been asked to stop, which fails
    that element's load and with it the whole load.

    Thread safety: called on the loading thread.
*/
class ElementLoadListener
{
public:
    virtual ~ElementLoadListener() = default;

    /** An element is about to read its XML; false stops the load. */
    virtual bool OnElementLoad(Element& element, ElementLoadContext& context, int version) = 0;

    /** One element of the document, in document order, before loading starts. */
    virtual void OnDocumentElement(const tinyxml2::XMLElement& element) = 0;
};

} // namespace qel
