#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include <juce_gui_basics/juce_gui_basics.h>

#include "foundation/Trackable.h"
#include "scriptui/ScriptUILnF.h"
#include "ui/views/ElementView.h"

namespace qel
{
class ScriptProcessor;
} // namespace qel

namespace qel::ScriptUI
{

class Panel;
class Widget;
class WidgetManager;
class WidgetWrapper;

/** The script page: shows the panel the script of a ScriptProcessor declared, one view per widget,
    keeps the views up to date from the page update queue every 20 ms, and frames itself in dark
    red while the script is in error.

    The processor announces reloads on its loading thread. The page then detaches at once (the
    old widgets are about to die): it waits for any model access of the message thread to end,
    forgets the model and cuts the UI manager's link to the page; the components themselves are
    removed and the new views built later, on the message thread.

    Thread safety: message thread, except the processor's signal slots (any thread). */
class ScriptUIContent : public juce::Component,
                        public SimpleElementView,
                        public juce::Timer,
                        public Trackable,
                        public juce::AsyncUpdater
{
public:
    static constexpr int kTimerMilliseconds = 20;

    /** Binds to the element path at once; clamped selects the clamped size rules. */
    ScriptUIContent(EngineProxy& proxy, const String& elementPath, bool clamped);
    ~ScriptUIContent() override;

    [[nodiscard]] int GetPreferredWidth();
    [[nodiscard]] int GetPreferredHeight();

    /** The bound processor, or null. */
    [[nodiscard]] ScriptProcessor* GetProcessor() const noexcept { return processor; }
    /** The views of the current build, in build order. */
    [[nodiscard]] const std::vector<std::shared_ptr<WidgetWrapper>>& GetViews() const noexcept { return views; }
    /** The view of a widget, or null. */
    [[nodiscard]] std::shared_ptr<WidgetWrapper> FindView(const Widget& widget) const;

    /** For a control on a page: sends change kind 1 with value to the script while the page still
        shows the current model (a reload may have detached it already). Message thread. */
    static bool PostFromView(juce::Component& control, Widget& widget, int value);
    /** The same with a change kind of the widget's own (HandleViewEvent). */
    static bool PostFromView(juce::Component& control, Widget& widget, std::int32_t kind, int value);

    /** Applies every waiting update now (the timer does this every 20 ms). */
    void DrainUpdates();

    void paint(juce::Graphics&) override;
    void paintOverChildren(juce::Graphics&) override;

protected:
    void ElementChanged(const ElementChange& change) override;

private:
    void timerCallback() override;
    void handleAsyncUpdate() override;

    // Processor signals: any thread.
    void OnScriptReloading(ScriptProcessor* source);
    void OnScriptLoaded(ScriptProcessor* source);
    void OnErrorChanged(ScriptProcessor* source, bool error);

    /** Message thread: removes the views and builds them from the current model. */
    void BuildComponents();
    void BuildPanel(Panel& panel, juce::Component& parent, WidgetManager& manager);
    std::shared_ptr<WidgetWrapper> BuildView(Widget& widget, juce::Component* parent, WidgetManager& manager);
    void RemoveViews();
    /** Message thread: detaches from the model under the model lock. */
    void Detach();

    /** The widget manager when the model may be used (caller holds modelLock). */
    [[nodiscard]] WidgetManager* GetLiveManager() const noexcept;

    std::unique_ptr<ScriptUILnF> lookAndFeel;
    std::vector<std::shared_ptr<WidgetWrapper>> views;
    ScriptProcessor* processor = nullptr;
    const bool clamped;

    // Guards the model against a reload on the loading thread: the message thread holds it shared
    // while it reads widgets; a reload takes it exclusively, so once the reload slot returns no
    // view work touches the old widgets. The message thread never waits on the loading thread
    // while holding it.
    mutable std::shared_mutex modelLock;
    bool modelLive = false;             // under modelLock: the views belong to the current model
    std::atomic<bool> rebuildPending { false };
};

} // namespace qel::ScriptUI
