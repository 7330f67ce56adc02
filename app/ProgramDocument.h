#pragma once

#include <string>

#include <tinyxml2.h>

#include "engine/element/Element.h"
#include "engine/element/ElementSaveContext.h"

namespace qel
{

/** The text of a program document ("Presets/<name>.qelp" in a soundbank): the element saved under
    a "QEL4" root. The generated soundbanks write their programs through it. */
inline std::string WriteProgramDocument(Element& program)
{
    tinyxml2::XMLDocument document;
    tinyxml2::XMLElement* root = document.NewElement("QEL4");
    document.InsertEndChild(root);
    ElementSaveContext context;
    program.SaveToXml(*root, context);
    tinyxml2::XMLPrinter printer;
    document.Print(&printer);
    return printer.CStr();
}

} // namespace qel
