#pragma once

#include "foundation/String.h"
#include "plugin/framework/ParameterPath.h"

namespace tinyxml2
{
class XMLElement;
}

namespace qel
{

/** How the engine and script processors reach a plugin's automation slots: a script allocates a
    slot for each of its automatable parameters when it loads and releases them when it unloads;
    an engine that has this interface saves the connections inside its own XML ("Automation")
    and restores them when loaded. The default plugin base implements it.

    Thread safety: the message thread or the thread that loads or saves the engine's XML.
*/
class AutomationParameterInterface
{
public:
    virtual ~AutomationParameterInterface() = default;

    /** Binds a free slot to the parameter. False when the path is connected already, cannot be
        resolved, or no slot is free. */
    virtual bool AllocateAutomationSlot(const ParameterPath& path, const String& displayName) = 0;

    /** Frees the slot the parameter occupies, if any. */
    virtual void ReleaseAutomationSlot(const ParameterPath& path) = 0;

    /** Appends one "AutomationConnection" per bound slot; true when something was written. */
    virtual bool SaveAutomationSlots(tinyxml2::XMLElement& element) = 0;

    /** Replaces every binding with the "AutomationConnection" children of the element. */
    virtual void LoadAutomationSlots(const tinyxml2::XMLElement& element) = 0;
};

} // namespace qel
