#include "ui/widgets/SvgStyles.h"

#include "ui/widgets/SvgNumbers.h"

#include <limits>

namespace qel
{

namespace svg_styles
{
struct PropertyInfo
{
    const char* name;
    // What the reader uses when it finds no value (written by Settle).
    const char* settled;
    // True when the reader asks for the property with that default: it then takes the default
    // from the first sheet rule of an element's class that lacks the property, and looks no
    // further.
    bool askedWithDefault;
};

constexpr PropertyInfo properties[SvgStyles::propertyCount] = {
    {"display", "", false},
    {"fill", "", false},
    // Shapes ask without a default, text with "1": either reads "1" as no change.
    {"fill-opacity", "1", false},
    {"fill-rule", "", false},
    {"opacity", "", false},
    {"stroke", "", false},
    {"stroke-opacity", "", false},
    {"stroke-width", "1", true},
    {"stroke-linejoin", "", false},
    {"stroke-linecap", "", false},
    {"stroke-dasharray", "", false},
    {"clip-path", "", false},
    {"stop-color", "", false},
    {"stop-opacity", "1", true},
    {"text-anchor", "", false},
    {"font-family", "", false},
    {"font-style", "", false},
    {"font-weight", "", false},
    {"font-size", "15", true},
};

const PropertyInfo& InfoOf(SvgStyles::Property property)
{
    return properties[static_cast<std::size_t>(property)];
}

bool IsNameChar(juce::juce_wchar c)
{
    return juce::CharacterFunctions::isLetter(c) || c == '-';
}

// The value of a property in a style list ("a:1; b: 2"): the first place the name stands alone,
// the text from the next ':' to the next ';' (or the end), trimmed.
struct ListValue
{
    juce::String text;
    bool found = false;
};

ListValue FindInList(const juce::String& list, const juce::String& name)
{
    for (int i = 0; (i = list.indexOf(i, name)) >= 0; ++i)
    {
        if ((i == 0 || ! IsNameChar(list[i - 1])) && ! IsNameChar(list[i + name.length()]))
        {
            const int colon = list.indexOfChar(i, ':');
            if (colon < 0)
                return {};
            const int end = list.indexOfChar(colon, ';');
            return {list.substring(colon + 1, end < 0 ? 0x7ffff : end).trim(), true};
        }
    }
    return {};
}

// Class names longer than this are not looked for in the sheets.
constexpr std::size_t longestClassName = 256;

bool IsSheet(const juce::XmlElement& element)
{
    return element.getTagNameWithoutNamespace().equalsIgnoreCase("style");
}

// The elements under root in document order, root first.
template <typename Visit>
void EachElement(const juce::XmlElement& root, Visit&& visit)
{
    std::vector<const juce::XmlElement*> stack {&root};
    while (! stack.empty())
    {
        const juce::XmlElement* element = stack.back();
        stack.pop_back();
        visit(*element);
        std::vector<const juce::XmlElement*> children;
        for (const auto* child : element->getChildIterator())
            if (! child->isTextElement())
                children.push_back(child);
        stack.insert(stack.end(), children.rbegin(), children.rend());
    }
}
} // namespace svg_styles

SvgStyles::SvgStyles(const juce::XmlElement& root, ParentOf parentOfElement) : parentOf(std::move(parentOfElement))
{
    IndexSheets(root);
}

const char* SvgStyles::NameOf(Property property)
{
    return svg_styles::InfoOf(property).name;
}

void SvgStyles::IndexSheets(const juce::XmlElement& root)
{
    // The reader puts each sheet it meets before those it met earlier.
    std::vector<juce::String> texts;
    svg_styles::EachElement(root, [&](const juce::XmlElement& element) {
        if (svg_styles::IsSheet(element))
            texts.push_back(element.getAllSubText());
    });
    sheets.clear();
    for (auto text = texts.rbegin(); text != texts.rend(); ++text)
    {
        for (auto c = text->getCharPointer(); ! c.isEmpty(); ++c)
            sheets.push_back(static_cast<char32_t>(*c));
        sheets.push_back(U'\n');
    }

    // For each '.', the class name it starts (up to the next '{' or ',', without the white space
    // before it) and the block that follows; a name's later matches inside a block of its own are
    // skipped, and a match with no block ends the reader's search for that name.
    const std::size_t n = sheets.size();
    std::vector<std::size_t> nextNameEnd(n + 1, n), nextOpen(n + 1, n), nextClose(n + 1, n);
    for (std::size_t i = n; i-- > 0;)
    {
        const char32_t c = sheets[i];
        nextNameEnd[i] = c == '{' || c == ',' ? i : nextNameEnd[i + 1];
        nextOpen[i] = c == '{' ? i : nextOpen[i + 1];
        nextClose[i] = c == '}' ? i : nextClose[i + 1];
    }
    std::map<juce::String, std::size_t> resumeAt;
    constexpr std::size_t stopped = std::numeric_limits<std::size_t>::max();
    for (std::size_t p = 0; p < n; ++p)
    {
        if (sheets[p] != '.')
            continue;
        const std::size_t end = nextNameEnd[p + 1];
        if (end == n || end - (p + 1) > svg_styles::longestClassName)
            continue;
        std::size_t last = end;
        while (last > p + 1 && juce::CharacterFunctions::isWhitespace(static_cast<juce::juce_wchar>(sheets[last - 1])))
            --last;
        if (last == p + 1)
            continue;
        const juce::String key = juce::String(juce::CharPointer_UTF32(reinterpret_cast<const juce::juce_wchar*>(sheets.data() + p + 1)),
                                              juce::CharPointer_UTF32(reinterpret_cast<const juce::juce_wchar*>(sheets.data() + last)))
                                     .toLowerCase();
        auto [at, added] = resumeAt.try_emplace(key, 0);
        if (p < at->second)
            continue;
        const std::size_t open = sheets[end] == '{' ? end : nextOpen[end];
        const std::size_t close = open < n ? nextClose[open] : n;
        if (close == n)
        {
            at->second = stopped;
            continue;
        }
        blocksOfClass[key].emplace_back(open + 1, close);
        at->second = close + 1;
    }
}

SvgStyles::Value SvgStyles::Own(const juce::XmlElement& element, Property property)
{
    const svg_styles::PropertyInfo& info = svg_styles::InfoOf(property);
    if (element.hasAttribute(info.name))
        return {element.getStringAttribute(info.name), true};
    if (const juce::String style = element.getStringAttribute("style"); style.isNotEmpty())
    {
        const svg_styles::ListValue value = svg_styles::FindInList(style, info.name);
        if (value.text.isNotEmpty())
            return {value.text, true};
        return {};
    }
    const juce::String className = element.getStringAttribute("class");
    if (className.isEmpty())
        return {};
    const auto blocks = blocksOfClass.find(className.toLowerCase());
    if (blocks == blocksOfClass.end())
        return {};
    for (const auto& [begin, end] : blocks->second)
    {
        const juce::String block(juce::CharPointer_UTF32(reinterpret_cast<const juce::juce_wchar*>(sheets.data() + begin)),
                                 juce::CharPointer_UTF32(reinterpret_cast<const juce::juce_wchar*>(sheets.data() + end)));
        svg_styles::ListValue value = svg_styles::FindInList(block, info.name);
        if (! value.found && info.askedWithDefault)
            value.text = info.settled;
        if (value.text.isNotEmpty())
            return {value.text, true};
    }
    return {};
}

const SvgStyles::Values& SvgStyles::Resolve(const juce::XmlElement& element)
{
    if (const auto at = resolved.find(&element); at != resolved.end())
        return at->second;
    // The element and its parents up to the first one already resolved, resolved from the top.
    std::vector<const juce::XmlElement*> chain {&element};
    const Values* above = nullptr;
    for (const juce::XmlElement* parent = parentOf(element); parent != nullptr; parent = parentOf(*parent))
    {
        if (const auto at = resolved.find(parent); at != resolved.end())
        {
            above = &at->second;
            break;
        }
        chain.push_back(parent);
    }
    for (auto e = chain.rbegin(); e != chain.rend(); ++e)
    {
        Values values;
        for (std::size_t p = 0; p < propertyCount; ++p)
        {
            values[p] = Own(**e, static_cast<Property>(p));
            if (! values[p].found && above != nullptr)
                values[p] = (*above)[p];
        }
        above = &resolved.emplace(*e, std::move(values)).first->second;
    }
    return *above;
}

juce::String SvgStyles::Get(const juce::XmlElement& element, Property property)
{
    return Resolve(element)[static_cast<std::size_t>(property)].text;
}

void SvgStyles::Set(const juce::XmlElement& element, Property property, const juce::String& value)
{
    (void) Resolve(element);
    resolved[&element][static_cast<std::size_t>(property)] = {value, true};
}

void SvgStyles::Settle(juce::XmlElement& element)
{
    const Values values = Resolve(element);
    for (std::size_t p = 0; p < propertyCount; ++p)
    {
        const svg_styles::PropertyInfo& info = svg_styles::properties[p];
        element.setAttribute(info.name, values[p].found ? SvgNumbers::Tame(values[p].text) : juce::String(info.settled));
    }
    element.removeAttribute("style");
    element.removeAttribute("class");
}

void SvgStyles::RemoveSheets(juce::XmlElement& root, const juce::String& inertTag)
{
    std::vector<juce::XmlElement*> found;
    svg_styles::EachElement(root, [&](const juce::XmlElement& element) {
        if (svg_styles::IsSheet(element))
            found.push_back(const_cast<juce::XmlElement*>(&element));
    });
    for (juce::XmlElement* sheet : found)
        sheet->setTagName(inertTag);
}

} // namespace qel
