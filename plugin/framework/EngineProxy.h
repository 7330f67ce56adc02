#pragma once

namespace qel
{

class Engine;
class Plugin;

/** A plugin's handle on its current engine for the code that must follow engine replacements:
    editors and the parameter slots reach the engine, and the plugin, through it. The plugin
    creates it with its first engine and points it at each engine that replaces it.

    Thread safety: message thread; the plugin changes the engine while no block runs.
*/
class EngineProxy
{
public:
    /** A proxy of owner's engine (may be null). */
    EngineProxy(Plugin& owner, Engine* engine) noexcept : plugin(owner), engine(engine) {}

    EngineProxy(const EngineProxy&) = delete;
    EngineProxy& operator=(const EngineProxy&) = delete;

    [[nodiscard]] Plugin& GetPlugin() const noexcept { return plugin; }
    [[nodiscard]] Engine* GetEngine() const noexcept { return engine; }

    /** Follows the plugin to another engine, or to none. */
    void SetEngine(Engine* newEngine) noexcept { engine = newEngine; }

private:
    Plugin& plugin;
    Engine* engine;
};

} // namespace qel
