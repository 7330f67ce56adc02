#pragma once

#include <string>

#include <tinyxml2.h>

#include "engine/element/Element.h"
#include "engine/element/ElementLoadContext.h"
#include "engine/element/ElementSaveContext.h"

namespace qel::test
{

/** The element's XML as one compact line. */
inline std::string SaveElement(Element& element)
{
    tinyxml2::XMLDocument document;
    ElementSaveContext context;
    element.SaveToXml(document, context);
    tinyxml2::XMLPrinter printer(nullptr, true);
    document.Print(&printer);
    return printer.CStr();
}

/** Loads the root element of text into element; false when it does not parse or load. */
inline bool LoadElement(Element& element, const std::string& text)
{
    tinyxml2::XMLDocument document;
    if (document.Parse(text.c_str(), text.size()) != tinyxml2::XML_SUCCESS || document.RootElement() == nullptr)
        return false;
    ElementLoadContext context;
    return element.LoadAndResolve(*document.RootElement(), context, ElementLoadContext::currentLayout);
}

} // namespace qel::test
