/*
 * Keeps listener registrations with the engine proxy in step with the lists held here, and turns
 * the proxy's callbacks into virtual calls for widgets. The two simple views build on this with a
 * single registration and cache the element bound to it. Because registering can call back at
 * once, they set their own fields before they register.
 */
#include "ui/views/ElementView.h"

#include <algorithm>

#include "engine/element/Element.h"
#include "engine/parameters/ParameterRegistry.h"

namespace qel
{

ElementView::~ElementView()
{
    // The proxy's callbacks are bound to this object, so they must be gone before it is destroyed.
    RemoveAllPathListeners();
}

void ElementView::AddPathListener(const String& path)
{
    engineProxy->AddPathListener(path, GetBoundCallback());
    registeredPaths.push_back(path);
}

void ElementView::RemoveAllPathListeners()
{
    // The list is emptied before the first proxy call, so the loop runs over its own copy and a
    // repeated call finds nothing to remove.
    for (const String& path : std::exchange(registeredPaths, {}))
        engineProxy->RemovePathListener(path, GetBoundCallback());
}

void ElementView::RemovePathRegistration(const String& path)
{
    engineProxy->RemovePathListener(path, GetBoundCallback());
    std::erase(registeredPaths, path);
}

void ElementView::OnBound(const String& path, Element* element)
{
    // The change only refers to the path; an override that needs it after the call must copy it.
    ElementChanged(ElementChange { path, element });
}

//==================================================================================================

ElementParameterView::~ElementParameterView()
{
    // The base destructor removes path registrations only, so the parameter registrations have to
    // go here.
    RemoveAllParameterListeners();
}

void ElementParameterView::AddParameterListener(const String& path, unsigned parameterIndex)
{
    // One callback reports binding, the other values. Removal has to pass the same pair.
    engineProxy->AddParameterListener(path, parameterIndex, GetBoundCallback(), GetParameterCallback());
    registeredParameters.emplace_back(path, parameterIndex);
}

void ElementParameterView::RemoveParameterListener(const String& path, unsigned parameterIndex)
{
    engineProxy->RemoveParameterListener(path, parameterIndex, GetBoundCallback(), GetParameterCallback());
    // Only the first equal entry is erased, unlike in RemovePathRegistration, so a pair added
    // twice is still listed once. An unlisted pair leaves the list as it is.
    const auto at = std::find(registeredParameters.begin(), registeredParameters.end(),
                              std::make_pair(path, parameterIndex));
    if (at != registeredParameters.end())
        registeredParameters.erase(at);
}

void ElementParameterView::RemoveAllParameterListeners()
{
    for (const auto& [path, index] : std::exchange(registeredParameters, {}))
        engineProxy->RemoveParameterListener(path, index, GetBoundCallback(), GetParameterCallback());
}

void ElementParameterView::ParameterChanged(const String& path, const Element& element, unsigned id)
{
    int mixed = 0;
    // The registry's kind for the id decides which getter is called and which typed operation
    // receives the value.
    switch (ParameterRegistry::GetInstance().GetKind(id))
    {
        case ParameterKind::Float:
        {
            const float v = element.GetFloatParameter(id, &mixed);
            FloatParameterChanged({ path, id, v, static_cast<unsigned>(mixed) });
            break;
        }
        case ParameterKind::Int:
        {
            const int v = element.GetIntParameter(id, &mixed);
            IntParameterChanged({ path, id, v, static_cast<unsigned>(mixed) });
            break;
        }
        case ParameterKind::Bool:
        {
            const bool v = element.GetBoolParameter(id, &mixed);
            BoolParameterChanged({ path, id, v, static_cast<unsigned>(mixed) });
            break;
        }
        case ParameterKind::String:
        {
            const String v = element.GetStringParameter(id, &mixed);
            StringParameterChanged({ path, id, v, static_cast<unsigned>(mixed) });
            break;
        }
        // Other kinds, NameOnly among them, reach no typed operation, so callers must pass the
        // resolved id and not a generic one.
        default: break;
    }
}

//==================================================================================================

void SimpleElementView::SetPath(const String& newPath)
{
    if (path.IsEmpty())
    {
        // Set before registering, because ElementChanged may run inside AddPathListener and an
        // override may ask for GetPath.
        path = newPath;
        AddPathListener(path);
        return;
    }

    Element* const previous = element;
    RemovePathRegistration(path);
    // Cleared so that a null element after registering shows that the new path did not bind.
    element = nullptr;
    path = newPath;
    AddPathListener(path);
    // A bound path has already reported its element during AddPathListener. If an element was
    // shown before and none is now, the null is sent from here; going from unbound to unbound
    // sends nothing. This relies on overrides calling the base ElementChanged first.
    if (previous != nullptr && element == nullptr)
        ElementChanged(ElementChange { path, nullptr });
}

void SimpleElementView::ClearPath()
{
    if (path.IsEmpty())
        return;
    RemovePathRegistration(path);
    // Sent while path still holds the old value, since the change refers to that member.
    ElementChanged(ElementChange { path, nullptr });
    path = String();
}

//==================================================================================================

void SimpleElementParameterView::ElementChanged(const ElementChange& change)
{
    element = change.element;
    if (element == nullptr)
    {
        valueType = kindNone;
        return;
    }

    const ParameterRegistry& registry = ParameterRegistry::GetInstance();
    valueType = static_cast<int>(registry.GetKind(parameterIndex));
    if (valueType == static_cast<int>(ParameterKind::NameOnly))
    {
        // A generic id that each element maps onto one of its own parameters.
        parameterId = element->MapParameterId(parameterIndex);
        // The mapped id has a kind of its own. parameterIndex keeps the requested number, because
        // the listener is registered, and later removed, under it.
        valueType = static_cast<int>(registry.GetKind(parameterId));
    }
}

void SimpleElementParameterView::SetParameter(const String& newPath, unsigned newIndex)
{
    if (path.IsEmpty())
    {
        path = newPath;
        // Both are set before registering: ElementChanged may map parameterId at once, and a later
        // assignment would overwrite the mapped id.
        parameterId = parameterIndex = newIndex;
        AddParameterListener(path, newIndex);
        return;
    }

    Element* const previous = element;
    // Needs the old path and index, so it comes before they are replaced.
    RemoveParameterListener(path, parameterIndex);
    element = nullptr;
    path = newPath;
    parameterId = parameterIndex = newIndex;
    AddParameterListener(path, newIndex);
    if (previous != nullptr && element == nullptr)
        ElementChanged(ElementChange { path, nullptr });
}

void SimpleElementParameterView::RefreshValue()
{
    if (element != nullptr)
        ParameterChanged(path, *element, parameterId);
}

float SimpleElementParameterView::GetValue() const
{
    // Zero also stands for "not bound"; GetElement tells the two apart.
    return element != nullptr ? element->GetFloatParameter(parameterId) : 0.0f;
}

int SimpleElementParameterView::GetIntValue() const
{
    return element != nullptr ? element->GetIntParameter(parameterId) : 0;
}

} // namespace qel
