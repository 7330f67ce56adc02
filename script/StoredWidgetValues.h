#pragma once

#include <tinyxml2.h>

namespace qel
{

/** Calls fn(name, value) for every "Value" entry of a processor's "ScriptData" that names a widget
    and holds a number; other entries are skipped. Both widget models read their stored values
    through it, so they agree on what a stored value is. */
template <class Fn>
void ForEachStoredWidgetValue(const tinyxml2::XMLElement& scriptData, Fn&& fn)
{
    for (const tinyxml2::XMLElement* entry = scriptData.FirstChildElement("Value"); entry != nullptr;
         entry = entry->NextSiblingElement("Value"))
    {
        const char* name = entry->Attribute("name");
        double value = 0.0;
        if (name != nullptr && entry->QueryDoubleAttribute("value", &value) == tinyxml2::XML_SUCCESS)
            fn(name, value);
    }
}

} // namespace qel
