#pragma once

#include <functional>
#include <memory>

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_events/juce_events.h>

namespace qel
{

class StandaloneAudioCallback;

/** The program's test switch: with QEL_STANDALONE_TEST_NOTE set to a key (0..127, optionally
    "key:velocity"), the standalone plays that note through its own MIDI input and reports whether
    the device output carried audio, so a machine without a sound card or a keyboard can still
    check that the instrument sounds.

    The note goes in as any played note would (through the audio callback's MIDI collector). It is
    struck again every second until the output peak crosses -60 dBFS (the program may still be
    loading its samples), then released; after 30 seconds without audio the switch gives up. Either
    outcome is one trace line: "Test note: audio rendered (peak -12.3 dBFS)" or "Test note: no audio",
    and the finished callback, with which the program quits (status 0 when audio was heard, 1 not).

    Message thread; the peak comes from the callback's lock-free meter. */
class StandaloneTestNote : private juce::Timer
{
public:
    static constexpr const char* environmentVariable = "QEL_STANDALONE_TEST_NOTE";

    using FinishedCallback = std::function<void(bool heardAudio)>;

    /** Reads the switch from the environment; null when it is unset or not a valid key. */
    static std::unique_ptr<StandaloneTestNote> FromEnvironment(StandaloneAudioCallback& callback,
                                                               FinishedCallback onFinished);

    StandaloneTestNote(StandaloneAudioCallback& callback, int key, int velocity, FinishedCallback onFinished);
    ~StandaloneTestNote() override;

    /** Parses "key" or "key:velocity"; false for anything else or out of range. */
    static bool Parse(const juce::String& text, int& key, int& velocity);

    [[nodiscard]] bool IsFinished() const noexcept { return finished; }
    [[nodiscard]] bool HeardAudio() const noexcept { return heard; }

private:
    void timerCallback() override;
    void Send(const juce::MidiMessage& message);
    void Finish(const juce::String& outcome);

    StandaloneAudioCallback& callback;
    const int key;
    const int velocity;
    FinishedCallback onFinished;
    int ticks = 0;
    bool noteDown = false;
    bool heard = false;
    bool finished = false;
};

} // namespace qel
