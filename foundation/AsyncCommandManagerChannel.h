#pragma once

#include "foundation/AsyncCommandManager.h"
#include "foundation/AsyncCommandManagerCommand.h"

#include <boost/intrusive_ptr.hpp>
#include <boost/lockfree/queue.hpp>

#include <atomic>
#include <memory>

namespace qel
{

/** One client's line to the command thread: a to-do queue towards the thread and a done queue back.
    Each script host owns one and polls it at the start of every audio block.

    Must be owned by a std::shared_ptr (Post relies on it). Both queues hold up to 32,768 commands;
    each queued pointer carries one reference. The object is large (the queues are fixed arrays):
    create it on the heap.

    Destroying the channel removes it from the thread and drops the commands still in its queues:
    those not yet run never run. It never waits for the thread, so its last reference may go on any
    thread, the command thread included.
*/
class AsyncCommandManager::Channel : public std::enable_shared_from_this<Channel>
{
public:
    /** Registers with the manager, creating it when absent. Any thread but the audio thread. */
    Channel();
    /** Any thread but the audio thread. */
    ~Channel();

    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    /** Queues the command for the thread and wakes it when the queue was empty. False when the
        command is null (its creation failed) or the command thread has shut down. A full queue
        makes the caller yield and retry until there is room. Throws std::bad_weak_ptr when the
        channel is not owned by a shared pointer; nothing is posted then. Any thread. */
    bool Post(boost::intrusive_ptr<Command> command);

    /** True when a finished or cancelled command waits to be picked up. The client's thread. */
    [[nodiscard]] bool HasDone() const noexcept { return ! done.empty(); }

    /** The oldest handed-back command, or null. The client's thread. */
    boost::intrusive_ptr<Command> PopDone() noexcept;

private:
    friend class AsyncCommandManager;

    using Queue = boost::lockfree::queue<Command*, boost::lockfree::capacity<kQueueCapacity>>;

    // Pushes a command that already carries the queue's reference, yielding while the queue is full.
    static void PushWaiting(Queue& queue, Command* command) noexcept;
    // Drops every command of a queue (the references the queue carries).
    static void DropAll(Queue& queue) noexcept;

    Queue todo; // many producers (posters), one consumer (the command thread)
    Queue done; // one producer (the command thread), one consumer (the client)
    // The manager this channel is registered with; null once it has shut down. Written under the
    // registration mutex.
    std::atomic<AsyncCommandManager*> manager { nullptr };
};

} // namespace qel
