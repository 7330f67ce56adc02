#pragma once

#include <cstddef>
#include <memory>

#include <juce_core/juce_core.h>

namespace qel
{

/** Text read into the toolkit's XML tree, for the toolkit code that takes only its own tree (its
    SVG reader, its property sets). The toolkit's reader loops without end on some text that is
    not well-formed XML, so the text is read by tinyxml2 first and handed over as tinyxml2 writes
    it again: whole, well-formed and nested no deeper than tinyxml2 allows. Null when the text is
    not well-formed XML with a root element. Any thread. */
std::unique_ptr<juce::XmlElement> ParseXmlForToolkit(const char* text, std::size_t size);

} // namespace qel
