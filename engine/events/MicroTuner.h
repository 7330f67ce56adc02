#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "engine/element/EventProcessor.h"
#include "foundation/SignalN.h"

namespace qel
{

/** An event processor that retunes each MIDI key to any pitch or silences it.

    Every note is sent on the key nearest its target pitch, with the remaining fraction of a
    semitone added to its tune field, and carries a note id so that its note-off still finds the
    voice. The table is stored as the "Tuning" attribute: 128 blank-separated pitches in cents
    above key 0, or "x" for a silenced key.

    Threading: the table changes only by loading, under the tree lock the render also holds;
    ProcessEventBlock runs on the audio thread and allocates nothing but block-arena lists.
*/
class MicroTuner : public EventProcessor
{
public:
    struct Key
    {
        double cents = 0.0; ///< target pitch above key 0
        bool set = true;    ///< false: the key is silenced
    };

    /** Equal temperament, every key set. Message thread, may allocate. */
    explicit MicroTuner(const String& instanceName);

    /** The "Tuning" text: six decimals with "." as the decimal mark whatever the locale (older
        files with a comma still read), "x" for silenced keys. Any thread, allocates. */
    [[nodiscard]] String GetTuningText() const;
    /** Reads a "Tuning" text: numbers with "." or "," set keys, anything else (and a pitch beyond
        1,000,000 cents either way) clears them, keys beyond the last field (and fields beyond 128)
        are left alone. Message thread, under the tree lock. */
    void SetTuningText(const String& text);

    [[nodiscard]] const Key& GetKey(int key) const noexcept { return keys[static_cast<std::size_t>(key & 0x7F)]; }
    void SetKey(int key, double cents, bool set) noexcept;

    void WriteProperties(tinyxml2::XMLElement& xml, int& version) override;
    bool ReadProperties(const tinyxml2::XMLElement& xml, int version) override;
    bool LoadFromXml(const tinyxml2::XMLElement& xml, ElementLoadContext& context, int version) override;
    void ProcessEventBlock(RenderContext& context, EventBuffer& events, std::uint32_t numFrames) noexcept override;
    /** Forgets the notes held (see EventProcessor). */
    void Reset() override;

    /** Emitted after every load: tuningLoaded first, then tuningChanged. Loading thread. */
    Signal<MicroTuner*> tuningChanged;
    Signal<MicroTuner*> tuningLoaded;

private:
    struct Held
    {
        int channel = 0;
        int key = 0;
        RenderEvent noteOn {};
    };

    [[nodiscard]] std::vector<Held>::iterator FindHeld(int channel, int key) noexcept;

    std::array<Key, 128> keys {};
    std::vector<Held> held; // sorted by (channel, key); audio thread only, capacity reserved
};

} // namespace qel
