#include "foundation/ToolkitXml.h"

#include <algorithm>

#include <tinyxml2.h>

namespace qel
{

std::unique_ptr<juce::XmlElement> ParseXmlForToolkit(const char* text, std::size_t size)
{
    tinyxml2::XMLDocument document;
    if (text == nullptr || document.Parse(text, size) != tinyxml2::XML_SUCCESS || document.RootElement() == nullptr)
        return nullptr;
    tinyxml2::XMLPrinter printer(nullptr, true);
    document.Print(&printer);
    return juce::parseXML(juce::String::fromUTF8(printer.CStr(), std::max(0, printer.CStrSize() - 1)));
}

} // namespace qel
