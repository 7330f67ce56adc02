/*
 * Builds a modal panel that ties one element parameter to a MIDI controller and, in control form,
 * to a host automation slot. A new source comes from the menu or from a timer that compares the
 * engine's controller stamp with the one read at opening. AddSourceConnection and
 * RemoveSourceConnection change the route, and UpdateSource then reads the routes back and binds
 * the label and amount slider to the one it finds. The name in currentSource links these steps, so
 * it must be refreshed after a change.
 */
#include "ui/widgets/SimpleEditionSettingsPanel.h"

#include "engine/element/ConnectionRequest.h"
#include "engine/element/Element.h"
#include "engine/element/Engine.h"
#include "engine/element/SignalConnection.h"
#include "engine/parameters/ParameterDescription.h"
#include "engine/parameters/ParameterRegistry.h"
#include "foundation/MidiNames.h"
#include "plugin/framework/ElementProxy.h"
#include "plugin/framework/EngineProxy.h"
#include "plugin/framework/ExportedPluginParameter.h"
#include "plugin/framework/ParameterPath.h"
#include "plugin/framework/Plugin.h"
#include "ui/views/MenuRunner.h"
#include "ui/widgets/ParamSlider.h"
#include "ui/widgets/QelLookAndFeel.h"

namespace qel
{

namespace edition_panel
{
// Nine characters long with the trailing space; StringToText relies on that length to cut out the
// number, so the two must change together.
constexpr const char* midiCcPrefix = "@MIDI CC ";

juce::Font DefaultFont(juce::Component& c, float height)
{
    if (auto* lf = dynamic_cast<QelLookAndFeel*>(&c.getLookAndFeel()))
        return lf->getDefaultFont().withHeight(height);
    return juce::Font(height);
}

// Centres a w by h box in the area and clips it to that area, so too large a preferred size
// shrinks instead of covering a neighbour. A 250 x 30 box in a 113 x 30 cell becomes 113 x 30,
// while a 100 x 20 box keeps its size.
void FitInto(juce::Component& c, int w, int h, juce::Rectangle<int> area)
{
    c.setBounds(juce::Rectangle<int>(w, h).withCentre(area.getCentre()).getIntersection(area));
}
} // namespace edition_panel

String SourceParamFormatter::StringToText(const Element*, const String& value)
{
    if (! value.StartsWith(edition_panel::midiCcPrefix))
        return value;
    return String("MIDI CC %1").Arg(value.Mid(9).ToUInt());
}

void SourceParamLabel::paint(juce::Graphics& g)
{
    const auto w = static_cast<float>(getWidth());
    const auto h = static_cast<float>(getHeight());
    g.fillAll(juce::Colours::white.withAlpha(0.3f));
    // The arrow points down in a square of side h - 4 at the right end. For a 113 x 30 label, c is
    // 26 and d is 87, and the text ends at x 84, short of the arrow.
    const float c = h - 4.0f;
    const float d = w - h + 4.0f;
    juce::Path arrow;
    arrow.addTriangle(d + c / 2.0f, 0.85f * c + 2.0f, d + 0.15f * c, 0.15f * c + 2.0f, d + 0.85f * c, 0.15f * c + 2.0f);
    g.setColour(juce::Colours::white);
    g.fillPath(arrow);
    g.setFont(getFont());
    g.drawText(getText(), 3, 3, getWidth() - getHeight() - 2, getHeight() - 6, juce::Justification::centredLeft, true);
}

//==================================================================================================

SimpleEditionSettingsPanel::SimpleEditionSettingsPanel(EngineProxy& proxy, const String& path, std::uint32_t id,
                                                       bool isModulation, bool isControl, bool showAutomation)
    : engineProxy(proxy), elementPath(path), parameterId(id), modulationMode(isModulation)
{
    setName("SimpleEditionSettingsPanel");
    setWantsKeyboardFocus(true);
    const ParameterRegistry& registry = ParameterRegistry::GetInstance();
    parameterKind = static_cast<int>(registry.GetKind(id));
    const ParameterDescriptionBase* description = nullptr;
    switch (parameterKind)
    {
        case 0: description = registry.FindFloat(id); break;
        case 1: description = registry.FindInt(id); break;
        case 2: description = registry.FindBool(id); break;
        default: break;
    }
    if (description != nullptr)
    {
        parameterName = description->GetName();
        displayName = description->GetDisplayName();
    }

    title.setName("Title");
    title.setJustificationType(juce::Justification::centred);
    title.setFont(edition_panel::DefaultFont(*this, 16.0f));
    title.setColour(juce::Label::textColourId, juce::Colours::white);
    addAndMakeVisible(title);

    sourceLabel = std::make_unique<SourceParamLabel>(&engineProxy);
    sourceLabel->setTextWhenUnbound("None");
    sourceLabel->setValueFormatter(new SourceParamFormatter());
    sourceLabel->setColour(juce::Label::textColourId, juce::Colours::white);
    sourceLabel->setJustificationType(juce::Justification::centred);
    sourceLabel->addMouseListener(this, true);
    addAndMakeVisible(*sourceLabel);

    if (isModulation)
    {
        title.setText(juce::String("MIDI Modulation: ") + displayName.ToJuce(), juce::dontSendNotification);
        amountSlider = std::make_unique<ParamSlider>(engineProxy, juce::Slider::LinearHorizontal);
        amountSlider->setModulationPanelEnabled(false);
        addAndMakeVisible(*amountSlider);
    }
    else if (isControl)
    {
        title.setText(juce::String("MIDI Control: ") + displayName.ToJuce(), juce::dontSendNotification);
        Plugin* plugin = engineProxy.FindPlugin();
        // The automation row depends on all three conditions. Without it automationBox stays null,
        // which resized and AutomationChanged test for.
        if (plugin != nullptr && plugin->GetNumExportedParameters() > 0 && showAutomation)
        {
            title.setText(juce::String("MIDI/Automation Control: ") + displayName.ToJuce(), juce::dontSendNotification);
            automationBox = std::make_unique<juce::ComboBox>();
            // ID 0 means no selection in a combo box, so "None" takes 1 and slot i takes i + 2.
            // Slot 3 is ID 5, and AutomationChanged subtracts the 2 again.
            automationBox->addItem("None", 1);
            for (std::uint32_t i = 0; i < plugin->GetNumExportedParameters(); ++i)
                automationBox->addItem(plugin->GetExportedParameter(i)->GetName().ToJuce(), static_cast<int>(i) + 2);
            const auto index = plugin->GetExportedParamIndex(ResolveElementPath(), parameterId);
            automationBox->setSelectedId(index ? static_cast<int>(*index) + 2 : 1, juce::dontSendNotification);
            automationBox->onChange = [this] { AutomationChanged(); };
            automationLabel = std::make_unique<juce::Label>("Host Automation", "Host Automation");
            automationLabel->setJustificationType(juce::Justification::centredLeft);
            automationLabel->setColour(juce::Label::textColourId, juce::Colours::white);
            automationLabel->setFont(edition_panel::DefaultFont(*this, 14.0f));
            addAndMakeVisible(*automationBox);
            addAndMakeVisible(*automationLabel);
        }
    }

    // Removing the route leaves currentSource as it was, so UpdateSource has to follow to bring
    // the panel back in step with the engine.
    clearButton.onClick = [this] {
        if (! currentSource.IsEmpty())
        {
            RemoveSourceConnection();
            UpdateSource();
        }
        Close();
    };
    closeButton.onClick = [this] { Close(); };
    addAndMakeVisible(clearButton);
    addAndMakeVisible(closeButton);

    UpdateSource();
    // Triggers resized, which dereferences sourceLabel and places the optional widgets, so they
    // must all exist by now.
    setSize(400, 150);

    // Taken before the timer starts, so controller traffic from before the panel opened does not
    // count as a change. At 30 Hz a new controller is noticed within about 33 ms.
    stampAtOpen = ReadControllerStamp();
    startTimerHz(30);
}

SimpleEditionSettingsPanel::~SimpleEditionSettingsPanel()
{
    stopTimer();
    if (sourceLabel != nullptr)
        sourceLabel->removeMouseListener(this);
}

Element* SimpleEditionSettingsPanel::GetTarget() const
{
    return engineProxy.GetElementProxy(elementPath, true);
}

String SimpleEditionSettingsPanel::ResolveElementPath() const
{
    // Automation slots are looked up by the path of the element behind a proxy, not of the proxy
    // itself. No element gives an empty path, at which AutomationChanged stops.
    Element* target = GetTarget();
    if (auto* proxy = dynamic_cast<ElementProxy*>(target))
        target = proxy->GetFirstElement();
    return target != nullptr ? target->GetPath() : String();
}

std::uint32_t SimpleEditionSettingsPanel::ReadControllerStamp() const
{
    Engine* engine = dynamic_cast<Engine*>(engineProxy.GetElementProxy("/"));
    return engine != nullptr ? engine->GetMidiState().GetControllerStamp() : 0;
}

void SimpleEditionSettingsPanel::PollMidi()
{
    if (learned)
        return;
    const std::uint32_t stamp = ReadControllerStamp();
    // Any difference counts, not only a larger value. The low seven bits of the stamp hold the
    // controller number, so a stamp of 0x187 yields "@MIDI CC 7".
    if (stamp == stampAtOpen)
        return;
    // Only the first controller is learned while the panel is open.
    learned = true;
    AddSourceConnection(String(edition_panel::midiCcPrefix) + String::Number(stamp & 0x7Fu));
    UpdateSource();
}

void SimpleEditionSettingsPanel::AddSourceConnection(const String& sourcePath)
{
    Element* target = GetTarget();
    if (target == nullptr)
        return;
    // The old route goes before the new one is added, because the request below reuses its name.
    // currentSource is still set after the removal and supplies that name; with no earlier source
    // the name is empty.
    if (! currentSource.IsEmpty())
        target->RemoveParameterConnection(parameterId, currentSource, true);

    ConnectionRequest request;
    request.name = currentSource;
    request.parameterId = parameterId;
    request.sourcePath = sourcePath;
    request.ratio = 1.0f;
    request.persistent = true;
    request.mode = modulationMode ? ConnectionMode::Modulation : ConnectionMode::Edition;
    target->AddParameterConnection(request, true);
}

void SimpleEditionSettingsPanel::RemoveSourceConnection()
{
    if (Element* target = GetTarget(); target != nullptr && ! currentSource.IsEmpty())
        target->RemoveParameterConnection(parameterId, currentSource, true);
}

void SimpleEditionSettingsPanel::UpdateSource()
{
    // Cleared first, so a missing target or a parameter without a MIDI route leaves no stale name
    // for a later removal.
    currentSource = String();
    Element* target = GetTarget();
    if (target == nullptr)
        return;

    std::vector<String> names;
    target->GetParameterConnections(parameterId, names, ! modulationMode);
    String connectionPath;
    for (const String& name : names)
    {
        // Routes are addressed below their parameter: element "/synth", parameter "cutoff" and
        // route "a" give "/synth/>cutoff/a".
        const String path = elementPath + "/>" + parameterName + "/" + name;
        Element* connection = engineProxy.GetElementProxy(path, true);
        if (connection == nullptr)
            continue;
        if (connection->GetStringParameter(SignalConnection::ParameterIds::Get().source).StartsWith("@MIDI", false))
        {
            currentSource = name;
            connectionPath = path;
            break;
        }
    }
    if (currentSource.IsEmpty())
        return;

    const ParameterRegistry& registry = ParameterRegistry::GetInstance();
    const SignalConnection::ParameterIds& routeIds = SignalConnection::ParameterIds::Get();
    sourceLabel->SetParameter(connectionPath, routeIds.source);
    if (amountSlider != nullptr)
    {
        // Float parameters take the amount range from their own limits; int and bool ones keep -1
        // to 1.
        amountSlider->setRange(-1.0, 1.0, 0.0);
        if (parameterKind == 0)
            if (const auto* d = registry.FindFloat(parameterId))
                amountSlider->setRange(d->GetMin(), d->GetMax(), 0.0);
        amountSlider->SetParameter(connectionPath, routeIds.ratio);
    }
}

void SimpleEditionSettingsPanel::ShowControllerMenu()
{
    juce::PopupMenu menu;
    // IDs run from 1 to 128 because 0 means that nothing was chosen. CC 7 is ID 8, and the 1 is
    // taken off again below.
    for (int i = 0; i < 128; ++i)
        menu.addItem(i + 1, juce::String("MIDI CC ") + juce::String(i) + " (" + GetMidiControllerName(i) + ")");
    const int chosen = RunMenu(menu, *sourceLabel, sourceLabel->getWidth());
    if (chosen <= 0)
        return;
    AddSourceConnection(String(edition_panel::midiCcPrefix) + String::Number(chosen - 1));
    UpdateSource();
}

void SimpleEditionSettingsPanel::AutomationChanged()
{
    Plugin* plugin = engineProxy.FindPlugin();
    const String path = ResolveElementPath();
    if (plugin == nullptr || automationBox == nullptr || path.IsEmpty())
        return;
    // The slot the parameter held before is given up first, so a move does not leave it in two
    // slots. Choosing "None" ends with just this release.
    if (const auto index = plugin->GetExportedParamIndex(path, parameterId))
        plugin->ReleaseAutomationSlotByIndex(*index);
    // Read before setText below, because a text that matches no item resets the combo box's
    // selected ID to 0.
    const int chosen = automationBox->getSelectedId();
    if (chosen > 1)
    {
        automationBox->setText(displayName.ToJuce(), juce::dontSendNotification);
        plugin->SetAutomationSlot(static_cast<std::uint32_t>(chosen - 2), ParameterPath { path, parameterName });
    }
}

void SimpleEditionSettingsPanel::Close()
{
    if (isCurrentlyModal())
        exitModalState(1);
}

void SimpleEditionSettingsPanel::mouseDown(const juce::MouseEvent& e)
{
    if (e.eventComponent == sourceLabel.get())
        ShowControllerMenu();
}

bool SimpleEditionSettingsPanel::keyPressed(const juce::KeyPress& key)
{
    if (key == juce::KeyPress::returnKey || key == juce::KeyPress::escapeKey)
        Close();
    return false;
}

void SimpleEditionSettingsPanel::paint(juce::Graphics& g)
{
    g.setColour(juce::Colour(0xb2000000));
    g.fillRoundedRectangle(getLocalBounds().toFloat(), 25.0f);
}

void SimpleEditionSettingsPanel::resized()
{
    const int w = getWidth(), h = getHeight();
    title.setBounds(0, 10, w, 20);
    if (amountSlider != nullptr)
    {
        // At the 400 x 150 size set in the constructor, y is 45 and w / 3 is 133, so the three
        // cells are 113 wide and start at x 10, 143 and 286.
        const int y = h / 2 - 30;
        edition_panel::FitInto(*sourceLabel, 250, 30, { 10, y, w / 3 - 20, 30 });
        edition_panel::FitInto(*amountSlider, 100, 20, { w / 3 + 10, y, w / 3 - 20, 30 });
        edition_panel::FitInto(clearButton, 80, 20, { 2 * (w / 3) + 20, y, w / 3 - 20, 30 });
    }
    else
    {
        edition_panel::FitInto(*sourceLabel, 250, 30, { 10, h / 2 - 30, w / 2 - 20, 30 });
        edition_panel::FitInto(clearButton, 80, 20, { w / 2 + 10, h / 2 - 30, w / 2 - 20, 30 });
        if (automationBox != nullptr)
        {
            edition_panel::FitInto(*automationLabel, 250, 20, { 10, h / 2, w / 2 - 20, 30 });
            edition_panel::FitInto(*automationBox, 140, 20, { w / 2 + 10, h / 2, w / 2 - 20, 30 });
        }
    }
    edition_panel::FitInto(closeButton, 80, 20, { 0, h - 30, w, 20 });
}

} // namespace qel
