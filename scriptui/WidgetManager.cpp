#include "scriptui/WidgetManager.h"

#include <cstdio>
#include <thread>

#include <tinyxml2.h>

#include "script/ScriptProcessor.h"
#include "script/StoredWidgetValues.h"
#include "scriptui/Panel.h"
#include "scriptui/ParamWidget.h"
#include "scriptui/UIManager.h"
#include "scriptui/WidgetWrapper.h"

namespace qel::ScriptUI
{

namespace
{
// How often a view retries a full change queue before it gives the record up (the script
// thread drains it once per block; without blocks the page must not freeze).
constexpr int kChangeRetries = 2000;
} // namespace

WidgetManager::WidgetManager(ScriptProcessor& owner, lua_State* luaState)
    : processor(owner), state(luaState), uiManager(std::make_unique<UIManager>(*this))
{
    auto root = std::make_shared<Panel>(String::Empty);
    mainPanel = root.get();
    AddWidget(root);
    mainPanel->SetSize(0, 0);
}

WidgetManager::~WidgetManager()
{
    // The page is gone or detached by now; what it did not drain goes with the UI manager.
    uiManager.reset();
    while (changes.TryPop())
    {
    }
    // Last adopted first, so panels outlive nothing that refers to them.
    while (! widgets.empty())
        widgets.pop_back();
    parameterWidgets.clear();
}

void WidgetManager::AddWidget(const std::shared_ptr<Widget>& widget)
{
    widget->owner = this;
    try
    {
        widget->DeclareParameter();
    }
    catch (...)
    {
        widget->owner = nullptr;
        throw;
    }
    widgets.push_back(widget);
}

std::size_t WidgetManager::AddParameterWidget(ParamWidget& widget)
{
    parameterWidgets.push_back(&widget);
    return parameterWidgets.size() - 1;
}

ParamWidget* WidgetManager::GetParamWidget(std::size_t index) const noexcept
{
    return index < parameterWidgets.size() ? parameterWidgets[index] : nullptr;
}

bool WidgetManager::PostChange(std::int32_t kind, const std::shared_ptr<WidgetWrapper>& view, std::int32_t value)
{
    if (view != nullptr && kind == ChangeKind::ViewState)
        view->CaptureState();
    for (int attempt = 0; attempt < kChangeRetries; ++attempt)
    {
        if (changes.TryPush(ChangeRecord { kind, view, value }))
            return true;
        // The script thread stops draining while the views it handled wait for release here.
        uiManager->ReleaseReturnedViews();
        std::this_thread::yield();
        if (attempt > 100)
            std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    droppedChanges.fetch_add(1, std::memory_order_relaxed);
    return false;
}

void WidgetManager::ProcessPendingChanges()
{
    // Each handled record's view reference goes back to the message thread, so no view dies
    // here. While that ring is full, or the page is rebuilding its view map, the rest waits for
    // the next block.
    struct ReturnOnExit
    {
        UIManager& ui;
        std::shared_ptr<WidgetWrapper> view;
        ~ReturnOnExit() { (void) ui.ReturnView(std::move(view)); }
    };
    while (uiManager->CanReturnView())
    {
        const ChangeRecord* front = changes.Front();
        if (front == nullptr)
            return;
        const std::optional<Widget*> found = uiManager->TryFindWidget(front->view.get());
        if (! found)
            return;
        std::optional<ChangeRecord> record = changes.TryPop();
        if (! record)
            return;
        ReturnOnExit held { *uiManager, std::move(record->view) };
        Widget* widget = *found;
        if (widget == nullptr || held.view == nullptr)
            continue;
        switch (record->kind)
        {
            case ChangeKind::ViewState: widget->ReadFromView(*held.view); break;
            case ChangeKind::Action: widget->HandleViewAction(*record, *held.view); break;
            default: widget->HandleViewEvent(*record, *held.view); break;
        }
    }
}

const ScriptWidgetParameter* WidgetManager::GetParameterWidget(std::size_t index) const noexcept
{
    const ParamWidget* widget = GetParamWidget(index);
    return widget != nullptr ? widget->GetDeclaredParameter() : nullptr;
}

double WidgetManager::GetValue(std::size_t index) const noexcept
{
    const ParamWidget* widget = GetParamWidget(index);
    return widget != nullptr ? widget->GetValueForParameter() : 0.0;
}

void WidgetManager::SetValue(std::size_t index, double value)
{
    if (ParamWidget* widget = GetParamWidget(index))
        widget->SetValueFromParameter(value);
}

void WidgetManager::SaveWidgets(tinyxml2::XMLElement& xml)
{
    // Parameter widgets keep their values as "Value" entries (the format the processor has
    // always read back); kinds with a state of their own add theirs.
    for (const ParamWidget* widget : parameterWidgets)
    {
        const ScriptWidgetParameter* parameter = widget->GetDeclaredParameter();
        if (parameter == nullptr || ! widget->IsPersistent())
            continue;
        tinyxml2::XMLElement* entry = xml.InsertNewChildElement("Value");
        entry->SetAttribute("name", parameter->name.CStr());
        char text[32];
        if (parameter->kind == ScriptWidgetValueKind::Float)
            std::snprintf(text, sizeof text, "%.8g", widget->GetValueForParameter());
        else
            std::snprintf(text, sizeof text, "%d", static_cast<int>(widget->GetValueForParameter()));
        entry->SetAttribute("value", text);
    }
    for (std::size_t i = 0; i < widgets.size(); ++i)
        if (widgets[i]->IsPersistent())
            widgets[i]->SaveState(xml);
}

void WidgetManager::LoadWidgets(const tinyxml2::XMLElement& xml)
{
    ForEachStoredWidgetValue(xml, [this](const char* name, double value) {
        for (ParamWidget* widget : parameterWidgets)
        {
            const ScriptWidgetParameter* parameter = widget->GetDeclaredParameter();
            if (parameter != nullptr && widget->IsPersistent() && parameter->name == name)
                widget->SetValueFromParameter(value);
        }
    });
    for (std::size_t i = 0; i < widgets.size(); ++i)
        if (widgets[i]->IsPersistent())
            widgets[i]->LoadState(xml);
}

bool WidgetManager::HasPerformanceView() const noexcept
{
    return processor.HasProgramUI();
}

} // namespace qel::ScriptUI
