/*
 * Keeps one sequenceable index per holder and signals changes to it.
 */
#include "engine/sequencers/Scene.h"

namespace qel
{

bool Scene::SetSequenceable(SequenceableHolder& holder, std::int32_t index)
{
    const auto it = assignments.find(&holder);
    if (it != assignments.end() && it->second == index)
        return false;
    // Stored before the signal, so a listener that calls Find gets the new index.
    assignments[&holder] = index;
    assignmentChanged(&holder);
    return true;
}

void Scene::RemoveSequenceable(SequenceableHolder& holder)
{
    const auto it = assignments.find(&holder);
    if (it == assignments.end())
        return;
    // Signalled while the entry still exists: Find returns the old index during the call.
    assignmentChanged(&holder);
    assignments.erase(&holder);
}

const std::int32_t* Scene::Find(SequenceableHolder& holder) const noexcept
{
    const auto it = assignments.find(&holder);
    return it != assignments.end() ? &it->second : nullptr;
}

} // namespace qel
