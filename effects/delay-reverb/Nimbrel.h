#pragma once

#include "dsp/NimbrelCore.h"
#include "effects/support/RelaxedValue.h"
#include "engine/element/BasicProcessingElement.h"
#include "engine/element/ProcessingElementState.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace qel
{

/** The 23 ids of the Nimbrel reverb, in the order of NimbrelParam. */
using NimbrelParameterIds = std::array<std::uint32_t, std::size_t(NimbrelParam::Count)>;

/** "Nimbrel" values: every setting stored by setters on any thread; the shared state alone owns
    a reverb core, made and configured at Prepare (the core takes settings from any thread and
    applies them at its next block, in memory sized by Configure). A copy carries the values and no
    core: the effect is a bus effect. */
class NimbrelState : public ProcessingElementState
{
public:
    explicit NimbrelState(ProcessingElement& owner);
    ~NimbrelState() override;

    [[nodiscard]] ElementState* CloneInto(BlockArena& arena) const override { return CloneStateInto(arena, *this); }
    void Prepare(std::uint16_t blockSize, float sampleRate) override;
    void Reset() noexcept override;

    [[nodiscard]] float Get(NimbrelParam id) const noexcept { return values[std::size_t(id)].Load(); }
    /** Stores the value and hands it to the core, when there is one. Any thread. */
    void Set(NimbrelParam id, float value) noexcept;

    [[nodiscard]] NimbrelCore* GetCore() const noexcept { return core.get(); }

protected:
    friend class ElementState;
    NimbrelState(const NimbrelState& other) noexcept;

private:
    std::array<RelaxedValue<float>, std::size_t(NimbrelParam::Count)> values;
    std::unique_ptr<NimbrelCore> core;
};

/** Two-decimal text with "." whatever the locale; numbers are read with "." or ",". */
[[nodiscard]] std::string FormatTwoDecimals(float value);
[[nodiscard]] std::optional<float> ParseDecimal(const std::string& text);

/** The Nimbrel reverb: the feedback-delay-network reverb core as a bus effect. */
class Nimbrel : public BasicProcessingElement
{
public:
    explicit Nimbrel(const String& instanceName = String());

    [[nodiscard]] static const NimbrelParameterIds& Ids();

    /** Endless (0xFFFFFFFF) while frozen; else max(1, low, high) x 0.2 x DecayTime x RoomSize
        seconds plus the pre-delay. */
    [[nodiscard]] std::uint32_t GetTailSamples() const noexcept override;
    [[nodiscard]] std::uint32_t MapParameterId(std::uint32_t parameterId) const override;
    /** Version 1, then the base. */
    void WriteProperties(tinyxml2::XMLElement& xml, int& version) override;
    /** The base; a document without a version (0) mixes linearly. */
    bool ReadProperties(const tinyxml2::XMLElement& xml, int version) override;

    template <NimbrelParam Id>
    void SetFloat(NimbrelState& state, float value);
    template <NimbrelParam Id>
    float GetFloat(const NimbrelState& state) const
    {
        return Id == NimbrelParam::PreDelay ? state.Get(Id) * 1000.0f : state.Get(Id);
    }
    template <NimbrelParam Id>
    void SetInt(NimbrelState& state, int value)
    {
        SetFloat<Id>(state, static_cast<float>(value));
    }
    template <NimbrelParam Id>
    int GetInt(const NimbrelState& state) const
    {
        return static_cast<int>(state.Get(Id));
    }
    template <NimbrelParam Id>
    void SetBool(NimbrelState& state, bool value)
    {
        SetFloat<Id>(state, value ? 1.0f : 0.0f);
    }
    template <NimbrelParam Id>
    bool GetBool(const NimbrelState& state) const
    {
        return state.Get(Id) >= 0.5f;
    }

protected:
    void ProcessAudio(RenderContext& context, ProcessingElementState& state, std::uint32_t numFrames,
                      float* const* channels, std::uint8_t* inputSilent) noexcept override;
};

} // namespace qel
