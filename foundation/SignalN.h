#pragma once

#include "foundation/AsyncSlotsMap.h"
#include "foundation/Delegate.h"
#include "foundation/SignalBase.h"
#include "foundation/SlotDescriptor.h"
#include "foundation/Trackable.h"

#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

namespace qel
{

/** A typed synchronous signal: emitting calls every connected slot, newest connection first, on
    the emitting thread, before the emission returns.

    The slots live in a body that is created by the first connection and dropped again when the
    last slot is disconnected through the signal, so an unconnected signal is one null pointer
    and emits nothing. Receivers derive from Trackable and disconnect themselves when destroyed;
    destroying the signal forgets its receivers. Slots may connect and disconnect slots, destroy
    receivers and the signal itself, and emit the signal again while it is being emitted.

    Thread safety: with dummy_mutex (the only policy the system uses) a signal, its body and the
    receivers connected to it are used by one thread at a time; slots run on the emitting thread.
    Notifications for the message thread from other threads go through AsyncSignal.
*/
template <typename Mutex, typename... Args>
class SignalN : public SignalBase
{
public:
    using Function = std::function<void(Args...)>;
    using Body = AsyncSlotsMap<Function, Mutex>;

    SignalN() noexcept = default;

    /** Disconnects every slot; an emission in progress keeps the body until it ends, and runs
        none of the remaining slots. */
    virtual ~SignalN()
    {
        if (auto taken = std::move(body))
            taken->DisconnectAll(std::weak_ptr<SignalBodyBase>(taken));
    }

    /** Connects a member function of a Trackable receiver. Connecting the same receiver and
        member function again adds nothing. May allocate. */
    template <typename Receiver, typename MemberFunction>
        requires std::is_member_function_pointer_v<MemberFunction>
    void Connect(Receiver* receiver, MemberFunction function)
    {
        static_assert(std::is_base_of_v<Trackable, Receiver>, "receivers derive from qel::Trackable");
        Trackable* tracker = receiver; // null when the receiver is null
        const std::shared_ptr<Body> current = GetOrCreateBody();
        current->Connect(std::weak_ptr<SignalBodyBase>(current), SlotDescriptor::ForMember(receiver, function),
                         Function(adaptors::MakeDelegate(receiver, function)), tracker);
    }

    /** Disconnects a member function connected with Connect; nothing happens when it is not
        connected. */
    template <typename Receiver, typename MemberFunction>
        requires std::is_member_function_pointer_v<MemberFunction>
    void Disconnect(Receiver* receiver, MemberFunction function)
    {
        DisconnectDescriptor(SlotDescriptor::ForMember(receiver, function));
    }

    /** Connects any function under an opaque identifier, for instance the address of the object
        that owns the connection. With a tracker, the connection ends when the tracker goes. May
        allocate. */
    void Connect(const void* id, Function function, Trackable* tracker = nullptr)
    {
        const std::shared_ptr<Body> current = GetOrCreateBody();
        current->Connect(std::weak_ptr<SignalBodyBase>(current), SlotDescriptor::ForIdentifier(id), std::move(function),
                         tracker);
    }

    /** Disconnects the function connected under this identifier. */
    void Disconnect(const void* id) { DisconnectDescriptor(SlotDescriptor::ForIdentifier(id)); }

    /** Calls every connected slot with the arguments. No allocation; one shared-count increment
        for the body and one per slot. */
    void Emit(Args... args) const
    {
        if (const std::shared_ptr<Body> current = body)
            current->Emit(args...);
    }

    void operator()(Args... args) const { Emit(args...); }

    /** The body, created empty when the signal has none. May allocate. */
    std::shared_ptr<Body> GetOrCreateBody()
    {
        if (body == nullptr)
            body = std::shared_ptr<Body>(new Body());
        return body;
    }

    /** The body, or null when the signal has none. */
    [[nodiscard]] virtual std::shared_ptr<Body> GetBody() const { return body; }

    /** True when at least one slot would be called by an emission. */
    [[nodiscard]] bool IsConnected() const noexcept { return body != nullptr && body->GetLiveSlotCount() != 0; }

protected:
    /** Whether the body is dropped once its last live slot is disconnected through the signal.
        A signal whose body pointer is read by other threads keeps it for its whole life. */
    [[nodiscard]] virtual bool DropsEmptyBody() const noexcept { return true; }

    /** The body pointer itself, for derived signals that must not copy it. */
    [[nodiscard]] const std::shared_ptr<Body>& PeekBody() const noexcept { return body; }

private:
    void DisconnectDescriptor(const SlotDescriptor& descriptor)
    {
        const std::shared_ptr<Body> current = body;
        if (current == nullptr)
            return;

        current->Disconnect(std::weak_ptr<SignalBodyBase>(current), descriptor);
        if (DropsEmptyBody() && body == current && current->GetLiveSlotCount() == 0)
            body.reset();
    }

    std::shared_ptr<Body> body;
};

/** The signal as the system declares it: no locking. */
template <typename... Args>
using Signal = SignalN<dummy_mutex, Args...>;

} // namespace qel
