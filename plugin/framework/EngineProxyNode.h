#pragma once

// The engine proxy's own records: path nodes, registered listeners and element proxy records.
// Included only by the engine proxy's sources.

#include <memory>
#include <unordered_map>
#include <vector>

#include "plugin/framework/EngineProxy.h"

namespace qel
{

/** One path prefix that registrations pass through, bound to the element at that path. Nodes are
    shared by every registration through them and counted; a node with no use left is removed
    with its subtree. Message thread. */
class EngineProxy::ElementNode : public Trackable, public std::enable_shared_from_this<ElementNode>
{
public:
    ElementNode(EngineProxy& owner, String name, String path);
    ~ElementNode() override;

    /** Binds to newElement (following its signals) and announces it to every listener. */
    void SetElement(Element* newElement);
    /** Rebinds to what the path resolves to now; recursive visits the subtree. */
    void Refresh(bool recursive, bool forceProxy);
    void AddChild(const std::shared_ptr<ElementNode>& child);
    void RemoveChild(const String& childName);
    void AddListener(const std::shared_ptr<ElementBoundListener>& listener);
    void RemoveListener(const ElementBoundListener* listener);

    [[nodiscard]] std::shared_ptr<ElementNode> FindChild(const String& childName) const;
    [[nodiscard]] Signal<const Element&, unsigned>& GetParameterSignal(unsigned id);
    /** Drops the signal of id when no slot is left on it. */
    void ReleaseParameterSignal(unsigned id);
    [[nodiscard]] std::size_t CountNodes() const noexcept;

    EngineProxy& owner;
    int useCount = 0;
    Element* element = nullptr;
    const String name;
    const String path;

private:
    void ElementChanged(Element* newElement);
    [[nodiscard]] bool ChildNeedsProxy(const String& childName) const;
    void OnElementDestroyed(Element* destroyed);
    void OnChildrenChanged(Element* parent, Element* child);
    /** An alias of the element was added or retargeted: the child node of that name binds anew. */
    void OnAliasChanged(Element* owner, const String& aliasName);
    void OnParameterChanged(const Element& changed, unsigned id);

    int wildcardChildCount = 0;
    std::map<String, std::shared_ptr<ElementNode>> children;
    std::vector<std::shared_ptr<ElementBoundListener>> listeners;
    std::unordered_map<unsigned, std::unique_ptr<Signal<const Element&, unsigned>>> parameterSignals;
};

/** A path registration: calls its callback with every binding of its node. */
class EngineProxy::ElementBoundListener
{
public:
    ElementBoundListener(String listenerPath, BoundCallback callback)
        : path(std::move(listenerPath)), boundCallback(callback)
    {
    }
    virtual ~ElementBoundListener() = default;

    virtual void ElementBound(Element* element) { boundCallback(path, element); }

    const String path;
    const BoundCallback boundCallback;
};

/** A parameter registration: after each binding, follows the bound element's parameter signal for
    the id the element maps the registered index to. */
class EngineProxy::ElementParameterChangeListener : public ElementBoundListener, public Trackable
{
public:
    ElementParameterChangeListener(String listenerPath, BoundCallback bound, const std::shared_ptr<ElementNode>& node,
                                   unsigned index, ParameterCallback parameter);

    void ElementBound(Element* newElement) override;

private:
    void OnParameterChanged(const Element& changed, unsigned id);

    std::weak_ptr<ElementNode> node;
    unsigned parameterId;
    const unsigned parameterIndex;
    const ParameterCallback parameterCallback;
    Element* element = nullptr;
};

/** The engine proxy's record of one shared element proxy: erases itself from the engine proxy
    when the element proxy goes (its last element died). */
class EngineProxy::ProxyRecord : public Trackable
{
public:
    ProxyRecord(EngineProxy& owner, String path, Element& elementProxy);

    [[nodiscard]] Element* GetElementProxy() const noexcept { return elementProxy; }

private:
    void OnDestroyed(Element* destroyed);

    EngineProxy& owner;
    const String path;
    Element* elementProxy;
};

} // namespace qel
