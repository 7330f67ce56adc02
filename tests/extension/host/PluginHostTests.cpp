// Loads the built LV2 and VST3 bundles through the toolkit's own hosting classes and checks what
// a host relies on: the buses, the name and programs, MIDI in and out, sound from a note in the
// block that carries it, an offline render that sounds from its first block, decay after the
// note-off, a program chosen by the host, state moved between two instances (an offline render
// after the move the same to the bit), prompt unloading while a program loads, the editor at its
// first and at a resized size, and a knob turned in it reaching the host as a state change.
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivstunits.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "XPointer.h"

// Xlib's error handler, declared here rather than through Xlib's header, whose macros clash with
// the toolkit's and the test framework's names.
extern "C"
{
typedef int (*XlibErrorHandler)(void* display, void* event);
XlibErrorHandler XSetErrorHandler(XlibErrorHandler handler);
}

namespace
{

/** What a toolkit application installs for itself: X errors (a window property the server has
    no atom for, under a bare X server) are not fatal. Without an application object the toolkit
    leaves Xlib's default handler, which ends the process. */
int IgnoreXError(void*, void*)
{
    return 0;
}

constexpr double sampleRate = 48000.0;
constexpr int blockSize = 256;
const juce::File bundles { QEL_PLUGIN_BUNDLES };

struct FormatCase
{
    const char* name;
};

std::unique_ptr<juce::AudioPluginFormat> MakeFormat(const juce::String& name)
{
    if (name == "LV2")
        return std::make_unique<juce::LV2PluginFormat>();
    return std::make_unique<juce::VST3PluginFormat>();
}

juce::PluginDescription Describe(juce::AudioPluginFormat& format, const juce::String& name)
{
    juce::OwnedArray<juce::PluginDescription> found;
    if (name == "LV2")
    {
        const auto uris = format.searchPathsForPlugins(juce::FileSearchPath(bundles.getChildFile("LV2").getFullPathName()), true);
        for (const auto& uri : uris)
            if (uri.contains("KestrovaZell"))
                format.findAllTypesForFile(found, uri);
    }
    else
    {
        format.findAllTypesForFile(found, bundles.getChildFile("VST3/KestrovaZell.vst3").getFullPathName());
    }
    return found.isEmpty() ? juce::PluginDescription {} : *found[0];
}

/** The programs a host is offered: for VST3 the plug-in's program list (its unit information),
    which is what a VST3 host reads; the toolkit's VST3 host lists them only through the
    program-change parameter. */
juce::StringArray ProgramNames(juce::AudioPluginInstance& plugin, const juce::String& formatName)
{
    juce::StringArray names;
    if (formatName != "VST3")
    {
        for (int index = 0; index < plugin.getNumPrograms(); ++index)
            names.add(plugin.getProgramName(index));
        return names;
    }
    struct ComponentOf final : juce::ExtensionsVisitor
    {
        void visitVST3Client(const VST3Client& client) override { component = client.getIComponentPtr(); }
        Steinberg::Vst::IComponent* component = nullptr;
    } visitor;
    plugin.getExtensions(visitor);
    auto* component = visitor.component;
    void* found = nullptr;
    if (component == nullptr || component->queryInterface(Steinberg::Vst::IUnitInfo_iid, &found) != Steinberg::kResultOk)
        return names;
    auto* units = static_cast<Steinberg::Vst::IUnitInfo*>(found);
    for (Steinberg::int32 list = 0; list < units->getProgramListCount(); ++list)
    {
        Steinberg::Vst::ProgramListInfo info {};
        if (units->getProgramListInfo(list, info) != Steinberg::kResultOk)
            continue;
        for (Steinberg::int32 program = 0; program < info.programCount; ++program)
        {
            Steinberg::Vst::String128 name {};
            if (units->getProgramName(info.id, program, name) == Steinberg::kResultOk)
                names.add(juce::String(juce::CharPointer_UTF16(reinterpret_cast<const juce::CharPointer_UTF16::CharType*>(name))));
        }
    }
    units->release();
    return names;
}

float Peak(const juce::AudioBuffer<float>& buffer)
{
    float peak = 0.0f;
    for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
        peak = std::max(peak, buffer.getMagnitude(channel, 0, buffer.getNumSamples()));
    return peak;
}

class PluginHost : public ::testing::TestWithParam<FormatCase>
{
protected:
    void SetUp() override
    {
        format = MakeFormat(GetParam().name);
        description = Describe(*format, GetParam().name);
        ASSERT_TRUE(description.fileOrIdentifier.isNotEmpty()) << "no " << GetParam().name << " bundle under " << bundles.getFullPathName();
    }

    std::unique_ptr<juce::AudioPluginInstance> Load()
    {
        juce::String error;
        auto instance = format->createInstanceFromDescription(description, sampleRate, blockSize, error);
        EXPECT_NE(instance, nullptr) << error;
        if (instance != nullptr)
        {
            instance->enableAllBuses();
            instance->prepareToPlay(sampleRate, blockSize);
        }
        return instance;
    }

    static void Pump(int milliseconds)
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil(milliseconds);
    }

    /** Takes the editor out of its window and deletes it. The toolkit's embedding of an LV2 UI
        answers the window system's resize notices with calls posted to the message loop that hold
        the embedding's address: the window is hidden and the loop run first, so that none is still
        queued when the editor goes. */
    static void CloseEditor(juce::DocumentWindow& window, std::unique_ptr<juce::AudioProcessorEditor>& editor)
    {
        window.clearContentComponent();
        window.setVisible(false);
        Pump(300);
        editor.reset();
    }

    /** Renders one block with the given MIDI; returns the block's audio and leaves the output MIDI in midi. */
    static juce::AudioBuffer<float> Render(juce::AudioPluginInstance& plugin, juce::MidiBuffer& midi)
    {
        juce::AudioBuffer<float> buffer(std::max(2, plugin.getTotalNumOutputChannels()), blockSize);
        buffer.clear();
        plugin.processBlock(buffer, midi);
        return buffer;
    }

    /** Plays a note each try until the program has loaded and settled: the note sounds in the
        block that carries it three tries in a row (the default preset and a restored state are
        applied after the program first sounds, and while they are the plug-in skips blocks).
        False when that never happens. */
    static bool WaitUntilSounding(juce::AudioPluginInstance& plugin, int note)
    {
        const auto deadline = juce::Time::getMillisecondCounter() + 60000;
        int soundedInARow = 0;
        while (juce::Time::getMillisecondCounter() < deadline)
        {
            juce::MidiBuffer midi;
            midi.addEvent(juce::MidiMessage::noteOn(1, note, (juce::uint8) 100), 0);
            soundedInARow = Peak(Render(plugin, midi)) > 1.0e-4f ? soundedInARow + 1 : 0;
            juce::MidiBuffer off;
            off.addEvent(juce::MidiMessage::noteOff(1, note), 0);
            Render(plugin, off);
            if (soundedInARow == 3)
                return true;
            Pump(50);
        }
        return false;
    }

    std::unique_ptr<juce::AudioPluginFormat> format;
    juce::PluginDescription description;
};

TEST_P(PluginHost, DescribesItselfAsAStereoInstrumentWithMidiInAndOut)
{
    auto plugin = Load();
    ASSERT_NE(plugin, nullptr);
    EXPECT_EQ(plugin->getTotalNumInputChannels(), 0);
    EXPECT_EQ(plugin->getTotalNumOutputChannels(), 2);
    EXPECT_TRUE(plugin->getName().contains("Kestrova Zell"));
    EXPECT_TRUE(plugin->acceptsMidi());
    EXPECT_TRUE(plugin->producesMidi());
    EXPECT_TRUE(description.isInstrument);
    // The factory presets, in the preset bar's order (the toolkit's LV2 host lists the bundle's
    // presets in whatever order its library gives them).
    auto programs = ProgramNames(*plugin, GetParam().name);
    if (juce::String(GetParam().name) == "LV2")
        programs.sortNatural();
    EXPECT_EQ(programs.joinIntoString(", "), "1-Classic, 2-Bright, 3-Soft, 4-Hall");

    // Only the fixed layout is offered. Hosts change layouts while the plug-in is inactive (an
    // active VST3 plug-in is not even asked).
    plugin->releaseResources();
    auto layout = plugin->getBusesLayout();
    layout.getChannelSet(false, 0) = juce::AudioChannelSet::mono();
    EXPECT_FALSE(plugin->checkBusesLayoutSupported(layout));
}

TEST_P(PluginHost, NoteOnSoundsInItsBlockAndDecaysAfterNoteOffWithoutEchoingMidi)
{
    auto plugin = Load();
    ASSERT_NE(plugin, nullptr);
    ASSERT_TRUE(WaitUntilSounding(*plugin, 60)) << "no steady sound from a note within 60 s";

    juce::MidiBuffer midi;
    midi.addEvent(juce::MidiMessage::noteOn(1, 64, (juce::uint8) 110), 10);
    const auto sounding = Render(*plugin, midi);
    EXPECT_GT(Peak(sounding), 1.0e-4f);
    EXPECT_TRUE(midi.isEmpty()) << "input notes must not come back as output MIDI";

    juce::MidiBuffer off;
    off.addEvent(juce::MidiMessage::noteOff(1, 60), 0);
    off.addEvent(juce::MidiMessage::noteOff(1, 64), 0);
    Render(*plugin, off);
    EXPECT_TRUE(off.isEmpty());
    float last = 1.0f;
    for (int block = 0; block < 2000 && last > 1.0e-4f; ++block)
    {
        juce::MidiBuffer none;
        last = Peak(Render(*plugin, none));
    }
    EXPECT_LE(last, 1.0e-4f) << "the notes never died away";
}

// An export started as soon as the session opens: the host renders offline while the program
// still loads. The first block already sounds its note (a real-time host would get silence until
// the program is there). The host's message thread goes on meanwhile, as in a real host.
TEST_P(PluginHost, AnOfflineRenderRightAfterLoadingSoundsFromItsFirstBlock)
{
    auto plugin = Load();
    ASSERT_NE(plugin, nullptr);
    plugin->setNonRealtime(true);
    std::atomic<bool> rendered { false };
    float firstPeak = 0.0f;
    std::thread render([&] {
        juce::MidiBuffer midi;
        midi.addEvent(juce::MidiMessage::noteOn(1, 60, (juce::uint8) 100), 0);
        firstPeak = Peak(Render(*plugin, midi));
        rendered = true;
    });
    const auto deadline = juce::Time::getMillisecondCounter() + 60000;
    while (! rendered && juce::Time::getMillisecondCounter() < deadline)
        Pump(20);
    render.join();
    // An unloaded program gives exact silence; the recorded note itself may take a few
    // milliseconds to rise (some velocity layers' samples start that softly), so any sound counts.
    EXPECT_GT(firstPeak, 1.0e-6f) << "the export's first block is silent";
}

// A host deactivates and activates the plug-in to flush it, at the same rate and block size
// (Ardour does so as an export starts; the toolkit's VST3 host stops processing, deactivates,
// sets up and activates again, its LV2 host makes the instance again): a chord held on the pedal
// before, and the room's tail behind it, are silent after, from the first block.
TEST_P(PluginHost, ANoteHeldBeforeADeactivateIsSilentAfterTheActivate)
{
    auto plugin = Load();
    ASSERT_NE(plugin, nullptr);
    ASSERT_TRUE(WaitUntilSounding(*plugin, 60)) << "no steady sound from a note within 60 s";
    juce::MidiBuffer held;
    held.addEvent(juce::MidiMessage::controllerEvent(1, 64, 127), 0);
    held.addEvent(juce::MidiMessage::noteOn(1, 48, (juce::uint8) 110), 0);
    held.addEvent(juce::MidiMessage::noteOn(1, 55, (juce::uint8) 90), 0);
    // The default preset may still be applied after the program first sounds (a new engine takes
    // over): the chord is played again until it still sounds 50 blocks on.
    float before = 0.0f;
    for (int attempt = 0; attempt < 10 && before <= 1.0e-3f; ++attempt)
    {
        Pump(100);
        juce::MidiBuffer chord(held);
        Render(*plugin, chord);
        for (int block = 0; block < 50; ++block)
        {
            juce::MidiBuffer none;
            before = Peak(Render(*plugin, none));
        }
    }
    ASSERT_GT(before, 1.0e-3f) << "the chord does not sound";

    plugin->releaseResources();
    plugin->prepareToPlay(sampleRate, blockSize);
    for (int block = 0; block < 4; ++block)
    {
        juce::MidiBuffer none;
        EXPECT_EQ(Peak(Render(*plugin, none)), 0.0f) << "block " << block << " after the activation";
    }
}

TEST_P(PluginHost, StateSavedFromOneInstanceMakesASecondRenderTheSame)
{
    auto first = Load();
    ASSERT_NE(first, nullptr);
    ASSERT_TRUE(WaitUntilSounding(*first, 60));
    juce::MemoryBlock state;
    first->getStateInformation(state);
    ASSERT_GT(state.getSize(), 0u);

    auto second = Load();
    ASSERT_NE(second, nullptr);
    second->setStateInformation(state.getData(), static_cast<int>(state.getSize()));
    ASSERT_TRUE(WaitUntilSounding(*second, 60));

    // Both fall silent, then play the same notes. What is left of the earlier notes (below -120 dB
    // when the wait ends, the hall's tail longer) differs between the two, hence the -80 dB
    // tolerance.
    for (auto* plugin : { first.get(), second.get() })
    {
        juce::MidiBuffer allOff;
        for (int channel = 1; channel <= 16; ++channel)
            allOff.addEvent(juce::MidiMessage::allNotesOff(channel), 0);
        Render(*plugin, allOff);
        for (int block = 0; block < 2000; ++block)
        {
            juce::MidiBuffer none;
            if (Peak(Render(*plugin, none)) < 1.0e-6f)
                break;
        }
    }
    for (int block = 0; block < 8; ++block)
    {
        juce::MidiBuffer a, b;
        if (block == 0)
        {
            a.addEvent(juce::MidiMessage::noteOn(1, 67, (juce::uint8) 90), 17);
            b = a;
        }
        const auto audioA = Render(*first, a);
        const auto audioB = Render(*second, b);
        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < blockSize; ++i)
                ASSERT_NEAR(audioA.getSample(channel, i), audioB.getSample(channel, i), 1.0e-4f)
                    << "block " << block << " channel " << channel << " sample " << i;
    }
}

// A host that saves a session and opens it again must export the same audio. Both instances render
// offline from their first block (the render waits for the program, then for the state: the
// first instance's default preset, the second's restored state) the same chord and scale, longer
// than the part of every sample held in memory.
TEST_P(PluginHost, AnOfflineRenderAfterTheStateIsReloadedIsTheFirstRenderToTheBit)
{
    const auto render = [](juce::AudioPluginInstance& plugin) {
        struct Note
        {
            int block, offset, key, velocity; // velocity 0: note-off
        };
        const Note notes[] { { 0, 0, 48, 100 },  { 0, 0, 64, 100 },  { 0, 0, 67, 100 },  { 0, 0, 72, 100 },
                             { 20, 40, 62, 60 }, { 40, 7, 65, 110 }, { 60, 99, 69, 80 }, { 80, 0, 62, 0 },
                             { 120, 5, 65, 0 },  { 150, 0, 48, 0 },  { 150, 0, 64, 0 },  { 170, 0, 69, 0 } };
        plugin.setNonRealtime(true);
        std::vector<float> out;
        std::atomic<bool> finished { false };
        // On a host thread, as an export runs; the host's message thread goes on meanwhile.
        std::thread host([&] {
            for (int block = 0; block < 250; ++block) // 1.3 s
            {
                juce::MidiBuffer midi;
                for (const Note& note : notes)
                    if (note.block == block)
                        midi.addEvent(note.velocity > 0 ? juce::MidiMessage::noteOn(1, note.key, (juce::uint8) note.velocity)
                                                        : juce::MidiMessage::noteOff(1, note.key),
                                      note.offset);
                const auto audio = Render(plugin, midi);
                for (int channel = 0; channel < 2; ++channel)
                    out.insert(out.end(), audio.getReadPointer(channel), audio.getReadPointer(channel) + blockSize);
            }
            finished = true;
        });
        const auto deadline = juce::Time::getMillisecondCounter() + 120000;
        while (! finished && juce::Time::getMillisecondCounter() < deadline)
            Pump(20);
        host.join();
        return out;
    };

    auto first = Load();
    ASSERT_NE(first, nullptr);
    const auto before = render(*first);
    juce::MemoryBlock state;
    first->getStateInformation(state);
    ASSERT_GT(state.getSize(), 0u);

    auto second = Load();
    ASSERT_NE(second, nullptr);
    second->setStateInformation(state.getData(), static_cast<int>(state.getSize()));
    const auto after = render(*second);

    ASSERT_EQ(before.size(), after.size());
    float peak = 0.0f, largestDifference = 0.0f;
    std::size_t firstDifference = before.size(), differences = 0;
    for (std::size_t i = 0; i < before.size(); ++i)
    {
        peak = std::max(peak, std::abs(before[i]));
        if (before[i] == after[i])
            continue;
        ++differences;
        largestDifference = std::max(largestDifference, std::abs(before[i] - after[i]));
        firstDifference = std::min(firstDifference, i);
    }
    EXPECT_GT(peak, 0.01f) << "the first render is silent";
    const auto block = static_cast<int>(firstDifference / (2 * blockSize));
    EXPECT_EQ(differences, 0u) << "the renders part from block " << block << " (" << block * blockSize / sampleRate
                               << " s) on, in " << differences << " samples, by up to " << largestDifference
                               << " against a peak of " << peak;
}

// The host's program menu: choosing a program applies that factory preset (LV2: the bundle's
// preset, restored through the plug-in's state; VST3: the program-change parameter). The state
// the host then saves is that preset's: another program's differs, the default one's comes back.
// Programs are chosen by name: the toolkit's LV2 host numbers the bundle's presets in the order
// its library lists them. The host goes on rendering meanwhile (the script's widgets take their
// values at a block).
TEST_P(PluginHost, ChoosingAProgramAppliesItsFactoryPreset)
{
    auto plugin = Load();
    ASSERT_NE(plugin, nullptr);
    ASSERT_TRUE(WaitUntilSounding(*plugin, 60));
    const auto stateNow = [&] {
        juce::MemoryBlock state;
        plugin->getStateInformation(state);
        return state;
    };
    const auto choose = [&](const juce::String& name, auto done) {
        int index = 0;
        while (index < plugin->getNumPrograms() && plugin->getProgramName(index) != name)
            ++index;
        EXPECT_LT(index, plugin->getNumPrograms()) << "no program " << name;
        plugin->setCurrentProgram(index);
        const auto deadline = juce::Time::getMillisecondCounter() + 10000;
        while (! done() && juce::Time::getMillisecondCounter() < deadline)
        {
            juce::MidiBuffer none;
            Render(*plugin, none);
            Pump(20);
        }
        EXPECT_EQ(plugin->getCurrentProgram(), index);
    };
    // The default preset is the first factory preset.
    const auto classic = stateNow();
    choose("4-Hall", [&] { return stateNow() != classic; });
    EXPECT_NE(stateNow(), classic) << "the program did not change the state";
    choose("1-Classic", [&] { return stateNow() == classic; });
    EXPECT_EQ(stateNow(), classic) << "the default program does not come back";
}

TEST_P(PluginHost, UnloadingWhileTheProgramLoadsReturnsPromptly)
{
    auto plugin = Load();
    ASSERT_NE(plugin, nullptr);
    const auto start = std::chrono::steady_clock::now();
    plugin.reset();
    // Well under a second alone (0.3-0.45 s in the sanitizer build); beside a full parallel test
    // run the same unload once took 1.3 s, so the bound is generous: a hang never returns.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
}

TEST_P(PluginHost, EditorOpensAtItsSizeAndFollowsAResize)
{
    auto plugin = Load();
    ASSERT_NE(plugin, nullptr);
    ASSERT_TRUE(plugin->hasEditor());
    // As in a host, the window the editor goes into is already on the screen.
    juce::DocumentWindow window("host", juce::Colours::black, 0);
    window.setVisible(true);
    Pump(100);
    std::unique_ptr<juce::AudioProcessorEditor> editor(plugin->createEditorIfNeeded());
    ASSERT_NE(editor, nullptr);
    window.setContentNonOwned(editor.get(), true);
    Pump(300);
    EXPECT_EQ(editor->getWidth(), 1024);
    EXPECT_EQ(editor->getHeight(), 768);

    editor->setSize(800, 500);
    Pump(300);
    EXPECT_EQ(editor->getWidth(), 800);
    EXPECT_EQ(editor->getHeight(), 500);

    const auto shot = window.createComponentSnapshot(window.getLocalBounds());
    juce::FileOutputStream out(juce::File::getCurrentWorkingDirectory().getChildFile(
        juce::String("extension_editor_") + GetParam().name + ".png"));
    if (out.openedOk())
    {
        out.setPosition(0);
        out.truncate();
        juce::PNGImageFormat().writeImageToStream(shot, out);
    }
    CloseEditor(window, editor);
}

// A knob turned in the editor (the script page's "Touch") must reach the host as a change of the
// plug-in's state, or the host never asks to save it: the toolkit's non-parameter state-change
// notice (VST3: the component handler's dirty flag; LV2: state:StateChanged in the output). The
// hand on the mouse is the X server's test extension; the knob's place is the page's layout at
// the first size (1,024 x 768). Loading and restoring give no notice.
TEST_P(PluginHost, AKnobTurnedInTheEditorTellsTheHostTheStateChanged)
{
    // The toolkit's LV2 host under a bare X server shows the plug-in's X11 UI only now and then
    // (its window mostly stays black): the knob cannot be found there. The notice takes the same
    // way out of the processor in both formats.
    if (juce::String(GetParam().name) == "LV2")
        GTEST_SKIP() << "the LV2 host does not reliably show the plug-in's UI under Xvfb";
    auto plugin = Load();
    ASSERT_NE(plugin, nullptr);
    ASSERT_TRUE(WaitUntilSounding(*plugin, 60));
    struct Listener final : juce::AudioProcessorListener
    {
        void audioProcessorParameterChanged(juce::AudioProcessor*, int, float) override {}
        void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails& details) override
        {
            if (details.nonParameterStateChanged)
                ++notices;
        }
        std::atomic<int> notices { 0 };
    } listener;
    plugin->addListener(&listener);
    // Renders and pumps for a while, as a host runs, so that either format's notice can arrive.
    const auto run = [&](int milliseconds, bool untilNotice) {
        const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(milliseconds);
        while (juce::Time::getMillisecondCounter() < end && ! (untilNotice && listener.notices > 0))
        {
            juce::MidiBuffer none;
            Render(*plugin, none);
            Pump(20);
        }
    };

    juce::DocumentWindow window("host", juce::Colours::black, 0);
    window.setTopLeftPosition(0, 0);
    window.setVisible(true);
    Pump(100);
    std::unique_ptr<juce::AudioProcessorEditor> editor(plugin->createEditorIfNeeded());
    ASSERT_NE(editor, nullptr);
    window.setContentNonOwned(editor.get(), true);
    const auto area = editor->getScreenBounds();
    // The "Touch" knob of the script page's strip, centred in the 335-point script area above
    // the keyboard (the third of the piano script's five knobs, 142 points apart on a 715-point
    // page); the strip is grey where the picture behind it is brown.
    const juce::Point<int> touch = area.getPosition() + juce::Point<int>(465, 166);
    const auto stripShown = [&] {
        const auto pixel = qel::test::ReadScreen(area.getX() + 800, area.getY() + 166, 1, 1);
        if (pixel.empty())
            return false;
        const juce::Colour c(pixel[0]);
        return c.getBrightness() > 0.15f && std::abs(c.getRed() - c.getBlue()) <= 4;
    };
    const auto shownBy = juce::Time::getMillisecondCounter() + 30000;
    while (! stripShown() && juce::Time::getMillisecondCounter() < shownBy)
        run(100, false);
    ASSERT_TRUE(stripShown()) << "the script page's knobs never showed";
    run(500, false);
    juce::MemoryBlock before;
    plugin->getStateInformation(before);
    plugin->setStateInformation(before.getData(), static_cast<int>(before.getSize()));
    run(1000, false);
    EXPECT_EQ(listener.notices, 0) << "opening the editor or restoring the state is no change";

    ASSERT_TRUE(qel::test::DragPointer(touch.x, touch.y, -60)) << "no X test extension";
    run(10000, true);
    EXPECT_GT(listener.notices, 0) << "the host was not told";
    juce::MemoryBlock after;
    plugin->getStateInformation(after);
    EXPECT_NE(after, before) << "the knob did not turn";

    plugin->removeListener(&listener);
    CloseEditor(window, editor);
}

INSTANTIATE_TEST_SUITE_P(Formats, PluginHost, ::testing::Values(FormatCase { "LV2" }, FormatCase { "VST3" }),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

} // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    XSetErrorHandler(&IgnoreXError);
    // The plug-in keeps its user files in the XDG folders: this run gets its own.
    const juce::TemporaryFile home(juce::String(), juce::TemporaryFile::useHiddenFile);
    const auto data = home.getFile().getChildFile("data");
    const auto config = home.getFile().getChildFile("config");
    (void) data.createDirectory();
    (void) config.createDirectory();
    setenv("XDG_DATA_HOME", data.getFullPathName().toRawUTF8(), 1);
    setenv("XDG_CONFIG_HOME", config.getFullPathName().toRawUTF8(), 1);

    int result = 0;
    {
        const juce::ScopedJuceInitialiser_GUI toolkit;
        // As in a real host, the host's own window system is up before any plug-in loads (a
        // plug-in's toolkit that connects to the display first would hand the host's its error
        // handling).
        (void) juce::Desktop::getInstance().getDisplays();
        result = RUN_ALL_TESTS();
    }
    (void) home.getFile().deleteRecursively();
    return result;
}
