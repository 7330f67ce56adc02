#pragma once

#include <array>
#include <functional>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include <juce_core/juce_core.h>

namespace qel
{

/** The style properties of an SVG document as the toolkit's SVG reader takes them: an element's
    attribute, else its style list ("fill:red; stroke:none"), else (with no style list) the first
    rule of the document's style sheets for its class, else its parent's value.

    Settle writes an element's values as plain attributes and takes its style list and class away,
    so that the reader finds every value on the element itself: the values a check read are the
    ones the reader uses, and the reader neither climbs the parents nor reads the sheets again
    (its sheet look-ups cost the length of every sheet for every property of every element with a
    class). The sheets are then taken out of the drawing. Any one thread. */
class SvgStyles
{
public:
    enum class Property
    {
        display,
        fill,
        fillOpacity,
        fillRule,
        opacity,
        stroke,
        strokeOpacity,
        strokeWidth,
        strokeLinejoin,
        strokeLinecap,
        strokeDasharray,
        clipPath,
        stopColor,
        stopOpacity,
        textAnchor,
        fontFamily,
        fontStyle,
        fontWeight,
        fontSize,
    };
    static constexpr std::size_t propertyCount = 19;

    /** The element's parent in its document, or null for the root. */
    using ParentOf = std::function<const juce::XmlElement*(const juce::XmlElement&)>;

    /** Reads the style sheets (<style>) of the document under root. */
    SvgStyles(const juce::XmlElement& root, ParentOf parentOf);

    /** The value the reader takes for the property, or empty when it finds none (it then uses
        the property's default). */
    [[nodiscard]] juce::String Get(const juce::XmlElement& element, Property property);

    /** Makes the property of this element (and of the elements that take it from this one and
        have not been read yet) the value. */
    void Set(const juce::XmlElement& element, Property property, const juce::String& value);

    /** Writes every property of the element as an attribute (a default where none is found, the
        numbers tamed by SvgNumbers::Tame) and removes its style list and class. Not for the
        document's root, whose own "display" attribute the reader reads as it is. */
    void Settle(juce::XmlElement& element);

    /** Renames every style sheet element to `inertTag`, which the reader does not know. */
    static void RemoveSheets(juce::XmlElement& root, const juce::String& inertTag);

    /** The text of the property's name ("stroke-width"). */
    [[nodiscard]] static const char* NameOf(Property property);

private:
    struct Value
    {
        juce::String text;
        bool found = false;
    };
    using Values = std::array<Value, propertyCount>;

    const Values& Resolve(const juce::XmlElement& element);
    [[nodiscard]] Value Own(const juce::XmlElement& element, Property property);
    void IndexSheets(const juce::XmlElement& root);

    ParentOf parentOf;
    std::unordered_map<const juce::XmlElement*, Values> resolved;
    // The sheets' text as the reader joins it (the last sheet of the document first), and the
    // blocks of each class name (lower case), in the order the reader finds them.
    std::u32string sheets;
    std::map<juce::String, std::vector<std::pair<std::size_t, std::size_t>>> blocksOfClass;
};

} // namespace qel
