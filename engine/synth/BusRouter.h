#pragma once

#include <cstdint>

#include "engine/element/ProcessingElement.h"
#include "engine/element/ProcessingElementState.h"

namespace qel
{

class Bus;

/** The render state of a bus router: its send level. */
class BusRouterState : public ProcessingElementState
{
public:
    explicit BusRouterState(ProcessingElement& owner) noexcept : ProcessingElementState(owner) {}

    [[nodiscard]] ElementState* CloneInto(BlockArena& arena) const override { return CloneStateInto(arena, *this); }

    /** Linear send level, 0 to +6 dB; 0 sends nothing. */
    float sendLevel = 0.0f;

protected:
    BusRouterState(const BusRouterState&) = default;

private:
    friend class ElementState;
};

/** A send (element type "BusRouter"): adds the signal of the synth-tree node that owns it into
    another bus of the tree, typically the bus of an aux return further up.

    The owner gives the router a private send bus as output 0 and fills it each block, before or
    after its own fader (PreFader); the router mixes it into the destination with its send level.
    Destination is a relative element path and a bus name, such as "../../Aux0" (the bus Aux0 of
    the owner's parent; ".." is the owner), or in older files a bare bus name searched up the tree
    and then rewritten into the path form.

    Parameters: "Gain" (display "Send Level", 0 to +6 dB, default 0), "Destination" (String),
    "PreFader" (bool, default false); all saved as attributes. Param0, Param1 and Param2 address
    Bypass, PreFader and Gain.

    Threading: resolution and setters on the message or loading thread under the tree lock;
    Process on the audio thread without locks. SetDestination only stores the text; the audio
    thread keeps the previous destination until the next resolution.
*/
class BusRouter : public ProcessingElement
{
public:
    /** Message thread, may allocate. */
    explicit BusRouter(const String& instanceName);
    ~BusRouter() override;

    /** Ids of the registered descriptions, registered once per process. Any thread. */
    struct ParameterIds
    {
        std::uint32_t gain = 0;
        std::uint32_t destination = 0;
        std::uint32_t preFader = 0;
    };
    [[nodiscard]] static const ParameterIds& RegisterParameters();

    //==============================================================================================
    // Parameters. Message thread.

    [[nodiscard]] float GetSendLevel(const BusRouterState& state) const noexcept { return state.sendLevel; }
    void SetSendLevel(BusRouterState& state, float level) noexcept { state.sendLevel = level; }

    [[nodiscard]] const String& GetDestination() const noexcept { return destination; }
    /** Stores the text and clears the bare-name mark; the bus is looked up again at the next
        ResolveReferences or SetOutputBus. */
    void SetDestination(const String& text);

    [[nodiscard]] bool GetPreFader() const noexcept { return preFader; }
    void SetPreFader(bool on) noexcept { preFader = on; }

    /** Destination holds a bare bus name still to be searched among the ancestors. */
    [[nodiscard]] bool IsDestinationBusName() const noexcept { return destinationIsBusName; }

    /** The resolved destination, or nullptr. */
    [[nodiscard]] Bus* GetDestinationBus() const noexcept { return destinationBus; }

    /** The element a relative path names from `from`, where a bare "." or ".." (which FindElement
        does not take without a slash) names `from` or its parent. Message thread. */
    [[nodiscard]] static Element* FindRelativeElement(Element& from, const String& path);

    /** Looks the destination up again (both forms). Message thread under the tree lock. */
    void ResolveDestination();

    /** Applies pending values to the voice-template state and answers whether its send level is
        exactly 0. Audio thread. */
    [[nodiscard]] bool IsSilent() noexcept;

    //==============================================================================================
    // Element slots.

    void ResolveReferences() override;
    [[nodiscard]] std::uint32_t MapParameterId(std::uint32_t parameterId) const override;
    void WriteProperties(tinyxml2::XMLElement& xml, int& version) override;
    bool ReadProperties(const tinyxml2::XMLElement& xml, int version) override;

    /** Stores the bus, then resolves the destination (every index). */
    void InitOutputBus(std::uint32_t index, Bus* bus) override;

protected:
    /** Mixes the send bus into the destination at the render context's position in the block.
        Audio thread. */
    void DoProcess(RenderContext& context, std::uint32_t numFrames, ProcessingElementState& state) noexcept override;

private:
    ParameterInfo<float>* gainInfo = nullptr;
    Bus* destinationBus = nullptr;
    String destination;
    bool preFader = false;
    bool destinationIsBusName = false;
};

} // namespace qel
