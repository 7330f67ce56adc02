#pragma once

#include "foundation/SignalBodyBase.h"
#include "foundation/SlotDescriptor.h"

#include <cstddef>
#include <map>
#include <memory>
#include <vector>

namespace qel
{

/** Base of signal receivers: remembers the receiver's connections and ends them all when the
    receiver is destroyed.

    Every connection is recorded, also several to the same signal, so that none is left behind
    when the receiver goes. Bodies are held weakly, ordered by their control block: a signal that
    has gone is simply skipped.

    The base destructor runs after the receiver's own destructor; a receiver that another thread
    may still emit to while it is being destroyed must call DisconnectAll itself, earlier.

    A copy of a receiver starts without connections; assignment keeps each side's own.

    Thread safety: the thread that owns the signals this receiver is connected to.
*/
class Trackable
{
public:
    Trackable() noexcept = default;
    Trackable(const Trackable&) noexcept : Trackable() {}
    Trackable& operator=(const Trackable&) noexcept { return *this; }
    virtual ~Trackable();

    /** Records a connection to a body; an equal record for the same body is not added twice.
        May allocate. */
    void Track(const std::weak_ptr<SignalBodyBase>& body, const SlotDescriptor& descriptor);

    /** Forgets the record of this connection, if any. */
    void Untrack(const std::weak_ptr<SignalBodyBase>& body, const SlotDescriptor& descriptor) noexcept;

    /** Disconnects every recorded slot from the bodies that still exist and forgets them all. */
    void DisconnectAll() noexcept;

    /** Number of connections recorded. */
    [[nodiscard]] std::size_t GetTrackedConnectionCount() const noexcept;

private:
    using Records = std::map<std::weak_ptr<SignalBodyBase>, std::vector<SlotDescriptor>, std::owner_less<>>;
    Records records;
};

} // namespace qel
