/*
 * Ties element parameters to the plugin's exported parameter slots and stores those ties as XML.
 * Each tie is kept twice: the slot knows its bound path, and automationConnections maps that path
 * back to the slot's index, so a change to one side needs the matching change to the other.
 * nextSlot remembers where the search for a free slot begins. Loading clears all ties first and
 * then accepts only paths that the current engine resolves, so the engine must be in place before
 * it runs.
 */
#include "plugin/framework/DefaultPluginBase.h"

#include "engine/element/Engine.h"
#include "foundation/XmlAttributes.h"
#include "plugin/framework/ExportedPluginParameter.h"

#include <tinyxml2.h>

namespace qel
{

namespace
{

constexpr const char* connectionName = "AutomationConnection";
constexpr const char* sourceIndexName = "sourceIndex";
constexpr const char* targetPathName = "targetPath";
constexpr const char* parameterNameName = "parameterName";
constexpr const char* displayNameName = "parameterDisplayName";

} // namespace

bool DefaultPluginBase::ResolvesToParameter(const ParameterPath& path) const
{
    if (engine == nullptr)
        return false;

    const Element* element = engine->FindElement(path.elementPath);
    // Id 0 means that the element has no parameter of that name.
    return element != nullptr && element->GetParameterIdByName(path.parameterName.CStr()) != 0;
}

bool DefaultPluginBase::AllocateAutomationSlot(const ParameterPath& path, const String& displayName)
{
    // A path that already has a slot is refused, and so is one that names nothing in the current
    // engine.
    if (automationConnections.contains(path) || ! ResolvesToParameter(path))
        return false;

    const std::uint32_t count = GetNumExportedParameters();
    if (count == 0)
        return false;

    // A parameter that lost its slot gets it back while nobody else has taken it.
    for (std::uint32_t i = 0; i < count; ++i)
    {
        ExportedPluginParameter& slot = *exportedParameters[i];
        if (! slot.IsBound() && ! slot.IsResolved() && slot.GetLastBoundPath() == path)
        {
            // nextSlot stays as it is here, so regaining an old slot does not disturb the turn of
            // the new parameters.
            automationConnections[path] = i;
            slot.BindParameter(path, displayName);
            return true;
        }
    }

    // New parameters fill free slots in turn, starting after the slot taken last.
    for (std::uint32_t j = 0; j < count; ++j)
    {
        // With 4 slots and nextSlot 3 the search visits 3, 0, 1, 2; taking slot 0 then leaves
        // nextSlot at 1.
        const std::uint32_t i = (nextSlot + j) % count;
        ExportedPluginParameter& slot = *exportedParameters[i];
        if (! slot.IsBound())
        {
            automationConnections[path] = i;
            slot.BindParameter(path, displayName);
            nextSlot = (i + 1) % count;
            return true;
        }
    }
    return false;
}

void DefaultPluginBase::ReleaseAutomationSlot(const ParameterPath& path)
{
    const auto connection = automationConnections.find(path);
    // An unknown path is ignored, and so is a stored index beyond the present slots.
    if (connection != automationConnections.end() && connection->second < GetNumExportedParameters())
        ReleaseAutomationSlotByIndex(connection->second);
}

void DefaultPluginBase::ClearAutomationSlots()
{
    for (const auto& slot : exportedParameters)
        if (slot->IsBound())
            slot->UnBindParameter();

    automationConnections.clear();
    // Slots and map are both empty now, so the next allocation starts again from slot 0.
    nextSlot = 0;
}

// Returns true when at least one slot was bound; unbound slots leave no entry.
bool DefaultPluginBase::SaveAutomationSlots(tinyxml2::XMLElement& element)
{
    bool written = false;
    for (const auto& slot : exportedParameters)
    {
        if (! slot->IsBound())
            continue;

        tinyxml2::XMLElement* connection = element.GetDocument()->NewElement(connectionName);
        connection->SetAttribute(sourceIndexName, slot->GetSlotIndex());
        connection->SetAttribute(targetPathName, slot->GetBoundPath().elementPath.CStr());
        connection->SetAttribute(parameterNameName, slot->GetBoundPath().parameterName.CStr());
        connection->SetAttribute(displayNameName, slot->GetDisplayName().CStr());
        element.InsertEndChild(connection);
        written = true;
    }
    return written;
}

void DefaultPluginBase::LoadAutomationSlots(const tinyxml2::XMLElement& element)
{
    ClearAutomationSlots();

    const std::uint32_t count = GetNumExportedParameters();
    for (const tinyxml2::XMLElement* connection = element.FirstChildElement(connectionName); connection != nullptr;
         connection = connection->NextSiblingElement(connectionName))
    {
        const std::optional<std::uint32_t> index = XmlGetOptionalUnsigned(connection, sourceIndexName);
        // A bad entry is skipped on its own and the rest still load.
        if (! index || *index >= count)
            continue;

        const ParameterPath path { String(connection->Attribute(targetPathName)),
                                   String(connection->Attribute(parameterNameName)) };
        if (path.elementPath.IsEmpty() || path.parameterName.IsEmpty() || ! ResolvesToParameter(path))
            continue;

        String displayName(connection->Attribute(displayNameName));
        if (displayName.IsEmpty())
            displayName = path.parameterName;

        // Releasing through the plugin keeps the connections in step with the slots.
        ReleaseAutomationSlotByIndex(*index);
        exportedParameters[*index]->BindParameter(path, displayName);
        automationConnections.try_emplace(path, *index);
        // The last accepted entry in document order decides, not the highest index: with 8 slots,
        // an entry for slot 7 wraps this to 0.
        nextSlot = (*index + 1) % count;
    }
}

} // namespace qel
