#pragma once

#include <cstdint>
#include <vector>

#include <juce_core/juce_core.h>

#include "foundation/String.h"

namespace qel
{

/** What an SVG document may ask of the toolkit's SVG reader, checked (and the document changed)
    before the reader builds a drawing from it.

    The reader resolves each reference by walking the document from its start, follows a <use>
    that names itself, or a clip path drawn inside itself, until the stack ends, draws a clip path
    again wherever it is used, and takes coordinates as they come into integer bounds that
    overflow. The check walks the document as the reader will, with the elements' ids in a table:

    - References the reader follows (a <use>'s "xlink:href", "url(#id)" in fill, stroke and
      clip-path, from attributes, style lists or style sheets, and a gradient's "xlink:href") are
      resolved through the table. A <use> whose chain of references comes back to itself, runs
      longer than maxReferenceDepth or names an id the drawing does not hold is left out (its
      link removed), as is a clip path drawn inside itself or nested deeper than
      maxReferenceDepth (the element is drawn unclipped). Masks, patterns, filters and markers
      are not read by the reader, so their references lead nowhere.
    - A shape, text or image that lands more than maxCoordinate units from the origin once its
      transforms are applied (or whose numbers are not finite) is left out; a reference that puts
      its target there is left out instead. A dash pattern that would cut the drawing's strokes
      into more than maxDashes dashes is dropped (the stroke is drawn whole), and a gradient's
      colour stops beyond maxGradientStops are left out.
    - A drawing that would hold more than maxElements elements, or more than maxImages images,
      once its references are drawn (a <use> or a clip path counts again wherever it is used), that
      would make the reader go through more than maxLookupWork elements to draw it and resolve
      its references, that nests deeper than maxNesting elements, or whose own size or view box
      lies beyond maxCoordinate, is refused whole.

    Every style the reader reads is written onto the elements it reads it from (SvgStyles), and
    every transform it reads as a plain matrix, so that it uses exactly the values checked here.

    Any one thread: the check changes the document in place. */
class SvgDrawingCheck
{
public:
    /** Links followed from one <use> to what it draws, and clip paths inside clip paths. */
    static constexpr int maxReferenceDepth = 8;
    /** Elements one drawing holds once its references are drawn. */
    static constexpr int maxElements = 4096;
    /** Images one drawing holds once its references are drawn. */
    static constexpr int maxImages = 128;
    /** Elements the reader goes through for one drawing: those it compares to find each id it
        looks up, and the elements of each group and clip path each time it draws one. */
    static constexpr std::int64_t maxLookupWork = std::int64_t { 1 } << 22;
    /** Elements nested inside each other, the clip paths and references drawn counted in. */
    static constexpr int maxNesting = 256;
    /** How far from the origin anything is drawn, in the drawing's own units. */
    static constexpr double maxCoordinate = 1.0e6;
    /** Dashes of all the dashed strokes of one drawing. */
    static constexpr std::int64_t maxDashes = 100000;
    /** Colour stops of one gradient (the reader sorts each in, one step for each before it). */
    static constexpr int maxGradientStops = 64;

    /** The tag an element left out is renamed to: the reader skips it, and ids stay where they
        were. */
    static constexpr const char* leftOutTag = "qel-left-out";

    struct Report
    {
        /** The drawing must not be built. */
        bool refused = false;
        /** What was refused, left out or dropped, one line for each kind. */
        std::vector<String> messages;
        int elements = 0;
        int images = 0;
        std::int64_t lookupWork = 0;
        int refusedReferences = 0;
        int leftOutElements = 0;
        /** The <image> elements the drawing shows, once for each time it is drawn (a <use> of
            one draws it again), in the order drawn. */
        std::vector<juce::XmlElement*> drawnImages;
    };

    /** Checks and changes the document (the <svg> root the reader is given). */
    [[nodiscard]] static Report Run(juce::XmlElement& svg);
};

} // namespace qel
