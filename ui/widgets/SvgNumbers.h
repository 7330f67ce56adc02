#pragma once

#include <vector>

#include <juce_graphics/juce_graphics.h>

namespace qel
{

/** Numbers of an SVG document read as the toolkit's SVG reader reads them, so that the checks made
    before it builds a drawing (SvgDrawingCheck) see the values it will use. Any thread. */
struct SvgNumbers
{
    /** The text with every number the toolkit's number readers would overflow on written so
        that they do not: an exponent of more than 4 digits becomes 9999 (its value is 0 or
        infinite either way), and a run of more than 9 digits that does not follow a '.' becomes
        999999999 (a number beyond any range the drawing holds). The toolkit reads such digits
        into an int that overflows. Words that start with '#' (an id in "url(#id)", a hex
        colour) and everything else stay as they are. */
    [[nodiscard]] static juce::String Tame(const juce::String& text);

    /** The leading number of the text as a float; 0 when there is none or it is not finite
        (NaN, infinite, or beyond the float range). */
    [[nodiscard]] static float Plain(const juce::String& text);

    /** A length: the leading number scaled by its unit when the text is longer than two
        characters and ends in one ("in", "mm", "cm", "pc" at 96 pixels an inch, or "%" of whole).
        In double, so that a length the reader's float arithmetic overflows stays beyond any
        range instead of becoming infinite. */
    [[nodiscard]] static double Length(const juce::String& text, double whole);

    /** The numbers of a list (a viewBox, points, dashes, text positions): each with the letters
        that follow it, separated by white space and commas, up to the first that is not a number;
        at most `most` of them. */
    [[nodiscard]] static std::vector<juce::String> List(const juce::String& text, std::size_t most);

    /** A transform list ("translate(1 2) rotate(30)"): its functions composed in order, each
        number read by Plain; unknown functions, and any after a separator the reader does not
        take, count as the identity. */
    [[nodiscard]] static juce::AffineTransform Transform(const juce::String& text);

    /** The matrix as a transform list the reader reads back exactly ("matrix(a b c d e f)"). */
    [[nodiscard]] static juce::String Write(const juce::AffineTransform& transform);

    /** A preserveAspectRatio value as the reader's placement flags; 0 (no placement) when empty. */
    [[nodiscard]] static int Placement(const juce::String& text);
};

} // namespace qel
