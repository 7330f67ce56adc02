#pragma once

// Setting an element's parameters and connections by parameter name, as the importers do when they
// build trees. A name the element does not have is left out.

#include "engine/element/ConnectionRequest.h"
#include "engine/element/Element.h"
#include "foundation/String.h"

namespace qel
{

namespace named_parameters
{

inline void SetInt(Element& element, const char* name, int value)
{
    if (const auto id = element.GetParameterIdByName(name); id != 0)
        element.SetIntParameter(id, value);
}

inline void SetFloat(Element& element, const char* name, float value)
{
    if (const auto id = element.GetParameterIdByName(name); id != 0)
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

inline void Connect(Element& element, const char* name, const char* destination, const String& source, float ratio)
{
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
