#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "engine/element/ProcessingElement.h"
#include "plugin/bus/ChannelSetType.h"

namespace qel
{

class Bus;
class RenderContext;

/** The base of every audio effect: a processing element with one output bus that it processes in
    place. Whatever the upstream elements mixed into the bus is the input; ProcessAudio overwrites
    it with the output.

    Silence rule: once the bus has arrived flagged silent for longer than the effect's tail
    (GetTailSamples), the effect goes idle. An idle effect does not touch the bus, which stays
    flagged silent so downstream elements keep skipping it, and ProcessIdle runs instead of
    ProcessAudio (modulation effects keep their oscillators turning there). The first block with
    sound wakes it at once. An endless tail (the default) never goes idle. The tail is asked for
    at most once per silent stretch, and again after DoInit and every ResetTail.

    Thread safety: DoProcess, ProcessAudio and ProcessIdle run on the audio thread under the tree
    lock. InitOutputBus on the message thread under the tree lock. ResetTail from any thread that
    sets parameters: it only raises a flag read at the next silent block.
*/
class BasicProcessingElement : public ProcessingElement
{
public:
    /** Idle, no bus, the tail to be asked for at the first silent block. Message thread, may
        allocate. */
    BasicProcessingElement(const String& typeName, const String& instanceName);

    /** The processing element's InitOutputBus, then records the bus as the one processed in place
        and takes its channel count and layout (both 0 for no bus). Message thread. */
    void InitOutputBus(std::uint32_t index, Bus* bus) override;

    /** The tail is asked for again at the next silent block. Effects call it at the end of the
        setters of parameters that change their tail length. Any thread. */
    void ResetTail() noexcept override;

    /** The bus processed in place, or nullptr. */
    [[nodiscard]] Bus* GetOutputBus() const noexcept { return outputBus; }

    /** Channels of the output bus (4 for LCRS and B-Format); 0 without a bus. */
    [[nodiscard]] std::uint32_t GetChannelCount() const noexcept { return channelCount; }

    /** Layout of the output bus; Empty without a bus. */
    [[nodiscard]] ChannelSetType GetLayoutType() const noexcept { return static_cast<ChannelSetType>(layoutType); }

    /** Whether the input has been silent for longer than the tail. Audio thread (or tests). */
    [[nodiscard]] bool IsIdle() const noexcept { return idle; }

    /** Frames of silent input since the input last had sound. Audio thread (or tests). */
    [[nodiscard]] std::uint64_t GetSilentSamples() const noexcept { return silentSamples; }

    /** Blocks whose output was not finite, each cleared and its state reset. The audio thread
        counts; any thread reads. */
    [[nodiscard]] std::uint32_t GetNonFiniteBlocks() const noexcept
    {
        return nonFiniteBlocks.load(std::memory_order_relaxed);
    }

    /** The tail as a signed count: -1 for an endless tail (GetTailSamples answering 0xFFFFFFFF or
        anything beyond the signed 32-bit range). Audio thread. */
    [[nodiscard]] std::int32_t GetSignedTailSamples() const noexcept;

    /** A bus-only effect refuses per-voice mode: it reports "Bus Effect" ("%1 processes the whole
        bus and cannot run per voice: it stays shared by the voices", %1 the display type) and
        stays shared, so a voice renders it on the shared state rather than passing its audio
        through. Any other element switches as the element does. Message thread. */
    void SetPerVoice(bool perVoice) override;

    /** Set by the constructor of an effect whose processing lives in its shared state only. */
    [[nodiscard]] bool IsBusOnly() const noexcept { return busOnly; }

    /** The base's, then a prepared per-voice effect that moved under a new parent makes again what
        its voice copies borrow (OnVoiceCopiesChanged). Message thread, under the tree lock. */
    void SetParent(Element* newParent) override;

    /** Voices an element without a parent prepares copies for (tests and previews render it
        alone). */
    static constexpr std::uint32_t standaloneVoiceCopies = 4;
    /** Voices a keygroup whose layer and program say no limit plays at most, as far as its
        elements' copies go. */
    static constexpr std::uint32_t keygroupVoiceCopies = 64;
    /** What one element's voice copies may hold at most, all voices together. */
    static constexpr std::size_t voiceCopyBudgetBytes = std::size_t { 32 } << 20;

    /** How many voices may render this element's per-voice copies at once, for the processing
        those copies borrow (effects/support/VoiceDsp.h): 0 while it does not run per voice or
        sits outside a keygroup (type "Keygroup", whose elements the voices render), on a bus or
        a program's or layer's own inserts; below a keygroup the voice limit of its layer
        ("CustomPolyphony" of the nearest ancestor that sets one above 0, else the "Polyphony" of
        the nearest ancestor that has one, keygroupVoiceCopies when neither says);
        standaloneVoiceCopies without a parent. At most what voiceCopyBudgetBytes holds at
        bytesPerCopy each, and at least 1 while any. Message thread. */
    [[nodiscard]] std::uint32_t GetVoiceCopyCount(std::size_t bytesPerCopy) const;

protected:
    /** Constructors of effects whose processing (lines, engines, sub-elements) lives in the
        shared state only: the element leaves per-voice mode and refuses it from now on. */
    void SetBusOnly();

    /** The processing element's DoInit, then the tail is asked for again. */
    void DoInit() override;

    /** The per-voice switch changed, or the element moved under another parent, while prepared:
        an effect whose voice copies borrow processing made ahead makes it again for
        GetVoiceCopyCount voices (or drops it). Message thread; nothing in the base. */
    virtual void OnVoiceCopiesChanged() {}

    /** The silence rule, then ProcessAudio (or ProcessIdle while idle) once for the whole block
        when the state's parameters are constant, else per sub-block of at most 32 frames after
        UpdateControlSignals. Audio thread. */
    void DoProcess(RenderContext& context, std::uint32_t numFrames, ProcessingElementState& state) noexcept override;

    /** The effect's signal processing, in place. channels holds one pointer per channel of the
        output bus, each already at the first frame of this call. inputSilent points at one byte
        that says, for the whole block, whether the bus was flagged silent when the block began;
        the effect may read and clear it (the same byte goes to every call of the block). Audio
        thread: no allocation, no lock, no I/O. */
    virtual void ProcessAudio(RenderContext& context, ProcessingElementState& state, std::uint32_t numFrames,
                              float* const* channels, std::uint8_t* inputSilent) noexcept = 0;

    /** Called instead of ProcessAudio while idle, on the same frame counts; nothing in the base.
        Modulation effects advance their oscillator phase here. Audio thread. */
    virtual void ProcessIdle(RenderContext& context, ProcessingElementState& state, std::uint32_t numFrames) noexcept;

    /** Any length for an effect that renders any call split, while its input sounds; else one
        sub-block. A silent stretch counts towards the tail call by call (the silence rule), so
        its calls stay at one sub-block. Audio thread, after the effect rendered. */
    [[nodiscard]] std::uint32_t GetExactVoiceCallFrames(RenderContext& context,
                                                        const ProcessingElementState& state) const noexcept override;

private:
    enum class BlockMode
    {
        sounding,
        idle
    };

    [[nodiscard]] BlockMode ApplySilenceRule(bool inputSilent, std::uint32_t numFrames) noexcept;
    void RenderSounding(RenderContext& context, std::uint32_t numFrames, ProcessingElementState& state,
                        std::uint8_t& inputSilent) noexcept;
    void RenderIdle(RenderContext& context, std::uint32_t numFrames, ProcessingElementState& state) noexcept;
    /** The non-finite guard over the block just rendered (see the class notes). */
    void ClearIfNotFinite(ProcessingElementState& state, std::uint32_t numFrames) noexcept;

    bool busOnly = false;     // set by the constructor only
    Bus* outputBus = nullptr; // not owned; set by InitOutputBus
    std::uint32_t channelCount = 0;
    std::uint32_t layoutType = 0; // the bus's ChannelSetType value
    // Audio thread only.
    bool idle = true;
    std::uint64_t silentSamples = 0;
    std::int32_t cachedTail = -1;
    // Raised by ResetTail and DoInit (any thread), taken by the audio thread at the next silent
    // block.
    std::atomic<bool> tailRecompute { true };
    // Counted by the audio thread, read by any.
    std::atomic<std::uint32_t> nonFiniteBlocks { 0 };
};

} // namespace qel
