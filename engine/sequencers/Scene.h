#pragma once

#include <cstdint>
#include <map>

#include "foundation/SignalN.h"
#include "foundation/String.h"

namespace qel
{

class SequenceableHolder;

/** One scene of the sequenceable manager: the note that starts it and, per registered sequencer,
    the sequenceable it plays. Sources read from a file wait, by element path, for their
    sequencers to register.

    Thread safety: changed under the manager's element lock; read by the audio thread. */
struct Scene
{
    /** False, with nothing changed, when the holder already has that index. */
    bool SetSequenceable(SequenceableHolder& holder, std::int32_t index);
    void RemoveSequenceable(SequenceableHolder& holder);
    /** The holder's sequenceable, or nothing. */
    [[nodiscard]] const std::int32_t* Find(SequenceableHolder& holder) const noexcept;

    /** Emitted when a holder's entry is set to a new value or removed. */
    Signal<SequenceableHolder*> assignmentChanged;
    std::int32_t note = 0;
    String name;
    std::map<SequenceableHolder*, std::int32_t> assignments;
    std::map<String, std::int32_t> loadedSources;
};

} // namespace qel
