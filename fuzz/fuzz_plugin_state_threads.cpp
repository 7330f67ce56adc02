// The piano plug-in's state get/set and preset load while a second thread renders. The plug-in
// is started once, headless, over a generated tone soundbank whose program carries a script with
// a knob, onSave and onLoad; a render thread plays notes through it for the whole run, pacing
// its blocks as a host does. The input's first byte chooses the call that takes the rest as a
// document: even a host's set-state ("H" in the seeds), odd a preset loaded into the script
// module ("U"). A host get-state and a preset save follow every input.
//
// Checked: nothing crashes, hangs or races while the documents meet the playing script; the
// script module is still there afterwards.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <thread>
#include <vector>

#include <juce_events/juce_events.h>

#include "tests/app/PluginStartupSupport.h"

namespace
{

constexpr const char* kScript = R"(local brightness = Knob("Brightness", 0.5, 0, 1)
held = {}
function onNote(e) held[e.note] = true; postEvent(e) end
function onRelease(e) held[e.note] = nil; postEvent(e) end
function onSave() return { brightness = brightness.value } end
function onLoad(data) restored = data.brightness end
)";

class Harness
{
public:
    Harness() : startup(true, false, kScript)
    {
        plugin = startup.Start();
        if (! startup.soundbankWritten || ! startup.LoadProgram(*plugin))
            std::abort();
        audio = std::thread([this] { Play(); });
    }

    ~Harness() { StopAudio(); }

    /** Ends the render thread; before the process's statics (the voice pool) go at exit. */
    void StopAudio()
    {
        stop = true;
        if (audio.joinable())
            audio.join();
    }

    qel::MyPlugin& Plugin() { return *plugin; }

private:
    void Play()
    {
        constexpr std::uint32_t frames = 128;
        std::vector<float> left(frames), right(frames);
        float* channels[2] = { left.data(), right.data() };
        qel::BufferSet buffers;
        for (int block = 0; ! stop; ++block)
        {
            const auto note = static_cast<std::uint8_t>(48 + block / 4 % 24);
            if (block % 4 == 0)
                plugin->onMidiDispatch(0, 0, 0x90, note, 100, 3);
            else if (block % 4 == 2)
                plugin->onMidiDispatch(0, 0, 0x80, note, 0, 7);
            buffers.skip = false;
            buffers.main.Set(2, frames, channels);
            plugin->onProcessInPlace(buffers);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }

    juce::ScopedJuceInitialiser_GUI toolkit;
    qel::test::PianoStartup startup;
    std::unique_ptr<qel::MyPlugin> plugin;
    std::atomic<bool> stop { false };
    std::thread audio;
};

Harness& TheHarness()
{
    // Lives for the whole run; its render thread stops when the process exits, before the
    // statics made after it are destroyed.
    static Harness* harness = [] {
        auto* made = new Harness();
        std::atexit([] { TheHarness().StopAudio(); });
        return made;
    }();
    return *harness;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    TheHarness();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1 || size > (1 << 20))
        return 0;
    qel::MyPlugin& plugin = TheHarness().Plugin();
    const std::vector<char> document(reinterpret_cast<const char*>(data) + 1, reinterpret_cast<const char*>(data) + size);
    if ((data[0] & 1) == 0)
        plugin.onSetParams(document, "");
    else if (qel::Element* module = plugin.FindScriptModule(); module != nullptr)
        (void) plugin.loadPreset(std::span<const char>(document.data(), document.size()), module);

    std::vector<char> state;
    plugin.onGetParams(state);
    qel::Element* module = plugin.FindScriptModule();
    if (module == nullptr)
        std::abort();
    std::vector<char> preset;
    (void) plugin.savePreset(preset, *module, "Fuzzed");
    return 0;
}
