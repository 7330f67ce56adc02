#pragma once

#include <cstdint>
#include <memory>

namespace qel::ScriptUI
{

class Widget;
class WidgetWrapper;

/** What a page update record asks the view to re-read. Kinds from 10 up belong to the widget
    kinds; the record carries no property values, the page reads the widget when it applies it. */
namespace UpdateKind
{
inline constexpr std::int32_t Refresh = 0;
inline constexpr std::int32_t Value = 1;
inline constexpr std::int32_t Alpha = 2;
inline constexpr std::int32_t Visible = 3;
inline constexpr std::int32_t InterceptsMouseClicks = 4;
inline constexpr std::int32_t Colours = 5;
inline constexpr std::int32_t Size = 6;
inline constexpr std::int32_t Position = 7;
inline constexpr std::int32_t DisplayName = 8;
inline constexpr std::int32_t DisplayText = 9;
inline constexpr std::int32_t FirstKindSpecific = 10;
} // namespace UpdateKind

/** What a view tells the script. Other values are kind-specific events (HandleViewEvent). */
namespace ChangeKind
{
inline constexpr std::int32_t ViewState = 0;
inline constexpr std::int32_t Action = 1;
} // namespace ChangeKind

/** One slot of the page update queue (script thread to message thread). */
struct UpdateRecord
{
    std::int32_t kind = UpdateKind::Refresh;
    Widget* widget = nullptr;
    std::int32_t value = 0;
};

/** One slot of the script change queue (message thread to script thread). The view reference
    keeps the sending view alive until the script thread has handled the record. */
struct ChangeRecord
{
    std::int32_t kind = ChangeKind::ViewState;
    std::shared_ptr<WidgetWrapper> view;
    std::int32_t value = 0;
};

} // namespace qel::ScriptUI
