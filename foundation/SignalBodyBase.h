#pragma once

#include "foundation/SlotDescriptor.h"

namespace qel
{

/** The polymorphic base of every signal body, so that a receiver can keep its connections to
    bodies of any argument list.

    Thread safety: the thread that currently owns the signal (signals do no locking).
*/
class SignalBodyBase
{
public:
    virtual ~SignalBodyBase() = default;

    SignalBodyBase(const SignalBodyBase&) = delete;
    SignalBodyBase& operator=(const SignalBodyBase&) = delete;

    /** Removes the first live slot connected with this descriptor, leaving the slot's tracker
        alone. Used by a receiver that is disconnecting itself. */
    virtual void Disconnect(const SlotDescriptor& descriptor) = 0;

protected:
    SignalBodyBase() noexcept = default;
};

} // namespace qel
