/*
 * Turns the widget tree owned by a script's widget manager into a tree of components and keeps the
 * two in step. ElementChanged takes down the old binding, connects the processor's signals and
 * builds the views; a timer then pulls queued updates from the UI manager into them. The reload
 * and load slots do their component work at once on the message thread and otherwise defer it to
 * handleAsyncUpdate. Reads of widgets take modelLock shared, while changes to processor and
 * modelLive take it exclusively, so a method must release its lock before calling one that
 * detaches.
 */
#include "scriptui/ScriptUIContent.h"

#include "plugin/framework/ElementProxy.h"
#include "script/ScriptProcessor.h"
#include "scriptui/Panel.h"
#include "scriptui/ScriptPageSize.h"
#include "scriptui/UIManager.h"
#include "scriptui/Viewport.h"
#include "scriptui/Widget.h"
#include "scriptui/WidgetManager.h"
#include "scriptui/WidgetWrapper.h"

namespace qel::ScriptUI
{

namespace
{
// A null processor, no manager and a manager of another type all come back as null, so callers
// need a single check.
WidgetManager* ManagerOf(const ScriptProcessor* processor) noexcept
{
    return processor != nullptr ? dynamic_cast<WidgetManager*>(processor->GetWidgetManager()) : nullptr;
}
} // namespace

ScriptUIContent::ScriptUIContent(EngineProxy& proxy, const String& elementPath, bool clampedSize)
    : SimpleElementView(&proxy), lookAndFeel(std::make_unique<ScriptUILnF>()), clamped(clampedSize)
{
    // Set before the path is bound, because binding can already build views that inherit this
    // look.
    setLookAndFeel(lookAndFeel.get());
    SetPath(elementPath);
}

ScriptUIContent::~ScriptUIContent()
{
    cancelPendingUpdate();
    Trackable::DisconnectAll();
    Detach();
    RemoveViews();
    RemoveAllPathListeners();
    // The lookAndFeel member is destroyed before the Component base, so the component must stop
    // pointing at it here, after the views that inherit it are gone.
    setLookAndFeel(nullptr);
}

WidgetManager* ScriptUIContent::GetLiveManager() const noexcept
{
    // Stays null during a build too, because modelLive is set last; BuildComponents therefore asks
    // ManagerOf directly.
    return modelLive ? ManagerOf(processor) : nullptr;
}

std::shared_ptr<WidgetWrapper> ScriptUIContent::FindView(const Widget& widget) const
{
    // The flag is tested before the widget is touched, and the returned shared pointer keeps the
    // view alive after the lock is released.
    std::shared_lock lock(modelLock);
    return modelLive ? widget.GetView() : nullptr;
}

bool ScriptUIContent::PostFromView(juce::Component& control, Widget& widget, int value)
{
    return PostFromView(control, widget, ChangeKind::Action, value);
}

bool ScriptUIContent::PostFromView(juce::Component& control, Widget& widget, std::int32_t kind, int value)
{
    // A control that is no longer inside a page finds none, and the change is dropped with false.
    auto* page = control.findParentComponentOfClass<ScriptUIContent>();
    if (page == nullptr)
        return false;
    // Held until the change is posted, so a reload waits for the post to finish before it goes on.
    std::shared_lock lock(page->modelLock);
    if (! page->modelLive)
        return false;
    return WidgetWrapper::PostChangeFromControl(control, widget, kind, value);
}

void ScriptUIContent::ElementChanged(const ElementChange& change)
{
    // The order matters: Detach reaches the old UI manager through processor, so processor may be
    // cleared only afterwards.
    Trackable::DisconnectAll();
    Detach();
    RemoveViews();
    SimpleElementView::ElementChanged(change);
    {
        std::unique_lock lock(modelLock);
        processor = nullptr;
    }

    Element* element = change.element;
    // A proxy stands for other elements; the page binds to the first of them.
    if (auto* proxy = dynamic_cast<ElementProxy*>(element))
        element = proxy->GetFirstElement();
    auto* script = dynamic_cast<ScriptProcessor*>(element);
    if (script == nullptr)
    {
        // Without a script nothing is built, but an error frame left by the previous one must
        // still vanish.
        repaint();
        return;
    }
    {
        std::unique_lock lock(modelLock);
        processor = script;
    }
    script->ScriptReloading.Connect(this, &ScriptUIContent::OnScriptReloading);
    script->ScriptLoaded.Connect(this, &ScriptUIContent::OnScriptLoaded);
    script->ScriptErrorChanged.Connect(this, &ScriptUIContent::OnErrorChanged);
    BuildComponents();
}

void ScriptUIContent::OnScriptReloading(ScriptProcessor*)
{
    // Runs on the loading thread just before the old widgets die: after this returns, nothing on
    // the message thread reads them. Removing the components waits for the message thread.
    {
        std::unique_lock lock(modelLock);
        modelLive = false;
    }
    if (juce::MessageManager::getInstance()->isThisTheMessageThread())
    {
        stopTimer();
        RemoveViews();
    }
    else
    {
        // handleAsyncUpdate finds modelLive false and then stops the timer and removes the views,
        // as the branch above does.
        triggerAsyncUpdate();
    }
}

void ScriptUIContent::OnScriptLoaded(ScriptProcessor*)
{
    // Set before either path, since handleAsyncUpdate builds only when it finds this flag. Several
    // loads before one update lead to a single build.
    rebuildPending = true;
    if (juce::MessageManager::getInstance()->isThisTheMessageThread())
        handleAsyncUpdate();
    else
        triggerAsyncUpdate();
}

void ScriptUIContent::OnErrorChanged(ScriptProcessor*, bool)
{
    // With a live model and no rebuild waiting, the update comes down to a repaint, which adds or
    // removes the error frame.
    triggerAsyncUpdate();
}

void ScriptUIContent::handleAsyncUpdate()
{
    bool live = false;
    {
        // The flag is copied so the lock is free again below: BuildComponents calls Detach, which
        // needs it exclusively and would deadlock against a shared hold here.
        std::shared_lock lock(modelLock);
        live = modelLive;
    }
    if (! live)
    {
        stopTimer();
        RemoveViews();
    }
    // Cleared before the build starts, because BuildComponents gives up when it finds the flag
    // set.
    if (rebuildPending.exchange(false))
        BuildComponents();
    repaint();
}

void ScriptUIContent::Detach()
{
    stopTimer();
    std::unique_lock lock(modelLock);
    // Null once a reload has been announced, so a manager about to die is not touched; only the
    // timer stops then.
    if (WidgetManager* manager = GetLiveManager())
    {
        UIManager& ui = manager->GetUIManager();
        ui.SetPage(nullptr);
        ui.ClearViews();
    }
    modelLive = false;
}

void ScriptUIContent::RemoveViews()
{
    // Only unparents the components; ownership lies in the shared pointers released next.
    removeAllChildren();
    views.clear();
}

void ScriptUIContent::BuildComponents()
{
    Detach();
    RemoveViews();

    std::shared_lock lock(modelLock);
    WidgetManager* manager = ManagerOf(processor);
    if (manager == nullptr)
        return;
    // A reload that started after the loaded signal leaves the model it announced; its own loaded
    // signal builds again.
    if (rebuildPending.load())
        return;

    // Size the root panel before the page attaches: size setters post updates, and only the
    // script thread may fill the update queue. Detached, they post nothing.
    Panel& root = manager->GetMainPanel();
    const int w = ScriptPageSize::BuildWidth(root.GetWidth(), clamped);
    const int rootHeight = ScriptPageSize::RootHeight(root.GetHeight(), root.GetChildrenExtent().y);
    const int h = ScriptPageSize::BuildHeight(rootHeight, clamped);
    root.SetSize(w, h);

    // Attach before reading the widgets: a change the script makes during the build is then
    // queued and applied by the next tick, never lost between reading and attaching.
    UIManager& ui = manager->GetUIManager();
    ui.ClearViews();
    ui.SetPage(this);

    auto rootView = BuildView(root, this, *manager);
    if (rootView == nullptr)
        return;
    if (auto* inner = rootView->GetInner())
        BuildPanel(root, *inner, *manager);
    setSize(w, h);
    rootView->setSize(w, h);

    lock.unlock();
    {
        std::unique_lock live(modelLock);
        modelLive = true;
    }
    startTimer(kTimerMilliseconds);
}

// Creates one view, links it to its widget and the UI manager, and keeps it in views. Null means
// the widget has no view, and callers then skip everything below it.
std::shared_ptr<WidgetWrapper> ScriptUIContent::BuildView(Widget& widget, juce::Component* parent,
                                                          WidgetManager& manager)
{
    auto view = widget.CreateView(*GetEngineProxy(), GetPath());
    if (view == nullptr)
        return nullptr;
    widget.SetView(view);
    manager.GetUIManager().RegisterView(view, widget);
    views.push_back(view);
    if (parent != nullptr)
        parent->addAndMakeVisible(*view);
    // The initial state takes the same ApplyToView path as later queued updates.
    widget.ApplyToView(*view, UpdateRecord { UpdateKind::Refresh, &widget, 0 });
    return view;
}

// Walks depth first, so a parent's view is made before those of its children and can serve as
// their parent component.
void ScriptUIContent::BuildPanel(Panel& panel, juce::Component& parent, WidgetManager& manager)
{
    for (Widget* child : panel.GetChildren())
    {
        auto view = BuildView(*child, &parent, manager);
        if (view == nullptr)
            continue;
        if (auto* childPanel = dynamic_cast<Panel*>(child))
        {
            if (auto* inner = view->GetInner())
                BuildPanel(*childPanel, *inner, manager);
        }
        else if (auto* viewport = dynamic_cast<Viewport*>(child))
        {
            Widget* content = viewport->GetContent();
            auto* scroller = dynamic_cast<juce::Viewport*>(view->GetInner());
            if (content == nullptr || scroller == nullptr)
                continue;
            // Built without a parent because setViewedComponent does the parenting.
            auto contentView = BuildView(*content, nullptr, manager);
            if (contentView == nullptr)
                continue;
            // False leaves ownership with views; otherwise the viewport would delete a component
            // that shared pointers also own.
            scroller->setViewedComponent(contentView.get(), false);
            if (auto* contentPanel = dynamic_cast<Panel*>(content))
                if (auto* inner = contentView->GetInner())
                    BuildPanel(*contentPanel, *inner, manager);
        }
    }
}

void ScriptUIContent::timerCallback()
{
    DrainUpdates();
}

void ScriptUIContent::DrainUpdates()
{
    // Held for the whole loop, so a reload waits until the queue has been emptied.
    std::shared_lock lock(modelLock);
    WidgetManager* manager = GetLiveManager();
    if (manager == nullptr)
    {
        // The model is gone; the next successful build starts the timer again.
        stopTimer();
        return;
    }
    UIManager& ui = manager->GetUIManager();
    while (auto record = ui.PopUpdate())
    {
        if (record->widget == nullptr)
            continue;
        // A widget whose CreateView gave null has nothing to update.
        auto view = record->widget->GetView();
        if (view == nullptr)
            continue;
        if (record->kind == UpdateKind::Value)
            record->widget->ApplyValueToView(*record, *view);
        else
            record->widget->ApplyToView(*view, *record);
    }
}

int ScriptUIContent::GetPreferredWidth()
{
    std::shared_lock lock(modelLock);
    WidgetManager* manager = ManagerOf(processor);
    if (manager == nullptr)
        return ScriptPageSize::DefaultWidth;
    return ScriptPageSize::PreferredWidth(manager->GetMainPanel().GetWidth(), clamped);
}

int ScriptUIContent::GetPreferredHeight()
{
    std::shared_lock lock(modelLock);
    WidgetManager* manager = ManagerOf(processor);
    if (manager == nullptr)
        return ScriptPageSize::DefaultHeight;
    // The build writes the computed height back to the root panel; here, with the page perhaps
    // attached, a write would post into the script thread's queue.
    Panel& root = manager->GetMainPanel();
    return ScriptPageSize::PreferredHeight(ScriptPageSize::RootHeight(root.GetHeight(), root.GetChildrenExtent().y),
                                           clamped);
}

void ScriptUIContent::paint(juce::Graphics& g)
{
    g.setGradientFill(juce::ColourGradient(juce::Colour(0xff464343), 0.0f, 0.0f, juce::Colour(0xff201f1f), 0.0f,
                                           static_cast<float>(getHeight()), false));
    g.fillAll();
}

void ScriptUIContent::paintOverChildren(juce::Graphics& g)
{
    // Painted after the children, so views that reach the page edge cannot hide the frame.
    if (processor != nullptr && processor->HasError())
    {
        g.setColour(juce::Colour(0xff8b0000));
        g.drawRect(getLocalBounds(), 3);
    }
}

} // namespace qel::ScriptUI
