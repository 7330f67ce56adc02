/*
 * Makes a group of elements answer as one element. Setters walk the group and write to each member
 * that knows the id; getters merge the members' values into one and keep the result in a cache
 * sorted by id, one cache for each value type. A parameter signal from a member only marks the
 * caches dirty, and the next getter empties them before it looks anything up. Members are held by
 * plain pointer, so their destroyed signals must stay connected for as long as they are in the
 * set; the last one to go takes the proxy with it.
 */
#include "plugin/framework/ElementProxy.h"

#include <algorithm>
#include <limits>

#include "engine/element/ElementParamEnvelope.h"
#include "engine/element/ElementSignals.h"
#include "engine/parameters/ElementQueries.h"

namespace qel
{

ElementProxy::ElementProxy(const std::vector<Element*>& list, const String& proxyPath, const String& instanceName)
    : Element("ElementProxy", instanceName), path(proxyPath)
{
    floatCache.reserve(32);
    intCache.reserve(32);
    boolCache.reserve(32);
    stringCache.reserve(32);
    // This also takes the type name, and the block size and sample rate if prepared, from the
    // front of the list.
    SetElements(list);
    SetElementProxyResolver(&ElementProxy::Resolve);
}

ElementProxy::~ElementProxy()
{
    // Before the element destructor announces this proxy's end: no element may reach it any more.
    Trackable::DisconnectAll();
    elements.clear();
}

// Gives null for a proxy whose set is empty, so callers must allow for that.
const Element* ElementProxy::Resolve(const Element& element) noexcept
{
    if (const auto* proxy = dynamic_cast<const ElementProxy*>(&element))
        return proxy->GetFirstElement();
    return &element;
}

void ElementProxy::SetElements(const std::vector<Element*>& newElements)
{
    // RemoveElement erases from the set, so the loop walks a copy of it.
    for (Element* element : std::vector<Element*>(elements.begin(), elements.end()))
        RemoveElement(element);

    for (Element* element : newElements)
        AddElement(element);

    if (! newElements.empty())
    {
        // This is the front of the given list, which need not be GetFirstElement(): the set is
        // ordered by address, not by list position.
        Element& first = *newElements.front();
        if (first.IsPrepared())
            Prepare(first.GetBlockSize(), first.GetSampleRate());
        SetTypeNameFrom(first);
    }
    // Cached values were merged from the old members and say nothing about the new ones.
    ClearCaches();
}

void ElementProxy::AddElement(Element* element)
{
    // Null and duplicates are dropped here. Connecting only after a successful insert means one
    // connection per member, so a change is not passed on twice.
    if (element == nullptr || ! elements.insert(element).second)
        return;

    ElementSignals& s = element->GetSignals();
    s.parameterChangedAsync.Connect(this, &ElementProxy::OnElementParameterChanged);
    s.destroyed.Connect(this, &ElementProxy::OnElementDestroyed);
    s.childAdded.Connect(this, &ElementProxy::OnChildAdded);
    s.childRemoved.Connect(this, &ElementProxy::OnChildRemoved);
}

void ElementProxy::RemoveElement(Element* element)
{
    // An element that is not in the set is left alone, which makes a repeated removal harmless.
    if (elements.erase(element) == 0)
        return;

    if (ElementSignals* s = element->FindSignals())
    {
        s->parameterChangedAsync.Disconnect(this, &ElementProxy::OnElementParameterChanged);
        s->destroyed.Disconnect(this, &ElementProxy::OnElementDestroyed);
        s->childAdded.Disconnect(this, &ElementProxy::OnChildAdded);
        s->childRemoved.Disconnect(this, &ElementProxy::OnChildRemoved);
    }
}

// Listeners see this proxy as the parent, while the child is the real one that was added to a
// single member.
void ElementProxy::OnChildAdded(Element*, Element* child)
{
    if (ElementSignals* s = FindSignals())
        s->childAdded.Emit(this, child);
}

void ElementProxy::OnChildRemoved(Element*, Element* child)
{
    if (ElementSignals* s = FindSignals())
        s->childRemoved.Emit(this, child);
}

void ElementProxy::OnElementParameterChanged(const Element&, unsigned id)
{
    // Marked before the signal is passed on, so a listener that reads the value in response gets a
    // fresh one.
    cacheDirty.store(true);
    // Re-posted: the channel delivers it in the same tick, after the element's own listeners.
    NotifyParameterChanged(id);
}

void ElementProxy::OnElementDestroyed(Element* element)
{
    RemoveElement(element);
    // The deletion happens inside the member's destroyed signal. No member of this object may be
    // used after it, so it has to stay the last step.
    if (elements.empty())
        delete this; // an element proxy lives as long as one of its elements
}

void ElementProxy::ClearCaches() const
{
    floatCache.clear();
    intCache.clear();
    boolCache.clear();
    stringCache.clear();
}

// Counts up from first until no member finds a child of that name, so the result can be used in
// all of them. With base "Layer" and first 1, if one member has Layer1 and another Layer2, the
// result is Layer3.
String ElementProxy::MakeUniqueChildName(const String& base, int first)
{
    for (int n = first;; ++n)
    {
        const String candidate = String("%1%2").Arg(base).Arg(n);
        const bool taken = std::any_of(elements.begin(), elements.end(),
                                       [&](Element* e) { return e->FindElement(candidate) != nullptr; });
        if (! taken)
            return candidate;
    }
}

// The first member by address speaks for the whole group; with no members the id comes back
// unchanged.
std::uint32_t ElementProxy::MapParameterId(std::uint32_t parameterId) const
{
    const Element* first = GetFirstElement();
    return first != nullptr ? first->MapParameterId(parameterId) : parameterId;
}

void ElementProxy::FindElements(const String& pattern, std::vector<Element*>& found)
{
    for (Element* element : elements)
        element->FindElements(pattern, found);
    // Each member appends its own matches, and the same element may be reached twice. Duplicates
    // must be adjacent for unique to drop them, hence the sort. It covers the whole vector, so
    // entries the caller already had in it are reordered and merged as well.
    std::sort(found.begin(), found.end(), std::less<Element*>());
    found.erase(std::unique(found.begin(), found.end()), found.end());
}

//==================================================================================================
// Values: setters fan out to the elements that know the id; getters combine.

namespace
{
template <typename T>
ParameterInfo<T>* ProxyInfoOf(const Element& element, std::uint32_t id)
{
    if constexpr (std::is_same_v<T, float>)
        return element.GetFloatParameterInfo(id);
    else if constexpr (std::is_same_v<T, int>)
        return element.GetIntParameterInfo(id);
    else if constexpr (std::is_same_v<T, bool>)
        return element.GetBoolParameterInfo(id);
    else
        return element.GetStringParameterInfo(id);
}

template <typename T>
T ProxyValueOf(const Element& element, std::uint32_t id)
{
    if constexpr (std::is_same_v<T, float>)
        return element.GetFloatParameter(id);
    else if constexpr (std::is_same_v<T, int>)
        return element.GetIntParameter(id);
    else if constexpr (std::is_same_v<T, bool>)
        return element.GetBoolParameter(id);
    else
        return element.GetStringParameter(id);
}
} // namespace

// The primary template has no body; these four specialisations are the whole of it. They must
// stand before the getters below, as a specialisation has to be declared before its first use.
template <>
ElementProxy::Cache<float>& ElementProxy::CacheOf<float>() const
{
    return floatCache;
}
template <>
ElementProxy::Cache<int>& ElementProxy::CacheOf<int>() const
{
    return intCache;
}
template <>
ElementProxy::Cache<bool>& ElementProxy::CacheOf<bool>() const
{
    return boolCache;
}
template <>
ElementProxy::Cache<String>& ElementProxy::CacheOf<String>() const
{
    return stringCache;
}

// Returns the merged value of one parameter and, when status is given, whether the members
// disagree. The result is worked out once per id and then served from the cache until a member
// reports a change.
template <typename T>
T ElementProxy::GetCombined(Cache<T>& cache, std::uint32_t id, int* status) const
{
    // Must come before the search: clearing the vectors would invalidate the position found, which
    // the insert further down still uses. One changed parameter empties all four caches, not just
    // its own entry.
    if (cacheDirty.exchange(false))
        ClearCaches();

    const auto at = std::lower_bound(cache.begin(), cache.end(), id,
                                     [](const CacheEntry<T>& e, std::uint32_t key) { return e.id < key; });
    if (at != cache.end() && at->id == id)
    {
        if (status != nullptr)
            *status = static_cast<int>(at->mixed);
        return at->value;
    }

    T value {};
    unsigned mixed = 0;
    if constexpr (std::is_same_v<T, float> || std::is_same_v<T, int>)
    {
        // An id no element knows gives 0 with mixed set (the extremes never meet).
        T smallest = std::numeric_limits<T>::max();
        T largest = std::is_same_v<T, float> ? -std::numeric_limits<float>::max() : -std::numeric_limits<int>::max();
        float sum = 0.0f;
        int count = 0;
        for (const Element* element : elements)
        {
            // Members without this parameter take no part in the mean or in the comparison.
            if (ProxyInfoOf<T>(*element, id) == nullptr)
                continue;
            const T v = ProxyValueOf<T>(*element, id);
            sum += static_cast<float>(v);
            smallest = std::min(smallest, v);
            largest = std::max(largest, v);
            ++count;
        }
        // The value is the mean, cut towards zero for int: members at 1 and 2 sum to 3, the mean
        // is 1.5, and the result is 1 with mixed set.
        value = count != 0 ? static_cast<T>(sum / static_cast<float>(count)) : T {};
        mixed = smallest != largest ? 1u : 0u;
    }
    else
    {
        // Bools are joined with "and", so the start value must be true. Members true and false
        // give false with mixed set. An id that no member knows gives true with mixed clear,
        // unlike the numbers above.
        if constexpr (std::is_same_v<T, bool>)
            value = true;
        bool first = true;
        for (const Element* element : elements)
        {
            if (ProxyInfoOf<T>(*element, id) == nullptr)
                continue;
            const T v = ProxyValueOf<T>(*element, id);
            // Comparing with the running value is enough. Until the first disagreement it equals
            // each value seen so far, and once mixed is set it stays set.
            if (! first && ! (v == value))
                mixed = 1;
            if constexpr (std::is_same_v<T, bool>)
                value = value && v;
            else
                value = v;
            // A string simply takes the value of the last member by address, so for a mixed string
            // the text is just one of several.
            first = false;
        }
    }

    // Inserting at the position found keeps the vector sorted by id, which the binary search
    // relies on.
    cache.insert(at, CacheEntry<T> { id, value, mixed });
    if (status != nullptr)
        *status = static_cast<int>(mixed);
    return value;
}

// Writes the six overrides for one value type. The setters walk a copy of the set, because a write
// may set off signals that change the membership. The parameter info comes from the first member
// by address alone, so it is null when that one lacks the id, even if another has it.
#define QEL_ELEMENT_PROXY_KIND(Kind, T, Arg)                                                                   \
    void ElementProxy::Set##Kind##Parameter(std::uint32_t id, Arg value)                                      \
    {                                                                                                          \
        for (Element* element : std::vector<Element*>(elements.begin(), elements.end()))                       \
            if (ProxyInfoOf<T>(*element, id) != nullptr)                                                       \
                element->Set##Kind##Parameter(id, value);                                                      \
    }                                                                                                          \
    void ElementProxy::Set##Kind##ParameterDeferred(std::uint32_t id, Arg value, bool defer)                  \
    {                                                                                                          \
        for (Element* element : std::vector<Element*>(elements.begin(), elements.end()))                       \
            if (ProxyInfoOf<T>(*element, id) != nullptr)                                                       \
                element->Set##Kind##ParameterDeferred(id, value, defer);                                       \
    }                                                                                                          \
    T ElementProxy::Get##Kind##Parameter(std::uint32_t id, int* status) const                                 \
    {                                                                                                          \
        return GetCombined<T>(CacheOf<T>(), id, status);                                                       \
    }                                                                                                          \
    ParameterInfo<T>* ElementProxy::Get##Kind##ParameterInfo(std::uint32_t id) const                          \
    {                                                                                                          \
        const Element* first = GetFirstElement();                                                              \
        return first != nullptr ? ProxyInfoOf<T>(*first, id) : nullptr;                                        \
    }

// Strings are passed by const reference, the other types by value, to match the signatures of the
// overrides.
QEL_ELEMENT_PROXY_KIND(Float, float, float)
QEL_ELEMENT_PROXY_KIND(Int, int, int)
QEL_ELEMENT_PROXY_KIND(Bool, bool, bool)
QEL_ELEMENT_PROXY_KIND(String, String, const String&)

#undef QEL_ELEMENT_PROXY_KIND

//==================================================================================================
// Connections.

String ElementProxy::MakeConnectionName(std::uint32_t parameterId)
{
    // The same name must be free in every member, since a later removal goes to all of them by
    // name. A member without an envelope for this parameter cannot hold the name and so does not
    // block it.
    for (int n = 0;; ++n)
    {
        const String candidate = String("SignalConnection %1").Arg(n);
        const bool taken = std::any_of(elements.begin(), elements.end(), [&](Element* e) {
            ElementParamEnvelope* holder = e->GetParameterEnvelope(parameterId);
            return holder != nullptr && holder->FindChild(candidate) != nullptr;
        });
        if (! taken)
            return candidate;
    }
}

ParameterConnection* ElementProxy::AddParameterConnection(const ConnectionRequest& request, bool lock)
{
    ParameterConnection* first = nullptr;
    for (Element* element : std::vector<Element*>(elements.begin(), elements.end()))
    {
        // The request goes to every member, even after one has returned a connection; the caller
        // gets the first that is not null.
        ParameterConnection* made = element->AddParameterConnection(request, lock);
        if (first == nullptr)
            first = made;
    }
    return first;
}

void ElementProxy::RemoveParameterConnection(std::uint32_t parameterId, const String& name, bool lock)
{
    for (Element* element : std::vector<Element*>(elements.begin(), elements.end()))
        element->RemoveParameterConnection(parameterId, name, lock);
}

void ElementProxy::GetParameterConnections(std::uint32_t parameterId, std::vector<String>& names, bool edition)
{
    // Only the first member is asked, so a connection made on another member alone is not listed.
    if (Element* first = GetFirstElement())
        first->GetParameterConnections(parameterId, names, edition);
}

} // namespace qel
