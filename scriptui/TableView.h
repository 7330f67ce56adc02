#pragma once

#include <memory>
#include <vector>

#include "scriptui/SharedProperty.h"
#include "scriptui/TableEditor.h"
#include "scriptui/WidgetWrapper.h"

namespace qel::ScriptUI
{

class Widget;

/** The view of a script table: its bar editor in a wrapper. Each user edit leaves a snapshot of
    the bars for the script thread (which never reads the editor) and posts the bar's index.
    Message thread, except GetEditedValues (any thread). */
class TableView : public WidgetWrapper
{
public:
    TableView(const String& caption, Widget& widget);

    [[nodiscard]] TableEditor& GetEditor() const noexcept { return *editor; }
    /** The bars as the user last left them. */
    [[nodiscard]] std::shared_ptr<const std::vector<double>> GetEditedValues() const noexcept { return edited.Get(); }

private:
    std::shared_ptr<TableEditor> editor;
    SharedProperty<std::shared_ptr<const std::vector<double>>> edited;
};

} // namespace qel::ScriptUI
