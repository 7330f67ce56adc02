#pragma once

// Helpers shared by the legacy multi and preset conversions, which build the same trees.

#include <cstdio>
#include <memory>

#include "engine/element/ConnectionRequest.h"
#include "engine/element/ElementLoadContext.h"
#include "engine/element/ElementLoadListener.h"
#include "engine/element/ProcessingElement.h"
#include "engine/modulation/DAHDSR.h"
#include "engine/parameters/ElementFactory.h"

namespace qel
{

// Named, not anonymous: the import sources are compiled together and have helpers of these names.
namespace legacy_build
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

/** Reports each element to the listener right after it is created. */
struct Reporter
{
    ElementLoadListener* listener;
    ElementLoadContext context;

    void operator()(Element& element)
    {
        if (listener != nullptr)
            (void) listener->OnElementLoad(element, context, 0);
    }
};

inline std::shared_ptr<ProcessingElement> CreateByType(const char* typeName)
{
    auto element = std::dynamic_pointer_cast<ProcessingElement>(ElementFactory::Instance().Create(typeName));
    if (element == nullptr)
        std::fprintf(stderr, "Legacy import: element type %s is not available, left out\n", typeName);
    return element;
}

inline void AddVelocityToAttack(DAHDSR& envelope, float amount)
{
    if (amount != 0.0f)
        Connect(envelope, "", "AttackTime", "@VoiceParam Velocity", -amount);
}

} // namespace legacy_build

} // namespace qel
