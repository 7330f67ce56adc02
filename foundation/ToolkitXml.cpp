#include "foundation/ToolkitXml.h"

#include <algorithm>

#include "foundation/OutsideXml.h"

namespace qel
{

std::unique_ptr<juce::XmlElement> ParseXmlForToolkit(const char* text, std::size_t size, std::string* message)
{
    tinyxml2::XMLDocument document;
    OutsideXmlResult result = ParseOutsideXml(document, text, size);
    if (message != nullptr)
        *message = std::move(result.message);
    if (! result.Parsed() || document.RootElement() == nullptr)
        return nullptr;
    tinyxml2::XMLPrinter printer(nullptr, true);
    document.Print(&printer);
    return juce::parseXML(juce::String::fromUTF8(printer.CStr(), std::max(0, printer.CStrSize() - 1)));
}

} // namespace qel
