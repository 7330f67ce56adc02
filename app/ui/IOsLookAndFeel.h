#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace qel
{

/** The dark grey scheme of the toolkit's audio device selector in the audio settings panel; its
    window close button is invisible but still clickable. Message thread only. */
class IOsLookAndFeel : public juce::LookAndFeel_V3
{
public:
    /** The close button of a document window: named "close", draws nothing. */
    class CloseWindowButton final : public juce::Button
    {
    public:
        CloseWindowButton() : juce::Button("close") {}
        void paintButton(juce::Graphics&, bool, bool) override {}
    };

    IOsLookAndFeel();

    juce::Button* createDocumentWindowButton(int buttonType) override;
};

} // namespace qel
