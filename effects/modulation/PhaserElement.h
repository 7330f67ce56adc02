#pragma once

#include "effects/modulation/SyncToHost.h"
#include "effects/support/RelaxedValue.h"
#include "engine/element/BasicProcessingElement.h"
#include "engine/element/ElementLoadContext.h"
#include "engine/element/ParameterInfo.h"
#include "engine/parameters/ParameterRegistry.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>

namespace qel
{

/** Ids of the five floats the phasers share. */
struct PhaserParameterIds
{
    std::uint32_t speed, minFreq, maxFreq, feedback, depth;
};

namespace phaser_common
{

inline constexpr float speedMax = 10.0f;

/** Registers "Speed", "MinFreq", "MaxFreq", "Feedback" and "Depth". Message thread. */
[[nodiscard]] PhaserParameterIds RegisterParameters();

/** The loop's feedback gain used: held to 0 .. 0.95, as at 1 the loop integrates at DC. */
[[nodiscard]] float FeedbackInUse(float feedback) noexcept;

/** A sweep edge as a fraction of half the rate, kept inside the design range. */
[[nodiscard]] float EdgeOverNyquist(float hz, float rate) noexcept;

/** 100 ms, or the time the loop's feedback takes to fall 120 dB at the chain's longest delay, at
    most 10 s; 0 before a rate is known. */
[[nodiscard]] std::uint32_t TailSamples(float minFreq, float maxFreq, float feedback, double rate) noexcept;

/** "Param0" to "Param4": Speed, MinFreq, MaxFreq, Depth, Feedback; 0 (false) for any other id. */
[[nodiscard]] bool MapGenericId(const PhaserParameterIds& ids, std::uint32_t parameterId,
                                std::uint32_t& mapped) noexcept;

/** Version -1 attributes: the prefix then "Speed", "MinFreq", "MaxFreq", "Depth", "FeedBack". */
void ReadLegacyFloats(Element& effect, const tinyxml2::XMLElement& xml, const char* prefix,
                      const PhaserParameterIds& ids);

} // namespace phaser_common

/** The element side the phasers share: the five floats on State's values, the "SyncToHost"
    switch, the generic ids, the version -1 names and the tail. The sound is each phaser's own. */
template <class State> class PhaserElement : public BasicProcessingElement
{
public:
    using Ids = PhaserParameterIds;

    [[nodiscard]] static const Ids& GetIds()
    {
        static const Ids ids = phaser_common::RegisterParameters();
        return ids;
    }

    /** The loop's feedback gain used: held to 0 .. 0.95, as at 1 the loop integrates at DC. */
    [[nodiscard]] static float FeedbackInUse(float feedback) noexcept { return phaser_common::FeedbackInUse(feedback); }

    template <RelaxedValue<float> State::*Field> void Set(State& state, float value) noexcept
    {
        (state.*Field).Store(value);
        ResetTail();
    }
    template <RelaxedValue<float> State::*Field> [[nodiscard]] float Get(const State& state) const noexcept
    {
        return (state.*Field).Load();
    }

    void SetSyncToHost(bool value)
    {
        const auto& source = *static_cast<const State*>(GetTemplateState());
        sync.Set(*this, value, GetIds().speed, source.speed.Load(), 0.0f, phaser_common::speedMax);
    }
    [[nodiscard]] bool GetSyncToHost() const noexcept { return sync.IsOn(); }

    /** "Param0" to "Param4": Speed, MinFreq, MaxFreq, Depth, Feedback. */
    [[nodiscard]] std::uint32_t MapParameterId(std::uint32_t parameterId) const override
    {
        std::uint32_t mapped = 0;
        if (phaser_common::MapGenericId(GetIds(), parameterId, mapped))
            return mapped;
        return BasicProcessingElement::MapParameterId(parameterId);
    }
    /** The base read; for version -1 the names after the legacy prefix. */
    bool ReadProperties(const tinyxml2::XMLElement& xml, int version) override
    {
        BasicProcessingElement::ReadProperties(xml, version);
        if (version == ElementLoadContext::legacyLayout)
            phaser_common::ReadLegacyFloats(*this, xml, legacyPrefix, GetIds());
        return true;
    }
    /** 100 ms, or the time the loop's feedback takes to fall 120 dB at the chain's longest delay
        (at the lower frequency), at most 10 s. */
    [[nodiscard]] std::uint32_t GetTailSamples() const noexcept override
    {
        const auto& state = *static_cast<const State*>(GetSharedState());
        return phaser_common::TailSamples(state.minFreq.Load(), state.maxFreq.Load(), state.feedback.Load(),
                                          GetSampleRate());
    }

protected:
    /** Makes both states and the parameters; displayType (when not null) is shown for the type. */
    PhaserElement(const char* typeName, const char* displayType, const char* legacyAttributePrefix,
                  const String& instanceName)
        : BasicProcessingElement(typeName, instanceName), legacyPrefix(legacyAttributePrefix)
    {
        SetStates(std::make_unique<State>(*this), std::make_unique<State>(*this));
        if (displayType != nullptr)
            SetDisplayType(displayType);
        const Ids& ids = GetIds();
        auto& registry = ParameterRegistry::GetInstance();
        const auto bind = [&](std::uint32_t id, auto setter, auto getter)
        { return MakeParameterInfo(*registry.FindFloat(id), *this, setter, getter); };
        using E = PhaserElement;
        ParameterInfoList<float> floats;
        floats.push_back(bind(ids.speed, &E::Set<&State::speed>, &E::Get<&State::speed>));
        floats.push_back(bind(ids.minFreq, &E::Set<&State::minFreq>, &E::Get<&State::minFreq>));
        floats.push_back(bind(ids.maxFreq, &E::Set<&State::maxFreq>, &E::Get<&State::maxFreq>));
        floats.push_back(bind(ids.feedback, &E::Set<&State::feedback>, &E::Get<&State::feedback>));
        floats.push_back(bind(ids.depth, &E::Set<&State::depth>, &E::Get<&State::depth>));
        ParameterInfoList<bool> bools;
        bools.push_back(MakeParameterInfo(*registry.FindBool(GetSyncToHostParameterId()), *this, &E::SetSyncToHost,
                                          &E::GetSyncToHost));
        AddParameters(typeName, std::move(floats), std::move(bools), {});
    }

    /** Notes the tempo and gives the block's LFO rate in Hz, at most 10 Hz (NaN counts as the limit). */
    [[nodiscard]] float BlockRateInUse(const State& state, float tempo) noexcept
    {
        sync.NoteTempo(tempo);
        const float rate = BlockRate(state.speed.Load(), sync.IsOn(), tempo);
        return rate < phaser_common::speedMax ? rate : phaser_common::speedMax;
    }

private:
    const char* legacyPrefix;
    SyncToHost sync;
};

} // namespace qel
