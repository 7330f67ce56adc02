#pragma once

#include <cstddef>
#include <string>

#include <tinyxml2.h>

namespace qel
{

/** What XML text from outside (presets, programs, a host's state, drawings, settings, favourites,
    element XML) may hold. Each bound sits far above what the program writes or a drawing needs:
    tinyxml2 checks every attribute's name against all the element's attributes before it (an
    element's cost grows with the square of its attributes), and the toolkit reads nested SVG by
    recursion. */
struct OutsideXmlLimits
{
    static constexpr int attributesPerElement = 1024;
    static constexpr int elementsPerDocument = 1'000'000;
    /** Elements open at once, the root included. The toolkit's SVG reader survives about 630
        nested <svg> (730 <g>) on a 512 KiB stack. */
    static constexpr int nestingDepth = 256;
    /** Bytes of replacement text read for the entities a DOCTYPE declares, over all their uses. */
    static constexpr std::size_t entityBytes = 1 << 20;
    /** Entities expanded inside one another. */
    static constexpr int entityNesting = 16;
};

/** tinyxml2's answer, or why the text was refused before tinyxml2 read it (message, naming the
    limit; empty when the text was accepted or is not well-formed XML). */
struct OutsideXmlResult
{
    tinyxml2::XMLError error = tinyxml2::XML_SUCCESS;
    std::string message;

    [[nodiscard]] bool Parsed() const noexcept { return error == tinyxml2::XML_SUCCESS; }
};

/** Text from outside made ready for tinyxml2 by one linear scan: a leading UTF-8 byte-order mark
    is skipped; the DOCTYPE is dropped after its internal entity declarations are read, and each
    use of such an entity is replaced by its text; processing instructions other than a leading
    XML declaration are dropped (tinyxml2 refuses them past the declarations, and they carry
    nothing the program reads). Elements, attributes per element, nesting and entity expansion are
    counted against OutsideXmlLimits. An external entity (SYSTEM or PUBLIC) is never read: a use
    of one refuses the text. The text ends at its first zero byte, as for tinyxml2. A refusal
    names the bound in message; text tinyxml2 would refuse as well (a tag left open) is refused
    with no message. Any thread. */
struct PreparedOutsideXml
{
    std::string text;
    std::string message;
    bool refused = false;
};
PreparedOutsideXml PrepareOutsideXml(const char* text, std::size_t size);

/** Parses text from outside into document, after PrepareOutsideXml. On a refusal the document is
    left empty and in error (document.Error() is true), as after any failed parse. Any thread; one
    thread at a time for the document. */
OutsideXmlResult ParseOutsideXml(tinyxml2::XMLDocument& document, const char* text, std::size_t size);

} // namespace qel
