#pragma once

#include "foundation/AsyncCommandManager.h"

#include <juce_events/juce_events.h>

#include <atomic>

namespace qel
{

/** Owns the process-wide AsyncCommandManager. Created on first use; the toolkit deletes it with its
    other shut-down objects, which stops the command thread.

    Thread safety: creation and deletion are serialised with each other; use from the audio thread
    only once the manager exists (a channel's constructor creates it).
*/
class AsyncCommandManagerHolder final : public juce::DeletedAtShutdown
{
public:
    /** Clears the process-wide pointer first, then stops and destroys the manager. */
    ~AsyncCommandManagerHolder() override;

    /** The manager, creating the holder and starting the thread when absent. May allocate. */
    static AsyncCommandManager& GetManager();

    /** Stops and deletes the manager now, as shut-down does; the next GetManager creates a new one.
        Message thread. */
    static void DeleteInstance();

private:
    AsyncCommandManagerHolder() = default;

    AsyncCommandManager manager;

    static std::atomic<AsyncCommandManagerHolder*> instance;
};

} // namespace qel
