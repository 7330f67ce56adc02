#include "scriptui/Widget.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "script/LuaBinding.h"
#include "script/LuaManager.h"
#include "script/NamedColours.h"
#include "scriptui/UIManager.h"
#include "scriptui/WidgetManager.h"
#include "scriptui/WidgetWrapper.h"

namespace qel::ScriptUI
{

Widget::Widget(const String& widgetName)
    : name(widgetName), tooltip(widgetName), colours(std::make_shared<const ColourList>())
{
}

Widget::~Widget() = default;

//==================================================================================================
// Properties.

String Widget::GetCaption() const noexcept
{
    String caption = GetDisplayName();
    return caption.IsEmpty() ? name : caption;
}

void Widget::SetDisplayName(const String& text)
{
    if (GetDisplayName() == text)
        return;
    displayName.Set(text);
    PostUpdate(UpdateKind::DisplayName);
    OnDisplayNameChanged();
}

void Widget::SetDisplayText(const String& text)
{
    if (GetDisplayText() == text)
        return;
    displayText.Set(text);
    PostUpdate(UpdateKind::DisplayText);
}

void Widget::SetTooltip(const String& text)
{
    if (GetTooltip() == text)
        return;
    tooltip.Set(text);
    RequestRefresh();
}

void Widget::SetX(int value) { SetPosition(value, GetY()); }
void Widget::SetY(int value) { SetPosition(GetX(), value); }
void Widget::SetWidth(int value) { SetSize(value, GetHeight()); }
void Widget::SetHeight(int value) { SetSize(GetWidth(), value); }

void Widget::SetSize(int w, int h)
{
    if (w == GetWidth() && h == GetHeight())
        return;
    width.store(w, std::memory_order_relaxed);
    height.store(h, std::memory_order_relaxed);
    OnSizeChanged();
    PostUpdate(UpdateKind::Size);
}

void Widget::SetPosition(int newX, int newY)
{
    if (newX == GetX() && newY == GetY())
        return;
    x.store(newX, std::memory_order_relaxed);
    y.store(newY, std::memory_order_relaxed);
    PostUpdate(UpdateKind::Position);
}

void Widget::SetBounds(int newX, int newY, int w, int h)
{
    if (newX == GetX() && newY == GetY() && w == GetWidth() && h == GetHeight())
        return;
    x.store(newX, std::memory_order_relaxed);
    y.store(newY, std::memory_order_relaxed);
    width.store(w, std::memory_order_relaxed);
    height.store(h, std::memory_order_relaxed);
    OnSizeChanged();
    PostUpdate(UpdateKind::Position);
    PostUpdate(UpdateKind::Size);
}

void Widget::SetAlpha(float value)
{
    if (value == GetAlpha())
        return;
    alpha.store(value, std::memory_order_relaxed);
    PostUpdate(UpdateKind::Alpha);
}

void Widget::SetVisible(bool value)
{
    if (value == IsVisible())
        return;
    visible.store(value, std::memory_order_relaxed);
    PostUpdate(UpdateKind::Visible);
}

void Widget::SetEnabled(bool value)
{
    if (value == IsEnabled())
        return;
    enabled.store(value, std::memory_order_relaxed);
    RequestRefresh();
}

void Widget::SetShowLabel(bool value)
{
    if (value == GetShowLabel())
        return;
    showLabel.store(value, std::memory_order_relaxed);
    RequestRefresh();
}

void Widget::SetPersistent(bool value)
{
    if (value == IsPersistent())
        return;
    persistent.store(value, std::memory_order_relaxed);
    OnPersistentChanged();
}

void Widget::SetInterceptsMouseClicks(bool value)
{
    if (value == GetInterceptsMouseClicks())
        return;
    interceptsMouseClicks.store(value, std::memory_order_relaxed);
    PostUpdate(UpdateKind::InterceptsMouseClicks);
}

void Widget::CallChanged()
{
    if (! changed.IsFunction())
        return;
    lua_State* L = changed.GetState();
    changed.Push(L);
    PushToLua(L);
    LuaManager::BudgetedCall(L, 1, 0);
}

//==================================================================================================
// Colours.

void Widget::SetColour(std::int32_t colourId, const String& text)
{
    auto next = std::make_shared<ColourList>(*colours.Get());
    auto entry = std::find_if(next->begin(), next->end(), [&](const ColourEntry& e) { return e.colourId == colourId; });
    if (entry != next->end())
        entry->colour = text;
    else
        next->push_back({ colourId, text });
    colours.Set(std::move(next));
    PostUpdate(UpdateKind::Colours);
}

String Widget::GetColour(std::int32_t colourId) const
{
    const auto list = colours.Get();
    for (const ColourEntry& entry : *list)
        if (entry.colourId == colourId)
            return entry.colour;
    return String::Empty;
}

std::optional<std::uint32_t> Widget::ParseColour(const String& text)
{
    const char* raw = text.CStr();
    const char* digits = raw[0] == '#' ? raw + 1 : raw;
    const std::size_t length = std::strlen(digits);
    if (length == 6 || length == 8)
    {
        std::uint32_t argb = 0;
        bool hex = true;
        for (std::size_t i = 0; i < length && hex; ++i)
        {
            const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(digits[i])));
            const char* where = std::strchr("0123456789abcdef", c);
            hex = c != 0 && where != nullptr;
            if (hex)
                argb = (argb << 4) | static_cast<std::uint32_t>(where - "0123456789abcdef");
        }
        if (hex)
            return length == 6 ? (argb | 0xff000000u) : argb;
    }
    return FindNamedColour(raw);
}

//==================================================================================================
// Queues.

void Widget::RequestRefresh()
{
    if (refreshPending.exchange(true, std::memory_order_acq_rel))
        return;
    PostUpdate(UpdateKind::Refresh);
}

void Widget::PostUpdate(std::int32_t kind, std::int32_t value)
{
    if (owner != nullptr)
        owner->GetUIManager().PostUpdate(*this, kind, value);
    else if (kind == UpdateKind::Refresh)
        refreshPending.store(false, std::memory_order_release);
}

bool Widget::PostChange(std::int32_t kind, const std::shared_ptr<WidgetWrapper>& sender, std::int32_t value)
{
    return owner != nullptr && owner->PostChange(kind, sender, value);
}

//==================================================================================================
// View.

std::shared_ptr<WidgetWrapper> Widget::CreateView(EngineProxy&, const String&)
{
    return {};
}

void Widget::PushToLua(lua_State* L)
{
    lua::Stack<Widget*>::Push(L, this);
}

void Widget::ReadFromView(WidgetWrapper& sender)
{
    const WidgetWrapper::ViewState state = sender.GetCapturedState();
    SetBounds(state.x, state.y, state.width, state.height);
    SetEnabled(state.enabled);
    SetVisible(state.visible);
    SetInterceptsMouseClicks(state.childrenTakeClicks);
    SetShowLabel(state.labelVisible);
}

void Widget::ApplyToView(WidgetWrapper& target, const UpdateRecord& record)
{
    switch (record.kind)
    {
        case UpdateKind::Refresh: ApplyFullRefresh(target); break;
        case UpdateKind::Alpha: target.setAlpha(GetAlpha()); break;
        case UpdateKind::Visible: target.setVisible(IsVisible()); break;
        case UpdateKind::InterceptsMouseClicks: target.setInterceptsMouseClicks(false, GetInterceptsMouseClicks()); break;
        case UpdateKind::Colours:
            if (juce::Component* inner = target.GetInner())
            {
                for (const ColourEntry& entry : *GetColours())
                    if (const auto argb = ParseColour(entry.colour))
                        inner->setColour(entry.colourId, juce::Colour(*argb));
                inner->repaint();
            }
            break;
        case UpdateKind::Size: target.setSize(GetWidth(), GetHeight()); break;
        case UpdateKind::Position: target.setTopLeftPosition(GetX(), GetY()); break;
        case UpdateKind::DisplayName: target.SetDisplayName(GetCaption()); break;
        case UpdateKind::DisplayText: target.SetDisplayText(GetDisplayText()); break;
        default: break;
    }
}

void Widget::ApplyFullRefresh(WidgetWrapper& target)
{
    ClearRefreshPending();
    target.setBounds(GetX(), GetY(), GetWidth(), GetHeight());
    target.setEnabled(IsEnabled());
    target.setVisible(IsVisible());
    target.setInterceptsMouseClicks(false, GetInterceptsMouseClicks());
    target.setAlpha(GetAlpha());
    juce::Component* inner = target.GetInner();
    if (auto* client = dynamic_cast<juce::SettableTooltipClient*>(inner))
        client->setTooltip(GetTooltip().ToJuce());
    if (inner != nullptr)
        for (const ColourEntry& entry : *GetColours())
        {
            if (const auto argb = ParseColour(entry.colour))
                inner->setColour(entry.colourId, juce::Colour(*argb));
            else
                inner->removeColour(entry.colourId);
        }
    target.SetDisplayText(GetDisplayText());
    if (target.GetLabel().isVisible() != GetShowLabel())
    {
        target.GetLabel().setVisible(GetShowLabel());
        target.resized();
    }
}

} // namespace qel::ScriptUI
