#pragma once

#include <memory>

#include <juce_gui_basics/juce_gui_basics.h>

#include "foundation/String.h"

namespace qel
{

class EngineProxy;
class ParameterDescriptionBase;
class SimpleEditionSettingsPanel;

/** The MIDI-learn and automation panel of one parameter widget: at most one open at a time, shown
    modally on top of the widget's top-level component and deleted when its modal state ends (or
    with the widget). Message thread. */
class LearnPanelHolder
{
public:
    LearnPanelHolder() = default;
    ~LearnPanelHolder();
    LearnPanelHolder(const LearnPanelHolder&) = delete;
    LearnPanelHolder& operator=(const LearnPanelHolder&) = delete;

    /** Opens the panel for (path, parameterId) in modulation or control form, host automation
        offered in both; nothing when one is open already. The owner keeps this holder. */
    void Open(juce::Component& owner, EngineProxy& proxy, const String& path, unsigned parameterId, bool modulation);
    void Close();
    [[nodiscard]] SimpleEditionSettingsPanel* Get() const noexcept { return panel.get(); }

    /** The description of a float, int or bool parameter (the kinds a widget writes); null for
        the others. */
    [[nodiscard]] static const ParameterDescriptionBase* FindDescription(int kind, unsigned parameterId);
    /** Flag 0x100 on the description of a float, int or bool parameter. */
    [[nodiscard]] static bool IsLearnable(int kind, unsigned parameterId);
    /** Widgets write deferred except for parameters flagged to take effect at once (0x400). */
    [[nodiscard]] static bool WritesDeferred(int kind, unsigned parameterId);

private:
    std::unique_ptr<SimpleEditionSettingsPanel> panel;
};

} // namespace qel
