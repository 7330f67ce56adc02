#pragma once

#include <cstdint>

#include "foundation/SignalN.h"
#include "foundation/String.h"

namespace tinyxml2
{
class XMLElement;
}

namespace qel
{

class Element;
struct RenderEvent;

/** What the sequenceable manager sees of a sequencer: a row of sequenceables (sequences or step
    patterns), one of which may be current, and a way to post engine events to it.

    Thread safety: AddEvent and SetCurrentSequenceable on the audio thread (the manager drives its
    sequencers from its own block); the rest on the message or loading thread under the element
    lock.
*/
class SequenceableHolder
{
public:
    SequenceableHolder() = default;
    virtual ~SequenceableHolder() = default;

    SequenceableHolder(const SequenceableHolder&) = delete;
    SequenceableHolder& operator=(const SequenceableHolder&) = delete;

    [[nodiscard]] virtual std::uint32_t GetSequenceableCount() const = 0;
    /** The element path of the sequencer. */
    [[nodiscard]] virtual String GetPath() const = 0;
    [[nodiscard]] virtual String GetSequenceableName(std::uint32_t index) const = 0;
    virtual void SetSequenceableName(std::uint32_t index, const String& name) = 0;
    [[nodiscard]] virtual double GetSequenceableLength(std::uint32_t index) const = 0;
    [[nodiscard]] virtual bool IsSequenceableEmpty(std::uint32_t index) const = 0;
    /** Negative for none. */
    [[nodiscard]] virtual std::int32_t GetCurrentSequenceable() const = 0;
    /** Appends the sequenceable's XML to parent. */
    virtual void SaveSequenceable(std::uint32_t index, tinyxml2::XMLElement& parent) = 0;
    virtual void LoadSequenceable(std::uint32_t index, const tinyxml2::XMLElement& xml) = 0;
    virtual void ClearSequenceable(std::uint32_t index) = 0;
    /** Negative: none. An index at or beyond the count is refused. */
    virtual void SetCurrentSequenceable(std::int32_t index) = 0;
    /** Posts an engine event; its time counts from the start of the sequencer's next block. */
    virtual void AddEvent(const RenderEvent& event) = 0;

    /** Registers holder with the sequenceable manager that element is, unless it is none or the
        holder is registered already. Loading thread. */
    static void RegisterWith(SequenceableHolder& holder, Element& element);

    /** Emitted with the holder when the sequencer is destroyed, so a manager forgets it. */
    Signal<SequenceableHolder*> holderDestroyed;
    /** The current index after it changed; emitted on the thread that changed it. */
    Signal<std::uint32_t> currentSequenceableChanged;
};

/** The side of a sequenceable manager that sequencers register with. */
class SequenceableRegistry
{
public:
    virtual ~SequenceableRegistry() = default;
    /** Adds the holder unless it is there already. Loading thread. */
    virtual void RegisterHolder(SequenceableHolder& holder) = 0;
};

} // namespace qel
