#pragma once

#include <memory>
#include <vector>

#include <juce_gui_basics/juce_gui_basics.h>

#include "ui/views/ElementView.h"
#include "ui/widgets/LearnPanelHolder.h"

namespace qel
{

/** A combo box bound to one bool or int parameter of the element at a path: its items are the
    parameter's value texts (an int value v has the item id v - minimum + 1; false and true have
    1 and 2), choosing one writes its value between the engine proxy's gesture start and end, and
    parameter changes select the matching item (not while the box is held). Int lists may show a
    hierarchical popup in which the separator characters of the value texts open sub-menus, and
    may turn dash-only texts into separators. A secondary click opens the MIDI-learn and
    automation panel for learnable parameters and never the menu. The component property
    "menuHeight" sets the popup's item height (the box height otherwise). Float parameters leave
    the box disabled. Message thread. */
class ParamComboBox : public juce::ComboBox, public SimpleElementParameterView, private juce::ComboBox::Listener
{
public:
    /** At most this many values become items; the values above are not offered (a menu of more is
        no menu, and a parameter of the whole int range would otherwise build billions). */
    static constexpr int maxItems = 1024;

    /** One level of the hierarchical popup. */
    struct MenuNode
    {
        juce::String text;
        int itemId = 0; ///< 0 for an inner level
        bool enabled = true;
        bool ticked = false; ///< the selected item lies at or below this node
        std::vector<std::shared_ptr<MenuNode>> children;
    };

    ParamComboBox(EngineProxy* proxy, const String& path, unsigned parameterIndex);
    ~ParamComboBox() override;

    /** Store the option; the owner calls RefreshItems. */
    void setHierarchical(bool on) noexcept { hierarchical = on; }
    void setDashesAsSeparators(bool on) noexcept { dashesAsSeparators = on; }
    void setSubMenuSeparator(const String& characters) { subMenuSeparator = characters; }

    /** Rebuilds the items of an int parameter; nothing for other kinds. */
    void RefreshItems();
    /** Drawn stretched instead of the box; null returns to the look-and-feel's drawing. */
    void setBackgroundImage(const juce::Image& image);

    [[nodiscard]] bool WritesDeferred() const noexcept { return deferredWrites; }
    [[nodiscard]] SimpleEditionSettingsPanel* GetLearnPanel() const noexcept { return learnPanel.Get(); }
    /** The "menuHeight" property when present, else the box height. */
    [[nodiscard]] int GetMenuItemHeight() const;

    /** The menu the popup shows: the items with the selected one ticked, or the hierarchical tree. */
    [[nodiscard]] juce::PopupMenu BuildPopupMenu() const;
    /** What the popup's answer does: a non-zero id is selected, and so written, asynchronously. */
    void TakePopupResult(int itemId);

    void showPopup() override;
    void mouseDown(const juce::MouseEvent&) override;
    void paint(juce::Graphics&) override;
    bool keyPressed(const juce::KeyPress&) override { return false; }
    bool keyStateChanged(bool) override { return false; }

protected:
    void ElementChanged(const ElementChange& change) override;
    void IntParameterChanged(const ParameterChange<int>& change) override;
    void BoolParameterChanged(const ParameterChange<bool>& change) override;
    void StringParameterChanged(const ParameterChange<String>& change) override;

private:
    void comboBoxChanged(juce::ComboBox*) override;
    void RebuildItems();
    [[nodiscard]] std::shared_ptr<MenuNode> BuildMenuTree() const;

    LearnPanelHolder learnPanel;
    juce::Image backgroundImage;
    String subMenuSeparator { "/" };
    bool hierarchical = false;
    bool deferredWrites = true;
    bool dashesAsSeparators = false;
};

} // namespace qel
