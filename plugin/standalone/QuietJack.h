#pragma once

namespace qel
{

/** Keeps the JACK client library quiet: without a running server every look for one (each scan
    of the JACK device type) makes the library print its failed connection attempts ("Cannot
    connect to server socket ...") to the terminal. Routes the library's error and info messages
    to nowhere, when the library is installed; the toolkit gives a client it opens its own error
    handler. Call before the first scan. True when the library was found.

    Thread safety: message thread, before any JACK client exists.
*/
bool SilenceJackMessages() noexcept;

} // namespace qel
