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
    int ignored = 0;
    (void) pthread_setcanceltype(previousType, &ignored);
    (void) pthread_setcancelstate(previousState, &ignored);
}

} // namespace qel
