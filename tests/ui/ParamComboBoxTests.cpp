// The parameter combo box bound to a real element: items from the value texts (separators,
// hierarchical menus, the item cap), choices written inside one gesture, parameter changes
// selecting items, secondary clicks, and the cap shared with the multi-state button.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "ui/WidgetKit.h"
#include "ui/widgets/MultiStateButton.h"
#include "ui/widgets/ParamComboBox.h"
#include "ui/widgets/SimpleEditionSettingsPanel.h"

namespace qel::test
{
namespace
{

using Mods = juce::ModifierKeys;

/** A menu as text: items "text=id", ticked items with "*", separators "-", sub-menus "text*{...}". */
std::string Describe(const juce::PopupMenu& menu)
{
    std::string out;
    for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
    {
        const juce::PopupMenu::Item& item = it.getItem();
        if (! out.empty())
            out += " ";
        if (item.isSeparator)
        {
            out += "-";
            continue;
        }
        out += item.text.toStdString();
        if (item.isTicked)
            out += "*";
        if (item.subMenu != nullptr)
            out += "{" + Describe(*item.subMenu) + "}";
        else
            out += "=" + std::to_string(item.itemID);
    }
    return out;
}

// Adds the box under test to the shared widget fixture, which supplies the window, proxy, element
// and gesture log.
struct ParamComboBoxTest : WidgetKitFixture
{
    // Replaces the box held by the fixture, so a reference from an earlier call dangles after the
    // next one. RefreshItems comes last so that the list is built with both options already set.
    ParamComboBox& Make(std::uint32_t id, bool hierarchical = false, bool dashes = false)
    {
        box.reset(look.createParamComboBox(&proxy, "/Kit", id));
        box->setBounds(10, 10, 120, 24);
        window.addAndMakeVisible(*box);
        box->setHierarchical(hierarchical);
        box->setDashesAsSeparators(dashes);
        box->RefreshItems();
        return *box;
    }

    // Destroyed before the base fixture's members, so the look, proxy and window it uses outlive
    // it.
    std::unique_ptr<ParamComboBox> box;
};

TEST_F(ParamComboBoxTest, DashOnlyTextsBecomeSeparatorsExceptTheFirstValue)
{
    ParamComboBox& b = Make(ids.choice, false, true);
    EXPECT_EQ(b.getName(), "ParamComboBox");
    // An item's id is its value's index plus one, because a menu result of 0 means dismissed.
    // Separators use up a number too: the ids jump from A=2 to B=4, and the first "--" stays a
    // choosable item.
    EXPECT_EQ(Describe(b.BuildPopupMenu()), "--*=1 A=2 - B=4 - C=6");

    SetFromElsewhere(ids.choice, 5);
    EXPECT_EQ(b.getText(), "C");
    EXPECT_EQ(Describe(b.BuildPopupMenu()), "--=1 A=2 - B=4 - C*=6");

    b.TakePopupResult(4);
    PumpMessages(); // the selection notifies asynchronously
    EXPECT_EQ(kit->GetIntParameter(ids.choice), 3) << "B is the value 3";
    EXPECT_TRUE(kit->IsPending(ids.choice));
    // Comparing whole vectors demands exactly one start, and for this parameter's id; the end
    // below is held to the same.
    EXPECT_EQ(gestures.started, std::vector<unsigned>({ ids.choice }));
    EXPECT_EQ(gestures.ended, std::vector<unsigned>({ ids.choice }));

    b.TakePopupResult(0);
    PumpMessages();
    EXPECT_EQ(gestures.started.size(), 1u) << "a dismissed menu writes nothing";

    // This call destroys the box behind b, which must not be used from here on.
    ParamComboBox& plain = Make(ids.choice);
    EXPECT_EQ(plain.getNumItems(), 6) << "without the option dashes stay items";
}

TEST_F(ParamComboBoxTest, HierarchicalTextsOpenSubMenus)
{
    // "K/P", "K/Q", "S", "P", "P/W", "S", "T/"
    ParamComboBox& b = Make(ids.tree, true);
    SetFromElsewhere(ids.tree, 0);
    EXPECT_EQ(b.getText(), "P") << "the closed box shows the last level";
    // "T/" leaves no item (an empty last level), so it is not in the menu; the second "S" is
    // hidden by the first; "P" turned into the sub-menu of "P/W" and can no longer be chosen.
    EXPECT_EQ(Describe(b.BuildPopupMenu()), "K*{P*=1 Q=2} S=3 P{W=5}");

    SetFromElsewhere(ids.tree, 1);
    EXPECT_EQ(Describe(b.BuildPopupMenu()), "K*{P=1 Q*=2} S=3 P{W=5}");

    b.TakePopupResult(5);
    PumpMessages();
    EXPECT_EQ(kit->GetIntParameter(ids.tree), 4) << "W is the value 4, whatever items were skipped";
}

TEST_F(ParamComboBoxTest, ABoolParameterHasTwoItemsAndAFloatOneDisablesTheBox)
{
    ParamComboBox& b = Make(ids.on, true); // hierarchical is for int lists only
    EXPECT_EQ(b.getNumItems(), 2);
    EXPECT_EQ(Describe(b.BuildPopupMenu()), "false*=1 true=2");
    b.TakePopupResult(2);
    PumpMessages();
    EXPECT_TRUE(kit->GetBoolParameter(ids.on));
    SetFromElsewhere(ids.on, false);
    EXPECT_EQ(b.getSelectedItemIndex(), 0);

    // The counterpart of the deferred write in the separator test: the value lands at once and
    // nothing stays pending.
    ParamComboBox& now = Make(ids.now);
    EXPECT_FALSE(now.WritesDeferred());
    now.TakePopupResult(2);
    PumpMessages();
    EXPECT_TRUE(kit->GetBoolParameter(ids.now));
    EXPECT_FALSE(kit->IsPending(ids.now));

    EXPECT_FALSE(Make(ids.x).isEnabled());
    // Built directly because Make always uses the path "/Kit". With no element at the path there
    // is no range to list, so the box stays empty and disabled.
    ParamComboBox unbound(&proxy, "/Missing", ids.level);
    EXPECT_FALSE(unbound.isEnabled());
    EXPECT_EQ(unbound.getNumItems(), 0);
}

TEST_F(ParamComboBoxTest, WideRangesAreCappedInTheBoxAndTheMultiStateButton)
{
    ParamComboBox& b = Make(ids.wide);
    EXPECT_EQ(b.getNumItems(), ParamComboBox::maxItems);
    SetFromElsewhere(ids.wide, INT_MIN + 3);
    EXPECT_EQ(b.getText(), juce::String(INT_MIN + 3));
    // The range starts at INT_MIN, so 0 lies about two billion steps up, far past the last item.
    SetFromElsewhere(ids.wide, 0);
    EXPECT_EQ(b.getText(), "") << "a value beyond the cap shows no text";
    // The value is the minimum plus the index: id 2 is index 1, which gives INT_MIN + 1.
    b.TakePopupResult(2);
    PumpMessages();
    EXPECT_EQ(kit->GetIntParameter(ids.wide), INT_MIN + 1);

    ParamComboBox& tree = Make(ids.wide, true);
    int leaves = 0;
    // Kept in a named variable because the iterator only refers to the menu, and a temporary would
    // be gone before the loop ran.
    const juce::PopupMenu menu = tree.BuildPopupMenu();
    for (juce::PopupMenu::MenuItemIterator it(menu, true); it.next();)
        ++leaves;
    EXPECT_EQ(leaves, ParamComboBox::maxItems);

    ParamMultiStateButton states(&proxy, "/Kit", ids.wide);
    EXPECT_EQ(states.getNumStates(), MultiStateButton::maxStates);
}

TEST_F(ParamComboBoxTest, SecondaryClicksNeverOpenTheMenu)
{
    PeerMouse mouse(window);
    ParamComboBox& fixed = Make(ids.fixed);
    mouse.Click(fixed, { 20.0f, 12.0f }, Mods(Mods::rightButtonModifier));
    PumpMessages();
    EXPECT_FALSE(fixed.isPopupActive());
    EXPECT_EQ(fixed.GetLearnPanel(), nullptr) << "not learnable";

    ParamComboBox& level = Make(ids.level);
    // The left button with ctrl held counts as a secondary click as well.
    mouse.Click(level, { 20.0f, 12.0f }, Mods(Mods::leftButtonModifier | Mods::ctrlModifier));
    PumpMessages();
    EXPECT_FALSE(level.isPopupActive());
    // Asserted, since the lines below dereference the panel.
    ASSERT_NE(level.GetLearnPanel(), nullptr);
    EXPECT_EQ(level.GetLearnPanel()->GetAmountSlider(), nullptr) << "control form";
    // Leaving the modal state does not clear the panel at once; it is gone only after the messages
    // have run.
    level.GetLearnPanel()->exitModalState(0);
    PumpMessages();
    EXPECT_EQ(level.GetLearnPanel(), nullptr);
}

TEST_F(ParamComboBoxTest, APlainClickOpensTheMenuAndHeldSelectionsStay)
{
    PeerMouse mouse(window);
    ParamComboBox& b = Make(ids.level);
    EXPECT_EQ(b.GetMenuItemHeight(), 24) << "the box height without \"menuHeight\"";
    b.getProperties().set("menuHeight", 30);
    EXPECT_EQ(b.GetMenuItemHeight(), 30);

    // Pressed and not released, which keeps the box held while the parameter changes underneath
    // it.
    mouse.Press(b, { 20.0f, 12.0f });
    SetFromElsewhere(ids.level, 4);
    EXPECT_EQ(b.getText(), "2") << "a change while the box is held does not move the selection";
    mouse.Release(b, { 20.0f, 12.0f });
    PumpMessages(20);
    EXPECT_TRUE(b.isPopupActive());
    juce::PopupMenu::dismissAllActiveMenus();
    PumpMessages(20);
    EXPECT_FALSE(b.isPopupActive());
    // The box still showed "2" when the menu opened, so writing its own selection back on
    // dismissal would have lost the 4.
    EXPECT_EQ(kit->GetIntParameter(ids.level), 4) << "dismissing writes nothing";
    EXPECT_TRUE(gestures.started.empty());
}

} // namespace
} // namespace qel::test
