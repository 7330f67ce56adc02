#include "plugin/standalone/StandaloneTestNote.h"

#include <cstdlib>
#include <utility>

#include "plugin/standalone/StandaloneAudioCallback.h"
#include "plugin/standalone/StandaloneTrace.h"

namespace qel
{
namespace
{
constexpr int testNoteTickMs = 250;
constexpr int testNoteRestrikeTicks = 4;   // a new note-on every second until audio is heard
constexpr int testNoteGiveUpTicks = 120;   // 30 s
constexpr float testNoteAudibleGain = 0.001f; // -60 dBFS
constexpr int testNoteChannel = 1;
} // namespace

std::unique_ptr<StandaloneTestNote> StandaloneTestNote::FromEnvironment(StandaloneAudioCallback& audioCallback,
                                                                       FinishedCallback finished)
{
    const char* value = std::getenv(environmentVariable);
    if (value == nullptr)
        return nullptr;

    int key = 0;
    int velocity = 0;
    if (!Parse(value, key, velocity))
    {
        StandaloneTrace(juce::String("Test note: ignored \"") + value + "\" (a key 0..127, optionally key:velocity)");
        return nullptr;
    }
    return std::make_unique<StandaloneTestNote>(audioCallback, key, velocity, std::move(finished));
}

bool StandaloneTestNote::Parse(const juce::String& text, int& key, int& velocity)
{
    const auto isNumber = [](const juce::String& s) { return s.isNotEmpty() && s.containsOnly("0123456789") && s.length() <= 3; };
    const auto keyText = text.upToFirstOccurrenceOf(":", false, false).trim();
    const auto velocityText = text.contains(":") ? text.fromFirstOccurrenceOf(":", false, false).trim() : juce::String("100");
    if (!isNumber(keyText) || !isNumber(velocityText))
        return false;

    key = keyText.getIntValue();
    velocity = velocityText.getIntValue();
    return key <= 127 && velocity >= 1 && velocity <= 127;
}

StandaloneTestNote::StandaloneTestNote(StandaloneAudioCallback& audioCallback, int noteKey, int noteVelocity,
                                       FinishedCallback finished)
    : callback(audioCallback), key(noteKey), velocity(noteVelocity), onFinished(std::move(finished))
{
    startTimer(testNoteTickMs);
}

StandaloneTestNote::~StandaloneTestNote()
{
    stopTimer();
}

void StandaloneTestNote::Send(const juce::MidiMessage& message)
{
    auto stamped = message;
    stamped.setTimeStamp(juce::Time::getMillisecondCounterHiRes() * 0.001);
    callback.GetMidiCollector().addMessageToQueue(stamped);
}

void StandaloneTestNote::Finish(const juce::String& outcome)
{
    stopTimer();
    if (noteDown)
        Send(juce::MidiMessage::noteOff(testNoteChannel, key));
    noteDown = false;
    finished = true;
    StandaloneTrace("Test note: " + outcome);
    if (onFinished)
        onFinished(heard);
}

void StandaloneTestNote::timerCallback()
{
    // Anything before the first note-on (a start-up click, another source) is not the note.
    const float peak = callback.TakeOutputPeak();
    if (noteDown && peak >= testNoteAudibleGain)
    {
        heard = true;
        Finish("audio rendered (peak " + juce::String(juce::Decibels::gainToDecibels(peak), 1) + " dBFS)");
        return;
    }

    if (++ticks >= testNoteGiveUpTicks)
    {
        Finish("no audio");
        return;
    }

    if ((ticks - 1) % testNoteRestrikeTicks == 0)
    {
        if (noteDown)
            Send(juce::MidiMessage::noteOff(testNoteChannel, key));
        Send(juce::MidiMessage::noteOn(testNoteChannel, key, static_cast<juce::uint8>(velocity)));
        noteDown = true;
    }
}

} // namespace qel
