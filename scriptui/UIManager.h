#pragma once

#include <atomic>
#include <cstddef>
#include <map>
#include <memory>
#include <optional>

#include <juce_gui_basics/juce_gui_basics.h>

#include "foundation/SharedSpinLock.h"
#include "scriptui/Records.h"
#include "scriptui/SpscRing.h"

namespace qel::ScriptUI
{

class Widget;
class WidgetManager;
class WidgetWrapper;

/** The page's side of a script's widgets: the page update queue (script thread to message
    thread), the page showing the widgets and the map from each view to its widget.

    Made and owned by the widget manager; destroyed before it.

    Posting never waits: when the update queue is full the widget goes on a list of widgets that
    need a full refresh, which PopUpdate hands out once the queue is empty, so the script thread
    never spins and the page still ends up showing the current state.

    View references the script thread has finished with come back here (ReturnView) and are
    released by PopUpdate on the message thread, so a view is never destroyed on the audio
    thread. */
class UIManager
{
public:
    static constexpr std::size_t kUpdateSlots = 32769;
    static constexpr std::size_t kReleaseSlots = 1025;

    explicit UIManager(WidgetManager& widgetManager);
    virtual ~UIManager();

    UIManager(const UIManager&) = delete;
    UIManager& operator=(const UIManager&) = delete;

    [[nodiscard]] WidgetManager* GetWidgetManager() const noexcept { return widgetManager; }

    //==============================================================================================
    // Script thread.

    /** Appends an update record while a page is attached; otherwise nothing (the page reads
        every widget in full when it builds). Never waits, never allocates. */
    void PostUpdate(Widget& widget, std::int32_t kind, std::int32_t value);

    [[nodiscard]] bool IsPageAttached() const noexcept { return pageAttached.load(std::memory_order_acquire); }

    /** The widget of a view; null when the view is not (or no longer) on the page. Any thread;
        the script thread gets nullopt when the page is rebuilding the map right now and then
        keeps its record for the next block. */
    [[nodiscard]] std::optional<Widget*> TryFindWidget(const WidgetWrapper* view) const noexcept;

    /** Hands a view reference back for release on the message thread. False when the return
        ring is full (the caller keeps its record queued). */
    [[nodiscard]] bool ReturnView(std::shared_ptr<WidgetWrapper>&& view) noexcept;
    [[nodiscard]] bool CanReturnView() const noexcept { return released.HasSpace(); }

    //==============================================================================================
    // Message thread (the page).

    /** Attaches the page (null detaches). Detaching discards every waiting update. */
    void SetPage(juce::Component* page);
    [[nodiscard]] juce::Component* GetPage() const noexcept { return page.getComponent(); }

    void ClearViews();
    /** Registering a view already in the map replaces its widget. */
    void RegisterView(const std::shared_ptr<WidgetWrapper>& view, Widget& widget);
    [[nodiscard]] Widget* FindWidget(const WidgetWrapper* view) const;

    /** The next update to apply: the queued records first, then a full refresh (kind 0) for
        each widget whose update did not fit into the queue. Also releases the view references
        the script thread handed back. */
    [[nodiscard]] std::optional<UpdateRecord> PopUpdate();

    /** Releases the view references the script thread handed back. */
    void ReleaseReturnedViews() noexcept;

private:
    friend class WidgetManager;

    void MarkOverflow(Widget& widget) noexcept;
    void DiscardUpdates() noexcept;

    WidgetManager* widgetManager;
    SpscRing<UpdateRecord, kUpdateSlots> updates;
    // Widgets whose update did not fit, newest first (intrusive; pushed by the script thread,
    // taken all at once by the message thread).
    std::atomic<Widget*> overflow { nullptr };
    Widget* refreshList = nullptr; // taken from overflow, handed out one by one (message thread)
    SpscRing<std::shared_ptr<WidgetWrapper>, kReleaseSlots> released;

    juce::Component::SafePointer<juce::Component> page;
    std::atomic<bool> pageAttached { false };

    // Written by the page while it builds, read by the script thread through a try-lock.
    mutable SharedSpinLock viewsLock;
    std::map<const WidgetWrapper*, Widget*> views;
};

} // namespace qel::ScriptUI
