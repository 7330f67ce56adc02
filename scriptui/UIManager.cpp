/*
 * Carries widget updates from the script thread to the page, and finished view references back the
 * other way. PostUpdate fills a ring and, when that is full, links the widget into an overflow
 * list; PopUpdate empties the ring first and then turns the list into full refreshes. A separate
 * locked map leads from a view to its widget.
 */
#include "scriptui/UIManager.h"

#include <mutex>
#include <shared_mutex>

#include "scriptui/Widget.h"
#include "scriptui/WidgetManager.h"
#include "scriptui/WidgetWrapper.h"

namespace qel::ScriptUI
{

UIManager::UIManager(WidgetManager& manager) : widgetManager(&manager) {}

UIManager::~UIManager()
{
    DiscardUpdates();
    ReleaseReturnedViews();
}

void UIManager::PostUpdate(Widget& widget, std::int32_t kind, std::int32_t value)
{
    if (! IsPageAttached())
    {
        // The page reads every widget in full when it builds.
        if (kind == UpdateKind::Refresh)
            widget.refreshPending.store(false, std::memory_order_release);
        return;
    }
    if (! updates.TryPush(UpdateRecord { kind, &widget, value }))
        MarkOverflow(widget);
}

void UIManager::MarkOverflow(Widget& widget) noexcept
{
    // A widget has a single link field, so it may be on the list only once. The first overflow
    // links it; later ones rely on that entry.
    if (widget.overflowPending.exchange(true, std::memory_order_acq_rel))
        return;
    // A failed exchange reloads head, so the link is rewritten on each try. Widget A and then B
    // leaves B pointing to A, and B is refreshed first.
    Widget* head = overflow.load(std::memory_order_relaxed);
    do
        widget.nextOverflow = head;
    while (! overflow.compare_exchange_weak(head, &widget, std::memory_order_release, std::memory_order_relaxed));
}

std::optional<Widget*> UIManager::TryFindWidget(const WidgetWrapper* view) const noexcept
{
    std::shared_lock lock(viewsLock, std::try_to_lock);
    if (! lock.owns_lock())
        return std::nullopt;
    const auto found = views.find(view);
    return found != views.end() ? found->second : nullptr;
}

bool UIManager::ReturnView(std::shared_ptr<WidgetWrapper>&& view) noexcept
{
    return released.TryPush(std::move(view));
}

void UIManager::SetPage(juce::Component* newPage)
{
    page = newPage;
    pageAttached.store(newPage != nullptr, std::memory_order_release);
    if (newPage == nullptr)
        DiscardUpdates();
}

void UIManager::ClearViews()
{
    std::unique_lock lock(viewsLock);
    views.clear();
}

void UIManager::RegisterView(const std::shared_ptr<WidgetWrapper>& view, Widget& widget)
{
    std::unique_lock lock(viewsLock);
    // The key is a bare address and keeps no view alive.
    views[view.get()] = &widget;
}

Widget* UIManager::FindWidget(const WidgetWrapper* view) const
{
    std::shared_lock lock(viewsLock);
    const auto found = views.find(view);
    return found != views.end() ? found->second : nullptr;
}

std::optional<UpdateRecord> UIManager::PopUpdate()
{
    ReleaseReturnedViews();
    if (pageAttached.load(std::memory_order_acquire) && page == nullptr)
        SetPage(nullptr); // the page went away without detaching
    if (auto record = updates.TryPop())
        return record;
    // A new list is taken only when the last one is used up; replacing it earlier would lose the
    // widgets still waiting.
    if (refreshList == nullptr)
        refreshList = overflow.exchange(nullptr, std::memory_order_acq_rel);
    if (Widget* widget = refreshList)
    {
        refreshList = widget->nextOverflow;
        widget->nextOverflow = nullptr; // before the flag: the script thread may link it again
        // Cleared before the refresh is handed out, so an update that overflows from now on lists
        // the widget again.
        widget->overflowPending.store(false, std::memory_order_release);
        return UpdateRecord { UpdateKind::Refresh, widget, 0 };
    }
    return std::nullopt;
}

void UIManager::ReleaseReturnedViews() noexcept
{
    while (released.TryPop())
    {
    }
}

void UIManager::DiscardUpdates() noexcept
{
    while (updates.TryPop())
    {
    }
    // Both lists are unlinked widget by widget, because one left marked would be skipped by
    // MarkOverflow from then on. This writes to the widgets, so they must still exist, also when
    // the destructor runs.
    for (Widget* list : { refreshList, overflow.exchange(nullptr, std::memory_order_acq_rel) })
        for (Widget* taken = list; taken != nullptr;)
        {
            Widget* next = taken->nextOverflow;
            taken->nextOverflow = nullptr;
            taken->overflowPending.store(false, std::memory_order_release);
            taken = next;
        }
    refreshList = nullptr;
}

} // namespace qel::ScriptUI
