// Element paths and lookup: GetPath, FindElement, FindElements, mappers and modulation sources.

#include <algorithm>

#include "engine/element/Element.h"
#include "engine/element/ElementExtras.h"
#include "foundation/WildcardMatch.h"

namespace qel
{

namespace
{
// Lookups recurse through the elements' own FindElement and FindElements, and an alias may expand
// into a longer path, so a cycle of aliases through "$Type" forms would never end. Deeper nesting
// than any real tree and path needs fails the lookup instead.
constexpr int maxLookupDepth = 256;
thread_local int lookupDepth = 0;

class LookupDepthGuard
{
public:
    LookupDepthGuard() noexcept { ++lookupDepth; }
    ~LookupDepthGuard() { --lookupDepth; }
    LookupDepthGuard(const LookupDepthGuard&) = delete;
    LookupDepthGuard& operator=(const LookupDepthGuard&) = delete;

    [[nodiscard]] bool TooDeep() const noexcept { return lookupDepth > maxLookupDepth; }
};

Element* FindChildByName(const std::vector<ElementPtr>& children, const String& name)
{
    const auto it = std::lower_bound(children.begin(), children.end(), name,
                                     [](const ElementPtr& child, const String& key) { return child->GetName() < key; });
    return it != children.end() && (*it)->GetName() == name ? it->get() : nullptr;
}

Element* GetRoot(Element* element)
{
    while (element->GetParent() != nullptr)
        element = element->GetParent();
    return element;
}
} // namespace

String Element::GetPath() const
{
    String path = GetName();
    for (const Element* ancestor = parent; ancestor != nullptr; ancestor = ancestor->parent)
        path = ancestor->GetName() + "/" + path;
    return path;
}

Element* Element::FindElement(const String& path)
{
    const LookupDepthGuard guard;
    if (guard.TooDeep())
        return nullptr;

    String text = path;
    ResolveAlias(text);

    if (Element* child = FindChildByName(children, text))
        return child;

    if (! path.IndexOf('/').has_value() && ! text.StartsWith("$"))
        return nullptr;

    Element* current = this;

    if (text.StartsWith("/"))
    {
        current = GetRoot(this);
        text = text.Mid(1);
    }
    else if (text.StartsWith("$"))
    {
        const std::optional<std::size_t> slash = text.IndexOf('/', 1);
        const String type = slash ? text.Mid(1, *slash - 1) : text.Mid(1);

        current = this;
        while (current != nullptr && current->GetTypeName() != type)
            current = current->parent;

        if (current == nullptr || ! slash)
            return current;

        text = text.Mid(*slash + 1);
    }

    for (const String& component : text.Split('/'))
    {
        if (component.IsEmpty() || component == ".")
            continue;

        current = component == ".." ? current->parent : current->FindElement(component);
        if (current == nullptr)
            return nullptr;
    }

    return current;
}

void Element::FindElements(const String& pattern, std::vector<Element*>& found)
{
    const LookupDepthGuard guard;
    if (guard.TooDeep())
        return;

    if (! pattern.IndexOf('/').has_value())
    {
        String resolved = pattern;
        ResolveAlias(resolved);

        const bool byType = resolved.IndexOf('*').has_value();
        for (const ElementPtr& child : children)
            if (WildcardMatch(resolved.CStr(), (byType ? child->GetTypeName() : child->GetName()).CStr()))
                found.push_back(child.get());
        return;
    }

    Element* start = this;
    String text = pattern;
    if (text.StartsWith("/"))
    {
        start = GetRoot(this);
        text = text.Mid(1);
    }

    const std::optional<std::size_t> slash = text.IndexOf('/');
    String first = slash ? text.Left(*slash) : text;
    const String rest = slash ? text.Mid(*slash + 1) : String();

    if (first.IsEmpty())
        return;

    ResolveAlias(first);

    if (first == "..")
    {
        if (start->parent != nullptr)
            start->parent->FindElements(rest, found);
        return;
    }

    if (! rest.IsEmpty())
    {
        if (first.HasWildcards())
        {
            std::vector<Element*> matches;
            start->FindElements(first, matches);
            for (Element* match : matches)
                match->FindElements(rest, found);
        }
        else if (Element* next = start->FindElement(first))
        {
            next->FindElements(rest, found);
        }
        return;
    }

    if (first.HasWildcards())
        start->FindElements(first, found);
    else if (Element* match = start->FindElement(first))
        found.push_back(match);
}

String Element::MakeUniqueChildName(const String& base, int first)
{
    for (int n = first;; ++n)
    {
        String candidate = base + String::Number(n);
        if (FindElement(candidate) == nullptr)
            return candidate;
    }
}

Element* Element::FindMapperByName(const String& name) const
{
    for (const Element* e = this; e != nullptr; e = e->parent)
    {
        if (e->extras == nullptr)
            continue;

        for (Element* mapper : e->extras->mappers)
            if (mapper->GetName() == name)
                return mapper;
    }
    return nullptr;
}

void Element::AddMapper(std::unique_ptr<Element> mapper)
{
    if (mapper->GetName().IsEmpty())
    {
        // A named mapper shows its name: the mapper's "DisplayName" takes the same text.
        const String name = MakeUniqueChildName("Mapper ", 0);
        mapper->SetName(name);
        mapper->SetStringParameter(mapper->GetParameterIdByName("DisplayName"), name);
    }

    GetExtras().mappers.push_back(mapper.get());
    AddChild(std::move(mapper));
}

ControlSignalSource* Element::FindModulationSource(const String& name, bool lock)
{
    return parent != nullptr ? parent->FindModulationSource(name, lock) : nullptr;
}

void Element::GetModulationSourceNames(std::vector<String>& names)
{
    if (parent != nullptr)
        parent->GetModulationSourceNames(names);
}

} // namespace qel
