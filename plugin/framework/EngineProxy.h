#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <tuple>

#include "foundation/SignalN.h"
#include "foundation/String.h"
#include "foundation/Trackable.h"

namespace qel
{

class Element;
class Engine;
class Error;
class Plugin;

/** The user interface's mirror of the element tree, one per plugin.

    Views never keep engine elements themselves: they register an element path (and, for
    parameter views, a parameter index) and are told which element currently lives at that path,
    and when its parameters change. The proxy keeps a small tree of nodes, one per path prefix that
    some registration passes through, each bound to the element at its path. Nodes follow the
    tree: an element destroyed, a child added or removed under a watched parent, or another engine
    root rebinds them and re-announces the binding to the registered views. Paths with wildcard
    characters ("*?[]{}") bind to a shared element proxy standing for every match.

    Callbacks are plain (receiver, member function) pairs compared by value, so a view removes a
    registration with the same pair it added.

    Thread safety: message thread only; no lock. Parameter changes made on any thread arrive
    through the elements' asynchronous parameter signal, on the message thread.
*/
class EngineProxy : public Trackable
{
public:
    class ElementNode;
    class ElementBoundListener;
    class ElementParameterChangeListener;
    class ProxyRecord;

    /** (path, element now bound to it or null). */
    class BoundCallback
    {
    public:
        BoundCallback() noexcept = default;

        template <auto Method, typename Receiver>
        [[nodiscard]] static BoundCallback Of(Receiver* receiver) noexcept
        {
            return BoundCallback(receiver, [](void* r, const String& path, Element* element) {
                (static_cast<Receiver*>(r)->*Method)(path, element);
            });
        }

        void operator()(const String& path, Element* element) const { call(receiver, path, element); }
        [[nodiscard]] bool IsValid() const noexcept { return call != nullptr; }

        friend bool operator<(const BoundCallback& a, const BoundCallback& b) noexcept { return a.Key() < b.Key(); }
        friend bool operator==(const BoundCallback& a, const BoundCallback& b) noexcept { return a.Key() == b.Key(); }

    private:
        using Function = void (*)(void*, const String&, Element*);
        BoundCallback(void* r, Function f) noexcept : receiver(r), call(f) {}
        [[nodiscard]] std::pair<std::uintptr_t, std::uintptr_t> Key() const noexcept
        {
            return { reinterpret_cast<std::uintptr_t>(receiver), reinterpret_cast<std::uintptr_t>(call) };
        }
        void* receiver = nullptr;
        Function call = nullptr;
    };

    /** (path, bound element, parameter id as the element resolved it); the receiver reads the value. */
    class ParameterCallback
    {
    public:
        ParameterCallback() noexcept = default;

        template <auto Method, typename Receiver>
        [[nodiscard]] static ParameterCallback Of(Receiver* receiver) noexcept
        {
            return ParameterCallback(receiver, [](void* r, const String& path, const Element& element, unsigned id) {
                (static_cast<Receiver*>(r)->*Method)(path, element, id);
            });
        }

        void operator()(const String& path, const Element& element, unsigned id) const
        {
            call(receiver, path, element, id);
        }

        friend bool operator<(const ParameterCallback& a, const ParameterCallback& b) noexcept
        {
            return a.Key() < b.Key();
        }
        friend bool operator==(const ParameterCallback& a, const ParameterCallback& b) noexcept
        {
            return a.Key() == b.Key();
        }

    private:
        using Function = void (*)(void*, const String&, const Element&, unsigned);
        ParameterCallback(void* r, Function f) noexcept : receiver(r), call(f) {}
        [[nodiscard]] std::pair<std::uintptr_t, std::uintptr_t> Key() const noexcept
        {
            return { reinterpret_cast<std::uintptr_t>(receiver), reinterpret_cast<std::uintptr_t>(call) };
        }
        void* receiver = nullptr;
        Function call = nullptr;
    };

    /** Receives the engine's errors while registered (forwardErrors only). */
    class ErrorListener
    {
    public:
        virtual ~ErrorListener() = default;
        /** Message thread (or the thread reporting the error); the error is deleted afterwards. */
        virtual void ErrorReported(Error* error) = 0;
    };

    /** The plugin's proxy over its engine: forwards errors. */
    EngineProxy(Plugin& owner, Engine* engine);

    /** A proxy over any element root; owner may be null (tools, tests). */
    EngineProxy(Plugin* owner, Element* engine, bool forwardErrors);

    ~EngineProxy() override;

    EngineProxy(const EngineProxy&) = delete;
    EngineProxy& operator=(const EngineProxy&) = delete;

    /** The owning plugin; only for proxies made with one. */
    [[nodiscard]] Plugin& GetPlugin() const noexcept { return *plugin; }
    [[nodiscard]] Plugin* FindPlugin() const noexcept { return plugin; }

    /** The engine root when it is an Engine, else null. */
    [[nodiscard]] Engine* GetEngine() const noexcept { return engineRoot; }
    /** The root element, whatever its type. */
    [[nodiscard]] Element* GetRoot() const noexcept { return engine; }

    /** Follows the plugin to another root (or none): the whole node tree re-resolves. */
    void SetEngine(Element* newEngine);

    /** The element at path: itself for a path without wildcards (unless forceProxy), otherwise the
        shared element proxy of the path's matches; null when nothing matches. */
    [[nodiscard]] Element* GetElementProxy(const String& path, bool forceProxy = false);

    /** Registers; when the path is bound already the callback runs before this returns. A path
        that does not begin with "/" is stored but never binds. */
    void AddPathListener(const String& path, BoundCallback callback);
    void RemovePathListener(const String& path, BoundCallback callback);

    /** Registers a parameter view; nothing is stored for a path that does not begin with "/". */
    void AddParameterListener(const String& path, unsigned parameterIndex, BoundCallback boundCallback,
                              ParameterCallback parameterCallback);
    void RemoveParameterListener(const String& path, unsigned parameterIndex, BoundCallback boundCallback,
                                 ParameterCallback parameterCallback);

    void AddErrorListener(ErrorListener& listener);
    void RemoveErrorListener(ErrorListener& listener);

    /** A widget begins or ends changing a parameter for the user (host automation gestures). */
    Signal<const Element&, unsigned> gestureStarted;
    Signal<Element&, unsigned> gestureEnded;

    /** True when the text holds any of the wildcard characters. */
    [[nodiscard]] static bool HasWildcards(const String& text) noexcept;

    /** Number of live nodes (tests: shared and released nodes). */
    [[nodiscard]] std::size_t GetNodeCount() const noexcept;

private:
    friend class ProxyRecord;

    [[nodiscard]] std::shared_ptr<ElementNode> AcquireNode(const String& path);
    [[nodiscard]] std::shared_ptr<ElementNode> ReleaseNode(const String& path);
    void OnEngineError(Error* error);
    void OnProxyReleased(const String& path);
    void ConnectErrors();

    Plugin* plugin;
    Element* engine;
    Engine* engineRoot = nullptr;
    bool forwardErrors;
    std::shared_ptr<ElementNode> root;
    std::map<String, std::unique_ptr<ProxyRecord>> elementProxies;
    std::map<std::pair<String, BoundCallback>, std::shared_ptr<ElementBoundListener>> pathRegistrations;
    std::map<std::tuple<String, unsigned, BoundCallback, ParameterCallback>,
             std::shared_ptr<ElementParameterChangeListener>>
        parameterRegistrations;
    std::set<ErrorListener*> errorListeners;
};

} // namespace qel
