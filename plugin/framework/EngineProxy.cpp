/*
 * Lets listeners register for a path instead of an element, and tells them which element the path
 * stands for as the engine's tree changes. A registration acquires one node per path component;
 * each node follows the signals of its current element, looks its path up again when something
 * changes, and tells its listeners. Paths that can match several elements are served by a shared
 * ElementProxy, kept by path in elementProxies. Nodes are use-counted, so each registration must
 * be released with the same path that acquired it. Listeners may register and unregister while
 * they are being told, hence the copies and keep-alive references.
 */
#include "plugin/framework/EngineProxy.h"

#include "engine/element/Element.h"
#include "engine/element/ElementSignals.h"
#include "engine/element/Engine.h"
#include "plugin/framework/ElementProxy.h"
#include "plugin/framework/EngineProxyNode.h"

namespace qel
{

namespace engine_proxy
{
// The components of an absolute path; empty components are skipped, as element lookup does.
std::vector<String> SplitPath(const String& path)
{
    // The first character is dropped as the leading slash. "/A//B" gives A and B, and "/" gives
    // nothing, which leaves a walk at the root node.
    std::vector<String> components;
    for (String& c : path.Mid(1).Split('/'))
        if (! c.IsEmpty())
            components.push_back(std::move(c));
    return components;
}

bool IsProxy(const Element* element) noexcept
{
    // Null casts to null, so a node without an element counts as not being a proxy.
    return dynamic_cast<const ElementProxy*>(element) != nullptr;
}
} // namespace engine_proxy

EngineProxy::EngineProxy(Plugin& owner, Engine* newEngine) : EngineProxy(&owner, newEngine, true) {}

// engineRoot stays null when the element is not an Engine; elements are still looked up then, but
// no errors are connected.
EngineProxy::EngineProxy(Plugin* owner, Element* newEngine, bool forward)
    : plugin(owner), engine(newEngine), engineRoot(dynamic_cast<Engine*>(newEngine)), forwardErrors(forward)
{
}

EngineProxy::~EngineProxy()
{
    // Signals are cut first, so nothing calls back into the maps while they are emptied. The
    // element proxies themselves are not deleted here; each goes with its last element.
    Trackable::DisconnectAll();
    elementProxies.clear();
    pathRegistrations.clear();
    parameterRegistrations.clear();
    root.reset();
}

bool EngineProxy::HasWildcards(const String& text) noexcept
{
    return text.HasWildcards();
}

std::size_t EngineProxy::GetNodeCount() const noexcept
{
    return root != nullptr ? root->CountNodes() : 0;
}

void EngineProxy::SetEngine(Element* newEngine)
{
    if (newEngine == engine)
        return;

    // Both pointers must change before the refresh, because the nodes look their elements up
    // through them.
    engine = newEngine;
    engineRoot = dynamic_cast<Engine*>(newEngine);
    if (forwardErrors && ! errorListeners.empty())
        ConnectErrors();
    // Runs for a null engine too: each lookup then gives null, and listeners that had an element
    // are told it has gone.
    if (root != nullptr)
        root->Refresh(true, false);
    // Pending errors come last, when the listeners already see the new engine's elements.
    if (forwardErrors && engineRoot != nullptr)
        engineRoot->FlushPendingErrors();
}

// Gives the element itself for a plain path and an ElementProxy for a path with wildcards or when
// forced. The result is null when nothing matches.
Element* EngineProxy::GetElementProxy(const String& path, bool forceProxy)
{
    if (engine == nullptr)
        return nullptr;

    if (! forceProxy && ! HasWildcards(path))
        return engine->FindElement(path);

    std::vector<Element*> found;
    engine->FindElements(path, found);
    // An ElementProxy must not be built on an empty list.
    if (found.empty())
        return nullptr;

    if (const auto at = elementProxies.find(path); at != elementProxies.end())
    {
        // Records are made below with an ElementProxy, so the cast holds. Reusing the proxy keeps
        // its address, and views holding it go on working with the new elements.
        auto* proxy = static_cast<ElementProxy*>(at->second->GetElementProxy());
        proxy->SetElements(found);
        return proxy;
    }

    const String instanceName = path.FromLastOccurrenceOf('/', false);
    auto* proxy = new ElementProxy(found, path, instanceName); // deletes itself with its last element
    // The record follows the proxy's destroyed signal and removes this entry, so the map does not
    // keep a dead pointer.
    elementProxies[path] = std::make_unique<ProxyRecord>(*this, path, *proxy);
    return proxy;
}

void EngineProxy::OnProxyReleased(const String& path)
{
    // The path may belong to the record being erased, so it must not be read after this.
    elementProxies.erase(path);
}

//==================================================================================================
// Nodes.

std::shared_ptr<EngineProxy::ElementNode> EngineProxy::AcquireNode(const String& path)
{
    // Only absolute paths have nodes; others get null.
    if (! path.StartsWith("/"))
        return nullptr;

    if (root == nullptr)
    {
        root = std::make_shared<ElementNode>(*this, String(), String("/"));
        root->SetElement(GetElementProxy("/"));
    }

    // The root is counted along with each node on the way, so an ancestor's count is never below
    // that of a descendant. Acquiring "/A/B" and then "/A" leaves the root at 2, A at 2 and B at
    // 1.
    ++root->useCount;
    std::shared_ptr<ElementNode> node = root;
    String accumulated;
    for (const String& component : engine_proxy::SplitPath(path))
    {
        accumulated += "/";
        accumulated += component;
        std::shared_ptr<ElementNode> child = node->FindChild(component);
        if (child == nullptr)
        {
            child = std::make_shared<ElementNode>(*this, component, accumulated);
            // The parent is already bound here, which AddChild needs to decide whether the child
            // takes a proxy.
            node->AddChild(child);
        }
        node = std::move(child);
        ++node->useCount;
    }
    return node;
}

// Undoes one AcquireNode of the same path. Null means that the node has gone, along with its
// listener list, so the caller has nothing left to remove.
std::shared_ptr<EngineProxy::ElementNode> EngineProxy::ReleaseNode(const String& path)
{
    if (! path.StartsWith("/") || root == nullptr)
        return nullptr;

    // No registration uses the tree any more, so it goes as a whole.
    if (--root->useCount <= 0)
    {
        root.reset();
        return nullptr;
    }

    std::shared_ptr<ElementNode> node = root;
    for (const String& component : engine_proxy::SplitPath(path))
    {
        std::shared_ptr<ElementNode> child = node->FindChild(component);
        if (child == nullptr)
            return nullptr;
        // A count of 0 here means that nothing below is in use either, so the whole branch can go.
        // With "/A/B" and "/A" acquired, releasing "/A/B" takes the root and A to 1 and removes B.
        if (--child->useCount <= 0)
        {
            node->RemoveChild(component);
            return nullptr;
        }
        node = std::move(child);
    }
    return node;
}

//==================================================================================================
// Registrations.

void EngineProxy::AddPathListener(const String& path, BoundCallback callback)
{
    auto listener = std::make_shared<ElementBoundListener>(path, callback);
    // Recorded before the node is touched: AddListener may call back at once, and a callback that
    // registers the same key again must be turned away.
    const auto [at, inserted] = pathRegistrations.emplace(std::make_pair(path, callback), listener);
    if (! inserted)
        return; // each key is registered once
    if (std::shared_ptr<ElementNode> node = AcquireNode(path))
        node->AddListener(listener);
}

void EngineProxy::RemovePathListener(const String& path, BoundCallback callback)
{
    const auto at = pathRegistrations.find(std::make_pair(path, callback));
    if (at == pathRegistrations.end())
        return;
    // This copy keeps the listener alive to the end of the method, after node and map have both
    // let go of it.
    const std::shared_ptr<ElementBoundListener> listener = at->second;
    if (std::shared_ptr<ElementNode> node = ReleaseNode(path))
        node->RemoveListener(listener.get());
    pathRegistrations.erase(std::make_pair(path, callback));
}

void EngineProxy::AddParameterListener(const String& path, unsigned parameterIndex, BoundCallback boundCallback,
                                       ParameterCallback parameterCallback)
{
    const auto key = std::make_tuple(path, parameterIndex, boundCallback, parameterCallback);
    // Checked before the node is acquired, or a repeated key would raise use counts that no
    // removal brings down again.
    if (parameterRegistrations.count(key) != 0)
        return; // each key is registered once
    std::shared_ptr<ElementNode> node = AcquireNode(path);
    if (node == nullptr)
        return;
    auto listener = std::make_shared<ElementParameterChangeListener>(path, boundCallback, node, parameterIndex,
                                                                     parameterCallback);
    // Recorded first, for the same reason as in AddPathListener: the next call may run the
    // callback.
    parameterRegistrations.emplace(key, listener);
    node->AddListener(listener);
}

void EngineProxy::RemoveParameterListener(const String& path, unsigned parameterIndex, BoundCallback boundCallback,
                                          ParameterCallback parameterCallback)
{
    const auto key = std::make_tuple(path, parameterIndex, boundCallback, parameterCallback);
    const auto at = parameterRegistrations.find(key);
    if (at == parameterRegistrations.end())
        return;
    const std::shared_ptr<ElementParameterChangeListener> listener = at->second;
    if (std::shared_ptr<ElementNode> node = ReleaseNode(path))
        node->RemoveListener(listener.get());
    parameterRegistrations.erase(key);
    // The node may live on for other listeners, so the link to its parameter signal is cut
    // explicitly.
    listener->DisconnectAll();
}

//==================================================================================================
// Errors.

void EngineProxy::AddErrorListener(ErrorListener& listener)
{
    const bool first = errorListeners.empty();
    // Inserted before the flush, so that errors the engine has been holding reach this first
    // listener. Later listeners only get new ones.
    errorListeners.insert(&listener);
    if (first && forwardErrors)
    {
        ConnectErrors();
        if (engineRoot != nullptr)
            engineRoot->FlushPendingErrors();
    }
}

void EngineProxy::RemoveErrorListener(ErrorListener& listener)
{
    errorListeners.erase(&listener);
    // The engine is followed only while somebody listens.
    if (errorListeners.empty() && engineRoot != nullptr)
        engineRoot->errorReported.Disconnect(this, &EngineProxy::OnEngineError);
}

void EngineProxy::ConnectErrors()
{
    if (engineRoot != nullptr)
        engineRoot->errorReported.Connect(this, &EngineProxy::OnEngineError);
}

// Walks a copy so that a listener may add or remove others. One removed during the round may
// already be destroyed, so it is skipped by looking it up again; one added during the round is not
// told of this error.
void EngineProxy::OnEngineError(Error* error)
{
    // The engine deletes the record after its signal returns.
    for (ErrorListener* listener : std::set<ErrorListener*>(errorListeners))
        if (errorListeners.count(listener) != 0)
            listener->ErrorReported(error);
}

//==================================================================================================
// ElementNode.

EngineProxy::ElementNode::ElementNode(EngineProxy& proxyOwner, String nodeName, String nodePath)
    : owner(proxyOwner), name(std::move(nodeName)), path(std::move(nodePath))
{
}

EngineProxy::ElementNode::~ElementNode()
{
    Trackable::DisconnectAll();
}

std::shared_ptr<EngineProxy::ElementNode> EngineProxy::ElementNode::FindChild(const String& childName) const
{
    const auto at = children.find(childName);
    return at != children.end() ? at->second : nullptr;
}

std::size_t EngineProxy::ElementNode::CountNodes() const noexcept
{
    // Counts this node too: a root with only "/A/B" below it gives 3.
    std::size_t n = 1;
    for (const auto& [childName, child] : children)
        n += child->CountNodes();
    return n;
}

void EngineProxy::ElementNode::SetElement(Element* newElement)
{
    // A listener told below may release the last use of this node; without this reference the node
    // would be destroyed while its own method runs.
    const std::shared_ptr<ElementNode> keepAlive = shared_from_this();
    Element* const oldElement = element;
    if (newElement != oldElement)
    {
        if (oldElement != nullptr)
            if (ElementSignals* s = oldElement->FindSignals())
            {
                s->destroyed.Disconnect(this, &ElementNode::OnElementDestroyed);
                s->childAdded.Disconnect(this, &ElementNode::OnChildrenChanged);
                s->childRemoved.Disconnect(this, &ElementNode::OnChildrenChanged);
                s->aliasAdded.Disconnect(this, &ElementNode::OnAliasChanged);
                s->aliasChanged.Disconnect(this, &ElementNode::OnAliasChanged);
                s->parameterChangedAsync.Disconnect(this, &ElementNode::OnParameterChanged);
            }
        // Connections move only when the element really changes, and each one made below has its
        // counterpart above. A signal added to one list belongs in the other as well.
        element = newElement;
        if (newElement != nullptr)
        {
            ElementSignals& s = newElement->GetSignals();
            s.destroyed.Connect(this, &ElementNode::OnElementDestroyed);
            s.childAdded.Connect(this, &ElementNode::OnChildrenChanged);
            s.childRemoved.Connect(this, &ElementNode::OnChildrenChanged);
            s.aliasAdded.Connect(this, &ElementNode::OnAliasChanged);
            s.aliasChanged.Connect(this, &ElementNode::OnAliasChanged);
            s.parameterChangedAsync.Connect(this, &ElementNode::OnParameterChanged);
        }
    }
    // Listeners are told even when the pointer is the same, because a reused element proxy may now
    // stand for other elements. Going from nothing to nothing stays silent.
    if (oldElement != nullptr || newElement != nullptr)
        ElementChanged(newElement);
}

void EngineProxy::ElementNode::ElementChanged(Element* newElement)
{
    const std::shared_ptr<ElementNode> keepAlive = shared_from_this();
    // Listeners may register or remove others while they are told: the length is read each time.
    for (std::size_t i = 0; i < listeners.size(); ++i)
    {
        // The copy keeps the listener alive when its own callback removes its registration.
        const std::shared_ptr<ElementBoundListener> listener = listeners[i];
        listener->ElementBound(newElement);
    }
}

bool EngineProxy::ElementNode::ChildNeedsProxy(const String& childName) const
{
    if (engine_proxy::IsProxy(element) || HasWildcards(childName))
        return true;
    // An alias such as "Selected Layers" -> "Layer*" stands for every element its target matches.
    String target = childName;
    return element != nullptr && element->ResolveAlias(target) && HasWildcards(target);
}

void EngineProxy::ElementNode::OnAliasChanged(Element*, const String& aliasName)
{
    const std::shared_ptr<ElementNode> keepAlive = shared_from_this();
    // The whole branch is refreshed, as the paths below the alias now lead elsewhere too.
    if (std::shared_ptr<ElementNode> node = FindChild(aliasName))
        node->Refresh(true, ChildNeedsProxy(aliasName));
}

void EngineProxy::ElementNode::Refresh(bool recursive, bool forceProxy)
{
    const std::shared_ptr<ElementNode> keepAlive = shared_from_this();
    // This node goes first, because the children's need for a proxy is judged by its new element.
    SetElement(owner.GetElementProxy(path, forceProxy));
    if (! recursive)
        return;

    // Listeners may add or remove child nodes when told, which would break a loop over the map
    // itself.
    std::vector<std::shared_ptr<ElementNode>> snapshot;
    for (const auto& [childName, child] : children)
        snapshot.push_back(child);
    for (const std::shared_ptr<ElementNode>& child : snapshot)
        child->Refresh(true, element != nullptr && ChildNeedsProxy(child->name));
}

void EngineProxy::ElementNode::AddChild(const std::shared_ptr<ElementNode>& child)
{
    children[child->name] = child;
    // The count lets OnChildrenChanged go straight to the one node by name while no child has a
    // wildcard; RemoveChild must keep it exact.
    if (HasWildcards(child->name))
        ++wildcardChildCount;
    // Without a parent element the child stays unbound until a refresh reaches it.
    if (element != nullptr)
        child->SetElement(owner.GetElementProxy(child->path, ChildNeedsProxy(child->name)));
}

void EngineProxy::ElementNode::RemoveChild(const String& childName)
{
    const auto at = children.find(childName);
    if (at == children.end())
        return;
    if (HasWildcards(childName))
        --wildcardChildCount;
    children.erase(at);
}

void EngineProxy::ElementNode::AddListener(const std::shared_ptr<ElementBoundListener>& listener)
{
    listeners.push_back(listener);
    // A late listener is brought up to date at once; if the node has no element, its first call
    // comes when one is bound.
    if (element != nullptr)
        listener->ElementBound(element);
}

void EngineProxy::ElementNode::RemoveListener(const ElementBoundListener* listener)
{
    const auto at = std::find_if(listeners.begin(), listeners.end(),
                                 [listener](const auto& l) { return l.get() == listener; });
    if (at != listeners.end())
        listeners.erase(at);
}

Signal<const Element&, unsigned>& EngineProxy::ElementNode::GetParameterSignal(unsigned id)
{
    // Made on first use and held by pointer, so a signal keeps its address when others are added
    // to the map.
    auto& slot = parameterSignals[id];
    if (slot == nullptr)
        slot = std::make_unique<Signal<const Element&, unsigned>>();
    return *slot;
}

void EngineProxy::ElementNode::ReleaseParameterSignal(unsigned id)
{
    const auto at = parameterSignals.find(id);
    // Several listeners may share the signal of one id, so it goes only when the last has
    // disconnected.
    if (at != parameterSignals.end() && ! at->second->IsConnected())
        parameterSignals.erase(at);
}

void EngineProxy::ElementNode::OnElementDestroyed(Element*)
{
    // The child nodes are left alone: each follows the destroyed signal of its own element.
    SetElement(nullptr);
}

// Serves added and removed children alike. It does not bind the given child but has the affected
// nodes look their paths up again, which covers both cases and also refills an element proxy with
// its current matches.
void EngineProxy::ElementNode::OnChildrenChanged(Element*, Element* child)
{
    const std::shared_ptr<ElementNode> keepAlive = shared_from_this();
    // Nodes named by an alias of this element may now match one child more or less.
    std::vector<std::shared_ptr<ElementNode>> aliased;
    if (element != nullptr)
        for (const auto& [childName, node] : children)
            if (element->HasAlias(childName))
                aliased.push_back(node);
    for (const std::shared_ptr<ElementNode>& node : aliased)
        node->Refresh(true, ChildNeedsProxy(node->name));

    if (wildcardChildCount == 0)
    {
        // At most one node can carry the child's name. Wildcard names are ruled out and aliases
        // were handled above, so only a proxy parent still calls for a proxy here.
        if (std::shared_ptr<ElementNode> node = FindChild(child->GetName()))
            node->Refresh(true, engine_proxy::IsProxy(element));
        return;
    }

    std::vector<std::shared_ptr<ElementNode>> snapshot;
    for (const auto& [childName, node] : children)
        snapshot.push_back(node);
    for (const std::shared_ptr<ElementNode>& node : snapshot)
    {
        // A component with "*" matches type names, any other pattern instance names.
        const bool byType = node->name.IndexOf('*').has_value();
        const String& text = byType ? child->GetTypeName() : child->GetName();
        if (text.MatchesWildcard(node->name))
            node->Refresh(true, ChildNeedsProxy(node->name));
    }
}

void EngineProxy::ElementNode::OnParameterChanged(const Element& changed, unsigned id)
{
    const auto at = parameterSignals.find(id);
    // Only ids that somebody has asked for have an entry; changes to others end here without
    // creating one.
    if (at == parameterSignals.end())
        return;
    Signal<const Element&, unsigned>* signal = at->second.get();
    signal->Emit(changed, id);
}

//==================================================================================================
// Listeners and records.

EngineProxy::ElementParameterChangeListener::ElementParameterChangeListener(String listenerPath, BoundCallback bound,
                                                                            const std::shared_ptr<ElementNode>& n,
                                                                            unsigned index,
                                                                            ParameterCallback parameter)
    : ElementBoundListener(std::move(listenerPath), bound), node(n), parameterId(index), parameterIndex(index),
      parameterCallback(parameter)
{
}

// Tells the bound callback first and then moves the parameter connection to the new element.
// parameterIndex is what the caller asked for; parameterId is what it maps to on the current
// element and may differ from one element to the next.
void EngineProxy::ElementParameterChangeListener::ElementBound(Element* newElement)
{
    boundCallback(path, newElement);

    // The node owns its listeners, so it is held weakly here; a strong reference would keep both
    // alive for good.
    const std::shared_ptr<ElementNode> owningNode = node.lock();
    if (owningNode == nullptr)
        return;
    if (element != nullptr || newElement == nullptr)
    {
        // The old id must be disconnected before it is mapped again. If index 5 meant id 12 on the
        // old element and means 7 on the new one, 12 is dropped first and then 7 is connected. For
        // an unchanged element this also prevents a double connection.
        owningNode->GetParameterSignal(parameterId).Disconnect(this, &ElementParameterChangeListener::OnParameterChanged);
        owningNode->ReleaseParameterSignal(parameterId);
    }
    element = newElement;
    if (newElement != nullptr)
    {
        parameterId = newElement->MapParameterId(parameterIndex);
        owningNode->GetParameterSignal(parameterId).Connect(this, &ElementParameterChangeListener::OnParameterChanged);
    }
}

void EngineProxy::ElementParameterChangeListener::OnParameterChanged(const Element& changed, unsigned)
{
    // The callback receives the mapped id, not the index it was registered with.
    parameterCallback(path, changed, parameterId);
}

EngineProxy::ProxyRecord::ProxyRecord(EngineProxy& proxyOwner, String recordPath, Element& proxy)
    : owner(proxyOwner), path(std::move(recordPath)), elementProxy(&proxy)
{
    // The record does not own the proxy; this signal tells it when the pointer stops being valid.
    proxy.GetSignals().destroyed.Connect(this, &ProxyRecord::OnDestroyed);
}

void EngineProxy::ProxyRecord::OnDestroyed(Element*)
{
    owner.OnProxyReleased(path); // deletes this record
}

} // namespace qel
