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
    editor.setFont(MyLookAndFeel::AppFont("Helvetica Neue", "Light", 18.0f));
    saveButton->mFont.setTypefaceStyle("Bold");

    editor.addListener(this);
    for (auto* button : { saveButton.get(), cancelButton.get(), clearButton.get() })
        button->addListener(this);
    editor.setText(text.ToJuce(), true);

    addAndMakeVisible(editor);
    addAndMakeVisible(cancelButton.get());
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
    const int type = DrawingUtilities::Instance().mDeviceType;
    const bool extension = DrawingUtilities::Instance().IsExtension();
    int x = 0, y = 0, width = 0, height = 0;
    juce::Rectangle<int> cancel, save, edit;

    if (type < 530)
    {
        x = w / 30;
        y = 29;
        width = 28 * (w / 30);
        height = extension ? h - 87 : h / 4 + 56;
        cancel = { x + width - 142, 215, 110, 56 };
        save = { x + width - 252, y + 186, 110, 56 };
        edit = { x + 32, y + 108, width - 64, 32 };
    }
    else if (type >= DrawingUtilities::iPhone736)
    {
        x = w / 20;
        width = 18 * (w / 20);
        height = static_cast<int>(0.4 * h);
        cancel = { x + width - 128, height - 32, 96, 32 };
        save = { x + width - 224, y + height - 32, 96, 32 };
        edit = { x + 32, y + height - 96, width - 64, 32 };
    }
    else if (extension)
    {
        width = w;
        height = h;
        cancel = { width - 128, 96, 96, 32 };
        save = { width - 224, 96, 96, 32 };
        edit = { 32, 48, width - 64, 32 };
    }
    else
    {
        x = w / 20;
        width = 18 * (w / 20);
        height = static_cast<int>(0.4 * h);
        cancel = { x + width - 128, 96, 96, 32 };
        save = { x + width - 224, y + 96, 96, 32 };
        edit = { x + 32, y + 48, width - 64, 32 };
    }

    panel = juce::Rectangle<int>(x, y, width, height).toFloat();
    cancelButton->setBounds(cancel);
    saveButton->setBounds(save);
    editor.setBounds(edit);
    clearButton->setBounds(edit.getRight() - 96, edit.getY() + 2, 94, 28);
}

void InputWindowUI::paint(juce::Graphics& g)
{
    PaintPanel(g, "UltraLight");
}

void InputWindowUI::Display()
{
    CustomAlertBox::Display();
    addAndMakeVisible(editor);
    addAndMakeVisible(cancelButton.get());
    addAndMakeVisible(clearButton.get());
    addAndMakeVisible(saveButton.get());
    editor.setWantsKeyboardFocus(true);
    if (isShowing())
        editor.grabKeyboardFocus();
}

void InputWindowUI::buttonClicked(juce::Button* button)
{
    if (button == saveButton.get())
    {
        save(editor.getText());
        Close();
    }
    else if (button == clearButton.get())
    {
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

void InputWindowUI::textEditorReturnKeyPressed(juce::TextEditor&)
{
    save(editor.getText());
    Close();
}

} // namespace qel
