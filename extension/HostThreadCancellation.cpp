#include "extension/HostThreadCancellation.h"

#include <pthread.h>

namespace qel
{

HostThreadCancellation::HostThreadCancellation() noexcept
{
    (void) pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &previousState);
    (void) pthread_setcanceltype(PTHREAD_CANCEL_DEFERRED, &previousType);
}

void HostThreadCancellation::Restore()
{
    // Type first, while cancellation is still off: enabling may act on a pending cancel at once.
    // No local of its own: the unwind starting here skips this frame's epilogue.
    (void) pthread_setcanceltype(previousType, nullptr);
    (void) pthread_setcancelstate(previousState, nullptr);
}

} // namespace qel
