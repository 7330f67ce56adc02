#pragma once

#include <array>
#include <bitset>
#include <optional>

#include <juce_audio_utils/juce_audio_utils.h>

namespace qel
{

/** The toolkit keyboard with engine key colours: black or white, a per-key colour, a marked key
    and dimming of the keys that play no sound. The look-and-feel draws the keys and asks
    GetKeyColour for each. Message thread. */
class KeyboardComponent : public juce::MidiKeyboardComponent
{
public:
    enum ColourIds
    {
        /** Laid over the marked key: opaque red in the engine's look. */
        markedKeyColourId = 0x20023000,
    };

    KeyboardComponent(juce::MidiKeyboardState& state, Orientation orientation);

    void SetShowKeyColours(bool on);
    void SetShowMappedRange(bool on);
    void SetShowMarkedKey(bool on);
    void SetMarkedKey(int note, bool present);
    /** The key drawn marked now: none while the mark is off or no key is marked. */
    [[nodiscard]] std::optional<int> GetShownMarkedKey() const { return showMarkedKey ? markedKey : std::nullopt; }
    void ClearKeyColours();
    void SetKeyColour(int note, juce::Colour colour);
    void SetKeyInRange(int note, bool inRange);

    /** The colour of key 0..127 from the four sources, in this order: black or white, the key's
        own colour, the marked key (markedKeyColourId laid over it), dimming outside the mapped
        range. */
    [[nodiscard]] juce::Colour GetKeyColour(int note) const;

    void focusLost(FocusChangeType) override {}

protected:
    void drawWhiteNote(int note, juce::Graphics&, juce::Rectangle<float> area, bool isDown, bool isOver,
                       juce::Colour lineColour, juce::Colour textColour) override;
    void drawBlackNote(int note, juce::Graphics&, juce::Rectangle<float> area, bool isDown, bool isOver,
                       juce::Colour noteFillColour) override;

private:
    bool showKeyColours = false;
    std::array<std::optional<juce::Colour>, 128> keyColours {};
    bool showMappedRange = false;
    std::bitset<128> inRange;
    bool showMarkedKey = false;
    std::optional<int> markedKey;
};

} // namespace qel
