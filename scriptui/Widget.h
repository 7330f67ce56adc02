#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <lua.hpp>

#include "foundation/String.h"
#include "scriptui/LuaReference.h"
#include "scriptui/Records.h"
#include "scriptui/SharedProperty.h"

namespace tinyxml2
{
class XMLElement;
} // namespace tinyxml2

namespace qel
{
class EngineProxy;
} // namespace qel

namespace qel::ScriptUI
{

class WidgetManager;
class WidgetWrapper;

/** A colour a script set on a widget: the toolkit (or engine) colour id and the text as given,
    parsed only when a view applies it. */
struct ColourEntry
{
    std::int32_t colourId = 0;
    String colour;
};

using ColourList = std::vector<ColourEntry>;

/** A control the script declared: the model object behind one view of the script page.

    Two threads touch a widget. The script thread (the audio thread during blocks, the loading
    thread while the main chunk runs) creates it and changes its properties; each change is
    stored here and announced to the page by an update record (Records.h) that names the widget
    and what to re-read. The message thread applies those records to the widget's view.

    Every property the message thread reads is an atomic or a SharedProperty, so a view never
    reads a half-written string or list while the script assigns a new one.

    Owned by its WidgetManager (shared pointers, adoption order); Lua values, parent panels and
    views refer to it without owning it. */
class Widget
{
public:
    explicit Widget(const String& name);
    virtual ~Widget();

    Widget(const Widget&) = delete;
    Widget& operator=(const Widget&) = delete;

    //==============================================================================================
    // Virtual operations the widget kinds override.

    /** Script thread: copies the view state a change record of kind 0 captured into the widget,
        through the setters so that every difference is posted back. */
    virtual void ReadFromView(WidgetWrapper& view);

    /** Message thread: applies one update record (any kind but 1) to the view. */
    virtual void ApplyToView(WidgetWrapper& view, const UpdateRecord& record);

    /** Script thread: the view's main action (change kind 1). */
    virtual void HandleViewAction(const ChangeRecord&, WidgetWrapper&) {}

    /** Message thread: update kind 1, for kinds whose view shows a value. */
    virtual void ApplyValueToView(const UpdateRecord&, WidgetWrapper&) {}

    /** Script thread: a kind-specific change record (kinds from 2 up). */
    virtual void HandleViewEvent(const ChangeRecord&, WidgetWrapper&) {}

    /** Script thread: the widget's own state in the processor's "ScriptData" element. */
    virtual void SaveState(tinyxml2::XMLElement&) {}
    virtual void LoadState(const tinyxml2::XMLElement&) {}

    /** Script thread, once, when the manager adopts the widget; value kinds create their
        processor parameter here and may throw the declaration errors. */
    virtual void DeclareParameter() {}

    virtual void OnPersistentChanged() {}
    virtual void OnSizeChanged() {}
    virtual void OnDisplayNameChanged() {}

    /** Message thread: a new view of the widget (made with MakeView), or none. */
    virtual std::shared_ptr<WidgetWrapper> CreateView(EngineProxy& proxy, const String& elementPath);

    /** Pushes the widget to Lua as its own registered class (a plain pointer Lua does not own). */
    virtual void PushToLua(lua_State* L);

    //==============================================================================================
    // Base properties. Setters: script thread; they ignore an unchanged value and post as their
    // comments say. Getters: any thread.

    [[nodiscard]] const String& GetName() const noexcept { return name; }

    [[nodiscard]] String GetDisplayName() const noexcept { return displayName.Get(); }
    void SetDisplayName(const String& text); // post 8, then OnDisplayNameChanged
    /** The caption a view shows: the display name, or the name when it is empty. */
    [[nodiscard]] String GetCaption() const noexcept;

    [[nodiscard]] String GetDisplayText() const noexcept { return displayText.Get(); }
    void SetDisplayText(const String& text); // post 9

    [[nodiscard]] String GetTooltip() const noexcept { return tooltip.Get(); }
    void SetTooltip(const String& text); // refresh

    [[nodiscard]] int GetX() const noexcept { return x.load(std::memory_order_relaxed); }
    [[nodiscard]] int GetY() const noexcept { return y.load(std::memory_order_relaxed); }
    [[nodiscard]] int GetWidth() const noexcept { return width.load(std::memory_order_relaxed); }
    [[nodiscard]] int GetHeight() const noexcept { return height.load(std::memory_order_relaxed); }
    void SetX(int value);      // post 7
    void SetY(int value);      // post 7
    void SetWidth(int value);  // OnSizeChanged, post 6
    void SetHeight(int value); // OnSizeChanged, post 6
    void SetSize(int w, int h);
    void SetPosition(int newX, int newY);
    void SetBounds(int newX, int newY, int w, int h); // post 7, then 6

    [[nodiscard]] float GetAlpha() const noexcept { return alpha.load(std::memory_order_relaxed); }
    void SetAlpha(float value); // post 2

    [[nodiscard]] bool IsVisible() const noexcept { return visible.load(std::memory_order_relaxed); }
    void SetVisible(bool value); // post 3

    [[nodiscard]] bool IsEnabled() const noexcept { return enabled.load(std::memory_order_relaxed); }
    void SetEnabled(bool value); // refresh

    [[nodiscard]] bool GetShowLabel() const noexcept { return showLabel.load(std::memory_order_relaxed); }
    void SetShowLabel(bool value); // refresh

    [[nodiscard]] bool IsPersistent() const noexcept { return persistent.load(std::memory_order_relaxed); }
    void SetPersistent(bool value); // OnPersistentChanged, no post

    [[nodiscard]] bool GetInterceptsMouseClicks() const noexcept
    {
        return interceptsMouseClicks.load(std::memory_order_relaxed);
    }
    void SetInterceptsMouseClicks(bool value); // post 4

    /** The script's "changed" callback (script thread). */
    [[nodiscard]] LuaReference& GetChanged() noexcept { return changed; }

    /** Calls "changed" with the widget when it holds a function (script thread); a failing
        callback throws lua::Error. */
    void CallChanged();

    //==============================================================================================
    // Colours.

    /** Replaces or appends the entry of that id, then posts 5. Script thread. */
    void SetColour(std::int32_t colourId, const String& text);
    /** The text set for the id; empty when none. Any thread. */
    [[nodiscard]] String GetColour(std::int32_t colourId) const;
    /** The entries in the order they were first set. Any thread. */
    [[nodiscard]] std::shared_ptr<const ColourList> GetColours() const noexcept { return colours.Get(); }

    /** "#RRGGBB", "AARRGGBB" (with or without "#", any case) or a toolkit colour name, as ARGB;
        none when the text is neither. */
    [[nodiscard]] static std::optional<std::uint32_t> ParseColour(const String& text);

    //==============================================================================================
    // Queues.

    /** Script thread: asks for one full refresh; nothing when one is already waiting. */
    void RequestRefresh();

    /** Script thread: appends an update record when the owner's page is attached. Never waits:
        with a full queue the widget is marked for a full refresh instead. */
    void PostUpdate(std::int32_t kind, std::int32_t value = 0);

    /** Message thread: sends a change record from a view to the script; nothing without owner.
        False when the record could not be queued. */
    bool PostChange(std::int32_t kind, const std::shared_ptr<WidgetWrapper>& view, std::int32_t value);

    [[nodiscard]] WidgetManager* GetOwner() const noexcept { return owner; }

    /** Message thread: the view the page built for this widget. */
    [[nodiscard]] std::shared_ptr<WidgetWrapper> GetView() const noexcept { return view.lock(); }
    void SetView(const std::shared_ptr<WidgetWrapper>& newView) noexcept { view = newView; }

    /** Message thread: clears the pending-refresh flag (the full refresh does it). */
    void ClearRefreshPending() noexcept { refreshPending.store(false, std::memory_order_release); }
    [[nodiscard]] bool IsRefreshPending() const noexcept { return refreshPending.load(std::memory_order_acquire); }

protected:
    /** Message thread: the base part of the full refresh (kind 0). */
    void ApplyFullRefresh(WidgetWrapper& view);

private:
    friend class WidgetManager;
    friend class UIManager;

    WidgetManager* owner = nullptr;
    const String name;
    SharedProperty<String> displayName;
    SharedProperty<String> tooltip;
    SharedProperty<String> displayText;
    std::atomic<int> x { 0 }, y { 0 }, width { 0 }, height { 0 };
    std::atomic<bool> visible { true };
    std::atomic<bool> interceptsMouseClicks { true };
    std::atomic<bool> enabled { true };
    std::atomic<bool> showLabel { true };
    std::atomic<bool> persistent { true };
    std::atomic<float> alpha { 1.0f };
    LuaReference changed;
    SharedProperty<std::shared_ptr<const ColourList>> colours;
    std::atomic<bool> refreshPending { false };

    // Set when an update could not be queued; the widget then waits on the UI manager's list of
    // widgets needing a full refresh (linked through next, so marking never allocates).
    std::atomic<bool> overflowPending { false };
    Widget* nextOverflow = nullptr;

    std::weak_ptr<WidgetWrapper> view;
};

} // namespace qel::ScriptUI
