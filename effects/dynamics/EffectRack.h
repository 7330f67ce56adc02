#pragma once

#include "engine/element/BasicProcessingElement.h"
#include "engine/synth/HasAuxEffectsInterface.h"

#include <cstdint>
#include <memory>

namespace qel
{

class AuxEffect;
class Bus;

/** An insert effect that holds parallel effect chains: each chain is an aux return (AuxEffect, in
    rack-chain mode) with its own inserts, return gain and pan, and a real child of the rack, so it
    is saved with the rack and reachable by path. Each block every chain starts from a copy of the
    rack's input (the chain input bus) and mixes its return into the chain output bus; the rack's
    output is the sum of the returns, without the dry signal, unless no chain returns anything, in
    which case the input passes dry. The rack reads and writes its own bus at the state's
    sub-block position, so a block handed over in sub-blocks is processed frame-exactly.

    A chain that another thread is editing (its insert lock taken) is skipped for that block: the
    output then holds the other chains' returns only, or the dry input when it was the only one.

    "BackgroundImagePath" (an element property) holds a picture's path; the rack only turns it
    into its stored form while saving and back while loading.

    The feedback machine derives from the rack: the chain list, the two chain buses and
    PrepareChain, ResetState and SetBus are its interface.

    Threading: adding, removing and loading chains change the tree on the message or loading
    thread and take the tree lock, which the audio thread only tries; ProcessAudio on the audio
    thread, with no lock of its own and no allocation beyond the block arena. */
class EffectRack : public BasicProcessingElement, public HasAuxEffectsInterface
{
public:
    /** One chain "Chain1" without inserts. Message thread, may allocate. */
    EffectRack(const String& typeName, const String& instanceName);
    ~EffectRack() override;

    /** Appends a chain (an unnamed one becomes "Chain" + the first free number from 1), in
        rack-chain mode; prepared and connected at once when the rack is. Tree lock. */
    void AddAux(std::shared_ptr<AuxEffect> chain) override;
    /** Removes a chain of this rack; anything else changes nothing. Tree lock. */
    void RemoveAux(AuxEffect& chain) override;
    /** Removes every chain. Tree lock. */
    void ClearAuxes() override;

    void SaveToXml(tinyxml2::XMLNode& parent, ElementSaveContext& context) override;
    bool LoadFromXml(const tinyxml2::XMLElement& xml, ElementLoadContext& context, int version) override;
    void Reset() override { ResetState(); }

    void StartVoice(RenderContext& context, const RenderEvent& noteEvent) override;
    void RetriggerVoice(RenderContext& context, const RenderEvent& noteEvent) override;
    void ReleaseVoice(RenderContext& context, const RenderEvent& noteEvent) override;

    /** The longest tail of any insert of any chain (0 without chains); endless as soon as one
        insert's is. */
    [[nodiscard]] std::uint32_t GetTailSamples() const noexcept override;

    void InitOutputBus(std::uint32_t index, Bus* bus) override { SetBus(index, bus); }

    /** The chain buses, for tests and subclasses. */
    [[nodiscard]] Bus* GetChainInputBus() const noexcept { return chainInputBus.get(); }
    [[nodiscard]] Bus* GetChainOutputBus() const noexcept { return chainOutputBus.get(); }

protected:
    void DoInit() override { PrepareChain(); }

    /** The processing element's preparation, then every chain in rack-chain mode prepared with
        the rack's block size and rate, and the chain buses sized to the block. */
    void PrepareChain();
    /** The element's own reset; the chains keep their state. */
    void ResetState();
    /** The effect base's output, then for output 0 two new chain buses in the bus's layout (none
        without a bus), handed to every chain as its outputs 0 and 1 before the old ones go. */
    void SetBus(std::uint32_t index, Bus* bus);

    void ProcessAudio(RenderContext& context, ProcessingElementState& state, std::uint32_t numFrames,
                      float* const* channels, std::uint8_t* inputSilent) noexcept override;

    // The chain list is HasAuxEffectsInterface::auxes.
    std::unique_ptr<Bus> chainInputBus;  // each chain's output 0: its copy of the rack's input
    std::unique_ptr<Bus> chainOutputBus; // each chain's output 1: the sum of the returns
};

} // namespace qel
