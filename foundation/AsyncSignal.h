#pragma once

#include "foundation/AsyncSignalChannel.h"
#include "foundation/SignalBase.h"
#include "foundation/SignalN.h"

#include <memory>
#include <new>
#include <tuple>
#include <type_traits>

namespace qel
{

/** A signal that any thread may emit, the audio thread included, and whose slots run later on the
    message thread.

    Emitting queues a record on the process-wide AsyncSignalChannel: no lock, no allocation once
    the channel exists (the constructor creates it). The record holds the signal's body weakly,
    so an emission whose signal is destroyed before delivery is skipped. Emissions beyond what the
    channel holds between two ticks are dropped.

    Arguments are copied into the record; reference arguments travel as pointers, so the object
    referred to must live as long as the signal (an element's own notification refers to the
    element that owns the signal). Every stored argument must be trivially copyable.

    Unlike a synchronous signal, the body exists for the signal's whole life: emitting threads read
    the body pointer while the message thread connects and disconnects, so it never changes.

    Thread safety: Emit on any thread; Connect, Disconnect and destruction on the message thread,
    with no emission running on another thread during destruction.
*/
template <typename... Args>
class AsyncSignal : public SignalN<dummy_mutex, Args...>
{
    using Base = SignalN<dummy_mutex, Args...>;

public:
    using Body = typename Base::Body;
    using Channel = AsyncSignalChannel;
    using PendingEmission = AsyncSignalChannel::PendingEmission;

    /** Message thread or any thread before the signal is shared; allocates the body and, when
        needed, the channel. */
    AsyncSignal()
    {
        Base::GetOrCreateBody();
        AsyncSignalChannel::GetInstance();
    }

    /** Queues the emission for delivery on the message thread. Any thread; never blocks, never
        allocates while the channel exists; silently dropped when the channel is full. */
    void Emit(Args... args) const noexcept
    {
        auto* channel = AsyncSignalChannel::GetInstanceIfExists();
        if (channel == nullptr)
        {
            try
            {
                channel = &AsyncSignalChannel::GetInstance();
            }
            catch (...)
            {
                return;
            }
        }

        auto* record = channel->AcquireRecord();
        if (record == nullptr)
            return;

        record->body = Base::PeekBody();
        record->deliver = &Deliver;
        ::new (static_cast<void*>(record->payload)) Stored(Storage<Args>::Store(args)...);
        channel->Submit(record);
    }

    void operator()(Args... args) const noexcept { Emit(args...); }

protected:
    bool DropsEmptyBody() const noexcept override { return false; }

private:
    // Reference arguments are kept as pointers, everything else by value.
    template <typename T>
    struct Storage
    {
        using Type = std::decay_t<T>;
        static Type Store(const Type& value) noexcept { return value; }
        static const Type& Load(const Type& stored) noexcept { return stored; }
    };

    template <typename T>
    struct Storage<T&>
    {
        using Type = T*;
        static Type Store(T& value) noexcept { return &value; }
        static T& Load(Type stored) noexcept { return *stored; }
    };

    using Stored = std::tuple<typename Storage<Args>::Type...>;

    static_assert((std::is_trivially_copyable_v<typename Storage<Args>::Type> && ...),
                  "asynchronous signal arguments are copied without allocation");
    static_assert(std::is_trivially_destructible_v<Stored>);
    static_assert(sizeof(Stored) <= AsyncSignalChannel::PayloadBytes);
    static_assert(alignof(Stored) <= alignof(std::max_align_t));

    // Message thread: emits the body with the stored arguments.
    static void Deliver(SignalBodyBase& base, const AsyncSignalChannel::PendingEmission& record)
    {
        auto* body = dynamic_cast<Body*>(&base);
        if (body == nullptr)
            return;

        const auto& stored = *std::launder(reinterpret_cast<const Stored*>(record.payload));
        std::apply([body](const auto&... values) { body->Emit(Storage<Args>::Load(values)...); }, stored);
    }
};

} // namespace qel
