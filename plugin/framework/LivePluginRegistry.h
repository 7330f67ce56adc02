#pragma once

namespace qel
{

class Plugin;

/** The process-wide record of the default plugins that are alive, so that code holding a plain
    plugin pointer (an editor window's liveness check) can tell whether the plugin still exists.

    A default plugin base registers itself as the last step of its construction and unregisters
    right after emitting DestroyedSignal, before anything else of it is torn down. Other plugins
    are never registered.

    Thread safety: any thread; each call holds a recursive spin lock for one map operation. The
    audio thread never calls it.
*/
class LivePluginRegistry
{
public:
    LivePluginRegistry() = delete;

    /** Records the plugin; registering it twice leaves one entry. May allocate. */
    static void Register(Plugin* plugin);

    /** Forgets the plugin; nothing happens when it has no entry. */
    static void Unregister(Plugin* plugin);

    /** The plugin when it is registered, else nullptr. */
    [[nodiscard]] static Plugin* Find(Plugin* plugin);
};

} // namespace qel
