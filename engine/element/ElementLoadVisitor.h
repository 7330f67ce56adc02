#pragma once

#include <tinyxml2.h>

#include "engine/element/ElementLoadListener.h"

namespace qel
{

/** Walks a whole parsed document and tells a load listener about every element, in document
    order, so that it can count what is about to load before anything is built. Every callback
    answers true: nothing is skipped.

    Thread safety: the loading thread, for the duration of one walk.
*/
class ElementLoadVisitor : public tinyxml2::XMLVisitor
{
public:
    explicit ElementLoadVisitor(ElementLoadListener& listener) noexcept : listener(listener) {}

    bool VisitEnter(const tinyxml2::XMLElement& element, const tinyxml2::XMLAttribute*) override
    {
        listener.OnDocumentElement(element);
        return true;
    }

private:
    ElementLoadListener& listener;
};

} // namespace qel
