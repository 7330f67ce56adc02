#include "ui/widgets/SvgDrawingCheck.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include <juce_gui_basics/juce_gui_basics.h>

#include "ui/widgets/SvgNumbers.h"
#include "ui/widgets/SvgStyles.h"

namespace qel
{

namespace svg_drawing_check
{
using Property = SvgStyles::Property;
using Check = SvgDrawingCheck;

// What was refused or left out, one message each.
enum class Kind
{
    useCycle,
    useTooDeep,
    useMissing,
    clipCycle,
    clipTooDeep,
    referenceOutOfRange,
    referenceTooNested,
    outOfRange,
    dashes,
    stops,
};
constexpr std::size_t kindCount = 10;

bool IsShapeTag(const juce::String& tag)
{
    return tag == "path" || tag == "rect" || tag == "circle" || tag == "ellipse" || tag == "line" || tag == "polyline"
        || tag == "polygon";
}

// How the reader tells what a <use> links to, in each of its three attempts: as a shape (by the
// tag without its prefix), then as text and as an image (by the whole tag, in any case).
bool IsUseForShape(const juce::XmlElement& e)
{
    return e.getTagNameWithoutNamespace() == "use";
}

bool IsUseForTextOrImage(const juce::XmlElement& e)
{
    return e.hasTagName("use");
}

bool IsText(const juce::XmlElement& e)
{
    return e.hasTagName("text") || e.hasTagNameIgnoringNamespace("tspan");
}

bool IsImage(const juce::XmlElement& e)
{
    return e.hasTagName("image");
}

bool IsNone(const juce::String& text)
{
    return text.equalsIgnoreCase("none");
}

// The id a <use> or a gradient links to ("#id"); empty when it links to none.
juce::String LinkedId(const juce::XmlElement& e)
{
    const juce::String link = e.getStringAttribute("xlink:href");
    return link.startsWithChar('#') ? link.substring(1) : juce::String();
}

// The id of "url(#id)"; empty for anything else.
juce::String UrlId(const juce::String& value)
{
    if (! value.startsWithIgnoreCase("url"))
        return {};
    return value.fromFirstOccurrenceOf("#", false, false).upToLastOccurrenceOf(")", false, false).trim();
}

// "<rect id="a">" for messages.
juce::String Describe(const juce::XmlElement& e)
{
    juce::String text = "<" + e.getTagName();
    if (e.hasAttribute("id"))
        text << " id=\"" << e.getStringAttribute("id").substring(0, 40) << "\"";
    return text + ">";
}

// The farthest any corner of the rectangle lies from the origin once transformed; infinite when
// a number is not finite.
double Reach(const juce::AffineTransform& t, double x0, double y0, double x1, double y1)
{
    double most = 0.0;
    for (const double x : {x0, x1})
        for (const double y : {y0, y1})
        {
            const double tx = static_cast<double>(t.mat00) * x + static_cast<double>(t.mat01) * y + static_cast<double>(t.mat02);
            const double ty = static_cast<double>(t.mat10) * x + static_cast<double>(t.mat11) * y + static_cast<double>(t.mat12);
            if (! std::isfinite(tx) || ! std::isfinite(ty))
                return std::numeric_limits<double>::infinity();
            most = std::max({most, std::abs(tx), std::abs(ty)});
        }
    return most;
}

bool WithinRange(double reach)
{
    return reach <= Check::maxCoordinate; // false for NaN
}

// How much the transform stretches lengths at most.
double Stretch(const juce::AffineTransform& t)
{
    return std::sqrt(static_cast<double>(t.mat00) * t.mat00 + static_cast<double>(t.mat01) * t.mat01
                     + static_cast<double>(t.mat10) * t.mat10 + static_cast<double>(t.mat11) * t.mat11);
}

// The box a shape's outline lies in, before its transforms, and the length of the outline.
struct Outline
{
    double x0 = 0.0, y0 = 0.0, x1 = 0.0, y1 = 0.0;
    double length = 0.0;
    bool finite = true;

    void Add(double x, double y)
    {
        if (! std::isfinite(x) || ! std::isfinite(y))
            finite = false;
        x0 = std::min(x0, x);
        y0 = std::min(y0, y);
        x1 = std::max(x1, x);
        y1 = std::max(y1, y);
    }
};

class Walker
{
public:
    explicit Walker(juce::XmlElement& svg) : root(svg)
    {
        TameNumbers();
        IndexTree();
        styles = std::make_unique<SvgStyles>(root, [this](const juce::XmlElement& e) { return ParentOf(e); });
    }

    Check::Report Run()
    {
        CheckUses();
        Viewport top;
        if (! root.hasTagNameIgnoringNamespace("svg"))
            return Finish();
        Svg(root, top, true);
        return Finish();
    }

private:
    // What the reader makes of an element it meets in a group.
    enum class Part
    {
        nothing,
        shape,
        use,
        group,
        svg,
        text,
        image,
        switchGroup,
    };

    struct Node
    {
        juce::XmlElement* element;
        int parent;
        int depth;
        Part part;
        // Its element children: childIndices[firstChild, firstChild + children).
        int firstChild = 0;
        int children = 0;
    };

    // What the reader carries down the document: the transform to the drawing's units, the
    // viewport's size and the view box's size (percentages of it).
    struct Viewport
    {
        juce::AffineTransform transform;
        float width = 512.0f, height = 512.0f, viewBoxW = 0.0f, viewBoxH = 0.0f;
    };

    // A reference being drawn: a <use> drawing its target, or an element drawing its clip path.
    struct Frame
    {
        bool clip;
        const juce::XmlElement* target;
    };

    struct Counts
    {
        int elements, images;
        std::int64_t lookupWork, dashes;
        std::size_t drawnImages;
    };

    //==============================================================================================
    // The document

    // Every attribute the reader reads numbers from (the style properties too, and the style
    // list), so that neither it nor the check reads a number it overflows on.
    void TameNumbers()
    {
        static const std::unordered_set<juce::String> numeric {
            "x", "y", "width", "height", "rx", "ry", "cx", "cy", "r", "fx", "fy", "x1", "y1", "x2", "y2", "dx", "dy",
            "d", "points", "viewBox", "transform", "gradientTransform", "offset", "style", "fill", "stroke",
            "stop-color", "stroke-width", "stroke-dasharray", "opacity", "fill-opacity", "stroke-opacity",
            "stop-opacity", "font-size"};
        std::vector<juce::XmlElement*> stack {&root};
        while (! stack.empty())
        {
            juce::XmlElement* element = stack.back();
            stack.pop_back();
            for (int i = 0; i < element->getNumAttributes(); ++i)
                if (const juce::String name = element->getAttributeName(i); numeric.count(name) != 0)
                    if (const juce::String value = element->getAttributeValue(i), tamed = SvgNumbers::Tame(value); tamed != value)
                        element->setAttribute(name, tamed);
            for (auto* child : element->getChildIterator())
                if (! child->isTextElement())
                    stack.push_back(child);
        }
    }

    static Part PartOf(const juce::XmlElement& e)
    {
        const juce::String tag = e.getTagNameWithoutNamespace();
        if (IsShapeTag(tag))
            return Part::shape;
        if (tag == "use")
            return Part::use;
        if (tag == "g" || tag == "a")
            return Part::group;
        if (tag == "svg")
            return Part::svg;
        if (tag == "text")
            return Part::text;
        if (tag == "image")
            return Part::image;
        if (tag == "switch")
            return Part::switchGroup;
        return Part::nothing;
    }

    // The elements in document order, each with its parent, depth, part and children.
    void IndexTree()
    {
        std::vector<std::pair<juce::XmlElement*, int>> stack {{&root, -1}};
        std::vector<juce::XmlElement*> children;
        while (! stack.empty())
        {
            auto [element, parent] = stack.back();
            stack.pop_back();
            const int index = static_cast<int>(nodes.size());
            nodes.push_back({element, parent, parent < 0 ? 0 : nodes[static_cast<std::size_t>(parent)].depth + 1, PartOf(*element)});
            indexOf.emplace(element, index);
            // The reader finds an id at the first element that has it, in document order, leaving
            // out the root and any <defs>.
            if (parent >= 0 && ! element->hasTagName("defs") && element->hasAttribute("id"))
                ids.try_emplace(element->getStringAttribute("id"), index);
            children.clear();
            for (auto* child : element->getChildIterator())
                if (! child->isTextElement())
                    children.push_back(child);
            for (auto child = children.rbegin(); child != children.rend(); ++child)
                stack.emplace_back(*child, index);
        }
        for (std::size_t i = 1; i < nodes.size(); ++i)
            ++nodes[static_cast<std::size_t>(nodes[i].parent)].children;
        int next = 0;
        for (Node& node : nodes)
        {
            node.firstChild = next;
            next += node.children;
            node.children = 0;
        }
        childIndices.resize(nodes.size() > 0 ? nodes.size() - 1 : 0);
        for (std::size_t i = 1; i < nodes.size(); ++i)
        {
            Node& parent = nodes[static_cast<std::size_t>(nodes[i].parent)];
            childIndices[static_cast<std::size_t>(parent.firstChild + parent.children++)] = static_cast<int>(i);
        }
    }

    Node* NodeOf(const juce::XmlElement& e)
    {
        const auto at = indexOf.find(&e);
        return at == indexOf.end() ? nullptr : &nodes[static_cast<std::size_t>(at->second)];
    }

    const juce::XmlElement* ParentOf(const juce::XmlElement& e) const
    {
        const auto at = indexOf.find(&e);
        if (at == indexOf.end() || nodes[static_cast<std::size_t>(at->second)].parent < 0)
            return nullptr;
        return nodes[static_cast<std::size_t>(nodes[static_cast<std::size_t>(at->second)].parent)].element;
    }

    int DepthOf(const juce::XmlElement& e) const
    {
        const auto at = indexOf.find(&e);
        return at == indexOf.end() ? 0 : nodes[static_cast<std::size_t>(at->second)].depth;
    }


    // The element an id names, and what the reader pays to find it: every element it compares
    // before, or all of them when none has the id.
    juce::XmlElement* Find(const juce::String& id) const
    {
        const auto at = ids.find(id);
        return at == ids.end() ? nullptr : nodes[static_cast<std::size_t>(at->second)].element;
    }

    void PayLookup(const juce::String& id)
    {
        const auto at = ids.find(id);
        Pay(at == ids.end() ? static_cast<std::int64_t>(nodes.size()) - 1 : at->second);
    }

    // Elements the reader goes through: those it compares to find an id, and every element of a
    // group or clip path each time it draws one.
    void Pay(std::int64_t elements)
    {
        report.lookupWork += elements;
        if (report.lookupWork > Check::maxLookupWork)
            RefuseDrawing("it would make the reader go through more than " + juce::String(Check::maxLookupWork)
                          + " elements to draw it and resolve its references");
    }

    const juce::AffineTransform& TransformOf(juce::XmlElement& e)
    {
        auto [at, added] = transforms.try_emplace(&e);
        if (added)
            at->second = SvgNumbers::Transform(e.getStringAttribute("transform"));
        return at->second;
    }

    Viewport WithTransform(juce::XmlElement& e, Viewport state)
    {
        if (e.hasAttribute("transform"))
            state.transform = TransformOf(e).followedBy(state.transform);
        return state;
    }

    //==============================================================================================
    // <use> chains, before anything is drawn: each is followed as far as the reader could follow
    // it, by either of its ways of telling a <use>.

    void CheckUses()
    {
        std::vector<std::pair<juce::XmlElement*, Kind>> refused;
        for (const Node& node : nodes)
        {
            juce::XmlElement& use = *node.element;
            if (! IsUseForShape(use) && ! IsUseForTextOrImage(use))
                continue;
            std::vector<const juce::XmlElement*> seen {&use};
            const juce::XmlElement* at = &use;
            for (int links = 0;; ++links)
            {
                const juce::String id = LinkedId(*at);
                if (id.isEmpty())
                    break;
                const juce::XmlElement* target = Find(id);
                if (target == nullptr)
                {
                    if (at == &use)
                        refused.emplace_back(&use, Kind::useMissing);
                    break;
                }
                if (links >= Check::maxReferenceDepth)
                {
                    refused.emplace_back(&use, Kind::useTooDeep);
                    break;
                }
                if (! IsUseForShape(*target) && ! IsUseForTextOrImage(*target))
                    break;
                if (std::find(seen.begin(), seen.end(), target) != seen.end())
                {
                    refused.emplace_back(&use, Kind::useCycle);
                    break;
                }
                seen.push_back(target);
                at = target;
            }
        }
        for (auto [use, kind] : refused)
        {
            use->removeAttribute("xlink:href");
            Note(kind, *use);
            ++report.refusedReferences;
        }
    }

    //==============================================================================================
    // The walk, in the reader's order; each function is named after what the reader builds.

    bool Stopped() const { return report.refused || abandonTo >= 0; }

    void Count(juce::XmlElement& e)
    {
        settle.insert(&e);
        if (++report.elements > Check::maxElements)
            RefuseDrawing("more than " + juce::String(Check::maxElements) + " elements once its references are drawn");
    }

    void Svg(juce::XmlElement& e, const Viewport& outer, bool isRoot)
    {
        Count(e);
        Viewport state = WithTransform(e, outer);
        state.width = static_cast<float>(SvgNumbers::Length(e.getStringAttribute("width", juce::String(state.width)), outer.viewBoxW));
        state.height = static_cast<float>(SvgNumbers::Length(e.getStringAttribute("height", juce::String(state.height)), outer.viewBoxH));
        if (state.width <= 0.0f)
            state.width = 100.0f;
        if (state.height <= 0.0f)
            state.height = 100.0f;
        double boxX = 0.0, boxY = 0.0;
        const std::vector<juce::String> box = SvgNumbers::List(e.getStringAttribute("viewBox"), 4);
        if (e.hasAttribute("viewBox"))
        {
            // The content area starts at the first pair even when the size after it is no size.
            if (box.size() >= 2)
            {
                boxX = SvgNumbers::Length(box[0], outer.viewBoxW);
                boxY = SvgNumbers::Length(box[1], outer.viewBoxH);
            }
            const float w = box.size() > 2 ? static_cast<float>(SvgNumbers::Length(box[2], outer.viewBoxW)) : 0.0f;
            const float h = box.size() > 3 ? static_cast<float>(SvgNumbers::Length(box[3], outer.viewBoxH)) : 0.0f;
            if (box.size() == 4 && w > 0.0f && h > 0.0f)
            {
                state.viewBoxW = w;
                state.viewBoxH = h;
                if (const int flags = SvgNumbers::Placement(e.getStringAttribute("preserveAspectRatio").trim()); flags != 0)
                    state.transform = juce::RectanglePlacement(flags)
                                          .getTransformToFit({static_cast<float>(boxX), static_cast<float>(boxY), w, h},
                                                             {state.width, state.height})
                                          .followedBy(state.transform);
            }
        }
        else
        {
            if (outer.viewBoxW == 0.0f)
                state.viewBoxW = state.width;
            if (outer.viewBoxH == 0.0f)
                state.viewBoxH = state.height;
        }
        // The viewport's box becomes the drawing's content area.
        const double reach = std::max({std::abs(boxX) + state.viewBoxW, std::abs(boxY) + state.viewBoxH,
                                       static_cast<double>(state.width), static_cast<double>(state.height)});
        if (! WithinRange(reach))
        {
            if (isRoot)
                RefuseDrawing("its size or view box lies beyond " + juce::String(static_cast<juce::int64>(Check::maxCoordinate)) + " units");
            else
                LeaveOut(e);
            return;
        }
        Children(e, state, true);
    }

    void Group(juce::XmlElement& e, const Viewport& outer)
    {
        Count(e);
        Children(e, WithTransform(e, outer), true);
    }

    void Children(juce::XmlElement& container, const Viewport& state, bool clips)
    {
        if (++nesting > Check::maxNesting)
            TooNested();
        if (const Node* node = NodeOf(container))
        {
            Pay(node->children);
            for (int i = 0; i < node->children && ! Stopped(); ++i)
            {
                const Node& child = nodes[static_cast<std::size_t>(childIndices[static_cast<std::size_t>(node->firstChild + i)])];
                if (child.part != Part::nothing && Draw(*child.element, child.part, state) && clips && ! Stopped())
                    Clip(*child.element, state);
            }
        }
        --nesting;
    }

    // What the reader makes of one element of a group; true when it makes a drawable.
    bool Draw(juce::XmlElement& e, Part part, const Viewport& state)
    {
        switch (part)
        {
            case Part::shape: Shape(e, e, WithTransform(e, state)); return true;
            case Part::use: return Use(e, state);
            case Part::group: Group(e, state); return true;
            case Part::svg: Svg(e, state, false); return true;
            case Part::text: return Text(e, WithTransform(e, state), nullptr);
            case Part::image: return Image(e, WithTransform(e, state), nullptr);
            case Part::switchGroup:
                if (auto* group = e.getChildByName("g"))
                {
                    Group(*group, state);
                    return true;
                }
                return false;
            case Part::nothing: break;
        }
        return false;
    }

    void Shape(juce::XmlElement& geometry, juce::XmlElement& styled, const Viewport& state)
    {
        Count(styled);
        settle.insert(&geometry);
        const juce::String fill = styles->Get(styled, Property::fill);
        PayFill(fill);
        const juce::String stroke = styles->Get(styled, Property::stroke);
        const bool stroked = stroke.isNotEmpty() && ! IsNone(stroke);
        if (stroked)
            PayFill(stroke);

        const juce::String dashes = styles->Get(styled, Property::strokeDasharray);
        const bool dashed = stroked && dashes.isNotEmpty() && ! dashes.equalsIgnoreCase("null") && ! IsNone(dashes);
        const Outline outline = OutlineOf(geometry, state, dashed);
        double reach = Reach(state.transform, outline.x0, outline.y0, outline.x1, outline.y1);
        double strokeWidth = 0.0;
        if (stroked)
        {
            juce::String width = styles->Get(styled, Property::strokeWidth);
            if (width.isEmpty())
                width = "1";
            const double det = static_cast<double>(state.transform.mat00) * state.transform.mat11
                             - static_cast<double>(state.transform.mat01) * state.transform.mat10;
            strokeWidth = std::abs(SvgNumbers::Length(width, state.viewBoxW)) * std::sqrt(std::abs(det));
            // A mitred corner reaches out three widths at most.
            reach += 3.0 * strokeWidth + 1.0;
        }
        if (! outline.finite || ! WithinRange(reach))
        {
            LeaveOut(styled);
            return;
        }
        if (dashed)
            CountDashes(styled, dashes, outline.length * Stretch(state.transform), state);
    }

    // The reader cuts a dashed stroke dash by dash; too many (or dashes too short for a float to
    // step along the outline, which held it for ever) and the pattern is dropped.
    void CountDashes(juce::XmlElement& styled, const juce::String& pattern, double length, const Viewport& state)
    {
        const std::vector<juce::String> numbers = SvgNumbers::List(pattern, 4096);
        if (numbers.empty())
            return;
        double period = 0.0;
        for (const juce::String& number : numbers)
        {
            const double dash = SvgNumbers::Length(number, state.viewBoxW);
            if (dash <= 0.0 && numbers.size() == 1)
                return; // the reader draws no dashes then
            period += dash > 0.0 ? dash : 0.001; // as the reader lengthens a dash of none

        }
        const double count = std::ceil(length / period + 1.0) * static_cast<double>(numbers.size());
        if (std::isfinite(count) && count <= static_cast<double>(Check::maxDashes - dashCount))
        {
            dashCount += static_cast<std::int64_t>(count);
            return;
        }
        styles->Set(styled, Property::strokeDasharray, "none");
        Note(Kind::dashes, styled);
    }

    Outline OutlineOf(const juce::XmlElement& e, const Viewport& state, bool withLength) const
    {
        const auto length = [&](const char* name, float whole) {
            return SvgNumbers::Length(e.getStringAttribute(name), whole);
        };
        const float w = state.viewBoxW;
        const float h = state.viewBoxH;
        Outline outline;
        const juce::String tag = e.getTagNameWithoutNamespace();
        if (tag == "rect")
        {
            const double x = length("x", w), y = length("y", h), width = length("width", w), height = length("height", h);
            outline.Add(x, y);
            outline.Add(x + width, y + height);
            outline.length = 2.0 * (std::abs(width) + std::abs(height));
        }
        else if (tag == "circle" || tag == "ellipse")
        {
            const bool circle = tag == "circle";
            const double cx = length("cx", w), cy = length("cy", h);
            const double rx = circle ? length("r", w) : length("rx", w);
            const double ry = circle ? rx : length("ry", h);
            outline.Add(cx - rx, cy - ry);
            outline.Add(cx + rx, cy + ry);
            outline.length = 7.0 * std::max(std::abs(rx), std::abs(ry));
        }
        else if (tag == "line")
        {
            const double x1 = length("x1", w), y1 = length("y1", h), x2 = length("x2", w), y2 = length("y2", h);
            outline.Add(x1, y1);
            outline.Add(x2, y2);
            outline.length = std::hypot(x2 - x1, y2 - y1);
        }
        else if (tag == "polyline" || tag == "polygon")
        {
            const std::vector<juce::String> numbers = SvgNumbers::List(e.getStringAttribute("points"), std::numeric_limits<std::size_t>::max());
            double lastX = 0.0, lastY = 0.0;
            for (std::size_t i = 0; i + 1 < numbers.size(); i += 2)
            {
                const double x = SvgNumbers::Length(numbers[i], w), y = SvgNumbers::Length(numbers[i + 1], h);
                if (i == 0)
                    outline.x0 = outline.x1 = x, outline.y0 = outline.y1 = y;
                else
                    outline.length += std::hypot(x - lastX, y - lastY);
                outline.Add(x, y);
                lastX = x;
                lastY = y;
            }
            outline.length *= 2.0; // and back to the start
        }
        else if (tag == "path")
        {
            // The reader's own path parser: the outline it will build, arcs and all.
            const juce::Path path = juce::Drawable::parseSVGPath(e.getStringAttribute("d"));
            const juce::Rectangle<float> bounds = path.getBounds();
            outline.Add(bounds.getX(), bounds.getY());
            outline.Add(static_cast<double>(bounds.getX()) + bounds.getWidth(), static_cast<double>(bounds.getY()) + bounds.getHeight());
            if (withLength && outline.finite && WithinRange(Reach(state.transform, outline.x0, outline.y0, outline.x1, outline.y1)))
                outline.length = path.getLength();
        }
        return outline;
    }

    // A fill or stroke that names a gradient: the reader finds it, then the gradient it links to,
    // and reads the colour stops of both.
    void PayFill(const juce::String& paint)
    {
        const juce::String id = UrlId(paint);
        if (id.isEmpty())
            return;
        PayLookup(id);
        juce::XmlElement* gradient = Find(id);
        if (gradient == nullptr
            || ! (gradient->hasTagNameIgnoringNamespace("linearGradient") || gradient->hasTagNameIgnoringNamespace("radialGradient")))
            return;
        ClampGradient(*gradient);
        Stops(*gradient);
        if (const juce::String linked = LinkedId(*gradient); linked.isNotEmpty())
        {
            PayLookup(linked);
            if (juce::XmlElement* stops = Find(linked))
                Stops(*stops);
        }
    }

    // The reader goes through an element's children for its colour stops at each fill, and sorts
    // each stop in as it reads it (a step for each stop before): the stops beyond the bound are
    // left out.
    void Stops(juce::XmlElement& e)
    {
        if (const Node* node = NodeOf(e))
            Pay(node->children);
        if (! stopsRead.insert(&e).second)
            return;
        std::vector<juce::XmlElement*> stops;
        for (auto* stop : e.getChildWithTagNameIterator("stop"))
            stops.push_back(stop);
        for (std::size_t i = 0; i < stops.size(); ++i)
            if (i < static_cast<std::size_t>(Check::maxGradientStops))
                settle.insert(stops[i]);
            else
                stops[i]->setTagName(Check::leftOutTag);
        if (stops.size() > static_cast<std::size_t>(Check::maxGradientStops))
            Note(Kind::stops, e);
    }

    // A gradient's points and transform go into the paint as they are: none beyond the range.
    void ClampGradient(juce::XmlElement& gradient)
    {
        if (! clampedGradients.insert(&gradient).second)
            return;
        for (const char* name : {"x1", "y1", "x2", "y2", "cx", "cy", "r", "fx", "fy"})
            if (gradient.hasAttribute(name)
                && ! WithinRange(std::abs(SvgNumbers::Length(gradient.getStringAttribute(name), Check::maxCoordinate))))
                gradient.setAttribute(name, "0");
        if (gradient.hasAttribute("gradientTransform"))
        {
            juce::AffineTransform t = SvgNumbers::Transform(gradient.getStringAttribute("gradientTransform"));
            for (float* entry : {&t.mat00, &t.mat01, &t.mat02, &t.mat10, &t.mat11, &t.mat12})
                *entry = std::isfinite(*entry) ? std::clamp(*entry, -1.0e6f, 1.0e6f) : 0.0f;
            gradient.setAttribute("gradientTransform", SvgNumbers::Write(t));
        }
    }

    // Text, drawn by the reader in the element's place or for a <use>; the box its glyphs may
    // fill is the first x and y (its own or a parent's), a line as high as the font and as long
    // as two heights a character, in either direction for "text-anchor".
    bool Text(juce::XmlElement& e, const Viewport& state, const juce::AffineTransform* extra)
    {
        if (! IsText(e))
            return false;
        Count(e);
        if (++nesting > Check::maxNesting)
            TooNested();
        juce::String size = styles->Get(e, Property::fontSize);
        if (size.isEmpty())
            size = "15";
        const double height = std::min(10000.0, 2.0 * std::abs(SvgNumbers::Length(size, 1.0)) + 1.0);
        const double x = FirstOf(e, "x", state.viewBoxW);
        const double y = FirstOf(e, "y", state.viewBoxH);
        const juce::AffineTransform placed = extra != nullptr ? state.transform.followedBy(*extra) : state.transform;
        for (auto* child : e.getChildIterator())
        {
            if (Stopped())
                break;
            if (child->isTextElement())
            {
                Count(e);
                const double length = 2.0 * height * (child->getText().trim().length() + 1.0);
                if (! WithinRange(Reach(placed, x - length, y - height, x + length, y + height)))
                {
                    LeaveOut(e);
                    break;
                }
            }
            else if (child->hasTagNameIgnoringNamespace("tspan"))
                (void) Text(*child, WithTransform(*child, state), nullptr);
        }
        --nesting;
        return true;
    }

    // The first number of a list the element or its nearest parent with it holds.
    double FirstOf(const juce::XmlElement& e, const char* name, float whole) const
    {
        for (const juce::XmlElement* at = &e; at != nullptr; at = ParentOf(*at))
            if (at->hasAttribute(name))
            {
                const std::vector<juce::String> numbers = SvgNumbers::List(at->getStringAttribute(name), 1);
                return numbers.empty() ? 0.0 : SvgNumbers::Length(numbers[0], whole);
            }
        return 0.0;
    }

    // An image, in the element's place or for a <use>. Its size is the element's, else the
    // image's own, which is not known yet: the largest the decoder gives.
    bool Image(juce::XmlElement& e, const Viewport& state, const juce::AffineTransform* extra)
    {
        if (! IsImage(e))
            return false;
        Count(e);
        const auto side = [&](const char* name) {
            return e.hasAttribute(name) ? static_cast<double>(SvgNumbers::Plain(e.getStringAttribute(name))) : 16384.0;
        };
        const double x = SvgNumbers::Plain(e.getStringAttribute("x")), y = SvgNumbers::Plain(e.getStringAttribute("y"));
        const double w = std::abs(side("width")), h = std::abs(side("height"));
        const juce::AffineTransform placed = extra != nullptr ? state.transform.followedBy(*extra) : state.transform;
        // The image is scaled to the box, then fitted into it (a slice may overhang it).
        if (! WithinRange(Reach(placed, x - w, y - h, x + 2.0 * w, y + 2.0 * h)))
        {
            LeaveOut(e);
            return true;
        }
        const bool inClip = std::any_of(frames.begin(), frames.end(), [](const Frame& f) { return f.clip; });
        if (! inClip)
        {
            if (++report.images > Check::maxImages)
                RefuseDrawing("more than " + juce::String(Check::maxImages) + " images once its references are drawn");
            report.drawnImages.push_back(&e);
        }
        return true;
    }

    // The element a <use> draws, found as the reader finds it in one of its attempts, and what
    // the finding costs.
    struct Chain
    {
        std::vector<juce::XmlElement*> uses; // the uses it passes through after the first
        juce::XmlElement* target = nullptr;
        int nesting = 0;
    };

    template <typename IsUse>
    Chain Follow(juce::XmlElement& use, IsUse isUse)
    {
        Chain chain;
        if (! isUse(use))
            return chain;
        juce::XmlElement* at = &use;
        for (int links = 0; links <= Check::maxReferenceDepth; ++links)
        {
            const juce::String id = LinkedId(*at);
            if (id.isEmpty())
                break;
            PayLookup(id);
            juce::XmlElement* target = Find(id);
            if (target == nullptr)
                break;
            chain.nesting += DepthOf(*target) + 1;
            if (! isUse(*target))
            {
                chain.target = target;
                break;
            }
            chain.uses.push_back(target);
            at = target;
        }
        return chain;
    }

    // A <use>: the reader tries its target as a shape (drawn with the use's own transform and
    // styles), then as text, then as an image (drawn with the target's transforms, those of the
    // uses between, and the last use's x and y).
    bool Use(juce::XmlElement& use, const Viewport& state)
    {
        const std::size_t frame = frames.size();
        const Counts before = Save();
        Chain chain = Follow(use, IsUseForShape);
        const auto draw = [&](const auto& how) {
            frames.push_back({false, chain.target});
            if (nesting + chain.nesting > Check::maxNesting)
                TooNested();
            else
                how();
            frames.pop_back();
        };
        bool drew = false;
        if (chain.target != nullptr && IsShapeTag(chain.target->getTagNameWithoutNamespace()))
        {
            draw([&] { Shape(*chain.target, use, WithTransform(use, state)); });
            drew = true;
        }
        else
        {
            chain = Follow(use, IsUseForTextOrImage);
            const bool text = chain.target != nullptr && IsText(*chain.target);
            if (! text)
                chain = Follow(use, IsUseForTextOrImage);
            if (chain.target != nullptr && (text || IsImage(*chain.target)))
            {
                Viewport placed = state;
                juce::AffineTransform shift = Translation(use);
                for (juce::XmlElement* link : chain.uses)
                {
                    placed = WithTransform(*link, placed);
                    shift = Translation(*link);
                }
                placed = WithTransform(*chain.target, placed);
                draw([&] { drew = text ? Text(*chain.target, placed, &shift) : Image(*chain.target, placed, &shift); });
            }
        }
        if (abandonTo == static_cast<int>(frame))
        {
            abandonTo = -1;
            Restore(before);
            use.removeAttribute("xlink:href");
            Note(abandonedFor, use);
            ++report.refusedReferences;
            return false;
        }
        settle.insert(&use);
        return drew;
    }

    static juce::AffineTransform Translation(const juce::XmlElement& use)
    {
        return juce::AffineTransform::translation(SvgNumbers::Plain(use.getStringAttribute("x")),
                                                  SvgNumbers::Plain(use.getStringAttribute("y")));
    }

    // The clip path of an element the reader has just drawn, drawn in the group's place.
    void Clip(juce::XmlElement& e, const Viewport& state)
    {
        const juce::String id = UrlId(styles->Get(e, Property::clipPath));
        if (id.isEmpty())
            return;
        PayLookup(id);
        juce::XmlElement* clip = Find(id);
        if (clip == nullptr || ! clip->hasTagNameIgnoringNamespace("clipPath"))
            return;
        const auto clips = static_cast<int>(std::count_if(frames.begin(), frames.end(), [](const Frame& f) { return f.clip; }));
        Kind refusal = Kind::clipCycle;
        bool refuse = std::any_of(frames.begin(), frames.end(), [&](const Frame& f) { return f.clip && f.target == clip; });
        if (! refuse && clips >= Check::maxReferenceDepth)
        {
            refuse = true;
            refusal = Kind::clipTooDeep;
        }
        if (! refuse)
        {
            const std::size_t frame = frames.size();
            const Counts before = Save();
            frames.push_back({true, clip});
            const int lookup = DepthOf(*clip) + 1;
            nesting += lookup;
            Children(*clip, state, false);
            nesting -= lookup;
            frames.pop_back();
            if (abandonTo != static_cast<int>(frame))
                return;
            abandonTo = -1;
            Restore(before);
            refuse = true;
            refusal = abandonedFor;
        }
        styles->Set(e, Property::clipPath, "none");
        settle.insert(&e);
        Note(refusal, e);
        ++report.refusedReferences;
    }

    //==============================================================================================
    // Leaving out

    // Something lies out of range: the reference being drawn is left out, or else the element.
    void LeaveOut(juce::XmlElement& e)
    {
        if (! frames.empty())
        {
            Abandon(Kind::referenceOutOfRange);
            return;
        }
        Note(Kind::outOfRange, e);
        e.setTagName(Check::leftOutTag);
        if (Node* node = NodeOf(e))
            node->part = Part::nothing;
        ++report.leftOutElements;
    }

    void TooNested()
    {
        if (! frames.empty())
            Abandon(Kind::referenceTooNested);
        else
            RefuseDrawing("elements nested deeper than " + juce::String(Check::maxNesting));
    }

    void Abandon(Kind why)
    {
        abandonTo = static_cast<int>(frames.size()) - 1;
        abandonedFor = why;
    }

    void RefuseDrawing(const juce::String& why)
    {
        if (! report.refused)
            report.messages.push_back(String(("SVG drawing refused: " + why).toRawUTF8()));
        report.refused = true;
    }

    Counts Save() const
    {
        return {report.elements, report.images, report.lookupWork, dashCount, report.drawnImages.size()};
    }

    // What a refused reference drew is not drawn (the lookups it made are: the reader makes them
    // before it meets what is out of range, but they are counted once more when it is drawn).
    void Restore(const Counts& counts)
    {
        report.elements = counts.elements;
        report.images = counts.images;
        dashCount = counts.dashes;
        report.drawnImages.resize(counts.drawnImages);
    }

    void Note(Kind kind, const juce::XmlElement& e)
    {
        Noted& noted = notes[static_cast<std::size_t>(kind)];
        if (noted.count++ == 0)
            noted.first = Describe(e);
    }

    static juce::String Says(Kind kind, const juce::String& element)
    {
        const juce::String depth(Check::maxReferenceDepth);
        const juce::String range(static_cast<juce::int64>(Check::maxCoordinate));
        switch (kind)
        {
            case Kind::useCycle: return "SVG " + element + " comes back to itself through its links: left out";
            case Kind::useTooDeep: return "SVG " + element + " links through more than " + depth + " elements: left out";
            case Kind::useMissing: return "SVG " + element + " links to an id the drawing does not hold: left out";
            case Kind::clipCycle: return "SVG clip path of " + element + " is drawn inside itself: drawn unclipped";
            case Kind::clipTooDeep: return "SVG clip path of " + element + " nests more than " + depth + " clip paths: drawn unclipped";
            case Kind::referenceOutOfRange:
                return "SVG " + element + " draws its link or clip path beyond " + range + " units: left out";
            case Kind::referenceTooNested:
                return "SVG " + element + " draws its link or clip path nested deeper than " + juce::String(Check::maxNesting)
                     + " elements: left out";
            case Kind::outOfRange: return "SVG " + element + " lies beyond " + range + " units or holds a number that is not finite: left out";
            case Kind::stops:
                return "SVG " + element + " holds more than " + juce::String(Check::maxGradientStops)
                     + " colour stops: the rest left out";
            case Kind::dashes:
                return "SVG dashes of " + element + " would make more than " + juce::String(Check::maxDashes)
                     + " dashes in the drawing: stroke drawn whole";
        }
        return {};
    }

    Check::Report Finish()
    {
        for (std::size_t k = 0; k < kindCount; ++k)
            if (const Noted& noted = notes[k]; noted.count > 0)
            {
                juce::String text = Says(static_cast<Kind>(k), noted.first);
                if (noted.count > 1)
                    text << " (and " << (noted.count - 1) << " more)";
                report.messages.push_back(String(text.toRawUTF8()));
            }
        if (report.refused)
            return std::move(report);
        // The reader reads what was checked: every style on the element it reads it from, every
        // transform as a plain matrix.
        for (juce::XmlElement* e : settle)
            if (e != &root && e->getTagName() != Check::leftOutTag)
                styles->Settle(*e);
        SvgStyles::RemoveSheets(root, Check::leftOutTag);
        for (auto& [e, transform] : transforms)
            e->setAttribute("transform", SvgNumbers::Write(transform));
        std::erase_if(report.drawnImages, [](const juce::XmlElement* e) { return ! IsImage(*e); });
        return std::move(report);
    }

    struct Noted
    {
        int count = 0;
        juce::String first;
    };

    juce::XmlElement& root;
    std::vector<Node> nodes;
    std::vector<int> childIndices;
    std::unordered_map<const juce::XmlElement*, int> indexOf;
    std::unordered_map<juce::String, int> ids;
    std::unique_ptr<SvgStyles> styles;
    std::map<juce::XmlElement*, juce::AffineTransform> transforms;
    std::unordered_set<juce::XmlElement*> settle, clampedGradients, stopsRead;
    std::vector<Frame> frames;
    int abandonTo = -1;
    Kind abandonedFor = Kind::referenceOutOfRange;
    int nesting = 0;
    std::int64_t dashCount = 0;
    std::array<Noted, kindCount> notes;
    Check::Report report;
};
} // namespace svg_drawing_check

SvgDrawingCheck::Report SvgDrawingCheck::Run(juce::XmlElement& svg)
{
    return svg_drawing_check::Walker(svg).Run();
}

} // namespace qel
