#include "MessageThreadCall.h"

#include <juce_events/juce_events.h>

#include <condition_variable>
#include <memory>
#include <mutex>

namespace qel
{

namespace
{

struct Completion
{
    std::mutex mutex;
    std::condition_variable condition;
    bool done = false;
};

} // namespace

bool MessageThreadCall::Run(std::function<void()> work, std::chrono::milliseconds limit)
{
    auto* manager = juce::MessageManager::getInstanceWithoutCreating();
    if (manager == nullptr || manager->isThisTheMessageThread())
    {
        work();
        return true;
    }

    auto completion = std::make_shared<Completion>();
    const bool posted = juce::MessageManager::callAsync([completion, task = std::move(work)]() mutable
    {
        task();
        const std::scoped_lock lock(completion->mutex);
        completion->done = true;
        completion->condition.notify_all();
    });
    if (! posted)
        return false;

    std::unique_lock lock(completion->mutex);
    return completion->condition.wait_for(lock, limit, [&] { return completion->done; });
}

} // namespace qel
