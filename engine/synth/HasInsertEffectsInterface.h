#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/RecursiveSpinLock.h"
#include "foundation/SignalN.h"

namespace tinyxml2
{
class XMLElement;
} // namespace tinyxml2

namespace qel
{

class Bus;
class ElementLoadContext;
class ElementSaveContext;
class ProcessingElement;
class RenderContext;

/** The ordered chain of insert effects of a synth-tree node or an aux return: effect elements
    that process the owner's working bus in place, one after the other.

    An entry may be empty (a placeholder that renders nothing, is never announced and never
    saved). Every non-empty entry is also a child element of the owner, which owns it; the list
    only orders them.

    The owners implement the six editing operations with the shared steps below (EnterChain,
    LeaveChain and the Do... forms), which take the owner and its working bus.

    Threading: the chain is edited on the message or loading thread under the engine's tree lock;
    the operations take no lock of their own. The audio thread renders the chain only after a
    successful TryLock of the insert lock, so a thread holding the insert lock keeps the chain
    from being rendered meanwhile. Signals are emitted on the editing thread.
*/
class HasInsertEffectsInterface
{
public:
    using InsertSignal = SignalN<dummy_mutex, HasInsertEffectsInterface*, ProcessingElement*>;

    HasInsertEffectsInterface();
    virtual ~HasInsertEffectsInterface();

    HasInsertEffectsInterface(const HasInsertEffectsInterface&) = delete;
    HasInsertEffectsInterface& operator=(const HasInsertEffectsInterface&) = delete;

    /** The id of the bool description "BypassInsertFX" (default false, saved as an attribute),
        registered once per process. Any thread. */
    [[nodiscard]] static std::uint32_t GetBypassInsertFXParameterId();

    /** Registers "BypassInsertFX"; runs at static initialisation, harmless to call again. */
    static void RegisterParameters();

    /** (this interface, effect) after an effect joined the chain. */
    InsertSignal InsertAdded;
    /** (this interface, effect) when an effect leaves the chain, before it leaves the tree. */
    InsertSignal InsertRemoved;

    //==============================================================================================
    // Editing. Message or loading thread, under the tree lock; may allocate.

    /** Grows the list with empty entries to index + 1 when needed; the entry at index leaves the
        chain; effect (may be null) takes the slot. */
    virtual void SetInsert(std::shared_ptr<ProcessingElement> effect, std::uint32_t index) = 0;

    /** Inserts an entry before index (index <= count; at the end when equal). */
    virtual void InsertInsert(std::shared_ptr<ProcessingElement> effect, std::uint32_t index) = 0;

    /** Appends an entry, also an empty one for a null effect. */
    virtual void AddInsert(std::shared_ptr<ProcessingElement> effect) = 0;

    /** The first entry holding the effect leaves the chain; nothing when it is not in it. */
    virtual void RemoveInsert(ProcessingElement& effect) = 0;

    /** The entry at index leaves the chain; nothing when index >= count. */
    virtual void RemoveInsertAt(std::uint32_t index) = 0;

    /** Entries leave from the front until the list is empty. */
    virtual void ClearInserts() = 0;

    /** Other names of AddInsert and SetInsert used by importers. */
    void AddInsertEffect(std::shared_ptr<ProcessingElement> effect) { AddInsert(std::move(effect)); }
    void SetInsertEffect(std::shared_ptr<ProcessingElement> effect, std::uint32_t index)
    {
        SetInsert(std::move(effect), index);
    }

    //==============================================================================================
    // Reading. Any thread under the tree lock.

    /** The chain in order; empty entries are nullptr. */
    [[nodiscard]] const std::vector<ProcessingElement*>& GetInserts() const noexcept { return inserts; }
    [[nodiscard]] std::uint32_t GetNumInserts() const noexcept { return static_cast<std::uint32_t>(inserts.size()); }

    /** The entry at index, or nullptr for an empty entry or an index past the end. */
    [[nodiscard]] ProcessingElement* GetInsert(std::uint32_t index) const noexcept;

    /** Held by whoever renders or edits the chain; the audio thread only tries it. */
    [[nodiscard]] RecursiveSpinLock& GetInsertLock() const noexcept { return insertLock; }

protected:
    /** The entry-joining steps: names an unnamed effect "InsertFX" + first free number, prepares it
        and gives it workingBus as output 0 when the owner is prepared, adds it to the owner's
        children and announces it. Nothing for a null effect. */
    void EnterChain(ProcessingElement& owner, Bus* workingBus, std::shared_ptr<ProcessingElement> effect);

    /** The leaving steps for an entry already taken out of the list: announced, then removed
        from the owner's children. Nothing for nullptr. */
    void LeaveChain(ProcessingElement& owner, ProcessingElement* effect);

    // The six operations on behalf of an owner.
    void DoSetInsert(ProcessingElement& owner, Bus* workingBus, std::shared_ptr<ProcessingElement> effect,
                     std::uint32_t index);
    void DoInsertInsert(ProcessingElement& owner, Bus* workingBus, std::shared_ptr<ProcessingElement> effect,
                        std::uint32_t index);
    void DoAddInsert(ProcessingElement& owner, Bus* workingBus, std::shared_ptr<ProcessingElement> effect);
    void DoRemoveInsert(ProcessingElement& owner, ProcessingElement& effect);
    void DoRemoveInsertAt(ProcessingElement& owner, std::uint32_t index);
    void DoClearInserts(ProcessingElement& owner);

    /** Removes the empty entries, keeping the order of the others. No signals. */
    void CompactInserts() noexcept;

    /** Forgets every entry without signals or tree changes (an owner whose children go anyway). */
    void ForgetInserts() noexcept { inserts.clear(); }

    /** Prepares every non-empty entry with the given size and rate. Message thread. */
    void PrepareInserts(std::uint16_t blockSize, float sampleRate);

    /** Gives every non-empty entry bus as output 0. Message thread. */
    void SetInsertOutputs(Bus* bus);

    /** Resets every non-empty entry. As Element::Reset: also the audio thread, under the tree
        lock. */
    void ResetInserts();

    //==============================================================================================
    // XML of the chain.

    /** Adds "Inserts" to xml when the list is not empty and saves every non-empty entry whose
        saved flag is set into it (into xml itself when flat). */
    void SaveInserts(tinyxml2::XMLElement& xml, ElementSaveContext& context, bool flat = false);

    /** Clears the chain through the owner's ClearInserts, then loads every child of "Inserts"
        (none: success) and appends it with AddInsert. "EmptyInsert" and unknown type names are
        skipped; an effect whose load fails is dropped and makes the result false. */
    bool LoadInserts(const tinyxml2::XMLElement& xml, ElementLoadContext& context, int version);

    //==============================================================================================
    // Rendering. Audio thread; noexcept, no allocation.

    /** Renders every non-empty entry in chain order when the insert lock can be had (re-entered by
        its owner thread). False, rendering nothing, when another thread holds the lock.
        anyActive (when given) tells whether a rendered entry had its "Bypass" off; anySplit (when
        given) whether every entry renders any call split (ProcessingElement::RendersAnyCallSplit). */
    bool RenderInsertChain(RenderContext& context, std::uint32_t numFrames, bool* anyActive = nullptr,
                           bool* anySplit = nullptr) noexcept;

private:
    std::vector<ProcessingElement*> inserts; // children of the owner; nullptr = empty entry
    mutable RecursiveSpinLock insertLock;
};

} // namespace qel
