#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include <lua.hpp>

#include "script/ScriptWidgetManager.h"
#include "scriptui/Records.h"
#include "scriptui/SpscRing.h"

namespace qel
{
class ScriptProcessor;
} // namespace qel

namespace qel::ScriptUI
{

class Panel;
class ParamWidget;
class UIManager;
class Widget;
class WidgetWrapper;

/** The widgets of one script: owns every widget the script creates (adoption order), keeps the
    root panel, lists the widgets that own processor parameters, and holds the script change
    queue that views fill on the message thread and the script thread drains once per block.

    Made with the script's Lua state and destroyed before it is closed, so the widgets release
    their Lua references while the state still exists. Owns the UI manager (the page's side).

    Thread safety: the script thread, except PostChange (message thread), GetValue (any thread)
    and GetUIManager (any thread). */
class WidgetManager : public ScriptWidgetManager
{
public:
    static constexpr std::size_t kChangeSlots = 1025;

    /** Builds and adopts the root panel (empty name, size 0 x 0, no label). */
    WidgetManager(ScriptProcessor& processor, lua_State* state);
    ~WidgetManager() override;

    [[nodiscard]] ScriptProcessor& GetProcessor() const noexcept { return processor; }
    [[nodiscard]] lua_State* GetLuaState() const noexcept { return state; }
    [[nodiscard]] UIManager& GetUIManager() const noexcept { return *uiManager; }
    [[nodiscard]] Panel& GetMainPanel() const noexcept { return *mainPanel; }

    /** Adopts a new widget: owner first, then its parameter declaration (which may throw and then
        leaves it out), then the list. */
    void AddWidget(const std::shared_ptr<Widget>& widget);

    /** Appends a parameter widget while it declares; returns its index. */
    std::size_t AddParameterWidget(ParamWidget& widget);
    [[nodiscard]] ParamWidget* GetParamWidget(std::size_t index) const noexcept;

    [[nodiscard]] const std::vector<std::shared_ptr<Widget>>& GetWidgets() const noexcept { return widgets; }

    /** Message thread: queues a change record for the script. When the queue is full it yields
        for a while for the script thread to drain, and drops the record (counted) rather than
        freezing the page when no block runs. */
    bool PostChange(std::int32_t kind, const std::shared_ptr<WidgetWrapper>& view, std::int32_t value);
    [[nodiscard]] std::uint64_t GetDroppedChanges() const noexcept { return droppedChanges.load(); }

    //==============================================================================================
    // ScriptWidgetManager.

    /** Script thread (audio thread inside the block): hands each queued change to its widget.
        Records whose view is no longer on the page are dropped; the view references go back to
        the message thread. A failing callback throws lua::Error and leaves the rest queued. */
    void ProcessPendingChanges() override;

    [[nodiscard]] std::size_t GetNumParameterWidgets() const noexcept override { return parameterWidgets.size(); }
    [[nodiscard]] const ScriptWidgetParameter* GetParameterWidget(std::size_t index) const noexcept override;
    [[nodiscard]] double GetValue(std::size_t index) const noexcept override;
    void SetValue(std::size_t index, double value) override;
    void SaveWidgets(tinyxml2::XMLElement& xml) override;
    void LoadWidgets(const tinyxml2::XMLElement& xml) override;
    [[nodiscard]] bool HasPerformanceView() const noexcept override;

private:
    ScriptProcessor& processor;
    lua_State* state;
    std::unique_ptr<UIManager> uiManager;
    SpscRing<ChangeRecord, kChangeSlots> changes;
    std::atomic<std::uint64_t> droppedChanges { 0 };
    std::vector<std::shared_ptr<Widget>> widgets;
    Panel* mainPanel = nullptr;
    std::vector<ParamWidget*> parameterWidgets;
};

} // namespace qel::ScriptUI
