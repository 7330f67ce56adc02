/*
 * Turns the row descriptions from OptionRows into a tabbed panel of controls and carries each
 * change to the stored settings, and for tuning to the engine. The controls that can be operated
 * live in entries, next to their setting's id, while the rows on screen merely refer to them.
 * Changes come back through the JUCE listener callbacks, which look the control up in entries and
 * write its value. Reset asks first through a box that answers by signal, then walks the same
 * entries.
 */
#include "app/ui/MenuOptions.h"

#include <algorithm>
#include <map>

#include "app/MyPlugin.h"
#include "app/platform/NativeHooks.h"
#include "app/ui/CustomAlertBox.h"
#include "app/ui/CustomParamSlider.h"
#include "app/ui/DrawingUtilities.h"
#include "app/ui/MyLookAndFeel.h"
#include "app/ui/MyPluginUI.h"
#include "engine/element/Element.h"

namespace qel
{
namespace
{

constexpr const char* rootPath = "/";

/** A row of toggles; the toggles belong to the panel's entries. */
class MultipleButton final : public juce::Component
{
};

void SetFills(Slider& slider)
{
    slider.setGradients(juce::ColourGradient(juce::Colour(0xffc6c6c6), 0.0f, 0.0f, juce::Colour(0xffc6c6c6), 1.0f, 1.0f, false),
                        juce::ColourGradient(juce::Colour(0xff474747), 0.0f, 0.0f, juce::Colour(0xff474747), 1.0f, 1.0f, false));
}

unsigned GlobalTuneId(EngineProxy& proxy)
{
    auto* root = proxy.GetElementProxy(rootPath);
    return root != nullptr ? root->GetParameterIdByName("GlobalTune") : 0;
}

} // namespace

// 40 is the row's height. PropertyComponent places its first child beside the label, so the
// container gets its bounds without any code here.
MenuOptions::ParamProperty::ParamProperty(const juce::String& label, std::unique_ptr<juce::Component> content)
    : juce::PropertyComponent(label, 40), container(std::move(content))
{
    addAndMakeVisible(container.get());
}

// The control usually belongs to the panel's entries. One that no entry owns, such as the group
// around a row of toggles, comes along in ownedControl to live as long as the container.
MenuOptions::ComponentContainer::ComponentContainer(juce::Component& control, int width, int height,
                                                    std::unique_ptr<juce::Component> ownedControl,
                                                    std::unique_ptr<juce::Component> trailingText, int textWidth)
    : content(control), contentWidth(width), contentHeight(height), owned(std::move(ownedControl)),
      trailing(std::move(trailingText)), trailingWidth(textWidth)
{
    addAndMakeVisible(content);
    if (trailing != nullptr)
        addAndMakeVisible(*trailing);
}

void MenuOptions::ComponentContainer::SetTrailingWidth(int width)
{
    trailingWidth = width;
    // The container's own size has not changed, so JUCE would not call this by itself.
    resized();
}

void MenuOptions::ComponentContainer::resized()
{
    constexpr int left = 35, gap = 6;
    int width = contentWidth;
    // Take a slider designed 250 wide and a text of 60. A container of 300 leaves 300 - 35 - 6 -
    // 60 - 12 = 187 for the slider; one of 100 leaves -13, which becomes 0, so the slider gives
    // way before the text does.
    if (trailing != nullptr)
        width = std::clamp(getWidth() - left - gap - trailingWidth - rightMargin, 0, contentWidth);
    content.setBounds(left, (getHeight() - contentHeight) / 2, width, contentHeight);
    if (trailing != nullptr)
    {
        const int x = content.getRight() + gap;
        // In those two containers the text starts at 228 and keeps its 60, or starts at 41 and is
        // cut to 100 - 12 - 41 = 47.
        trailing->setBounds(x, 0, std::max(0, std::min(trailingWidth, getWidth() - rightMargin - x)), getHeight());
    }
}

MenuOptions::SliderValueText::SliderValueText(juce::Slider& target, float fontHeight) : slider(&target)
{
    setFont(juce::Font(fontHeight));
    setJustificationType(juce::Justification::centredLeft);
    // Light on the dark rows, like the row's label.
    setColour(juce::Label::textColourId, juce::Colour(MyLookAndFeel::rowTextColour));
    setMinimumHorizontalScale(0.5f);
    // SliderRow measures the bare text, so a border would take room that was not counted.
    setBorderSize({});
    setInterceptsMouseClicks(false, false);
    // Sharing the slider's Value object lets changes made without notifying the slider's listeners
    // reach this text too, a little later on the message thread. The first text still needs the
    // Refresh below.
    value.referTo(target.getValueObject());
    value.addListener(&follower);
    Refresh();
}

MenuOptions::SliderValueText::~SliderValueText()
{
    // follower is declared after value and so is destroyed first; value must have let go of it by
    // then.
    value.removeListener(&follower);
}

void MenuOptions::SliderValueText::Refresh()
{
    // The panel deletes its sliders before the rows that hold these texts, so the pointer can be
    // null while the text still exists.
    if (slider != nullptr)
        setText(slider->getTextFromValue(slider->getValue()), juce::dontSendNotification);
}

MenuOptions::SliderValueText* MenuOptions::GetValueText(int settingId) const
{
    for (const auto& [id, text] : valueTexts)
        if (id == settingId)
            return text;
    return nullptr;
}

std::unique_ptr<MenuOptions> MenuOptions::newInstance(EngineProxy& proxy, CloseCallback onClose)
{
    auto* plugin = dynamic_cast<MyPlugin*>(proxy.FindPlugin());
    if (plugin == nullptr)
        return nullptr;
    const auto& drawing = DrawingUtilities::Instance();
    return std::make_unique<MenuOptions>(proxy, plugin->GetOptionValues(), ! drawing.IsIpad(), drawing.IsExtension(),
                                         std::move(onClose));
}

MenuOptions::MenuOptions(EngineProxy& engineProxy, OptionValues& settings, bool isPhone, bool isExtension,
                         CloseCallback closed)
    : juce::Component("MenuOptions"), proxy(engineProxy), values(settings), phone(isPhone), extension(isExtension),
      onClose(std::move(closed)), entryWidth(isPhone ? 250 : 600), entryHeight(isPhone ? 18 : 25)
{
    const juce::Colour tabColour = juce::Colour(0xff555555).withAlpha(0.2f);
    tabs.setColour(juce::TabbedComponent::outlineColourId, juce::Colours::transparentBlack);
    tabs.setTabBarDepth(phone ? 40 : 50);
    tabs.setOutline(0);
    tabs.setIndent(0);
    if (phone)
    {
        // The false arguments here and in addTab leave ownership with this class, whose members
        // these components are.
        globalViewport.setViewedComponent(&globalPanel, false);
        midiAudioViewport.setViewedComponent(&midiAudioPanel, false);
        globalViewport.setScrollOnDragMode(juce::Viewport::ScrollOnDragMode::all);
        midiAudioViewport.setScrollOnDragMode(juce::Viewport::ScrollOnDragMode::all);
        tabs.addTab("Global", tabColour, &globalViewport, false);
        tabs.addTab("MIDI/Audio", tabColour, &midiAudioViewport, false);
    }
    else
    {
        tabs.addTab("Global", tabColour, &globalPanel, false);
        tabs.addTab("MIDI/Audio", tabColour, &midiAudioPanel, false);
    }
    addAndMakeVisible(tabs);

    // These buttons are added after the tabs and so lie above them, which resized relies on when
    // it places them over the tab bar or the page.
    const auto makeStyled = [this](const char* text) {
        auto button = std::make_shared<DrawnButton>(text, 9);
        button->EvictBackground();
        button->mColours[0] = button->mColours[1] = juce::Colour(0xff09d4bb);
        button->mColours[2] = juce::Colour(0xff3b3b3b);
        button->mColours[3] = juce::Colour(0xff131313);
        button->addListener(this);
        addAndMakeVisible(button.get());
        return button;
    };
    closeButton = makeStyled("Close");
    resetButton = makeStyled("Reset");

    addAllEntries();
    resized();
}

MenuOptions::~MenuOptions()
{
    // An open question outlives the panel only as a panel that no longer answers to it.
    DisconnectAll();
    // JUCE takes each control out of its container as it is deleted, but the containers keep bare
    // references, so no row may be laid out after this. The tabs and viewports then let go of the
    // panels.
    entries.clear();
    tabs.clearTabs();
    globalViewport.setViewedComponent(nullptr, false);
    midiAudioViewport.setViewedComponent(nullptr, false);
}

MyPlugin* MenuOptions::Plugin() const
{
    return dynamic_cast<MyPlugin*>(proxy.FindPlugin());
}

// An id of -1 marks a control without a setting; ResetAll and the listener callbacks pass it over.
void MenuOptions::addEntry(std::unique_ptr<juce::Component> component, int settingId)
{
    entries.push_back({ std::move(component), settingId });
}

juce::Component* MenuOptions::FindControl(int settingId) const
{
    for (const auto& entry : entries)
        if (entry.settingId == settingId)
            return entry.component.get();
    return nullptr;
}

// Reaches the engine alone. The stored setting is the caller's business: MakeRow has just read it,
// and ResetAll writes it beforehand.
void MenuOptions::SetGlobalTune(float value)
{
    auto* root = proxy.GetElementProxy(rootPath);
    if (const unsigned id = GlobalTuneId(proxy); root != nullptr && id != 0)
        root->SetFloatParameterDeferred(id, value, false);
}

// Each case takes a reference to its control before moving it into entries, because the unique_ptr
// is null afterwards. A null result makes addAllEntries leave the row out.
std::unique_ptr<MenuOptions::ParamProperty> MenuOptions::MakeRow(const OptionRows::Row& row)
{
    using Control = OptionRows::Control;
    const auto toggle = [this](const juce::String& text, int id) {
        auto button = std::make_unique<DrawnButton>(text, 6);
        // On and off apart at a glance: lit in the panel's accent, off dark.
        button->EvictBackground();
        button->mColours[0] = juce::Colour(0xff101010);
        button->mColours[1] = juce::Colour(0xffd0d0d0);
        button->mColours[2] = juce::Colour(0xff09d4bb);
        button->mColours[3] = juce::Colour(0xff202020);
        button->addListener(this);
        button->setClickingTogglesState(true);
        // Set without notification, so that building the panel does not write back what it has
        // just read.
        button->setToggleState(values.getBoolValueFor(id), juce::dontSendNotification);
        return button;
    };

    switch (row.control)
    {
        case Control::toggles:
        {
            auto group = std::make_unique<MultipleButton>();
            int i = 0;
            for (const auto& [text, id] : row.toggles)
            {
                auto button = toggle(text, id);
                // On a phone, where entryHeight is 18, the toggles start at 0, 28, 56 and so on.
                // The ninth ends at 8 * 28 + 18 = 242, within the group's 250.
                button->setBounds(i++ * (entryHeight + 10), 0, entryHeight, entryHeight);
                group->addAndMakeVisible(button.get());
                addEntry(std::move(button), id);
            }
            auto& groupRef = *group;
            return std::make_unique<ParamProperty>(
                row.label, std::make_unique<ComponentContainer>(groupRef, entryWidth, entryHeight, std::move(group)));
        }
        case Control::toggle:
        {
            auto button = toggle({}, row.settingId);
            auto& control = *button;
            addEntry(std::move(button), row.settingId);
            return std::make_unique<ParamProperty>(row.label, std::make_unique<ComponentContainer>(control, entryHeight, entryHeight));
        }
        case Control::openButton:
        {
            auto button = std::make_unique<DrawnButton>("Open", 5);
            button->addListener(this);
            openButton = button.get();
            addEntry(std::move(button), -1);
            return std::make_unique<ParamProperty>(row.label, std::make_unique<ComponentContainer>(*openButton, 100, 25));
        }
        case Control::paramSlider:
        {
            auto slider = std::make_unique<CustomParamSlider>(proxy, rootPath, GlobalTuneId(proxy), juce::Slider::LinearHorizontal);
            SetFills(*slider);
            slider->addListener(this);
            auto& control = *slider;
            addEntry(std::move(slider), row.settingId);
            // Opening the panel applies the stored tuning to the engine.
            SetGlobalTune(static_cast<float>(values.getDoubleValueFor(row.settingId)));
            return SliderRow(row, control);
        }
        case Control::slider:
        {
            auto slider = std::make_unique<Slider>(juce::Slider::LinearHorizontal, true);
            SetFills(*slider);
            // The range comes before setValue, which limits the value to the range then in force.
            slider->setRange(row.minimum, row.maximum, row.step);
            // The values read as the settings are: a number of voices, a level in dB (the bubble
            // and the value text both).
            const bool pedalNoise = row.settingId == OptionValues::PedalNoise;
            slider->setNumDecimalPlacesToDisplay(pedalNoise ? 1 : 0);
            slider->setTextValueSuffix(pedalNoise ? " dB" : " voices");
            // The panel shows the setting as it is; opening and closing it writes nothing (a knob
            // may hold a value between the panel's steps). Only a stored value outside the range
            // is written back as the slider shows it.
            const double stored = values.getDoubleValueFor(row.settingId);
            slider->setValue(stored, juce::dontSendNotification);
            // With a range of -20 to 0, a stored -25 is shown and saved as -20, while a stored -6
            // causes no write. The listener is added afterwards, so sliderValueChanged plays no
            // part in this.
            if (stored < row.minimum || stored > row.maximum)
                values.setValueFor(row.settingId, slider->getValue(), true);
            slider->addListener(this);
            auto& control = *slider;
            addEntry(std::move(slider), row.settingId);
            return SliderRow(row, control);
        }
        case Control::versionLabel:
        {
            LinuxNativeHooks hooks;
            auto label = std::make_unique<juce::Label>(juce::String(), hooks.getAppVersion() + " (" + hooks.getAppBuildNumber() + ") ");
            if (phone)
                label->setFont(juce::Font(12.0f));
            label->setColour(juce::Label::textColourId, juce::Colour(MyLookAndFeel::rowTextColour));
            versionLabel = label.get();
            addEntry(std::move(label), -1);
            return std::make_unique<ParamProperty>(row.label, std::make_unique<ComponentContainer>(*versionLabel, entryWidth, entryHeight));
        }
    }
    return nullptr;
}

// The decimals and the suffix must be set before this call, since the finished texts are measured
// here. The row owns the text and its container; the two vectors keep plain pointers.
std::unique_ptr<MenuOptions::ParamProperty> MenuOptions::SliderRow(const OptionRows::Row& row, juce::Slider& control)
{
    auto text = std::make_unique<SliderValueText>(control, phone ? 12.0f : 15.0f);
    valueTexts.emplace_back(row.settingId, text.get());
    // Room for the longest of the texts at the ends of the range, at the text's own width.
    int textWidth = 0;
    for (const double value : { control.getMinimum(), control.getMaximum(), control.getValue() })
        textWidth = std::max(textWidth, text->getFont().getStringWidth(control.getTextFromValue(value)));
    auto container = std::make_unique<ComponentContainer>(control, entryWidth, entryHeight, nullptr, std::move(text), textWidth + 4);
    valueRows.push_back(container.get());
    return std::make_unique<ParamProperty>(row.label, std::move(container));
}

void MenuOptions::addAllEntries()
{
    const auto rows = OptionRows::Build(phone, extension, values.getDoubleValueFor(OptionValues::Polyphony),
                                        values.getDoubleValueFor(OptionValues::PedalNoise));
    // The map just gathers the rows by section. The order on screen comes from the add calls
    // below, and a new section name needs its own call there.
    std::map<juce::String, juce::Array<juce::PropertyComponent*>> sections;
    for (const auto& row : rows)
        if (auto property = MakeRow(row))
            sections[row.section].add(property.release());

    const auto add = [&](juce::PropertyPanel& panel, const char* section) {
        if (auto it = sections.find(section); it != sections.end())
            panel.addSection(section, it->second, true, -1, 0);
    };
    add(globalPanel, "Global");
    add(globalPanel, "Misc");
    add(midiAudioPanel, "General");
    add(midiAudioPanel, "Audio");
    add(midiAudioPanel, "MIDI");

    // A second pass is needed because the widest text is known once the slider rows all exist:
    // widths of 48, 62 and 70 become 70 each.
    int textWidth = 0;
    for (const auto* container : valueRows)
        textWidth = std::max(textWidth, container->GetTrailingWidth());
    for (auto* container : valueRows)
        container->SetTrailingWidth(textWidth);
}

void MenuOptions::paint(juce::Graphics& g)
{
    const juce::Image image = DrawingUtilities::Instance().getImage("_about.png");
    if (image.isValid())
    {
        int scale = 1;
        if (const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
            scale = juce::jmax(1, static_cast<int>(display->scale));
        // The source is measured in image pixels: at scale 2 a panel of 300 by 200 shows the
        // image's top left 600 by 400, not the whole image shrunk to fit.
        g.drawImage(image, 0, 0, getWidth(), getHeight(), 0, 0, getWidth() * scale, getHeight() * scale);
    }
    // An alpha of 0xee is 238 of 255, so about 7 percent of the image shows through.
    g.fillAll(juce::Colour(0xee000000));
}

void MenuOptions::resized()
{
    // The panel fills the area its editor gives it; the buttons keep to its right end.
    const int w = getWidth();
    const int h = getHeight();
    if (! phone)
    {
        // Both variants keep Close 169 - 155 = 14 from the right edge and leave 15 between the
        // buttons; just the height and the vertical place differ.
        if (extension)
        {
            resetButton->setBounds(w - 339, 3, 155, 50);
            closeButton->setBounds(w - 169, 3, 155, 50);
        }
        else
        {
            resetButton->setBounds(w - 339, h - 118, 155, 65);
            closeButton->setBounds(w - 169, h - 118, 155, 65);
        }
        globalPanel.setBounds(0, 50, w, h - 65);
        midiAudioPanel.setBounds(0, 50, w, h - 65);
        tabs.setBounds(0, 0, w, h);
        return;
    }

    resetButton->setBounds(w - 134, 3, 64, 32);
    closeButton->setBounds(w - 67, 3, 64, 32);
    tabs.setBounds(0, 0, w, h);
    for (auto* viewport : { &globalViewport, &midiAudioViewport })
    {
        viewport->setBounds(0, 40, w, h - 40);
        auto* panel = dynamic_cast<juce::PropertyPanel*>(viewport->getViewedComponent());
        // A viewport does not size what it shows. With its full content height the panel scrolls
        // in the outer viewport, and one entryHeight is left free below the last row: a content of
        // 600 gives 618.
        if (panel != nullptr)
            panel->setSize(w - viewport->getScrollBarThickness(), entryHeight + panel->getTotalContentHeight());
    }
}

// JUCE calls this for hovering and pressing as well as toggling, so the same value may be written
// several times.
void MenuOptions::buttonStateChanged(juce::Button* button)
{
    for (const auto& entry : entries)
        if (entry.component.get() == button && entry.settingId >= 1)
            values.setValueFor(entry.settingId, button->getToggleState(), true);
}

void MenuOptions::sliderValueChanged(juce::Slider* slider)
{
    for (const auto& entry : entries)
    {
        if (entry.component.get() != slider || entry.settingId < 0)
            continue;
        double value = slider->getValue();
        // The parameter slider pushed its value to the parameter first: the setting takes the
        // parameter's own value.
        if (auto* paramSlider = dynamic_cast<CustomParamSlider*>(slider))
            value = paramSlider->GetValue();
        values.setValueFor(entry.settingId, value, true);
    }
}

void MenuOptions::buttonClicked(juce::Button* button)
{
    if (openButton != nullptr && button == openButton)
    {
        proxy.GetPlugin().AudioSettingsRequestSignal.Emit();
    }
    else if (button == closeButton.get())
    {
        // The view goes back first and the callback comes last, as it may arrange this panel's
        // deletion. It must not delete it on the spot, because the button's click is still
        // running.
        if (auto* plugin = Plugin(); plugin != nullptr && plugin->GetMainWindow() != nullptr)
            plugin->GetMainWindow()->RestoreView();
        if (onClose)
            onClose(*this);
    }
    else if (button == resetButton.get())
    {
        // Every setting of the panel goes back at once: the user says so first.
        if (resetQuestion != nullptr)
            return;
        // The box manages its own lifetime, hence the plain new and the SafePointer, which turns
        // null when the box goes. The entries and the signal are in place before it is displayed.
        auto* question = new CustomAlertBox(proxy, resetTitle, resetMessage);
        question->addEntry(resetConfirmed, "Reset", true);
        question->addEntry(resetCancelled, "Cancel", false);
        question->mResultSignal.Connect(this, &MenuOptions::OnResetAnswer);
        resetQuestion = question;
        question->Display();
    }
}

void MenuOptions::OnResetAnswer(int entry)
{
    // The box may still exist while it delivers its answer, and would then block the next click on
    // Reset.
    resetQuestion = nullptr;
    if (entry == resetConfirmed)
        ResetAll();
}

// Writes each setting directly and does not wait for the control to report back, since one that
// already shows its default sends nothing.
void MenuOptions::ResetAll()
{
    for (const auto& entry : entries)
    {
        if (entry.settingId < 0)
            continue;
        const double value = values.getDefaultValueForId(entry.settingId);
        values.setValueFor(entry.settingId, value, true);
        juce::Component* control = entry.component.get();
        // Tested before juce::Slider, because a CustomParamSlider is one too and would take that
        // branch.
        if (dynamic_cast<CustomParamSlider*>(control) != nullptr)
            SetGlobalTune(static_cast<float>(value));
        else if (auto* slider = dynamic_cast<juce::Slider*>(control))
            slider->setValue(value, juce::sendNotificationAsync);
        else if (auto* toggle = dynamic_cast<juce::Button*>(control))
            toggle->setToggleState(value != 0.0, juce::sendNotification);
    }
}

} // namespace qel
