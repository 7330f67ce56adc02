#pragma once

namespace qel
{

class Element;

/*  The parameter layer sits below the element model and knows elements only by declaration. The
    two questions it asks of an element go through functions the higher layers install, normally
    from a static initialiser, before any description converts a value or a synced mapper runs.
    Until they are installed, no element is synced and no element is a proxy.

    The installed functions are read with atomic loads, so installing is safe at any time; each
    call uses whichever function was installed when it started.
*/

/** True when the element has a bool parameter "SyncToHost" and it is on. Must not allocate or
    block: the synced mappers call it on the audio thread. */
using SyncToHostQuery = bool (*)(const Element& element) noexcept;

/** The element a user-interface proxy stands for first, or none when it stands for none; any
    element that is not a proxy is returned unchanged. */
using ElementProxyResolver = const Element* (*)(const Element& element) noexcept;

/** Installs the "SyncToHost" query; null removes it. Any thread. */
void SetSyncToHostQuery(SyncToHostQuery query) noexcept;

/** Installs the proxy resolver; null removes it. Any thread. */
void SetElementProxyResolver(ElementProxyResolver resolver) noexcept;

/** Whether the element follows the host tempo: false for no element or without a query.
    Any thread, audio thread included. */
[[nodiscard]] bool IsSyncedToHost(const Element* element) noexcept;

/** The real element behind a proxy; the element itself when no resolver is installed.
    Any thread. */
[[nodiscard]] const Element* ResolveElementProxy(const Element* element) noexcept;

} // namespace qel
