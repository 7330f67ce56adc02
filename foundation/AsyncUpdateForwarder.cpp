/*
 * Relays the toolkit's merged update callback to the signal's slots; destruction cancels a pending
 * one.
 */
#include "foundation/AsyncUpdateForwarder.h"

namespace qel
{

AsyncUpdateForwarder::~AsyncUpdateForwarder()
{
    cancelPendingUpdate();
}

void AsyncUpdateForwarder::handleAsyncUpdate()
{
    Emit();
}

} // namespace qel
