#pragma once

#include "foundation/SignalBase.h"
#include "foundation/SignalN.h"

#include <juce_events/juce_events.h>

namespace qel
{

/** A signal without arguments that any thread may ask to be emitted on the message thread.

    Requests made with triggerAsyncUpdate are merged: the toolkit calls back once on the message
    thread, which emits the signal once for all requests made since the last callback. Destroying
    the forwarder cancels a pending callback.

    Thread safety: triggerAsyncUpdate on any thread; Connect, Disconnect, handleAsyncUpdate and
    destruction on the message thread.
*/
class AsyncUpdateForwarder : public SignalN<dummy_mutex>, public juce::AsyncUpdater
{
public:
    AsyncUpdateForwarder() = default;

    /** The toolkit part goes first (bases are destroyed in reverse order), so no callback can
        reach the signal once its slots are being disconnected. */
    ~AsyncUpdateForwarder() override;

    /** Message thread: emits the signal. */
    void handleAsyncUpdate() override;
};

} // namespace qel
