#pragma once

namespace qel
{

class Element;
class Keygroup;

/** What the oscillators ask of the keygroup that owns them and of the tree above it, in one place,
    so the oscillator headers need not see the synth tree's. */
namespace oscillator_keygroup
{
/** Ends every voice of the keygroup at once. Thread holding the tree lock. */
void ReleaseVoices(Keygroup& keygroup);

/** The layer that holds the keygroup, or nullptr. Any thread under the tree lock. */
[[nodiscard]] Element* GetLayer(Keygroup& keygroup) noexcept;

/** The keygroup's tune with its ancestors' (semitones). Audio thread or under the tree lock. */
[[nodiscard]] float GetTotalTune(const Keygroup& keygroup) noexcept;

/** The "Streaming" value of the program above the keygroup's layer; false (and found false)
    when the keygroup is not inside a program. Message or loading thread. */
[[nodiscard]] bool GetProgramStreaming(Keygroup& keygroup, bool& found) noexcept;
} // namespace oscillator_keygroup

} // namespace qel
