#pragma once

#include <memory>

#include <juce_gui_basics/juce_gui_basics.h>

#include "ui/widgets/MidiKeyboardView.h"

namespace qel
{

class EngineProxy;

/** The keyboard dock under the main view's page: the whole range A0 to C8 fitted to its width,
    lit by the part's notes. It plays nothing: presses go to the dock itself (the main view opens
    the keyboard panel on them). Message thread. */
class MidiKeyboardUIDock : public juce::Component
{
public:
    [[nodiscard]] static std::unique_ptr<MidiKeyboardUIDock> newInstance(EngineProxy& proxy);

    explicit MidiKeyboardUIDock(EngineProxy& proxy);
    ~MidiKeyboardUIDock() override;

    void paint(juce::Graphics&) override {}
    void resized() override;

    [[nodiscard]] MidiKeyboardView& GetKeyboard() noexcept { return *keyboard; }

private:
    std::unique_ptr<MidiKeyboardView> keyboard;
};

} // namespace qel
