#pragma once

// Setting an element's parameters and connections by parameter name, as the importers do when they
// build trees. A name the element does not have is left out. Values come from files: a float that
// is not finite is refused and a number outside its description's range clamped, as a read of
// element XML does, each with a message in the thread's current ImportReport.

#include <cmath>
#include <cstdio>
#include <string>
#include <type_traits>

#include "engine/element/ConnectionRequest.h"
#include "engine/element/Element.h"
#include "engine/element/ParameterInfo.h"
#include "engine/parameters/ParameterUnit.h"
#include "foundation/String.h"
#include "import/ImportReport.h"

namespace qel
{

namespace named_parameters
{

inline void Report(const Element& element, const char* name, const std::string& text)
{
    if (ImportReport* report = ImportReport::Current())
        report->Add(std::string(element.GetTypeName().CStr()) + " \"" + name + "\": " + text);
}

template <typename T>
std::string NumberText(T value)
{
    if constexpr (std::is_same_v<T, float>)
    {
        char text[32];
        std::snprintf(text, sizeof text, "%g", static_cast<double>(value));
        return text;
    }
    else
        return std::to_string(value);
}

// The value clamped to the description's range (when it has one and is not a tempo-synced value
// of an element following the host), reported when it changed.
template <typename T>
T Bounded(const Element& element, const char* name, const ParameterDescription<T>& description, T value)
{
    if (description.GetMin() > description.GetMax() ||
        (IsSyncUnit(description.GetUnit()) && element.FollowsHostTempo()))
        return value;
    const T bounded = value < description.GetMin() ? description.GetMin()
                      : value > description.GetMax() ? description.GetMax()
                                                      : value;
    if (bounded != value)
        Report(element, name,
               NumberText(value) + " is outside " + NumberText(description.GetMin()) + " to " +
                   NumberText(description.GetMax()) + ", " + NumberText(bounded) + " is used");
    return bounded;
}

inline void SetInt(Element& element, const char* name, int value)
{
    const auto id = element.GetParameterIdByName(name);
    if (id == 0)
        return;
    if (const auto* info = element.GetIntParameterInfo(id))
        value = Bounded(element, name, info->GetTypedDescription(), value);
    element.SetIntParameter(id, value);
}

inline void SetFloat(Element& element, const char* name, float value)
{
    const auto id = element.GetParameterIdByName(name);
    if (id == 0)
        return;
    if (! std::isfinite(value))
    {
        Report(element, name, std::string(std::isnan(value) ? "not a number" : "an infinite value") + " is refused");
        return;
    }
    if (const auto* info = element.GetFloatParameterInfo(id))
        value = Bounded(element, name, info->GetTypedDescription(), value);
    element.SetFloatParameter(id, value);
}

inline void SetBool(Element& element, const char* name, bool value)
{
    if (const auto id = element.GetParameterIdByName(name); id != 0)
        element.SetBoolParameter(id, value);
}

inline void SetString(Element& element, const char* name, const String& value)
{
    if (const auto id = element.GetParameterIdByName(name); id != 0)
        element.SetStringParameter(id, value);
}

/** A ratio that is not finite makes no connection. */
inline void Connect(Element& element, const char* name, const char* destination, const String& source, float ratio)
{
    if (! std::isfinite(ratio))
    {
        Report(element, name, "a connection ratio that is not finite is refused");
        return;
    }
    ConnectionRequest request;
    request.name = name;
    request.parameterId = element.GetParameterIdByName(destination);
    request.sourcePath = source;
    request.ratio = ratio;
    if (request.parameterId != 0)
        element.AddParameterConnection(request, false);
}

} // namespace named_parameters

} // namespace qel
