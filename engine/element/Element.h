#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/element/ElementProperty.h"
#include "engine/element/RenderContext.h"
#include "engine/element/VoiceContext.h"
#include "foundation/InternedString.h"
#include "foundation/RecursiveSpinLock.h"
#include "foundation/String.h"

namespace tinyxml2
{
class XMLElement;
class XMLNode;
} // namespace tinyxml2

namespace qel
{

class BlockArena;
class ControlSignalSource;
class RenderContext;
class Element;
class ElementLoadContext;
class ElementParamEnvelope;
class ElementSaveContext;
class ElementState;
class VoiceContext;
class Error;
class ParameterConnection;
class ParameterInfoBase;
struct ConnectionRequest;
struct ElementExtras;
struct ElementSignals;
struct RenderEvent;

template <typename T>
class ParameterInfo;

/** Elements own their children through shared pointers; views, scripts and routes may hold more. */
using ElementPtr = std::shared_ptr<Element>;

/** The records an element constructor hands to AddParameters, one list per kind. */
template <typename T>
using ParameterInfoList = std::vector<std::unique_ptr<ParameterInfo<T>>>;

/** The object every engine thing is made of: engine root, synth tree, oscillators, effects,
    modulation sources, mappers, routes and the per-parameter modulation holders.

    Elements form one tree. A parent owns its children through shared pointers and keeps them
    sorted by instance name (byte order; equal names allowed, a newcomer goes before the children
    of its name); a child knows its parent by plain pointer. An element carries:
    - an interned type name (its registered type, also its XML name) and instance name (its name
      among its siblings and the component of paths);
    - an id from a process-wide 16-bit counter (it wraps, so it is a hash, not an identity);
    - its parameter records (sorted by id), each bound to getters and setters of the element or
      its states; modulatable ones get a holder child named ">" followed by the parameter name;
    - two render states: the voice-template state, cloned for every voice, and the shared state;
    - on demand only, an ElementExtras record (aliases, mappers, stored errors, properties) and an
      ElementSignals block.

    Threading: the tree is changed only under the tree lock (GetLock) by the thread making the
    change; the audio thread reads it only while holding that lock, which it never waits for.
    Deferred parameter sets (any thread) meet the audio thread only through atomic flags.
*/
class Element : public std::enable_shared_from_this<Element>
{
public:
    /** Both names are interned. No parent, no states, no parameters, not prepared; per-voice and
        saved set. Message thread, may allocate. */
    Element(const String& typeName, const String& instanceName);

    /** Tells listeners (destroyed signal), releases the children (clearing the parent of those
        held elsewhere), then the states, extras, parameter records and signals. */
    virtual ~Element();

    Element(const Element&) = delete;
    Element& operator=(const Element&) = delete;

    //==============================================================================================
    // Identity. Any thread (reads of immutable or tree-locked fields).

    [[nodiscard]] const String& GetTypeName() const noexcept { return typeName.get(); }
    [[nodiscard]] const String& GetName() const noexcept { return instanceName.get(); }

    /** Renames the element; a parented element moves to its new place among its siblings (before
        the siblings of an equal name). No signals. Message thread, under the tree lock. */
    void SetName(const String& newName);

    /** The serial number from the process-wide counter; 0 for the first element, wrapping after
        65,535. Not unique over a long run: use it only as a hash. */
    [[nodiscard]] std::uint16_t GetId() const noexcept { return id; }

    [[nodiscard]] Element* GetParent() const noexcept { return parent; }

    /** The parent's lock, up to the root; the root's answer is the tree's lock (the engine root
        overrides this). Without a parent: one process-wide dummy lock shared by all such
        elements. Any thread. */
    [[nodiscard]] virtual RecursiveSpinLock& GetLock() const;

    //==============================================================================================
    // Flags. Reads: any thread under the tree lock; writes: the thread changing the element.

    [[nodiscard]] bool IsPerVoice() const noexcept { return TestFlagBits(flagPerVoice); }
    [[nodiscard]] bool IsSaved() const noexcept { return TestFlagBits(flagSaved); }
    void SetSaved(bool saved) noexcept { SetFlagBits(flagSaved, saved); }
    [[nodiscard]] bool IsPrepared() const noexcept { return TestFlagBits(flagPrepared); }
    [[nodiscard]] bool IsModified() const noexcept { return TestFlagBits(flagModified); }

    /** Sets the modified bit here and on every ancestor; each element whose bit was clear emits
        its modified signal. Thread of the change. */
    void SetModified();

    /** Clears this element's modified bit (emitting modified when it was set); ancestors and
        descendants keep theirs. */
    void ClearModifiedFlag();

    //==============================================================================================
    // Children. Message thread, under the tree lock; may allocate.

    /** The children in name order. Read-only use; valid until the next change of the tree. */
    [[nodiscard]] const std::vector<ElementPtr>& GetChildList() const noexcept { return children; }

    /** Takes ownership of a new element and inserts it (InsertChildSorted). Returns it. */
    Element& AddChild(std::unique_ptr<Element> child);

    /** Inserts before the first child whose name is not less than the child's name; sets the
        child's parent, forwards the errors it stored while parentless, emits child added and marks
        this element modified. The child must have no parent. */
    void InsertChildSorted(ElementPtr child);

    /** Removes exactly this child (found among the equally named ones by address). A child held
        elsewhere stays alive with its parent cleared; one held only here is destroyed after the
        child-removed signal. Nothing when it is not a child of this element. */
    void RemoveChild(Element& child);

    /** The first child whose instance name is exactly name (no aliases, no paths), or nullptr.
        Any thread under the tree lock. */
    [[nodiscard]] Element* FindChild(const String& name) const;

    //==============================================================================================
    // Structure count.

    /** A process-wide count of the edits that change what the render of a voice visits or skips:
        children added or removed (oscillators, inserts, auxes, sends, sources, event processors,
        synth children), outputs and buses set, meters taken. Each edit is counted after it is
        made, so whatever was worked out of the structure under one count holds for as long as the
        count stays the same: the render path keeps such answers per voice instead of working them
        out each call. Any thread. */
    [[nodiscard]] static std::uint32_t GetStructureCount() noexcept
    {
        return structureCount.load(std::memory_order_acquire);
    }

    /** Counts an edit of the structure (see GetStructureCount). Call it after the edit is made.
        Any thread. */
    static void CountStructureChange() noexcept { structureCount.fetch_add(1, std::memory_order_acq_rel); }

    //==============================================================================================
    // States. Installed by constructors; used by the audio thread under the tree lock.

    /** Installs both states, deleting the ones they replace (the template first). Either may be
        null. Message thread. */
    void SetStates(std::unique_ptr<ElementState> voiceTemplate, std::unique_ptr<ElementState> shared);

    [[nodiscard]] ElementState* GetTemplateState() const noexcept { return templateState.get(); }
    [[nodiscard]] ElementState* GetSharedState() const noexcept { return sharedState.get(); }

    /** A clone of the voice-template state in the arena (nullptr without a template or when the
        arena is out of memory). Audio thread. */
    [[nodiscard]] virtual ElementState* CloneState(BlockArena& arena) const;

    /** A new per-voice state: applies pending values to the template, clones it into the arena
        and prepares the clone with the element's block size and rate. nullptr when the arena has
        no room. Audio thread. */
    [[nodiscard]] virtual ElementState* CreateVoiceState(BlockArena& arena);

    /** The state to render with: with a current voice and the per-voice bit set, this element's
        state in that voice (created and registered on first request); otherwise the shared state.
        A voice without room for a new state falls back to the shared state. Audio thread. */
    [[nodiscard]] ElementState* GetStateFor(RenderContext& context)
    {
        VoiceContext* const voice = context.GetVoiceContext();
        if (voice == nullptr || ! IsPerVoice())
            return sharedState.get();
        if (ElementState* state = voice->FindInSlot(*this, GetVoiceSlot()))
            return state;
        return FindOrCreateVoiceState(context, *voice);
    }

    /** GetStateFor's first step: this element's per-voice state where the voice's slot for it
        holds it, else nullptr (it may still have a state elsewhere in the voice). Audio thread. */
    [[nodiscard]] ElementState* FindVoiceStateInSlot(const VoiceContext& voice) const noexcept
    {
        return IsPerVoice() ? voice.FindInSlot(*this, GetVoiceSlot()) : nullptr;
    }

    //==============================================================================================
    // Preparation and memory.

    /** Stores rate and size, marks the element prepared, prepares its modulation holders, then
        calls DoInit. Children are prepared by the containers' own DoInit. Message thread, may
        allocate. */
    void Prepare(std::uint16_t newBlockSize, float newSampleRate);

    [[nodiscard]] float GetSampleRate() const noexcept { return sampleRate; }
    [[nodiscard]] std::uint16_t GetBlockSize() const noexcept { return blockSize; }

    /** Resets the shared state of a prepared element; nothing before Prepare. Overrides clear
        without allocating or waiting for another thread: the audio thread resets the tree under
        its lock (Engine::RequestReset). */
    virtual void Reset();

    /** This element's own memory in MB: (records × 88 + 240) / 2^20; sample holders add theirs. */
    [[nodiscard]] virtual float GetMemoryUsageMB() const;

    /** GetMemoryUsageMB of this element plus GetTotalMemoryUsageMB of each child. */
    [[nodiscard]] float GetTotalMemoryUsageMB() const;

    //==============================================================================================
    // Extras, aliases and properties. Message thread, may allocate.

    /** The aliases, mappers, stored errors and properties, created empty on first call. */
    ElementExtras& GetExtras();

    /** The extras when they exist, without creating them. */
    [[nodiscard]] ElementExtras* FindExtras() const noexcept { return extras.get(); }

    /** Stores target under name. A new name emits alias added then alias changed; a changed
        target emits alias changed; then every alias whose target is a changed name reports
        alias changed too, down the chain (each name once). An equal target changes nothing. */
    void SetAlias(const String& name, const String& target);

    [[nodiscard]] bool HasAlias(const String& name) const;

    /** Replaces text by its alias target while it is an alias of this element, following chains;
        a name met twice ends the chain. True when something was replaced. */
    bool ResolveAlias(String& text) const;

    /** Inserts or overwrites the property, then emits property changed. True when the key is new. */
    bool SetProperty(const String& key, const ElementProperty& property);

    [[nodiscard]] bool HasProperty(const String& key) const;

    /** A copy of the property; one without valid value when absent. */
    [[nodiscard]] ElementProperty GetProperty(const String& key) const;

    //==============================================================================================
    // Signals and notification.

    /** The signal block, created on first call (which also readies asynchronous delivery).
        Message thread. */
    ElementSignals& GetSignals();

    /** The signal block when something asked for it, else nullptr. */
    [[nodiscard]] ElementSignals* FindSignals() const noexcept { return signals.get(); }

    /** Emits parameter changed synchronously (caller's thread) and posts it to the message thread.
        Nothing when nobody asked for this element's signals. Any thread. */
    void NotifyParameterChanged(std::uint32_t parameterId) const;

    /** NotifyParameterChanged with the "MemorySize" id here and on every ancestor. */
    void NotifyChangedToRoot() const;

    /** Marks the element modified when asked, then NotifyParameterChanged. */
    void ParameterChanged(std::uint32_t parameterId, bool markModified);

    //==============================================================================================
    // Errors. Message thread or loading thread.

    /** Reports a new error with an empty path. */
    void ReportErrorMessage(const String& title, const String& message);

    /** With a parent: puts this element's name in front of the error's path and passes it up.
        Without: keeps it in the stored errors until the element is attached. */
    virtual void ReportError(std::unique_ptr<Error> error);

    /** Hands the stored errors, oldest first, to the parent; nothing without a parent. */
    virtual void FlushPendingErrors();

    //==============================================================================================
    // Paths and lookup. Run under the tree lock when the tree may change meanwhile.

    /** Instance names from the root down, joined by "/"; a root with an empty name gives a path
        beginning with "/"; a parentless element gives its bare name. */
    [[nodiscard]] virtual String GetPath() const;

    /** Resolves a path: aliases, an exact child name, "/" (root), "$Type" (nearest element of that
        type, this one included), ".." and "."; empty components are skipped. Null when nothing
        is found. */
    [[nodiscard]] virtual Element* FindElement(const String& path);

    /** Appends every element matching the pattern, in the order found (no de-duplication). In a
        component with "*" the children's type names are matched, otherwise their instance names. */
    virtual void FindElements(const String& pattern, std::vector<Element*>& found);

    /** The base name followed by the first number from first on that names no element found by
        FindElement. */
    [[nodiscard]] virtual String MakeUniqueChildName(const String& base, int first);

    /** The nearest mapper of that instance name, here or up the tree; null when none. */
    [[nodiscard]] Element* FindMapperByName(const String& name) const;

    /** Takes ownership of a mapper: names it "Mapper N" when its name is empty (its
        "DisplayName" parameter takes the same text), lists it and adds it as a child. */
    void AddMapper(std::unique_ptr<Element> mapper);

    /** Asks the parent; null at a root. Containers answer from their own sources first. */
    [[nodiscard]] virtual ControlSignalSource* FindModulationSource(const String& name, bool lock);

    /** Asks the parent; adds nothing at a root. */
    virtual void GetModulationSourceNames(std::vector<String>& names);

    //==============================================================================================
    // Voices. Audio thread, under the tree lock; no allocation beyond the voice's arena.

    /** A voice starts: takes pending values; a per-voice element gets its state in the current
        voice (cloned once per voice), any other element copies its values into the shared state;
        then every holder of the element starts the voice, in creation order. */
    virtual void StartVoice(RenderContext& context, const RenderEvent& noteEvent);

    /** A new note reaches a running voice: every holder, in creation order. Children are not
        visited (containers forward to their own lists). */
    virtual void RetriggerVoice(RenderContext& context, const RenderEvent& noteEvent);

    /** The voice's note ends: every holder, in creation order. */
    virtual void ReleaseVoice(RenderContext& context, const RenderEvent& noteEvent);

    /** Starts the voice on every holder with the given frame offset within the block. */
    void StartParameterEnvelopes(RenderContext& context, const RenderEvent& noteEvent, std::uint32_t startOffset);

    /** Switches between one state per voice and the shared state. Turning per-voice off copies the
        parameter values into the shared state; turning it on copies nothing. Holders follow. */
    virtual void SetPerVoice(bool perVoice);

    /** Copies every parameter's current value (a pending one while it waits) into the shared
        state, skipping read-only and element-level parameters. */
    void ApplyValuesToSharedState();

    //==============================================================================================
    // Per-block parameter update. Audio thread, under the tree lock; no allocation beyond the
    // render context's arenas.

    /** Block set-up for the state to render: takes pending values into the voice-template state,
        lets the holders compute the block's values (all of them when the state asks for a full
        evaluation or the element's values changed since the state last saw them, else only the
        modulated ones), writes every value that holds for the whole block into the state, and
        sets the state's constant-parameters bit when no value varies within the block. */
    void BeginRender(RenderContext& context, std::uint32_t numFrames, ElementState& state) noexcept;

    /** BeginRender without taking pending values (modulation sources, for their own state). */
    void BeginRenderWithoutPending(RenderContext& context, std::uint32_t numFrames, ElementState& state) noexcept;

    /** BeginRender for the state GetStateFor chooses in this context. */
    void BeginRenderForContext(RenderContext& context, std::uint32_t numFrames) noexcept;

    /** Writes the values of 32-frame sub-block subBlock (0 for frames 0..31) of every holder whose
        block varies into the state. Per-frame float parameters are left to the element, which reads
        their buffer itself. */
    void UpdateControlSignals(RenderContext& context, ElementState& state, std::uint32_t subBlock,
                              std::uint32_t numFrames) noexcept;

    /** Keeps the active holder list in step with the holder's modulated flag: appended when it
        became modulated, removed when it stopped. Called by the holder when its routes change. */
    void RefreshModulatedList(ElementParamEnvelope& holder);

    //==============================================================================================
    // Modulation routes onto the element's parameters. Message thread (or loading).

    /** "SignalConnection N" with the first N from 0 that the parameter's holder has no child of;
        empty for a parameter without holder. */
    [[nodiscard]] virtual String MakeConnectionName(std::uint32_t parameterId);

    /** Creates a route onto the request's parameter (named by MakeConnectionName when the request
        has no name). With lock, the change is made under the tree lock (the name is chosen before).
        nullptr for a parameter the element does not have or that has no holder, or when the holder
        could not make the route. */
    virtual ParameterConnection* AddParameterConnection(const ConnectionRequest& request, bool lock);

    /** Detaches and removes the named route of the parameter; nothing when there is none. */
    virtual void RemoveParameterConnection(std::uint32_t parameterId, const String& name, bool lock);

    /** Appends the names of the parameter's edition routes (edition true) or modulation routes,
        in list order. */
    virtual void GetParameterConnections(std::uint32_t parameterId, std::vector<String>& names, bool edition);

    //==============================================================================================
    // Element XML. Saving reads the tree (under the tree lock when it is live); loading builds
    // elements that are not yet in the live tree, on the loading or message thread.

    /** Appends this element's XML element (named by the type name) as the parent's last child:
        WriteProperties, the "%1Version" attribute when the type reports a version above 0, then
        "Connections", "Mappers" and "Properties" when they have content. Element types that add
        sections call this first, then write into parent.LastChildElement(). */
    virtual void SaveToXml(tinyxml2::XMLNode& parent, ElementSaveContext& context);

    /** Reads the element from its XML element: version attribute, ReadProperties, routes (when the
        context asks for them), mappers and persistent properties, then applies pending values.
        version is ElementLoadContext::legacyLayout for older documents, else any other value (the
        callers pass ElementLoadContext::currentLayout). The result is ReadProperties'; false at
        once when the context's listener refuses the element. */
    virtual bool LoadFromXml(const tinyxml2::XMLElement& xml, ElementLoadContext& context, int version);

    /** LoadFromXml, then ResolveReferences when it succeeded. */
    bool LoadAndResolve(const tinyxml2::XMLElement& xml, ElementLoadContext& context, int version);

    /** Writes "Name" and one attribute per saved parameter (flag 0x40) in id order: floats as
        "%.8g", ints and bools as "%d", texts as they are. Types that version their XML set
        version (0 on entry). */
    virtual void WriteProperties(tinyxml2::XMLElement& xml, int& version);

    /** Reads "Name" and the saved, writable parameters: bools first, then the others. A missing
        or malformed attribute takes the description's default; floats and ints are clamped to
        their range (unless the range is inverted or the unit follows the host tempo while the
        element does). Non-finite numbers count as malformed. */
    virtual bool ReadProperties(const tinyxml2::XMLElement& xml, int version);

    /** Drops routes whose source never resolved; the base asks every child. */
    virtual void RemoveDanglingConnections();

    /** After a whole tree was read: every child resolves its references (routes, mappers by
        name), then the errors this element stored are handed up. */
    virtual void ResolveReferences();

    /** Writes the persistent routes of every holder into a "Connections" child (kept only when
        something was written). */
    void SaveConnections(tinyxml2::XMLElement& xml, ElementSaveContext& context);

    /** Replaces the persistent routes with those of the XML ("Connections", or in the legacy layout
        the direct "SignalConnection" children). True when every holder reported success. */
    bool LoadConnections(const tinyxml2::XMLElement& xml, ElementLoadContext& context, int version);

    /** Writes the mappers into a "Mappers" child (kept only when something was written). */
    void SaveMappers(tinyxml2::XMLElement& xml, ElementSaveContext& context);

    /** Replaces the mappers with those of the XML ("Mappers", or in the legacy layout the direct
        "ControlSignalMapper" children). False when one failed to load (it is left out). */
    bool LoadMappers(const tinyxml2::XMLElement& xml, ElementLoadContext& context, int version);

    /** Writes the persistent properties as attributes of a "Properties" child, in key order. */
    void SaveProperties(tinyxml2::XMLElement& xml);

    /** Replaces the persistent properties with the attributes of the "Properties" child; the
        in-memory ones stay. */
    bool LoadProperties(const tinyxml2::XMLElement& xml);

    /** True when the element has a bool parameter "SyncToHost" and it is on. Any thread; no
        allocation. */
    [[nodiscard]] bool FollowsHostTempo() const noexcept;

    //==============================================================================================
    // Parameter binding. Records are added under the tree lock by the thread changing the element.

    /** Takes the records into the id-sorted parameter list and gives every modulatable float, int
        and bool record (0x100 set, 0x08 clear) a holder child named ">" + parameter name. Called
        once by every element constructor. Throws std::invalid_argument ("Null pointer in
        'push_back()'") at a null record; the records before it stay. The type name is not used. */
    void AddParameters(const String& elementTypeName, ParameterInfoList<float> floats,
                       ParameterInfoList<bool> bools, ParameterInfoList<int> ints, ParameterInfoList<String> strings);

    // The shorter forms pass empty lists for the kinds left out. (Overloads rather than default
    // arguments: a default list would need the record class complete wherever this is included.)
    void AddParameters(const String& elementTypeName, ParameterInfoList<float> floats);
    void AddParameters(const String& elementTypeName, ParameterInfoList<float> floats, ParameterInfoList<bool> bools);
    void AddParameters(const String& elementTypeName, ParameterInfoList<float> floats, ParameterInfoList<bool> bools,
                       ParameterInfoList<int> ints);

    /** Adds one record to a live element (script widgets); a prepared element prepares the new
        holder at once. */
    void AddFloatParameterInfo(std::unique_ptr<ParameterInfo<float>> record);
    void AddIntParameterInfo(std::unique_ptr<ParameterInfo<int>> record);
    void AddBoolParameterInfo(std::unique_ptr<ParameterInfo<bool>> record);

    /** Removes the record with exactly this id (no mapping) and its holder; nothing when absent. */
    void RemoveParameterInfo(std::uint32_t parameterId);

    /** The record of the mapped id, or nullptr. Any thread under the tree lock. */
    [[nodiscard]] ParameterInfoBase* FindParameterInfo(std::uint32_t parameterId) const;

    /** The id to look up for a given id; the identity here. Elements exposing the generic
        "Param0".."ParamN" names map them onto their own parameters. */
    [[nodiscard]] virtual std::uint32_t MapParameterId(std::uint32_t parameterId) const;

    [[nodiscard]] std::size_t GetNumParameters() const noexcept { return parameters.size(); }

    struct ParameterEntry
    {
        String name;
        int kind = 5; ///< as the registry reports it: 0 float, 1 int, 2 bool, 3 String, 5 unknown
        std::uint32_t id = 0;
    };

    /** Name, registry kind and id of the record at index (< GetNumParameters()). */
    [[nodiscard]] ParameterEntry GetParameterEntry(std::size_t index) const;

    /** The holder of the mapped id's parameter; nullptr when absent or not modulatable. */
    [[nodiscard]] ElementParamEnvelope* GetParameterEnvelope(std::uint32_t parameterId) const;

    /** The holders in creation order (not owned: they are children). */
    [[nodiscard]] const std::vector<ElementParamEnvelope*>& GetEnvelopeList() const noexcept { return envelopes; }

    /** The holders that carry modulation routes (kept by the routes' code). */
    [[nodiscard]] std::vector<ElementParamEnvelope*>& GetActiveEnvelopeList() noexcept { return activeEnvelopes; }

    //==============================================================================================
    // Parameter access. No operation clamps; callers clamp. Every id is mapped (MapParameterId)
    // first. An id the element does not have, or of another kind, has no effect (Get gives 0,
    // false or the empty text).
    //
    // Set: message thread (or loading); writes the states at once. SetXxxDeferred with defer on:
    // any thread; leaves a pending value that the audio thread takes at the element's next block
    // start (ApplyPendingParameters). With defer off: audio thread; writes the template state.

    /** The id of the first parameter (ascending id) whose name equals name byte for byte; 0 when
        none. */
    [[nodiscard]] virtual std::uint32_t GetParameterIdByName(const char* name) const;

    virtual void SetFloatParameter(std::uint32_t parameterId, float value);
    virtual void SetFloatParameterDeferred(std::uint32_t parameterId, float value, bool defer);
    [[nodiscard]] virtual float GetFloatParameter(std::uint32_t parameterId, int* status = nullptr) const;
    [[nodiscard]] virtual ParameterInfo<float>* GetFloatParameterInfo(std::uint32_t parameterId) const;

    virtual void SetBoolParameter(std::uint32_t parameterId, bool value);
    virtual void SetBoolParameterDeferred(std::uint32_t parameterId, bool value, bool defer);
    [[nodiscard]] virtual bool GetBoolParameter(std::uint32_t parameterId, int* status = nullptr) const;
    [[nodiscard]] virtual ParameterInfo<bool>* GetBoolParameterInfo(std::uint32_t parameterId) const;

    virtual void SetIntParameter(std::uint32_t parameterId, int value);
    virtual void SetIntParameterDeferred(std::uint32_t parameterId, int value, bool defer);
    [[nodiscard]] virtual int GetIntParameter(std::uint32_t parameterId, int* status = nullptr) const;
    [[nodiscard]] virtual ParameterInfo<int>* GetIntParameterInfo(std::uint32_t parameterId) const;

    virtual void SetStringParameter(std::uint32_t parameterId, const String& value);
    virtual void SetStringParameterDeferred(std::uint32_t parameterId, const String& value, bool defer);
    [[nodiscard]] virtual String GetStringParameter(std::uint32_t parameterId, int* status = nullptr) const;
    [[nodiscard]] virtual ParameterInfo<String>* GetStringParameterInfo(std::uint32_t parameterId) const;

    /** Takes the values-changed flag (counting the change counter up when it was set), then the
        pending-values flag, and when that was set writes every pending value into the state
        (the voice-template state in every engine use). Audio thread; no allocation. */
    void ApplyPendingParameters(ElementState& state) noexcept { ApplyPendingParametersTo(&state); }

    /** Incremented each time the values-changed flag is taken; states keep a copy of it. */
    [[nodiscard]] std::uint16_t GetChangeCounter() const noexcept { return changeCounter; }

    /** Raises the values-changed flag, and the pending-values flag with pending true, then counts
        a parameter set (GetParameterSetCount). Any thread. */
    void RaiseParameterFlags(bool pending) noexcept;

    /** A process-wide count of parameter sets: it moves after every raise of any element's
        values-changed flag (deferred and audio-thread sets, edition writes) and after every
        immediate write. An element's change counter moves only when it takes such a flag, so
        every change counter that was taken up to date after the count was read stays where it
        is while the count stays. Any thread. */
    [[nodiscard]] static std::uint32_t GetParameterSetCount() noexcept
    {
        return parameterSetCount.load(std::memory_order_acquire);
    }

    /** Every holder of the owner of the voice state holds one value for the block, unvisited
        since ComputeHolders found them all held (ElementState::GetHeldHoldersCount): a reader of
        a holder's block values can take it as constant without its state. Audio thread. */
    [[nodiscard]] static bool HoldersRestFor(const ElementState& state, const VoiceContext* voice) noexcept;

    /** Stores the parent pointer; subclasses override to follow the change. Called by the parent
        (insertion, removal, its own destruction) under the tree lock. */
    virtual void SetParent(Element* newParent);

protected:
    /** Prepare hook: prepares the shared state with the element's block size and rate. */
    virtual void DoInit();

    /** Which ancestor drops a destroyed element's per-voice states from its voices. */
    enum class VoiceStateOwner
    {
        Layer,   ///< first asked: the nearest layer drops them from the voices it plays
        Program, ///< asked only when no ancestor is a layer: a program asks each of its layers
    };

    /** Asked of the ancestors of an element being destroyed, nearest first: drop its per-voice
        states when this element is the given kind of owner, and return true. The base is neither. */
    virtual bool DropVoiceStatesOf(const Element& element, VoiceStateOwner owner);

    /** Emits destroyed once; subclass destructors that must tell listeners early call it. */
    void EmitDestroyedOnce();

    void SetPerVoiceFlag(bool perVoice) noexcept
    {
        SetFlagBits(flagPerVoice, perVoice);
        CountStructureChange(); // where the render finds the element's state
    }

    /** Takes another element's type name (user-interface proxies stand for their elements). */
    void SetTypeNameFrom(const Element& other) noexcept { typeName = other.typeName; }

    // Bits 0x20, 0x40 and 0x80 of the flag byte belong to subclasses.
    // The bits are set and cleared from more than one thread (a loading thread marks an element
    // modified while the audio thread clears a program's mark): each change is one atomic
    // read-modify-write, so no thread's bit is lost to another's.
    [[nodiscard]] bool TestFlagBits(std::uint8_t mask) const noexcept
    {
        return (flags.load(std::memory_order_relaxed) & mask) != 0;
    }
    void SetFlagBits(std::uint8_t mask, bool on) noexcept
    {
        if (on)
            flags.fetch_or(mask, std::memory_order_relaxed);
        else
            flags.fetch_and(static_cast<std::uint8_t>(~mask), std::memory_order_relaxed);
    }

    static constexpr std::uint8_t flagPerVoice = 0x01;
    static constexpr std::uint8_t flagDestroyedSent = 0x02;
    static constexpr std::uint8_t flagSaved = 0x04;
    static constexpr std::uint8_t flagModified = 0x08;
    static constexpr std::uint8_t flagPrepared = 0x10;

private:
    template <typename T>
    void SetParameterNow(std::uint32_t parameterId, const T& value);
    template <typename T>
    void SetParameterDeferred(std::uint32_t parameterId, const T& value, bool defer);
    template <typename T>
    [[nodiscard]] T GetParameter(std::uint32_t parameterId, int* status) const;
    template <typename T>
    [[nodiscard]] ParameterInfo<T>* GetParameterInfo(std::uint32_t parameterId) const;
    template <typename T>
    void WriteNow(ParameterInfo<T>& record, const T& value);
    template <typename T>
    void ReadParameter(const tinyxml2::XMLElement& xml, ParameterInfo<T>& record);
    // A plain load first, inline: this runs for every route and voice each block, and most of
    // the time nothing was set, so neither the call nor the locked exchange happens.
    void ApplyPendingParametersTo(ElementState* state) noexcept
    {
        if (valuesChanged.load(std::memory_order_acquire))
            TakeChangedParameters(state);
    }
    void TakeChangedParameters(ElementState* state) noexcept;
    void ComputeHolders(RenderContext& context, std::uint32_t numFrames, ElementState& state) noexcept;
    [[nodiscard]] std::size_t HolderIndex(const ElementParamEnvelope& holder) const noexcept;

    void AppendRecords(std::vector<std::unique_ptr<ParameterInfoBase>>& source);
    void AttachEnvelope(ParameterInfoBase& record);
    void AddParameterInfo(std::unique_ptr<ParameterInfoBase> record);
    void SortParameters();
    [[nodiscard]] std::vector<std::unique_ptr<ParameterInfoBase>>::const_iterator
        FindRecord(std::uint32_t exactId) const;

    void PutNameInFront(Error& error) const;
    void EmitAliasChangedChain(const String& name);
    void DropVoiceStatesFromAncestors();

    static inline std::atomic<std::uint32_t> structureCount { 1 }; // never 0: a plan made under 0 is stale
    static inline std::atomic<std::uint32_t> parameterSetCount { 0 };

    // What a voice's render reads of an element on every call comes first, beside the vtable
    // pointer, in as few cache lines as it takes: the flags and the voice slot that find its
    // state, the values-changed flag and the change counter, both states, the parent (a holder's
    // owner) and the holder lists.
    std::atomic<bool> valuesChanged { false }; // raised by any thread, taken by the audio thread
    std::atomic<bool> pendingValues { false }; // raised by deferred sets, taken by the audio thread
    std::atomic<std::uint8_t> flags { flagPerVoice | flagSaved };
    // Where this element's state sits in the ordered slots of the voice that last registered or
    // found it there (VoiceContext). Voices of one keygroup register their states in the same
    // order, so it names the right slot in the other voices too; a wrong one only costs a bucket
    // search. Relaxed atomic: any reader checks the slot's element before trusting it.
    mutable std::atomic<std::uint8_t> voiceSlot { 0 };
    std::uint16_t changeCounter = 0;
    std::uint16_t blockSize = 0;
    std::unique_ptr<ElementState> templateState;
    std::unique_ptr<ElementState> sharedState;
    Element* parent = nullptr;
    std::vector<ElementParamEnvelope*> activeEnvelopes;
    std::vector<ElementParamEnvelope*> envelopes;

    std::unique_ptr<ElementSignals> signals;
    InternedString typeName;
    InternedString instanceName;
    float sampleRate = 0.0f;
    std::uint16_t id;
    std::vector<std::unique_ptr<ParameterInfoBase>> parameters; // ascending id
    std::unique_ptr<ElementExtras> extras;
    std::vector<ElementPtr> children; // ascending instance name

    friend class VoiceContext;
    [[nodiscard]] std::size_t GetVoiceSlot() const noexcept { return voiceSlot.load(std::memory_order_relaxed); }
    void SetVoiceSlot(std::size_t slot) const noexcept
    {
        voiceSlot.store(static_cast<std::uint8_t>(slot), std::memory_order_relaxed);
    }

    /** GetStateFor past its slot: the voice's buckets, else a new state cloned into the voice.
        Kept out of the short path every render call takes. */
    [[gnu::noinline]] ElementState* FindOrCreateVoiceState(RenderContext& context, VoiceContext& voice);
};

} // namespace qel
