#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "scriptui/SharedProperty.h"
#include "scriptui/WidgetWrapper.h"

namespace qel::ScriptUI
{

class Label;

/** The view of a script label: a toolkit label in a wrapper. A user's edit is kept for the script
    thread (which never reads the component) and announced with change kind 1.
    Message thread, except GetEditedText (any thread). */
class JuceLabel : public juce::Label
{
public:
    static constexpr juce::uint32 kDefaultTextColour = 0xffe3d7ca;

    explicit JuceLabel(const juce::String& text);

    /** The text as the user last left it. */
    [[nodiscard]] String GetEditedText() const noexcept { return edited.Get(); }

    /** Set by the widget when it builds the view: the model the edits go to. */
    void SetModel(qel::ScriptUI::Label* model) noexcept { widget = model; }

private:
    void textWasEdited() override;

    SharedProperty<String> edited;
    qel::ScriptUI::Label* widget = nullptr;
};

} // namespace qel::ScriptUI
