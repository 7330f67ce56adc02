#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include <juce_core/juce_core.h>

namespace qel
{

/** Text read into the toolkit's XML tree, for the toolkit code that takes only its own tree (its
    SVG reader, its property sets). The toolkit's reader loops without end on some text that is
    not well-formed XML, so the text is read by tinyxml2 first, after the scan every text from
    outside passes (ParseOutsideXml: a byte-order mark skipped, internal entities expanded, the
    document's bounds), and handed over as tinyxml2 writes it again: whole, well-formed and
    nested no deeper than OutsideXmlLimits allow. Null when the text is refused or is not
    well-formed XML with a root element; why it was refused goes to message when given. Any
    thread. */
std::unique_ptr<juce::XmlElement> ParseXmlForToolkit(const char* text, std::size_t size,
                                                     std::string* message = nullptr);

} // namespace qel
