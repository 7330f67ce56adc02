#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/element/EventProcessor.h"
#include "engine/sequencers/Scene.h"
#include "engine/sequencers/SequenceableHolder.h"
#include "foundation/AsyncSignal.h"
#include "foundation/Trackable.h"

namespace qel
{

class SequencerTrack;

/** Switches a group of sequencers together ("SequenceableManager"). Sequencers whose
    "SequenceableManagerPath" names it register; each scene says which sequenceable of each
    sequencer plays in it. Scenes start from trigger notes (port 0, channel 0) on the MIDI path
    ("Live") or from the song, a sequence of scene notes played by an internal sequencer track
    that follows the transport ("Song"); "Default" leaves the events alone. The manager drives
    its sequencers only by posting select, start and stop events to them.

    Threading (docs/sequencers.md): ProcessEventBlock on the audio thread walks the holders and
    scenes, which change only under the element lock (registration, destruction of a sequencer,
    loading), so a block never sees them half changed or a destroyed sequencer. SceneStarted and
    the song position reach the message thread through the signal channel.
*/
class SequenceableManager : public EventProcessor, public SequenceableRegistry, public Trackable
{
public:
    struct ParameterIds
    {
        std::uint32_t mode = 0, triggerMode = 0, latch = 0, syncMode = 0;
    };
    static const ParameterIds& RegisterParameters();

    enum Mode : std::int32_t
    {
        defaultMode = 0,
        liveMode = 1,
        songMode = 2,
    };

    /** No scenes, an empty song of 800 beats, Mode "Default". Message thread, allocates. */
    SequenceableManager();
    ~SequenceableManager() override;

    [[nodiscard]] std::int32_t GetMode() const noexcept { return mode.load(std::memory_order_relaxed); }
    void SetMode(std::int32_t value) noexcept { mode.store(value, std::memory_order_relaxed); }
    [[nodiscard]] std::int32_t GetTriggerMode() const noexcept { return triggerMode.load(std::memory_order_relaxed); }
    void SetTriggerMode(std::int32_t value) noexcept { triggerMode.store(value, std::memory_order_relaxed); }
    [[nodiscard]] bool GetLatch() const noexcept { return latch.load(std::memory_order_relaxed); }
    void SetLatch(bool on) noexcept { latch.store(on, std::memory_order_relaxed); }
    [[nodiscard]] std::int32_t GetSyncMode() const noexcept { return syncMode.load(std::memory_order_relaxed); }
    void SetSyncMode(std::int32_t value) noexcept { syncMode.store(value, std::memory_order_relaxed); }

    //==============================================================================================
    // Holders. Loading or message thread; each takes the element lock.
    void RegisterHolder(SequenceableHolder& holder) override;
    [[nodiscard]] bool ContainsSequenceable(SequenceableHolder& holder) const;
    void AddSequenceable(SequenceableHolder& holder);
    [[nodiscard]] std::size_t GetNumHolders() const noexcept { return holders.size(); }

    [[nodiscard]] std::size_t GetNumScenes() const noexcept { return scenes.size(); }
    /** index below GetNumScenes(); under the element lock off the audio thread. */
    [[nodiscard]] Scene& GetScene(std::size_t index) const { return *scenes[index]; }
    [[nodiscard]] std::uint32_t GetCurrentScene() const noexcept { return currentScene; }
    [[nodiscard]] bool IsSceneActive() const noexcept { return sceneActive; }
    [[nodiscard]] SequencerTrack& GetSongSequencer() const noexcept { return *song; }
    /** The song sequencer's position at the end of the last block in Song mode. Any thread. */
    [[nodiscard]] double GetSongPosition() const noexcept { return songPosition.load(std::memory_order_relaxed); }

    void ProcessEventBlock(RenderContext& context, EventBuffer& events, std::uint32_t numFrames) noexcept override;

    void SaveToXml(tinyxml2::XMLNode& parent, ElementSaveContext& context) override;
    /** Loading thread, on a tree that does not render yet or under the element lock. */
    bool LoadFromXml(const tinyxml2::XMLElement& xml, ElementLoadContext& context, int version) override;

    // Message thread.
    Signal<std::uint32_t> sceneStarted;
    Signal<> scenesLoaded;
    Signal<double> songPositionChanged;
    Signal<SequenceableHolder*> sequenceableAdded;

protected:
    void DoInit() override;

private:
    void OnSequenceableDestroyed(SequenceableHolder* holder);
    void HandleSceneNote(const RenderEvent& event) noexcept;
    void StopCurrentScene(std::uint64_t time) noexcept;
    void StartScene(std::uint32_t index, std::uint64_t time, double offset) noexcept;
    [[nodiscard]] std::int32_t CommandTriggerMode() const noexcept;
    void AnnounceScene(std::uint32_t index);
    void AnnounceSongPosition(double position);

    std::atomic<std::int32_t> mode{defaultMode};
    std::uint32_t currentScene = 0;
    bool sceneActive = false;
    std::atomic<std::int32_t> triggerMode{0};
    std::atomic<bool> latch{true};
    std::atomic<std::int32_t> syncMode{0};
    std::vector<SequenceableHolder*> holders;
    std::vector<std::shared_ptr<Scene>> scenes;
    std::unique_ptr<SequencerTrack> song;
    std::atomic<double> songPosition{0.0};

    AsyncSignal<std::uint32_t> sceneNotice;
    AsyncSignal<double> songPositionNotice;
};

} // namespace qel
