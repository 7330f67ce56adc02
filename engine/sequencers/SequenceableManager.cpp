/*
 * Turns scene notes into select, start and stop events for a group of registered sequencers. A
 * block takes its scene notes from the incoming events in Live mode and from the internal song
 * track in Song mode. HandleSceneNote finds the scene by note and decides whether to start, stop
 * or ignore; StartScene and StopCurrentScene then post the events to the holders. currentScene and
 * sceneActive carry the result from block to block. The audio thread walks the holder and scene
 * lists, so registration and destruction change them under the element lock, and news for
 * listeners leaves through the two asynchronous notices.
 */
#include "engine/sequencers/SequenceableManager.h"

#include <algorithm>

#include "engine/element/ParameterInfo.h"
#include "engine/element/RenderContext.h"
#include "engine/parameters/ElementTypeRegistration.h"
#include "engine/parameters/ParameterRegistry.h"
#include "engine/sequencers/SequencerTrack.h"
#include "foundation/RecursiveSpinLock.h"

namespace qel
{

namespace sequenceable_manager
{
constexpr double songLength = 800.0;

// The lambda keeps a reference to the text array, so texts must have static storage, as the arrays
// below do. max is the highest index, one less than N; a value outside the array gives an empty
// text instead of a read past its end.
template <std::size_t N>
std::uint32_t IntWithTexts(const char* name, int max, const char* const (&texts)[N])
{
    ParameterDescription<int> d(name, 0, 0, max, ParameterUnit::Generic, 0, ParameterAccess::ReadWrite,
                                ParameterScope::Element);
    d.SetValueToTextFunction([&texts](const Element*, int value) {
        return value >= 0 && static_cast<std::size_t>(value) < N ? String(texts[value]) : String();
    });
    return ParameterRegistry::GetInstance().RegisterInt(d);
}

constexpr const char* modeNames[] = {"Default", "Live", "Song"};
constexpr const char* triggerNames[] = {"Immediate", "Next Beat", "Next Bar"};
constexpr const char* syncNames[] = {"Position", "Tempo"};

SequenceableManager::ParameterIds RegisterAll()
{
    SequenceableManager::ParameterIds ids;
    ids.mode = IntWithTexts("Mode", 2, modeNames);
    ids.triggerMode = IntWithTexts("TriggerMode", 2, triggerNames);
    ParameterDescription<bool> latch("Latch", true, ParameterAccess::ReadWrite, ParameterScope::Element);
    ids.latch = ParameterRegistry::GetInstance().RegisterBool(latch);
    ids.syncMode = IntWithTexts("SyncMode", 1, syncNames);
    return ids;
}

// Forces the registration during static initialisation, without waiting for the first manager; the
// constructor later gets the same ids.
[[maybe_unused]] const SequenceableManager::ParameterIds& idsAtStart = SequenceableManager::RegisterParameters();

// A note-on of velocity 0 passes too; HandleSceneNote treats it as a release.
bool IsTriggerNote(const RenderEvent& e) noexcept
{
    return (e.type == EventType::NoteOn || e.type == EventType::NoteOff) && e.input == 0 && e.channel == 0;
}
} // namespace sequenceable_manager

const SequenceableManager::ParameterIds& SequenceableManager::RegisterParameters()
{
    static const ParameterIds ids = sequenceable_manager::RegisterAll();
    return ids;
}

SequenceableManager::SequenceableManager() : EventProcessor("SequenceableManager", String())
{
    const ParameterIds& ids = RegisterParameters();
    const ParameterRegistry& registry = ParameterRegistry::GetInstance();
    ParameterInfoList<bool> bools;
    bools.push_back(MakeParameterInfo(*registry.FindBool(ids.latch), *this, &SequenceableManager::SetLatch,
                                      &SequenceableManager::GetLatch));
    ParameterInfoList<int> ints;
    ints.push_back(MakeParameterInfo(*registry.FindInt(ids.mode), *this, &SequenceableManager::SetMode,
                                     &SequenceableManager::GetMode));
    ints.push_back(MakeParameterInfo(*registry.FindInt(ids.triggerMode), *this, &SequenceableManager::SetTriggerMode,
                                     &SequenceableManager::GetTriggerMode));
    ints.push_back(MakeParameterInfo(*registry.FindInt(ids.syncMode), *this, &SequenceableManager::SetSyncMode,
                                     &SequenceableManager::GetSyncMode));
    AddParameters("SequenceableManager", {}, std::move(bools), std::move(ints));

    song = std::make_unique<SequencerTrack>();
    // Channel and port 0 are what IsTriggerNote accepts; with other values the song's notes would
    // pass through the block without switching a scene.
    song->SetMidiChannel(0);
    song->SetMidiInput(0);
    song->SetCurrentSequenceable(0);
    song->EditPattern(0, [](Sequence& s) { s.SetLength(sequenceable_manager::songLength); });
    song->SetChaseOnLocate(true);
    song->SetRecordingAllowed(false);

    sceneNotice.Connect(this, &SequenceableManager::AnnounceScene);
    songPositionNotice.Connect(this, &SequenceableManager::AnnounceSongPosition);
    ClearModifiedFlag();
}

SequenceableManager::~SequenceableManager()
{
    DisconnectAll();
}

void SequenceableManager::DoInit()
{
    EventProcessor::DoInit();
    // The song track renders inside the manager's own block, so it needs the same block size and
    // sample rate.
    song->Prepare(GetBlockSize(), GetSampleRate());
}

void SequenceableManager::AnnounceScene(std::uint32_t index)
{
    sceneStarted(index);
}

void SequenceableManager::AnnounceSongPosition(double position)
{
    songPositionChanged(position);
}

//==================================================================================================
// Holders

void SequenceableManager::RegisterHolder(SequenceableHolder& holder)
{
    // A holder listed twice would receive each command twice.
    if (! ContainsSequenceable(holder))
        AddSequenceable(holder);
}

bool SequenceableManager::ContainsSequenceable(SequenceableHolder& holder) const
{
    return std::find(holders.begin(), holders.end(), &holder) != holders.end();
}

void SequenceableManager::AddSequenceable(SequenceableHolder& holder)
{
    {
        const std::lock_guard<RecursiveSpinLock> lock(GetLock());
        holder.holderDestroyed.Connect(this, [this](SequenceableHolder* gone) { OnSequenceableDestroyed(gone); }, this);
        holders.push_back(&holder);
        const String path = holder.GetPath();
        const std::uint32_t n = holder.GetSequenceableCount();
        for (std::size_t i = 0; i < scenes.size(); ++i)
        {
            Scene& scene = *scenes[i];
            // An index loaded for this path wins over the default spread below.
            if (const auto it = scene.loadedSources.find(path); it != scene.loadedSources.end())
            {
                scene.assignments[&holder] = it->second;
                continue;
            }
            // Default spread: with 4 scenes and a holder of 3 sequenceables, the scenes get 0, 1,
            // 2 and 0. With n == 0 the test c < n fails, so nothing is assigned.
            const std::size_t c = n == 0 ? i : i % n;
            if (c < n)
                (void) scene.SetSequenceable(holder, static_cast<std::int32_t>(c));
        }
        if (currentScene < scenes.size())
        {
            Scene& scene = *scenes[currentScene];
            // Keeps an assignment made above and otherwise inserts index 0, so a late holder still
            // joins the current scene.
            const auto [it, inserted] = scene.assignments.try_emplace(&holder, 0);
            holder.SetCurrentSequenceable(it->second);
        }
    }
    // Emitted after the lock's scope ends, so this function does not hold up the audio thread
    // while slots run.
    sequenceableAdded(&holder);
}

// A sequencer emits this from its base destructor, when its derived part is already gone, so the
// pointer must not be used to reach derived behaviour.
void SequenceableManager::OnSequenceableDestroyed(SequenceableHolder* holder)
{
    // Under the lock the audio thread tries: no block walks the list while it shrinks.
    const std::lock_guard<RecursiveSpinLock> lock(GetLock());
    if (const auto it = std::find(holders.begin(), holders.end(), holder); it != holders.end())
        holders.erase(it);
    for (const auto& scene : scenes)
        scene->RemoveSequenceable(*holder);
}

//==================================================================================================
// Scenes on the audio thread

std::int32_t SequenceableManager::CommandTriggerMode() const noexcept
{
    // In Song mode commands act at once, whatever TriggerMode says: a scene note at beat 6
    // switches there instead of waiting for the next bar.
    return GetMode() == songMode ? 0 : GetTriggerMode();
}

// Leaves currentScene as it is, so the same note can start the scene again. The size test covers a
// manager without scenes, where index 0 names nothing.
void SequenceableManager::StopCurrentScene(std::uint64_t time) noexcept
{
    if (currentScene < scenes.size())
    {
        const Scene& scene = *scenes[currentScene];
        RenderEvent stop{};
        LoopPlayersStop{CommandTriggerMode()}.WriteTo(stop);
        stop.time = time;
        for (SequenceableHolder* holder : holders)
            if (scene.Find(*holder) != nullptr)
                holder->AddEvent(stop);
    }
    sceneActive = false;
}

// index must be below scenes.size(). The select is posted before the start with the same trigger
// and time, so that the start applies to the new choice. A holder without an assignment gets index
// -1 and a stop, which keeps it from playing on from the previous scene.
void SequenceableManager::StartScene(std::uint32_t index, std::uint64_t time, double offset) noexcept
{
    const Scene& scene = *scenes[index];
    const bool songPlays = GetMode() == songMode;
    const std::int32_t trigger = CommandTriggerMode();
    const bool synchronised = songPlays || GetSyncMode() != 0;
    for (SequenceableHolder* holder : holders)
    {
        const std::int32_t* assigned = scene.Find(*holder);
        RenderEvent select{};
        SequenceSelection{trigger, assigned != nullptr ? *assigned : -1}.WriteTo(select);
        select.time = time;
        holder->AddEvent(select);
        RenderEvent command{};
        if (assigned != nullptr)
            LoopPlayersStart{trigger, synchronised, songPlays && offset > 0.0 ? offset : 0.0}.WriteTo(command);
        else
            LoopPlayersStop{trigger}.WriteTo(command);
        command.time = time;
        holder->AddEvent(command);
    }
    currentScene = index;
    sceneNotice(index);
    sceneActive = true;
}

void SequenceableManager::HandleSceneNote(const RenderEvent& event) noexcept
{
    // If two scenes share a note, the first in the list answers.
    const auto found = std::find_if(scenes.begin(), scenes.end(), [&](const auto& s) { return s->note == event.data1; });
    if (found == scenes.end())
        return;
    const auto index = static_cast<std::uint32_t>(found - scenes.begin());
    const bool on = event.type == EventType::NoteOn && event.data2 > 0;
    const bool off = event.type == EventType::NoteOff || (event.type == EventType::NoteOn && event.data2 == 0);
    const double offset =
        event.type == EventType::NoteOn && event.payloadKind == NotePayloadKind::PartWay ? event.elapsed : 0.0;

    // The current scene's own note toggles it in Live mode with Latch: one press starts, the next
    // stops, releases do nothing. Otherwise it plays while the note is held, and a repeated
    // note-on changes nothing.
    if (index == currentScene)
    {
        if (! sceneActive)
        {
            if (on)
                StartScene(index, event.time, offset);
        }
        else if (GetMode() != songMode && GetLatch())
        {
            if (on)
                StopCurrentScene(event.time);
        }
        else if (off)
            StopCurrentScene(event.time);
        return;
    }
    // Only a press changes to another scene. With notes 60 and 61: press 60, press 61, release 60;
    // the release belongs to a scene that is no longer current, so 61 plays on.
    if (! on)
        return;
    if (sceneActive)
        StopCurrentScene(event.time);
    StartScene(index, event.time, offset);
}

void SequenceableManager::ProcessEventBlock(RenderContext& context, EventBuffer& events, std::uint32_t numFrames) noexcept
{
    using sequenceable_manager::IsTriggerNote;
    // Read once, so the choice of note source holds for this call even if another thread sets the
    // mode meanwhile.
    const std::int32_t m = GetMode();
    if (m != liveMode && m != songMode)
        return;
    if (m == songMode)
    {
        // Notes from the input do not reach the sequencers; the song's own do, as scene changes.
        std::erase_if(events, IsTriggerNote);
        song->ProcessEventBlock(context, events, numFrames);
        // Removed only after the song has had its chance to act on them.
        std::erase_if(events, [](const RenderEvent& e) { return e.type == EventType::TransportStart; });
        const double position = song->GetPublishedPosition();
        // A song that stands still raises no notice.
        if (position != songPosition.load(std::memory_order_relaxed))
        {
            songPosition.store(position, std::memory_order_relaxed);
            songPositionNotice(position);
        }
    }
    for (const RenderEvent& e : events)
        if (IsTriggerNote(e))
            HandleSceneNote(e);
    // Scene notes are used up here, including those that match no scene; notes on other ports or
    // channels stay in the buffer.
    std::erase_if(events, IsTriggerNote);
}

} // namespace qel

QEL_REGISTER_ELEMENT(SequenceableManager, &qel::ElementTypeRegistration::CreateDefault<qel::SequenceableManager>)
