/*
 * Wraps a bar editor as a view and, on each notified edit, copies all bars for other threads
 * before posting the edited index.
 */
#include "scriptui/TableView.h"

#include "scriptui/ScriptUIContent.h"

namespace qel::ScriptUI
{

TableView::TableView(const String& caption, Widget& widget)
    : WidgetWrapper(caption), editor(std::make_shared<TableEditor>())
{
    editor->setColour(0x1001200, juce::Colour(0xff555555));
    editor->onValueChanged = [this, &widget](int index, double) {
        auto snapshot = std::make_shared<std::vector<double>>(static_cast<size_t>(editor->getNumValues()));
        for (int i = 0; i < editor->getNumValues(); ++i)
            (*snapshot)[static_cast<size_t>(i)] = editor->getValue(i);
        // Set before the post, so whoever receives the index finds bars at least as new as that
        // edit.
        edited.Set(std::move(snapshot));
        ScriptUIContent::PostFromView(*editor, widget, index);
    };
    SetInner(editor);
}

} // namespace qel::ScriptUI
