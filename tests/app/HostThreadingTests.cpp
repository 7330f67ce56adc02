// A host saving and restoring the plug-in, and the user saving and loading presets, while the
// audio thread plays notes through the piano's script.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "script/ScriptProcessor.h"
#include "tests/app/PluginStartupSupport.h"

namespace hostthreadingtests
{

using qel::MyPlugin;

// The installed script as the issue's set-up has it: a knob, a saved state and note handling.
constexpr const char* kScript = R"(local brightness = Knob("Brightness", 0.5, 0, 1)
held = {}
function onNote(e) held[e.note] = true; postEvent(e) end
function onRelease(e) held[e.note] = nil; postEvent(e) end
function onSave()
    local notes = 0
    for _ in pairs(held) do notes = notes + 1 end
    return { brightness = brightness.value, notes = notes }
end
function onLoad(data) restored = data.brightness end
)";

// The host's render thread: MIDI and a block every few hundred microseconds until stopped.
class HostAudioThread
{
public:
    explicit HostAudioThread(MyPlugin& plugin) : thread([this, &plugin] { Play(plugin); }) {}
    ~HostAudioThread() { Stop(); }

    void Stop()
    {
        stop = true;
        if (thread.joinable())
            thread.join();
    }

private:
    void Play(MyPlugin& plugin)
    {
        constexpr std::uint32_t frames = 256;
        std::vector<float> left(frames), right(frames);
        float* channels[2] = { left.data(), right.data() };
        qel::BufferSet buffers;
        for (int block = 0; ! stop; ++block)
        {
            const auto note = static_cast<std::uint8_t>(48 + block / 8 % 24);
            if (block % 8 == 0)
                plugin.onMidiDispatch(0, 0, 0x90, note, 100, 10);
            else if (block % 8 == 5)
                plugin.onMidiDispatch(0, 0, 0x80, note, 0, 20);
            buffers.skip = false;
            buffers.main.Set(2, frames, channels);
            plugin.onProcessInPlace(buffers);
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    }

    std::atomic<bool> stop { false };
    std::thread thread;
};

TEST(HostThreading, StateAndPresetsSavedAndLoadedWhileNotesPlay)
{
    struct Case
    {
        const char* what;
        std::function<void(MyPlugin&)> step;
    };
    const Case cases[] = {
        { "the host's get-state",
          [](MyPlugin& plugin) {
              std::vector<char> state;
              plugin.onGetParams(state);
              ASSERT_FALSE(state.empty());
          } },
        { "the host's set-state",
          [](MyPlugin& plugin) {
              std::vector<char> state;
              plugin.onGetParams(state);
              plugin.onSetParams(state, "");
          } },
        { "a preset saved and loaded from the UI",
          [](MyPlugin& plugin) {
              qel::Element* module = plugin.FindScriptModule();
              ASSERT_NE(module, nullptr);
              std::vector<char> preset;
              ASSERT_TRUE(plugin.savePreset(preset, *module, "Mine"));
              ASSERT_TRUE(plugin.loadPreset(preset, module));
          } },
    };

    qel::test::PianoStartup startup(true, false, kScript);
    ASSERT_TRUE(startup.soundbankWritten) << startup.soundbankError;
    auto plugin = startup.Start();
    ASSERT_TRUE(startup.LoadProgram(*plugin));
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        {
            HostAudioThread audio(*plugin);
            for (int i = 0; i < 25 && ! testing::Test::HasFatalFailure(); ++i)
                c.step(*plugin);
        }
        auto* script = dynamic_cast<qel::ScriptProcessor*>(plugin->FindScriptModule());
        ASSERT_NE(script, nullptr);
        EXPECT_FALSE(script->HasError()) << script->GetErrorMessage();

        // Audio after: the notes of the loop end, a new one sounds.
        plugin->onMidiDispatch(0, 0, 0xB0, 123, 0, 0);
        qel::test::RenderPeak(*plugin, 40);
        plugin->onMidiDispatch(0, 0, 0x90, 60, 110, 0);
        const float peak = qel::test::RenderPeak(*plugin, 20);
        EXPECT_GT(peak, 0.05f);
        EXPECT_LT(peak, 2.0f);
        plugin->onMidiDispatch(0, 0, 0x80, 60, 0, 0);
        qel::test::RenderPeak(*plugin, 40);
    }
}

TEST(HostThreading, AHostStateOrPresetTheScriptCannotLoadKeepsThePianoPlaying)
{
    qel::test::PianoStartup startup(true, false, kScript);
    auto plugin = startup.Start();
    ASSERT_TRUE(startup.LoadProgram(*plugin));
    std::vector<char> saved;
    plugin->onGetParams(saved);
    const std::string text(saved.begin(), saved.end());
    const std::string open = "<state><![CDATA[";
    const auto from = text.find(open);
    const auto to = text.find("]]></state>");
    ASSERT_NE(from, std::string::npos);
    ASSERT_NE(to, std::string::npos);

    const std::string states[] = { "this is no JSON", std::string(100000, '['), std::string(1100 * 1024, '7') };
    for (const std::string& state : states)
    {
        SCOPED_TRACE(state.substr(0, 20));
        const std::string document = text.substr(0, from + open.size()) + state + text.substr(to);
        for (const bool asPreset : { false, true })
        {
            const std::vector<char> bytes(document.begin(), document.end());
            if (asPreset)
                ASSERT_TRUE(plugin->loadPreset(bytes, plugin->FindScriptModule()));
            else
                plugin->onSetParams(bytes, "");
            auto* script = dynamic_cast<qel::ScriptProcessor*>(plugin->FindScriptModule());
            ASSERT_NE(script, nullptr);
            EXPECT_FALSE(script->HasError()) << script->GetErrorMessage();
            EXPECT_STRNE(script->GetErrorMessage(), "");

            plugin->onMidiDispatch(0, 0, 0x90, 64, 110, 0);
            EXPECT_GT(qel::test::RenderPeak(*plugin, 20), 0.05f);
            plugin->onMidiDispatch(0, 0, 0x80, 64, 0, 0);
            qel::test::RenderPeak(*plugin, 40);
        }
    }
}

} // namespace hostthreadingtests
