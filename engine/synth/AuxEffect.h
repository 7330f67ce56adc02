#pragma once

#include <cstdint>
#include <memory>

#include "engine/element/ProcessingElement.h"
#include "engine/element/ProcessingElementState.h"
#include "engine/element/AudioThreadMeterHold.h"
#include "engine/synth/HasInsertEffectsInterface.h"
#include "plugin/bus/BusMixer.h"

namespace qel
{

class Bus;
class MonitoringHelper;

/** The render state of an aux return: its return Gain and Pan. */
class AuxEffectState : public ProcessingElementState
{
public:
    explicit AuxEffectState(ProcessingElement& owner) noexcept : ProcessingElementState(owner) {}

    [[nodiscard]] ElementState* CloneInto(BlockArena& arena) const override { return CloneStateInto(arena, *this); }

    float gain = 1.0f;
    float pan = 0.0f;

protected:
    AuxEffectState(const AuxEffectState&) = default;

private:
    friend class ElementState;
};

/** An aux return (element type "AuxEffect"). The synth-tree node that owns it gives it two buses:
    output 0, its own aux bus, into which bus routers further down send; output 1, the node's mix
    bus. Each block the aux runs its insert chain over the aux bus in place and mixes the result
    into the mix bus with "Gain" ("Return Gain") and "Pan". The return is heard only while at least
    one insert is active: the raw sends are never mixed back unprocessed.

    The effect rack uses auxes as its parallel chains (rack-chain mode: SetRackChain and
    SetSkipWhenEmpty), which changes the Param0..Param3 mapping.

    Output meter: the aux feeds its own output meter with a copy of the return. The audio thread
    promotes the meter's weak reference to a strong one and keeps it between blocks; once it holds
    the last reference (the readers let go) it hands it to the message thread, which destroys the
    meter. The audio thread never destroys a meter.

    Threading: structure, wiring and loading on the message or loading thread under the tree
    lock; Process on the audio thread, which only tries the insert lock and skips the whole return
    when another thread holds it.
*/
class AuxEffect : public ProcessingElement, public HasInsertEffectsInterface
{
public:
    /** Message thread, may allocate. */
    explicit AuxEffect(const String& instanceName);
    ~AuxEffect() override;

    struct ParameterIds
    {
        std::uint32_t gain = 0;
        std::uint32_t pan = 0;
        std::uint32_t preInsert = 0;
        std::uint32_t displayName = 0;
    };
    /** Registers the four descriptions once per process. Any thread. */
    [[nodiscard]] static const ParameterIds& RegisterParameters();

    //==============================================================================================
    // Parameters and modes. Message thread; the audio thread reads them at its next block.

    [[nodiscard]] float GetGain(const AuxEffectState& state) const noexcept { return state.gain; }
    void SetGain(AuxEffectState& state, float gain) noexcept { state.gain = gain; }
    [[nodiscard]] float GetPan(const AuxEffectState& state) const noexcept { return state.pan; }
    void SetPan(AuxEffectState& state, float pan) noexcept { state.pan = pan; }

    [[nodiscard]] bool GetPreInsert() const noexcept { return preInsert; }
    void SetPreInsert(bool on) noexcept { preInsert = on; }

    [[nodiscard]] const String& GetDisplayName() const noexcept { return displayName; }
    void SetDisplayName(const String& name) { displayName = name; }

    [[nodiscard]] bool IsRackChain() const noexcept { return isRackChain; }
    void SetRackChain(bool on) noexcept { isRackChain = on; }
    [[nodiscard]] bool GetSkipWhenEmpty() const noexcept { return skipWhenEmpty; }
    void SetSkipWhenEmpty(bool on) noexcept { skipWhenEmpty = on; }

    /** The bus that receives the copy of the return for the meter (nullptr without output 1). */
    [[nodiscard]] Bus* GetReturnMeterBus() const noexcept { return returnMeterBus.get(); }

    // Insert chain; the working bus is output 0.
    void SetInsert(std::shared_ptr<ProcessingElement> effect, std::uint32_t index) override;
    void InsertInsert(std::shared_ptr<ProcessingElement> effect, std::uint32_t index) override;
    void AddInsert(std::shared_ptr<ProcessingElement> effect) override;
    void RemoveInsert(ProcessingElement& effect) override;
    void RemoveInsertAt(std::uint32_t index) override;
    void ClearInserts() override;

    //==============================================================================================
    // Element slots. Message or loading thread.

    void SaveToXml(tinyxml2::XMLNode& parent, ElementSaveContext& context) override;
    bool LoadFromXml(const tinyxml2::XMLElement& xml, ElementLoadContext& context, int version) override;
    [[nodiscard]] std::uint32_t MapParameterId(std::uint32_t parameterId) const override;
    bool ReadProperties(const tinyxml2::XMLElement& xml, int version) override;

    /** Index 0: inserts follow the new bus. Index 1: a new return meter bus with that layout, or
        none without a bus. */
    void InitOutputBus(std::uint32_t index, Bus* bus) override;

    void Reset() override;

    /** Message thread: destroys a meter the audio thread handed over (also runs by itself on the
        message thread after each hand-over). */
    void ReleaseRetiredMeter() noexcept { meterHold.ReleaseRetired(); }

protected:
    void DoInit() override;

    /** Renders the chain over the aux bus and mixes it into output 1. Audio thread. */
    void DoProcess(RenderContext& context, std::uint32_t numFrames, ProcessingElementState& state) noexcept override;

private:
    void FeedMeter(RenderContext& context, std::uint32_t numFrames, bool active, const BusMixer& mixer) noexcept;

    ParameterInfo<float>* gainInfo = nullptr;
    ParameterInfo<float>* panInfo = nullptr;
    String displayName;
    std::unique_ptr<Bus> returnMeterBus;
    AudioThreadMeterHold meterHold;
    bool skipWhenEmpty = true;
    bool preInsert = true;
    bool isRackChain = false;
};

} // namespace qel
