#include "foundation/ToolkitXml.h"

#include <limits>
#include <string>

#include "foundation/OutsideXml.h"

namespace qel
{

namespace toolkit_xml
{

// The toolkit's strings take their bytes for UTF-8 unchecked: tinyxml2 writes the character
// references it reads as UTF-8 of any code point, so every name and value is checked.
bool IsUtf8(const char* text)
{
    return text != nullptr && juce::CharPointer_UTF8::isValidString(text, std::numeric_limits<int>::max());
}

// The toolkit's own reader drops text that is only whitespace.
bool IsAllWhitespace(const std::string& text)
{
    for (const char c : text)
        if (c != ' ' && (c < 9 || c > 13))
            return false;
    return true;
}

// The children and attributes of source, as the toolkit's reader would have built them from the
// same document: text runs on across comments, CDATA is a text element of its own, comments and
// other nodes are left out. False when a name or text is not UTF-8. Recursion is bounded by the
// nesting bound of outside text.
bool CopyInto(juce::XmlElement& target, const tinyxml2::XMLElement& source)
{
    for (const tinyxml2::XMLAttribute* attribute = source.FirstAttribute(); attribute != nullptr;
         attribute = attribute->Next())
    {
        if (! IsUtf8(attribute->Name()) || ! IsUtf8(attribute->Value()))
            return false;
        target.setAttribute(juce::Identifier(juce::String::fromUTF8(attribute->Name())),
                            juce::String::fromUTF8(attribute->Value()));
    }

    std::string text; // grows once per run, so many short runs cost their length
    const auto flush = [&] {
        if (! IsAllWhitespace(text))
            target.addChildElement(juce::XmlElement::createTextElement(juce::String::fromUTF8(text.data(), static_cast<int>(text.size()))));
        text.clear();
    };
    for (const tinyxml2::XMLNode* node = source.FirstChild(); node != nullptr; node = node->NextSibling())
    {
        if (node->ToComment() != nullptr)
            continue;
        const tinyxml2::XMLText* run = node->ToText();
        if (! IsUtf8(node->Value()))
            return false;
        if (run != nullptr && ! run->CData())
        {
            text += node->Value();
            continue;
        }
        flush();
        if (run != nullptr)
            target.addChildElement(juce::XmlElement::createTextElement(juce::String::fromUTF8(node->Value())));
        else if (const tinyxml2::XMLElement* element = node->ToElement())
        {
            auto* child = new juce::XmlElement(juce::String::fromUTF8(element->Name()));
            target.addChildElement(child);
            if (! CopyInto(*child, *element))
                return false;
        }
    }
    flush();
    return true;
}

} // namespace toolkit_xml

std::unique_ptr<juce::XmlElement> ParseXmlForToolkit(const char* text, std::size_t size, std::string* message)
{
    tinyxml2::XMLDocument document;
    OutsideXmlResult result = ParseOutsideXml(document, text, size);
    if (message != nullptr)
        *message = std::move(result.message);
    const tinyxml2::XMLElement* root = document.RootElement();
    if (! result.Parsed() || root == nullptr || ! toolkit_xml::IsUtf8(root->Name()))
        return nullptr;
    auto tree = std::make_unique<juce::XmlElement>(juce::String::fromUTF8(root->Name()));
    if (! toolkit_xml::CopyInto(*tree, *root))
        return nullptr;
    return tree;
}

} // namespace qel
