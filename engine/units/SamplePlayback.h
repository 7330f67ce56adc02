#pragma once

#include <atomic>
#include <cstdint>

#include "engine/synth/Program.h"

namespace qel
{

class Keygroup;
class SamplePlayer;

/** A program that plays one sample file on command: "SamplePath" chooses the file, "Playing"
    starts (a note-on of key 60) and stops (its note-off) it. The sound is built inside it
    (InternalSound: one layer, one keygroup on key 60, a sample player at the recorded pitch with
    a DAHDSR) and lives as long as the unit: the layer is never saved and a load keeps it (older
    documents' layers are not read), so the pointers below stay valid. Events sent to the unit
    never reach its layer, and errors from below it (a file that does not load) go no further.
    Registered as "SamplePlayback".

    Thread safety: SetPlaying from any thread (lock-free: the layer's pending-event ring);
    SetSamplePath on the message or loading thread (takes the layer lock blocking and loads the
    file); HandleEvents and Process on the audio thread.
*/
class SamplePlayback : public Program
{
public:
    struct ParameterIds
    {
        std::uint32_t playing = 0;
        std::uint32_t samplePath = 0;
    };
    static const ParameterIds& RegisterParameters();

    explicit SamplePlayback(const String& instanceName = String("SamplePlayback"));
    ~SamplePlayback() override;

    /** The last known playing state: true after SetPlaying (true), false once the sound ended. */
    [[nodiscard]] bool GetPlaying() const noexcept { return playing.load(std::memory_order_relaxed); }
    /** Queues a note-on (true) or note-off (false) of key 60 for the layer's next block; dropped
        when the ring is full or the layer bypassed. Any thread, no lock, no allocation. */
    void SetPlaying(bool on) noexcept;

    [[nodiscard]] String GetSamplePath() const;
    /** Ends the layer's voices at once, then loads the file (empty text or "?????": releases the
        sample). */
    void SetSamplePath(const String& text);

    [[nodiscard]] SamplePlayer& GetPlayer() const noexcept { return *player; }
    [[nodiscard]] Layer& GetInternalLayer() const noexcept { return *layer; }

    /** Errors of this unit and of everything below it are dropped. */
    void ReportError(std::unique_ptr<Error> error) override;

    /** The element alone: the internal layer is not written. */
    void SaveToXml(tinyxml2::XMLNode& parent, ElementSaveContext& context) override;
    /** The element's own attributes only: the internal sound stays as it is. */
    bool LoadFromXml(const tinyxml2::XMLElement& xml, ElementLoadContext& context, int version) override;

    /** Only what SetPlaying queued reaches the layer (through its pending ring). Audio thread. */
    void HandleEvents(RenderContext& context, EventBuffer& events, std::uint32_t numFrames) noexcept override;

    /** The program's block; then Playing follows whether the layer still sounds, and a change is
        posted to the message thread (parameterChangedAsync). Audio thread. */
    void Process(RenderContext& context, std::uint32_t numFrames, BasicSynthElementState& state) noexcept override;

private:
    std::atomic<bool> playing{false};
    SamplePlayer* player = nullptr;
    Layer* layer = nullptr;
    Keygroup* keygroup = nullptr;
};

} // namespace qel
