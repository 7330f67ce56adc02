#pragma once

namespace qel
{

/** The JACK client library, quiet: without a running server every look for one (each scan of the
    JACK device type, each client that tries to connect) makes the library print its failed
    connection attempts ("Cannot connect to server socket ...") to the terminal.

    QuietJackLibrary loads the library on first use, routes its error and info messages to nowhere,
    and keeps it loaded for the life of the process, as the toolkit keeps it: unloading it would
    strand what it allocated for a connection that failed. Loaded before the toolkit's first scan,
    it gives the toolkit the same library with these handlers already set (the toolkit gives a
    client it opens its own error handler). Returns the handle for dlsym, or nullptr when the
    library is not installed (or the platform has none).

    Thread safety: any thread; the first call loads.
*/
void* QuietJackLibrary() noexcept;

/** Loads the library quiet (QuietJackLibrary); call before the first scan. True when the library
    was found. */
bool SilenceJackMessages() noexcept;

} // namespace qel
