/*
 * Adds colour layers to the toolkit keyboard. The setters only store state and request a repaint,
 * and GetKeyColour combines that state afresh on each call. Both draw overrides hand the key to
 * the engine's look-and-feel if it is installed and otherwise fall back to the toolkit's own
 * drawing, which does not go through GetKeyColour here.
 */
#include "ui/widgets/KeyboardComponent.h"

#include "ui/widgets/QelLookAndFeel.h"

namespace qel
{

namespace keyboard_component
{
// Key rectangles reach the look-and-feel in whole pixels, truncated.
juce::Rectangle<int> Truncated(juce::Rectangle<float> area)
{
    return { static_cast<int>(area.getX()), static_cast<int>(area.getY()), static_cast<int>(area.getWidth()),
             static_cast<int>(area.getHeight()) };
}
} // namespace keyboard_component

KeyboardComponent::KeyboardComponent(juce::MidiKeyboardState& state, Orientation orientation)
    : juce::MidiKeyboardComponent(state, orientation)
{
}

void KeyboardComponent::SetShowKeyColours(bool on)
{
    // Hiding the colours keeps them stored. It also ends their exemption from dimming, so coloured
    // keys outside the mapped range turn dark.
    showKeyColours = on;
    repaint();
}

void KeyboardComponent::SetShowMappedRange(bool on)
{
    showMappedRange = on;
    repaint();
}

void KeyboardComponent::SetShowMarkedKey(bool on)
{
    showMarkedKey = on;
    repaint();
}

void KeyboardComponent::SetMarkedKey(int note, bool present)
{
    // With present false the note is ignored and the mark is cleared.
    markedKey = present ? std::optional<int>(note) : std::nullopt;
    repaint();
}

void KeyboardComponent::ClearKeyColours()
{
    keyColours.fill(std::nullopt);
    repaint();
}

void KeyboardComponent::SetKeyColour(int note, juce::Colour colour)
{
    if (note >= 0 && note < 128)
        keyColours[static_cast<std::size_t>(note)] = colour;
    repaint();
}

void KeyboardComponent::SetKeyInRange(int note, bool on)
{
    // All keys start out of range, so showing the mapped range before any key is set dims every
    // uncoloured key.
    if (note >= 0 && note < 128)
        inRange.set(static_cast<std::size_t>(note), on);
    repaint();
}

juce::Colour KeyboardComponent::GetKeyColour(int note) const
{
    // The mask only keeps the array index within 128 entries; the tests below use the note as
    // passed.
    const auto n = static_cast<std::size_t>(note & 0x7f);
    constexpr int blackKeys = 0x54A; // steps 1, 3, 6, 8 and 10 of the octave
    // Key 61 is step 1 of its octave, whose bit is set, so it starts from the black key colour;
    // key 60 is step 0 and starts white.
    juce::Colour c = ((blackKeys >> (note % 12)) & 1) != 0 ? findColour(blackNoteColourId) : juce::Colour(0xffffffff);
    const bool coloured = showKeyColours && keyColours[n].has_value();
    // Blends by alpha: an opaque key colour replaces the base, a translucent one tints it.
    if (coloured)
        c = c.overlaidWith(*keyColours[n]);
    // An empty markedKey compares unequal to every note.
    if (showMarkedKey && markedKey == note)
        c = c.overlaidWith(findColour(markedKeyColourId));
    // Comes last, so a marked key out of range is darkened too, unless it shows its own colour.
    if (showMappedRange && ! inRange[n] && ! coloured)
        c = c.overlaidWith(juce::Colours::black.withAlpha(0.5f));
    return c;
}

void KeyboardComponent::drawWhiteNote(int note, juce::Graphics& g, juce::Rectangle<float> area, bool isDown,
                                      bool isOver, juce::Colour lineColour, juce::Colour textColour)
{
    const juce::Rectangle<int> r = keyboard_component::Truncated(area);
    // Bit 0 means pressed and 0x100 means hovered; both together give 0x101.
    const int flags = (isDown ? 1 : 0) | (isOver ? 0x100 : 0);
    if (auto* lf = dynamic_cast<QelLookAndFeel*>(&getLookAndFeel()))
        lf->drawKeyboardWhiteNote(*this, note, g, r.getX(), r.getY(), r.getWidth(), r.getHeight(), flags, lineColour,
                                  textColour);
    else
        juce::MidiKeyboardComponent::drawWhiteNote(note, g, area, isDown, isOver, lineColour, textColour);
}

void KeyboardComponent::drawBlackNote(int note, juce::Graphics& g, juce::Rectangle<float> area, bool isDown,
                                      bool isOver, juce::Colour noteFillColour)
{
    // Only the engine's look gets the truncated rectangle; the fallback draws with the original
    // float area.
    const juce::Rectangle<int> r = keyboard_component::Truncated(area);
    const int flags = (isDown ? 1 : 0) | (isOver ? 0x100 : 0);
    if (auto* lf = dynamic_cast<QelLookAndFeel*>(&getLookAndFeel()))
        lf->drawKeyboardBlackNote(*this, note, g, r.getX(), r.getY(), r.getWidth(), r.getHeight(), flags,
                                  noteFillColour);
    else
        juce::MidiKeyboardComponent::drawBlackNote(note, g, area, isDown, isOver, noteFillColour);
}

} // namespace qel
