#pragma once

#include "foundation/SignalBodyBase.h"

#include <boost/lockfree/queue.hpp>
#include <juce_events/juce_events.h>

#include <cstddef>
#include <memory>

namespace qel
{

/** The process-wide channel that carries AsyncSignal emissions to the message thread.

    Emitting threads take a free record from a lock-free pool, fill it and push it on a lock-free
    pending queue; a toolkit timer on the message thread drains the queue ten times a second and
    delivers each record to the slots of its signal, first in, first out across all signals. At
    most Capacity emissions wait between two ticks; further ones are dropped.

    The channel is created when first needed and deleted at toolkit shutdown (DeletedAtShutdown);
    records still pending then are discarded and their references released.

    Thread safety: GetInstance, GetInstanceIfExists, AcquireRecord and Submit on any thread;
    DeliverPending and DeleteInstance on the message thread only.
*/
class AsyncSignalChannel final : private juce::Timer, private juce::DeletedAtShutdown
{
public:
    /** Emissions that may wait for delivery at once. */
    static constexpr std::size_t Capacity = 32768;

    /** Delivery ticks per second. */
    static constexpr int TimerHz = 10;

    /** Bytes a record keeps of the emission's arguments. */
    static constexpr std::size_t PayloadBytes = 32;

    /** One queued emission: the signal's body, held weakly, the arguments, and the function that
        emits the body with them on the message thread. */
    struct PendingEmission
    {
        using DeliverFunction = void (*)(SignalBodyBase& body, const PendingEmission& record);

        std::weak_ptr<SignalBodyBase> body;
        DeliverFunction deliver = nullptr;
        alignas(std::max_align_t) std::byte payload[PayloadBytes] {};
    };

    ~AsyncSignalChannel() override;

    /** The channel, created when there is none. Any thread; creation is serialised and may
        allocate and throw std::bad_alloc, later calls do neither. */
    static AsyncSignalChannel& GetInstance();

    /** The channel, or null when there is none. Any thread; no locking. */
    static AsyncSignalChannel* GetInstanceIfExists() noexcept;

    /** Delivers every pending emission now, including those queued while it runs. The timer
        does the same on every tick. Message thread. Does nothing when there is no channel. */
    static void DeliverPending();

    /** Destroys the channel as toolkit shutdown would, discarding what is pending. Message
        thread; no other thread may emit meanwhile. */
    static void DeleteInstance();

    /** A free record to fill, or null when every record is waiting for delivery (the emission
        is then lost). Any thread; lock-free, no allocation. */
    [[nodiscard]] PendingEmission* AcquireRecord() noexcept;

    /** Queues a filled record. When the queue refuses it, the record is cleared and returned to
        the pool and false is returned (the emission is lost). Any thread; lock-free, no
        allocation. */
    bool Submit(PendingEmission* record) noexcept;

private:
    AsyncSignalChannel();

    void timerCallback() override;
    void Drain();
    void Recycle(PendingEmission* record) noexcept;

    using Queue = boost::lockfree::queue<PendingEmission*, boost::lockfree::capacity<Capacity>>;

    Queue pending;
    Queue pool;
    std::unique_ptr<PendingEmission[]> records;
};

} // namespace qel
