#pragma once

#include <juce_events/juce_events.h>

#include <memory>

namespace qel
{

/** Deletes toolkit objects whose callbacks run on the message thread (timers, async updaters)
    on that thread, whichever thread lets them go: deleting one elsewhere can free it while the
    message thread is about to call it. Without a running message thread there is nothing to
    race with and the object goes at once; a queued deletion still pending at shutdown goes with
    the message queue.
*/
struct MessageThreadDeleter
{
    template <typename T>
    void operator()(T* object) const
    {
        auto* manager = juce::MessageManager::getInstanceWithoutCreating();
        if (manager == nullptr || manager->isThisTheMessageThread())
        {
            delete object;
            return;
        }
        std::shared_ptr<T> owned(object);
        (void) juce::MessageManager::callAsync([owned] {});
    }
};

} // namespace qel
