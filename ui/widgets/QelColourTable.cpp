/*
 * Builds one flat list of colour ids and ARGB values, toolkit pairs first and then the engine's
 * ids, which Build expands from runs of consecutive numbers. GetQelColourTable builds the list on
 * its first call and returns a view of that same vector afterwards. The QelLookAndFeel constructor
 * walks the view in order and sets each colour, so if an id were listed twice the later entry
 * would win.
 */
#include "ui/widgets/QelColourTable.h"

#include <vector>

#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_basics/juce_gui_basics.h>

namespace qel
{

namespace colour_table
{
// A run of consecutive engine ids starting at first, with their values in order.
struct IdRun
{
    std::uint32_t first;
    // The position in the list decides the id, so inserting or removing a value shifts the id of
    // each value after it in the run.
    std::vector<std::uint32_t> values;
};

std::vector<QelColourEntry> Build()
{
    // Two entries of the scheme no engine widget reads; they keep the value their hue,
    // saturation and brightness arguments give (the toolkit wraps and clamps them).
    const std::uint32_t unread = juce::Colour(178.5f, 178.5f, 229.5f, 0.3f).getARGB();

    // The top byte of a value is its alpha: 0xb2333333 has alpha 0xb2, 178 of 255, so about 70%
    // opaque, while 0x00000000 makes that part of a widget invisible. An id that is left out here
    // gets no entry, and the look-and-feel then keeps whatever its base class set for it.
    std::vector<QelColourEntry> t = {
        { juce::TextButton::buttonColourId, 0xffeeeeee },
        { juce::TextButton::buttonOnColourId, 0xffa1a1a1 },
        { juce::TextButton::textColourOnId, 0xff000000 },
        { juce::TextButton::textColourOffId, 0xff000000 },
        { juce::DrawableButton::backgroundColourId, 0xffeeeeee },
        { juce::DrawableButton::backgroundOnColourId, 0xffa1a1a1 },
        { juce::ComboBox::buttonColourId, 0xffeeeeee },
        { juce::ComboBox::outlineColourId, 0xb2333333 },
        { juce::ComboBox::backgroundColourId, 0xffeeeeee },
        { juce::ComboBox::textColourId, 0xff000000 },
        { juce::ToggleButton::textColourId, 0xff000000 },
        { juce::TextEditor::backgroundColourId, 0xffffffff },
        { juce::TextEditor::textColourId, 0xff000000 },
        { juce::TextEditor::highlightColourId, 0xff000000 },
        { juce::TextEditor::highlightedTextColourId, 0xffffffff },
        { juce::TextEditor::outlineColourId, 0x00000000 },
        { juce::TextEditor::focusedOutlineColourId, 0xb2333333 },
        { juce::TextEditor::shadowColourId, 0x38000000 },
        { juce::CaretComponent::caretColourId, 0xff000000 },
        { juce::Label::backgroundColourId, 0x00000000 },
        { juce::Label::textColourId, 0xff000000 },
        { juce::Label::outlineColourId, 0x00000000 },
        { juce::ScrollBar::backgroundColourId, 0x00000000 },
        { juce::ScrollBar::thumbColourId, 0xffffffff },
        { juce::TreeView::linesColourId, 0x3f000000 },
        { juce::TreeView::backgroundColourId, 0x0f000000 },
        { juce::PopupMenu::backgroundColourId, 0xffffffff },
        { juce::PopupMenu::textColourId, 0xff000000 },
        { juce::PopupMenu::headerTextColourId, 0xff000000 },
        { juce::PopupMenu::highlightedTextColourId, 0xffffffff },
        { juce::PopupMenu::highlightedBackgroundColourId, 0x995d5d5d },
        { juce::ListBox::backgroundColourId, 0xffffffff },
        { juce::ListBox::outlineColourId, 0xb2333333 },
        { juce::ListBox::textColourId, 0xff000000 },
        { juce::Slider::backgroundColourId, 0x00000000 },
        { juce::Slider::thumbColourId, 0xffeeeeee },
        { juce::Slider::trackColourId, 0x7fffffff },
        { juce::Slider::rotarySliderFillColourId, 0x7feeeeee },
        { juce::Slider::rotarySliderOutlineColourId, 0x66000000 },
        { juce::Slider::textBoxTextColourId, 0xff000000 },
        { juce::Slider::textBoxBackgroundColourId, 0xffffffff },
        { juce::Slider::textBoxHighlightColourId, 0x40ededed },
        { juce::Slider::textBoxOutlineColourId, 0xb2333333 },
        { juce::TooltipWindow::backgroundColourId, 0xffeeeebb },
        { juce::TooltipWindow::textColourId, 0xff000000 },
        { juce::TooltipWindow::outlineColourId, 0x4c000000 },
        { juce::MidiKeyboardComponent::mouseOverKeyOverlayColourId, 0x3f000000 },
        { juce::MidiKeyboardComponent::keyDownOverlayColourId, 0x7f000000 },
        { juce::MidiKeyboardComponent::textLabelColourId, 0xff000000 },
    };

    // A gap in the ids needs a new run. The run at 0x20022000 has five values and ends at
    // 0x20022004, and the next starts at 0x20022006, so 0x20022005 gets no entry. Runs need not be
    // sorted: the one at 0x2000500a stands before the one at 0x20005005, whose five values end at
    // 0x20005009, so the two do not overlap.
    const std::vector<IdRun> engineRuns = {
        { 0x20015000, { 0x00000000, 0xffeeeeee, 0xff000000, 0xffffffff } },
        { 0x20002000, { 0x33000000, 0xffc4c8cc, 0x33d4d4d4, 0xffd9dde2, 0x80000000, 0x80000000, 0x807f7f7f,
                        0xff808080, 0x80808080, 0xffff0000, 0xff000000, 0xffffa500 } },
        { 0x20003000, { 0xffc5c5c5, 0xffd6d6d6, 0xff000000, 0xff000000 } },
        { 0x20009000, { 0xffa2a2a2, 0xff3b3b3b, 0xffffffff } },
        { 0x20003100, { 0xffeeeeee, 0xffa1a1a1, 0xff000000, 0xffffffff, 0xff808080 } },
        { 0x20005000, { 0xff808080, 0xff808080, 0xff0476ff, 0xff000080, 0x7fffffff } },
        { 0x2000500a, { 0x7fffffff } },
        { 0x20005005, { unread, 0xffffffff, 0xff000000, unread, 0xff3efefe } },
        { 0x20013000, { 0xff000000, 0x00ffffff, 0x99000000 } },
        { 0x20014000, { 0xff000000, 0xff000000, 0xffffffff, 0xb2000000 } },
        { 0x20006000, { 0xd9000000, 0x00000000, 0x99ffffff, 0xe6ffffff, 0xff00008b, 0xe67f7f7f, 0xe6ffffff,
                        0x00000000, 0xe6ffffff, 0xffffffff, 0xff000000, 0xff4169e1 } },
        { 0x20017000, { 0xff000000, 0xffdddddd, 0xffffffff, 0xff008000, 0xffff0000, 0x1affffff, 0xffffffff } },
        { 0x20008000, { 0xff0000ff } },
        { 0x20004000, { 0x99000000, 0xffffffff } },
        { 0x20016002, { 0xff202020 } },
        { 0x20016001, { 0x7fffffff } },
        { 0x20016000, { 0x3fffffff } },
        { 0x20012000, { 0x40000000, 0xffffa500 } },
        { 0x30000001, { 0xff000000, 0xff111111 } },
        { 0x20003105, { 0x00ffffff, 0x00ffffff } },
        { 0x20018000, { 0xffffa500 } },
        { 0x20019000, { 0x1a000000, 0x800000ff, 0x80d3d3d3 } },
        { 0x20020000, { 0x4cffffff, 0x22ffffff, 0x0affffff } },
        { 0x20021000, { 0xff1a1a1a, 0xff4169e1 } },
        { 0x20022000, { 0xfff00014, 0xfff0a014, 0xffdcdc14, 0xffa0dc14, 0xff28a028 } },
        { 0x20022006, { 0xff142814, 0xff505050, 0xff000000 } },
        { 0x20023000, { 0xffff0000 } }, // the keyboard's marked key
    };

    // The run at 0x20021000 yields 0x20021000 with 0xff1a1a1a for i = 0 and 0x20021001 with
    // 0xff4169e1 for i = 1, the two ids named xyPadBackground and xyPadHandle in the header. A run
    // added with a wrong first id would therefore recolour other widgets without any error.
    for (const IdRun& run : engineRuns)
        for (std::size_t i = 0; i < run.values.size(); ++i)
            t.push_back({ run.first + static_cast<std::uint32_t>(i), run.values[i] });
    return t;
}
} // namespace colour_table

std::span<const QelColourEntry> GetQelColourTable()
{
    // A function-local static is initialised once, even when several threads make the first call
    // together. The returned span points into this vector, so the vector must stay unchanged after
    // it is built; adding entries later could move its storage and leave earlier spans dangling.
    static const std::vector<QelColourEntry> table = colour_table::Build();
    return table;
}

} // namespace qel
