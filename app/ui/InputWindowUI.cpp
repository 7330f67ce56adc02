/*
 * Builds a text prompt on top of CustomAlertBox: a one-line editor with three buttons, placed by
 * device type. The save button and the Return key both pass the editor's text to the subclass's
 * save and then close the panel, while cancelling closes it without a call to save. The layout
 * writes the base's panel rectangle first and derives the children's bounds from it, so a change
 * to the panel moves the children too.
 */
#include "app/ui/InputWindowUI.h"

#include "app/ui/DrawingUtilities.h"
#include "app/ui/MyLookAndFeel.h"

namespace qel
{

InputWindowUI::InputWindowUI(EngineProxy& engineProxy, const String& text, const String& titleText)
    : CustomAlertBox(engineProxy, titleText.ToJuce(), {}),
      saveButton(std::make_shared<DrawnButton>("Save", 12)),
      cancelButton(std::make_shared<DrawnButton>("Cancel", 12)),
      clearButton(std::make_shared<DrawnButton>("Clear", 12))
{
    editor.setColour(juce::TextEditor::backgroundColourId, juce::Colour(0x55ffffff));
    editor.setColour(juce::TextEditor::outlineColourId, juce::Colours::transparentBlack);
    editor.setColour(juce::TextEditor::focusedOutlineColourId, juce::Colours::transparentBlack);
    editor.setColour(juce::TextEditor::shadowColourId, juce::Colours::transparentBlack);
    editor.setMultiLine(false);
    // Where "Helvetica Neue" is missing its stand-in reports no descent, and the field then cuts
    // off every tail ("g" reads "a"): the look's family only when it measures as a real font.
    juce::Font font = MyLookAndFeel::AppFont("Helvetica Neue", "Light", 18.0f);
    if (font.getDescent() <= 0.0f)
        font = juce::Font(juce::Font::getDefaultSansSerifFontName(), 12.0f, juce::Font::plain).withPointHeight(18.0f);
    editor.setFont(font);
    editor.setIndents(8, 0);
    editor.setJustification(juce::Justification::centredLeft);
    saveButton->mFont.setTypefaceStyle("Bold");

    // The listener is added before the first text is set. JUCE posts the change as a message, so
    // it arrives after construction and reaches a subclass's textEditorTextChanged, which can then
    // set up its buttons for the initial text.
    editor.addListener(this);
    for (auto* button : { saveButton.get(), cancelButton.get(), clearButton.get() })
        button->addListener(this);
    editor.setText(text.ToJuce(), true);

    addAndMakeVisible(editor);
    addAndMakeVisible(cancelButton.get());
    // Added after the editor to lie in front of it, because the layout puts this button on top of
    // the field's right end.
    addAndMakeVisible(clearButton.get());
    addAndMakeVisible(saveButton.get());
    resized();
}

InputWindowUI::~InputWindowUI()
{
    editor.removeListener(this);
}

void InputWindowUI::resized()
{
    CustomAlertBox::resized();
    if (saveButton == nullptr)
        return; // the base's constructor lays out before the controls exist

    const int w = getWidth();
    const int h = getHeight();
    const auto& drawing = DrawingUtilities::Instance();
    const int type = drawing.mDeviceType;
    const bool smallPhone = type == DrawingUtilities::iPhone480 || type == DrawingUtilities::iPhone568
                            || type == DrawingUtilities::iPhone568_3x || type == DrawingUtilities::iPhone667
                            || type == DrawingUtilities::iPhone667_3x;
    const bool largePhone = type == DrawingUtilities::iPhone736 || type == DrawingUtilities::iPhone896
                            || type == DrawingUtilities::iPhone896_3x || type == DrawingUtilities::iPhone812;
    if (! drawing.IsIpad() && ! smallPhone && ! largePhone)
        return; // a code no layout is made for keeps its children where they are

    // The panel is kept in floats; the children's positions are truncated from it.
    juce::Rectangle<int> cancel, save, edit;
    if (drawing.IsIpad())
    {
        // Integer division keeps the margins whole. A width of 1024 gives e = 34 and a panel from
        // 34 to 986. Cancel then spans 844 to 954, save 734 to 844 directly beside it, and the
        // field 66 to 954, which lines up with cancel's right edge.
        const int e = w / 30;
        panel = { static_cast<float>(e), 29.0f, static_cast<float>(28 * e),
                  static_cast<float>(drawing.IsExtension() ? h - 87 : h / 4 + 56) };
        const int right = static_cast<int>(panel.getRight());
        cancel = { right - 142, 215, 110, 56 };
        save = { right - 252, 215, 110, 56 };
        edit = { static_cast<int>(panel.getX()) + 32, 137, static_cast<int>(panel.getWidth()) - 64, 32 };
    }
    else
    {
        // Phones use twentieths of the width: 375 gives e = 18 and a panel from 18 to 342.
        const int e = w / 20;
        const auto g = static_cast<float>(0.4 * h);
        // In the extension a small phone's panel fills the whole view. Large phones get the same
        // panel in both cases.
        if (smallPhone && drawing.IsExtension())
            panel = { 0.0f, 0.0f, static_cast<float>(w), static_cast<float>(h) };
        else
            panel = { static_cast<float>(e), 0.0f, static_cast<float>(18 * e), g };
        const int right = static_cast<int>(panel.getRight());
        const int x = static_cast<int>(panel.getX());
        const int width = static_cast<int>(panel.getWidth());
        if (smallPhone)
        {
            // Fixed rows from the top: the field covers 48 to 80 and the buttons 96 to 128.
            cancel = { right - 128, 96, 96, 32 };
            save = { right - 224, 96, 96, 32 };
            edit = { x + 32, 48, width - 64, 32 };
        }
        else
        {
            // Rows hang from the panel's bottom instead. With a height of 896, g is 358.4, so the
            // field starts at 262 and the buttons at 326, ending at the panel's lower edge.
            cancel = { right - 128, static_cast<int>(g - 32.0f), 96, 32 };
            save = { right - 224, static_cast<int>(g - 32.0f), 96, 32 };
            edit = { x + 32, static_cast<int>(g - 96.0f), width - 64, 32 };
        }
    }

    cancelButton->setBounds(cancel);
    saveButton->setBounds(save);
    editor.setBounds(edit);
    // Sits inside the field with 2 to spare at the top, right and bottom, given the field's height
    // of 32.
    clearButton->setBounds(edit.getRight() - 96, edit.getY() + 2, 94, 28);
}

void InputWindowUI::paint(juce::Graphics& g)
{
    PaintPanel(g, "UltraLight");
}

void InputWindowUI::Display()
{
    CustomAlertBox::Display();
    // For a child that already has this parent, this just makes it visible again and leaves the
    // stacking order alone.
    addAndMakeVisible(editor);
    addAndMakeVisible(cancelButton.get());
    addAndMakeVisible(clearButton.get());
    addAndMakeVisible(saveButton.get());
    editor.setWantsKeyboardFocus(true);
    // JUCE expects a component to be on screen when it grabs the focus, so a panel that is not
    // showing skips this.
    if (isShowing())
        editor.grabKeyboardFocus();
}

void InputWindowUI::buttonClicked(juce::Button* button)
{
    if (button == saveButton.get())
    {
        // The text is handed over before Close, because the panel owns itself and its members are
        // not to be used after that call.
        save(editor.getText());
        Close();
    }
    else if (button == clearButton.get())
    {
        // Sent with notification, so a subclass sees the empty text and can disable its save
        // button. The panel stays open.
        editor.setText({}, true);
    }
    else if (button == cancelButton.get())
    {
        Close();
    }
    else
    {
        CustomAlertBox::buttonClicked(button);
    }
}

// Return does not look at whether the save button is enabled, so an implementation of save has to
// reject unusable text itself. The panel closes whatever save decides.
void InputWindowUI::textEditorReturnKeyPressed(juce::TextEditor&)
{
    save(editor.getText());
    Close();
}

} // namespace qel
