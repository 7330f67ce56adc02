#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include <juce_core/juce_core.h>

namespace qel
{

/** Text read into the toolkit's XML tree, for the toolkit code that takes only its own tree (its
    SVG reader, its property sets). The toolkit's reader loops without end on some text that is
    not well-formed XML, and copies a value whole again for each reference in it (its cost grows
    with the square of a value's references), so it never reads the text: tinyxml2 does, after
    the scan every text from outside passes (ParseOutsideXml: a byte-order mark skipped, internal
    entities expanded, the document's bounds), and the tree is built from tinyxml2's as the
    toolkit's reader would have built it. Null when the text is refused, is not well-formed XML
    with a root element, or holds a name or text that is not UTF-8; why it was refused goes to
    message when given. Any thread. */
std::unique_ptr<juce::XmlElement> ParseXmlForToolkit(const char* text, std::size_t size,
                                                     std::string* message = nullptr);

} // namespace qel
