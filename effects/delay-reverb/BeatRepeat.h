#pragma once

#include "effects/support/RelaxedValue.h"
#include "effects/support/StateFields.h"
#include "effects/support/VoiceDsp.h"
#include "engine/element/BasicProcessingElement.h"
#include "engine/element/ProcessingElementState.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace qel
{

/** Ids of the beat repeat's parameters, registered once per process. */
struct BeatRepeatParameterIds
{
    std::uint32_t time, mix, active;
};
[[nodiscard]] const BeatRepeatParameterIds& GetBeatRepeatParameterIds();

/** The beat repeat's render state: Time, Mix and Active (stored by setters on any thread) and,
    in the shared state and each voice copy, one 4 s recording per output channel with its write
    and read positions. The shared state makes its own by Prepare, with those of the voice copies
    (one per voice the element may play through); a voice copy borrows one, cleared when its
    voice starts. The voice template carries the values only. */
class BeatRepeatState : public ProcessingElementState
{
public:
    explicit BeatRepeatState(ProcessingElement& owner) : ProcessingElementState(owner) {}
    ~BeatRepeatState() override;

    /** The values, with recordings borrowed from the shared state; nullptr when none are free
        (the voice renders with the shared state). Audio thread. */
    [[nodiscard]] ElementState* CloneInto(BlockArena& arena) const override;
    /** The shared state: recordings of floor(4 fs + 0.5) samples, both positions 0, then the
        voice copies' (ReserveVoiceCopies). A voice copy clears what it borrowed, without
        allocating. */
    void Prepare(std::uint16_t blockSize, float sampleRate) override;
    /** The shared state makes the recordings of GetVoiceCopyCount voice copies, or drops them
        while there are none. Message thread: allocates. */
    void ReserveVoiceCopies();

    struct Dsp
    {
        std::vector<std::vector<float>> recordings; // one per output channel
        std::uint32_t written = 0; // samples recorded since activation
        std::uint32_t read = 0;    // position in the loop
    };
    [[nodiscard]] Dsp* GetDsp() const noexcept { return dsp.Get(); }

    /** Switching on restarts recording and playback together at the next block. Any thread. */
    void SetActive(bool on) noexcept;
    /** True once after each switch-on. Audio thread. */
    [[nodiscard]] bool TakeRestart() noexcept { return restart.Take(); }

    RelaxedValue<float> time { 0.125f }; // seconds, or beats while synced
    RelaxedValue<float> mix { 0.5f };
    RelaxedValue<bool> active { false };

protected:
    friend class ElementState;
    BeatRepeatState(const BeatRepeatState& other) noexcept;

private:
    DirtyFlag restart { false };
    VoiceDsp<Dsp> dsp;
};

/** "BeatRepeat": while Active, records up to four seconds of the input and plays its first Time
    in a loop, crossfaded with the live input by Mix. */
class BeatRepeat : public BasicProcessingElement, public StateFields<BeatRepeatState>
{
public:
    explicit BeatRepeat(const String& instanceName = String());

    /** Converts Time between seconds and beats at the last tempo for both states and reports it
        changed. */
    void SetSyncToHost(bool on);
    [[nodiscard]] bool GetSyncToHost() const noexcept { return sync.load(); }

    void SetActive(BeatRepeatState& state, bool on) { state.SetActive(on); }
    bool GetActive(const BeatRepeatState& state) const { return state.active.Load(); }

    /** Endless. */
    [[nodiscard]] std::uint32_t GetTailSamples() const noexcept override { return 0xFFFFFFFFu; }
    [[nodiscard]] std::uint32_t MapParameterId(std::uint32_t parameterId) const override;
    /** Version -1 documents: "BeatRepeat::Time" and "WetMix". */
    bool ReadProperties(const tinyxml2::XMLElement& xml, int version) override;

protected:
    void ProcessAudio(RenderContext& context, ProcessingElementState& state, std::uint32_t numFrames,
                      float* const* channels, std::uint8_t* inputSilent) noexcept override;
    void OnVoiceCopiesChanged() override;

private:
    std::atomic<bool> sync { false };
    std::atomic<float> lastTempo { 120.0f };
};

} // namespace qel
