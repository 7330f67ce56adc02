#include "plugin/standalone/StandalonePluginWindow.h"

#include <exception>

#include "foundation/TraceLog.h"
#include "foundation/UserAction.h"
#include "plugin/framework/PluginFactory.h"
#include "plugin/framework/MainPluginWindowBase.h"
#include "plugin/standalone/SettingsFileCheck.h"
#include "plugin/standalone/StandaloneTrace.h"

namespace qel
{

namespace
{

constexpr int devicePollIntervalMs = 2000;
constexpr int sessionBufferSize = 32768;

juce::String ProductName()
{
    return Plugin::GetPluginDefinition().GetProductName();
}

const PluginDefinition::ChannelConfig& ConfigurationAt(int index)
{
    static const PluginDefinition::ChannelConfig fallback { ChannelSetType::Empty, ChannelSetType::Stereo };
    const auto& definition = Plugin::GetPluginDefinition();
    const auto* configurations = definition.GetChannelConfigurations();
    const auto count = static_cast<int>(definition.GetNumChannelConfigurations());
    if (configurations == nullptr || count <= 0)
        return fallback;
    return configurations[juce::jlimit(0, count - 1, index)];
}

} // namespace

StandalonePluginWindow::StandalonePluginWindow(const juce::String& title, juce::Colour background)
    : juce::DocumentWindow(title, background, juce::DocumentWindow::minimiseButton | juce::DocumentWindow::closeButton,
                           true)
{
    const auto& definition = Plugin::GetPluginDefinition();

    if (! definition.UsesSharedSettings())
    {
        juce::PropertiesFile::Options options;
        options.applicationName = ProductName() + "_StandAlone";
        options.filenameSuffix = "properties";
        options.folderName = ProductName();
        options.osxLibrarySubFolder = "Preferences";
        options.ignoreCaseOfKeyNames = true;
        options.millisecondsBeforeSaving = 1000;
        options.storageFormat = juce::PropertiesFile::storeAsXML;
        properties.setStorageParameters(CheckedSettingsOptions(options));
    }

    setTitleBarButtonsRequired(definition.IsResizable() ? juce::DocumentWindow::allButtons
                                                        : juce::DocumentWindow::minimiseButton
                                                              | juce::DocumentWindow::closeButton,
                               false);
    setUsingNativeTitleBar(true);

    // Linux has no application-wide menu, so the menus are shown in the window. The bar comes
    // first: the window's size for its content counts it, so the editor keeps its whole size.
    setMenuBar(this);

    content = new StandaloneWindowContent();
    setContentOwned(content, true);

    CreatePlugin();

    OpenDevice();
    if (plugin != nullptr)
        testNote = StandaloneTestNote::FromEnvironment(audioCallback, [](bool heardAudio) {
            // The program was started to check that it sounds: it quits with the answer.
            if (auto* app = juce::JUCEApplicationBase::getInstance())
            {
                app->setApplicationReturnValue(heardAudio ? 0 : 1);
                juce::MessageManager::callAsync([] {
                    if (auto* running = juce::JUCEApplicationBase::getInstance())
                        running->systemRequestedQuit();
                });
            }
        });
    UpdateStatus();
    startTimer(devicePollIntervalMs);
}

void StandalonePluginWindow::CreatePlugin()
{
    try
    {
        auto* factory = GetPluginFactory();
        if (factory == nullptr)
        {
            pluginError = "no plugin factory is installed";
        }
        else
        {
            plugin = factory->CreatePlugin(Plugin::PluginFormat::Standalone);
            if (plugin == nullptr)
                pluginError = "the plugin factory gave no plugin";
        }

        if (plugin != nullptr)
        {
            plugin->DestroyedSignal.Connect(this, &StandalonePluginWindow::OnPluginDestroyed);
            plugin->AudioSettingsRequestSignal.Connect(this, &StandalonePluginWindow::ShowAudioSettings);
            plugin->StateLoadedSignal.Connect(this, &StandalonePluginWindow::OnStateLoaded);

            if (auto* editor = plugin->CreateMainPluginWindow())
                content->SetEditor(std::unique_ptr<juce::Component>(editor));
            setContentComponentSize(content->getWidth(), content->getHeight());
        }
    }
    catch (const std::exception& error)
    {
        pluginError = error.what();
    }
    catch (...)
    {
        pluginError = "creating the plugin failed";
    }

    if (pluginError.isNotEmpty())
    {
        // The window runs on without a plugin, but never silently.
        std::cerr << "No plugin: " << pluginError.toStdString() << std::endl;
        plugin.reset();
        content->RemoveEditor();
    }

    audioCallback.SetPlugin(plugin.get());
    StandaloneTrace(plugin != nullptr ? juce::String("Plugin: created") : "Plugin: none (" + pluginError + ")");
}

void StandalonePluginWindow::OpenDevice()
{
    const auto& configuration = ConfigurationAt(audioCallback.GetSelectedConfiguration());
    const auto numInputs = static_cast<int>(GetChannelCount(configuration.first));
    const auto numOutputs = static_cast<int>(GetChannelCount(configuration.second));

    std::unique_ptr<juce::XmlElement> savedState;
    if (auto* settings = properties.getUserSettings())
        savedState = settings->getXmlValue(deviceStateKey);
    if (savedState != nullptr)
        TraceStream() << "SAVED STATE:" << savedState->toString().removeCharacters("\n").toStdString() << std::endl;

    // The toolkit loses the port object of a virtual port it could not create on Linux, so the
    // ports are only tried when the ALSA sequencer is there; they could not exist without it.
#if JUCE_LINUX
    const bool sequencerPresent = juce::File("/dev/snd/seq").exists();
#else
    const bool sequencerPresent = true;
#endif
    if (sequencerPresent)
    {
        virtualMidiInput = juce::MidiInput::createNewDevice(ProductName(), &audioCallback.GetMidiCollector());
        if (virtualMidiInput != nullptr)
            virtualMidiInput->start();
        virtualMidiOutput = juce::MidiOutput::createNewDevice(ProductName());
    }

    // The saved device names are kept as they are: the platform's own names are stable here.
    deviceManager.initialise(numInputs, numOutputs, savedState.get(), true, {}, nullptr);
    deviceManager.FallBackToSilentDevice();

    deviceManager.addMidiInputDeviceCallback({}, &audioCallback.GetMidiCollector());
    deviceManager.addAudioCallback(&audioCallback);
}

StandalonePluginWindow::~StandalonePluginWindow()
{
    stopTimer();
    testNote.reset();
    deviceManager.removeMidiInputDeviceCallback({}, &audioCallback.GetMidiCollector());
    deviceManager.removeAudioCallback(&audioCallback);
    deviceManager.closeAudioDevice();
    if (virtualMidiInput != nullptr)
        virtualMidiInput->stop();
    keyboardState.removeListener(this);
    keyboardDialog.reset();

    if (plugin != nullptr)
    {
        content->RemoveEditor();
        audioCallback.SetPlugin(nullptr);
        plugin.reset();
    }
    setMenuBar(nullptr);
    clearContentComponent();
    content = nullptr;
    StandaloneTrace("Window closed");
}

void StandalonePluginWindow::UpdateStatus()
{
    juce::StringArray lines;
    if (plugin == nullptr)
        lines.add("No plugin: " + (pluginError.isNotEmpty() ? pluginError : juce::String("it has been destroyed")));

    auto* device = deviceManager.getCurrentAudioDevice();
    if (deviceManager.IsUsingSilentDevice())
        lines.add("No sound card: running silently until an audio device appears.");
    else if (device != nullptr)
        lines.add("Audio device: " + device->getName() + " (" + juce::String(device->getCurrentSampleRate(), 0)
                  + " Hz, " + juce::String(device->getCurrentBufferSizeSamples()) + " samples)");

    const auto text = lines.joinIntoString("  ");
    if (content != nullptr && content->GetStatus() != text)
    {
        content->SetStatus(text);
        StandaloneTrace("Status: " + text);
    }
}

void StandalonePluginWindow::timerCallback()
{
    if (deviceManager.IsUsingSilentDevice())
        deviceManager.TryRealDevice();
    UpdateStatus();
}

//==================================================================================================
// Sessions

void StandalonePluginWindow::LoadSession(const juce::File& file)
{
    juce::FileInputStream stream(file);
    if (! stream.openedOk() || plugin == nullptr)
        return;

    std::vector<char> bytes(static_cast<std::size_t>(std::max<juce::int64>(stream.getTotalLength(), 0)));
    if (! bytes.empty())
        bytes.resize(static_cast<std::size_t>(std::max(stream.read(bytes.data(), static_cast<int>(bytes.size())), 0)));

    ScopedSpinLock lock(audioCallback.GetWindowLock());
    plugin->onSetParams(bytes, String(file.getFullPathName()));
}

bool StandalonePluginWindow::SaveSession(const juce::File& file)
{
    if (plugin == nullptr)
        return false;

    juce::FileOutputStream stream(file, sessionBufferSize);
    if (! stream.openedOk())
        return false;

    stream.setPosition(0);
    stream.truncate();

    std::vector<char> bytes;
    plugin->onGetParams(bytes);
    // A plugin with nothing to say yet (its program still loading) leaves an empty session.
    const bool written = bytes.empty() || stream.write(bytes.data(), bytes.size());
    stream.flush();
    return written && stream.getStatus().wasOk();
}

void StandalonePluginWindow::ChooseAndLoadSession()
{
    juce::FileChooser chooser("enter the filename from which to load a session",
                              juce::File::getSpecialLocation(juce::File::userHomeDirectory), "*.*", true, false,
                              nullptr);
    if (chooser.browseForFileToOpen())
        LoadSession(chooser.getResult());
}

void StandalonePluginWindow::ChooseAndSaveSession()
{
    juce::FileChooser chooser("enter the filename from which to save a session",
                              juce::File::getSpecialLocation(juce::File::userHomeDirectory), "*.*", true, false,
                              nullptr);
    if (chooser.browseForFileToSave(true))
    {
        const UserAction asked; // the save may ask about the samples it keeps
        SaveSession(chooser.getResult());
    }
}

void StandalonePluginWindow::OnStateLoaded()
{
    StandaloneTrace("Session loaded into the plugin");
}

//==================================================================================================
// Audio settings, keyboard, plugin lifetime

void StandalonePluginWindow::ShowAudioSettings()
{
    if (plugin != nullptr && plugin->AudioSettingsSignal.IsConnected())
    {
        plugin->AudioSettingsSignal(deviceManager, properties);
    }
    else
    {
        // Nobody shows the settings for the plugin (or there is none): the window does.
        auto selector = std::make_unique<juce::AudioDeviceSelectorComponent>(deviceManager, 0, 256, 0, 256, true,
                                                                              true, true, false);
        selector->setSize(500, 450);
        juce::DialogWindow::LaunchOptions options;
        options.dialogTitle = "Audio and MIDI Settings";
        options.dialogBackgroundColour = juce::Colour(defaultBackground);
        options.content.setOwned(selector.release());
        options.escapeKeyTriggersCloseButton = true;
        options.useNativeTitleBar = true;
        options.resizable = false;
#if JUCE_MODAL_LOOPS_PERMITTED
        options.runModal();
#else
        options.launchAsync();
#endif
    }

    if (auto* settings = properties.getUserSettings())
    {
        if (const auto state = deviceManager.createStateXml())
            settings->setValue(deviceStateKey,
                               state->toString(juce::XmlElement::TextFormat().singleLine().withoutHeader()));
        settings->saveIfNeeded();
    }
    UpdateStatus();
}

void StandalonePluginWindow::ShowMidiKeyboard()
{
    if (keyboardDialog != nullptr)
    {
        keyboardDialog->toFront(true);
        return;
    }

    keyboardDialog = std::make_unique<MidiKeyboardDialog>(*this, "MIDI Virtual Keyboard", juce::Colour(defaultBackground));
    keyboardDialog->setAlwaysOnTop(true);
    keyboardDialog->setUsingNativeTitleBar(true);
    keyboardState.addListener(this);
    keyboardDialog->setContentOwned(
        new juce::MidiKeyboardComponent(keyboardState, juce::MidiKeyboardComponent::horizontalKeyboard), true);
    keyboardDialog->centreWithSize(300, 100);
    keyboardDialog->setVisible(true);
}

void StandalonePluginWindow::CloseMidiKeyboard()
{
    keyboardState.removeListener(this);
    keyboardDialog.reset();
}

void StandalonePluginWindow::OnPluginDestroyed()
{
    if (content != nullptr)
        content->RemoveEditor();
}

void StandalonePluginWindow::memoryWarningReceived()
{
    if (plugin != nullptr)
        plugin->memoryWarningReceived();
}

//==================================================================================================
// Menus and window

juce::StringArray StandalonePluginWindow::getMenuBarNames()
{
    juce::StringArray names { "File" };
    if (Plugin::GetPluginDefinition().GetNumChannelConfigurations() > 1)
        names.add("Configuration");
    return names;
}

juce::PopupMenu StandalonePluginWindow::getMenuForIndex(int topLevelMenuIndex, const juce::String&)
{
    const auto& definition = Plugin::GetPluginDefinition();
    juce::PopupMenu menu;
    if (topLevelMenuIndex == 0)
    {
        menu.addItem(1, "Audio and MIDI Settings...");
        if (definition.HasVirtualKeyboard() && definition.AcceptsMidi())
            menu.addItem(2, "MIDI Virtual Keyboard...");
        if (definition.HasSessionMenu())
        {
            menu.addItem(3, "Load");
            menu.addItem(4, "Save");
        }
        menu.addSeparator();
        menu.addItem(5, "Quit"); // as the window's close button: the plugin is asked first
        return menu;
    }

    const auto* configurations = definition.GetChannelConfigurations();
    for (std::uint32_t i = 0; configurations != nullptr && i < definition.GetNumChannelConfigurations(); ++i)
    {
        const bool ticked = plugin != nullptr && plugin->GetChannelConfig() == configurations[i];
        menu.addItem(static_cast<int>(i) + 1, GetChannelSetName(configurations[i].second).ToJuce(), true, ticked);
    }
    return menu;
}

void StandalonePluginWindow::menuItemSelected(int menuItemID, int topLevelMenuIndex)
{
    if (topLevelMenuIndex == 1)
    {
        audioCallback.SetSelectedConfiguration(menuItemID - 1);
        menuItemsChanged();
        return;
    }

    switch (menuItemID)
    {
        case 1: ShowAudioSettings(); break;
        case 2: ShowMidiKeyboard(); break;
        case 3: ChooseAndLoadSession(); break;
        case 4: ChooseAndSaveSession(); break;
        case 5: closeButtonPressed(); break;
        default: break;
    }
}

void StandalonePluginWindow::closeButtonPressed()
{
    if (auto* application = juce::JUCEApplicationBase::getInstance())
        application->systemRequestedQuit();
}

void StandalonePluginWindow::parentHierarchyChanged()
{
    juce::DocumentWindow::parentHierarchyChanged();

    const auto& definition = Plugin::GetPluginDefinition();
    auto* peer = getPeer();
    if (! definition.IsResizable() || peer == nullptr)
        return;

    setResizable(true, false);
    const auto windowBorder = getBorderThickness();
    const auto contentBorder = getContentComponentBorder();
    const auto frameSize = peer->getFrameSizeIfPresent();
    const auto frame = frameSize ? *frameSize : juce::BorderSize<int>();
    const int minimumWidth = definition.GetMinimumEditorWidth() + windowBorder.getLeftAndRight()
                           + contentBorder.getLeftAndRight() + frame.getLeftAndRight();
    const int minimumHeight = definition.GetMinimumEditorHeight() + windowBorder.getTopAndBottom()
                            + contentBorder.getTopAndBottom() + frame.getTopAndBottom() + getTitleBarHeight();
    setResizeLimits(minimumWidth, minimumHeight, 10000, 10000);
}

} // namespace qel
