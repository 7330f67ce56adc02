#pragma once

#include <cstdint>
#include <memory>

#include <juce_gui_basics/juce_gui_basics.h>

#include "foundation/String.h"
#include "ui/widgets/ParamLabel.h"
#include "ui/widgets/ParamValueFormatter.h"

namespace qel
{

class Element;
class EngineProxy;
class ParamSlider;

/** Shows "@MIDI CC n" sources as "MIDI CC n"; any other text unchanged. */
class SourceParamFormatter : public ParamValueFormatter
{
public:
    [[nodiscard]] String StringToText(const Element* element, const String& value) override;
};

/** The panel's source label: a parameter label with a menu arrow. */
class SourceParamLabel : public ParamLabel
{
public:
    using ParamLabel::ParamLabel;
    void paint(juce::Graphics& g) override;
};

/** The modal panel that binds one parameter to a MIDI controller, as a direct control (Edition
    route) or as a modulation with an amount, and in control form assigns it to a host-automation
    slot. The first controller message the engine receives while the panel is open is learned;
    the controller menu offers all 128; Clear removes the binding.

    The engine's MIDI state publishes a controller stamp that a timer polls here: nothing of the
    panel runs on the audio thread. Message thread. */
class SimpleEditionSettingsPanel : public juce::Component, private juce::Timer
{
public:
    SimpleEditionSettingsPanel(EngineProxy& proxy, const String& elementPath, std::uint32_t parameterId,
                               bool isModulation, bool isControl, bool showAutomation);
    ~SimpleEditionSettingsPanel() override;

    /** Replaces the current source (same connection name) with a route from sourcePath. */
    virtual void AddSourceConnection(const String& sourcePath);
    virtual void RemoveSourceConnection();

    /** Re-reads the parameter's routes: the first whose source starts with "@MIDI" is current. */
    void UpdateSource();

    /** Opens the controller menu (what a click on the source label does). */
    void ShowControllerMenu();

    /** Takes a controller stamp change now instead of at the next poll. */
    void PollMidi();

    [[nodiscard]] const String& GetCurrentSource() const noexcept { return currentSource; }
    [[nodiscard]] juce::Label& GetTitle() noexcept { return title; }
    [[nodiscard]] SourceParamLabel& GetSourceLabel() noexcept { return *sourceLabel; }
    [[nodiscard]] ParamSlider* GetAmountSlider() const noexcept { return amountSlider.get(); }
    [[nodiscard]] juce::ComboBox* GetAutomationBox() const noexcept { return automationBox.get(); }
    [[nodiscard]] juce::TextButton& GetClearButton() noexcept { return clearButton; }

    void paint(juce::Graphics&) override;
    void resized() override;
    void mouseDown(const juce::MouseEvent&) override;
    bool keyPressed(const juce::KeyPress&) override;

private:
    void timerCallback() override { PollMidi(); }
    [[nodiscard]] std::uint32_t ReadControllerStamp() const;
    void Close();
    void AutomationChanged();
    [[nodiscard]] String ResolveElementPath() const;

    /** The shared element proxy of the path, fetched afresh: it may go with its elements. */
    [[nodiscard]] Element* GetTarget() const;

    EngineProxy& engineProxy;
    const String elementPath;
    const std::uint32_t parameterId;
    const bool modulationMode;
    int parameterKind = 5;
    String parameterName;
    String displayName;
    juce::Label title;
    std::unique_ptr<SourceParamLabel> sourceLabel;
    std::unique_ptr<juce::ComboBox> automationBox;
    std::unique_ptr<juce::Label> automationLabel;
    std::unique_ptr<ParamSlider> amountSlider;
    juce::TextButton clearButton { "Clear" };
    juce::TextButton closeButton { "Close" };
    String currentSource;
    std::uint32_t stampAtOpen = 0;
    bool learned = false;
};

} // namespace qel
