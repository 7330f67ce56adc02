/*
 * Turns stored effect records into effect elements by way of a constant table keyed by effect
 * code. Both CreateLegacyEffect overloads wrap their record in an EffectValues, whose callbacks
 * hide how that record stores its slots, and pass it to CreateEffect. There the row is looked up,
 * the element is created by type name, the sync and bypass switches are set, and the five slots
 * are walked, with the registered kind of each parameter deciding which callback supplies its
 * value.
 */
#include "import/LegacyEffects.h"

#include <cmath>
#include <cstdio>
#include <functional>

#include "engine/element/ProcessingElement.h"
#include "engine/parameters/ElementFactory.h"
#include "engine/parameters/ParameterRegistry.h"
#include "import/LegacyPresetRecords.h"
#include "import/LegacyRecords.h"

namespace qel
{

namespace
{

// The position is the stored index, so entries must not be reordered: 11 gives 1 beat, 17 gives
// 1.5 and 23 gives 2/3. The limits in LegacyNoteLength rely on there being 27 entries.
constexpr std::array<float, 27> legacyNoteLengths { 128.0f, 64.0f, 32.0f, 28.0f, 24.0f, 20.0f, 16.0f, 12.0f, 8.0f,
                                                    4.0f, 2.0f, 1.0f, 0.5f, 0.25f, 0.125f,
                                                    6.0f, 3.0f, 1.5f, 0.75f, 0.375f, 0.1875f,
                                                    8.0f / 3.0f, 4.0f / 3.0f, 2.0f / 3.0f, 1.0f / 3.0f, 1.0f / 6.0f,
                                                    1.0f / 12.0f };

constexpr bool N = false;
constexpr bool Y = true;

// A parameter's position in its row is the slot its value is read from, so a name cannot move
// without its Y or N flag. GateReverb, for instance, takes note lengths in slots 0 and 2 and plain
// values in 1, 3 and 4.
constexpr std::array<LegacyEffectRow, 29> legacyEffectRows { {
    { 100, "SimpleDelay", { "DelayTime", "Feedback", "Cutoff", "Mix", nullptr }, { Y, N, N, N, N } },
    { 200, "QelFilter", { "Cutoff", "Q", nullptr, nullptr, nullptr }, { N, N, N, N, N } },
    { 300, "BitCrusher", { "BitSize", "EffectiveSampleRate", "Cutoff", "Drive", "Mix" }, { N, N, N, N, N } },
    { 400, "FilteredReverb", { "Cutoff", "DecayTime", "HighDamp", "Mix", nullptr }, { N, N, N, N, N } },
    { 500, "Chorus", { "Speed", "DelayTime", "Depth", "Mix", nullptr }, { Y, N, N, N, N } },
    { 600, "Phaser", { "Speed", "MinFreq", "MaxFreq", "Depth", "Feedback" }, { Y, N, N, N, N } },
    { 800, "Flanger", { "Speed", "DelayTime", "Depth", "Feedback", "Mix" }, { Y, N, N, N, N } },
    { 900, "FxFilter", { "HighFreq", "HighQ", "LowFreq", "LowQ", nullptr }, { N, N, N, N, N } },
    { 1000, "TwoBandEq", { "LowGain", "LowFreq", "HighFreq", "HighGain", nullptr }, { N, N, N, N, N } },
    { 1100, "ThreeBandEq", { "LowGain", "MidGain", "MidFreq", "MidQ", "HighGain" }, { N, N, N, N, N } },
    { 1200, "AutoWah", { "Gain", "Sensitivity", "Q", "Drive", nullptr }, { N, N, N, N, N } },
    { 1300, "Limiter", { "Gain", "Threshold", "Release", "Ceiling", nullptr }, { N, N, N, N, N } },
    { 1400, "Compressor", { "Ratio", "Threshold", "Attack", "Release", "MakeUp" }, { N, N, N, N, N } },
    { 1500, "Tremolo", { "Freq", "Depth", nullptr, nullptr, nullptr }, { Y, N, N, N, N } },
    { 1700, "OneWayRotarySpeaker", { "Speed", "Depth", "MicDistance", "Mix", nullptr }, { N, N, N, N, N } },
    { 1800, "TwoWayRotarySpeaker", { "LowSpeed", "HighSpeed", "Depth", "MicDistance", "CrossFrequency" },
      { N, N, N, N, N } },
    { 1900, "RingModulator", { "Freq", "Mix", nullptr, nullptr, nullptr }, { N, N, N, N, N } },
    { 2000, "Robotizer", { "Freq", "Depth", "FM", "Cutoff", "Mix" }, { N, N, N, N, N } },
    { 2100, "CrossPhaser", { "Speed", "MinFreq", "MaxFreq", "Depth", "Feedback" }, { Y, N, N, N, N } },
    { 2300, "FatDelay", { "DelayTime", "Feedback", "Diffusion", "Cutoff", "Mix" }, { Y, N, N, N, N } },
    { 2400, "StereoDelay", { "LeftDelayTime", "RightDelayTime", "Feedback", "Cutoff", "Mix" }, { Y, Y, N, N, N } },
    { 2500, "Autopan", { "Speed", "Depth", nullptr, nullptr, nullptr }, { Y, N, N, N, N } },
    { 2600, "FxDelay", { "DelayTime", "Feedback", "Cutoff", "Speed", "Mix" }, { Y, N, N, N, N } },
    { 2700, "QelDrive", { "Drive", "Cutoff", "Q", "Gain", nullptr }, { N, N, N, N, N } },
    { 2800, "DoubleDrive", { "PreDrive", "HighFreq", "LowFreq", "PostDrive", "Gain" }, { N, N, N, N, N } },
    { 2900, "DelayedReverb", { "PreDelay", "DecayTime", "HighDamp", "Mix", nullptr }, { Y, N, N, N, N } },
    { 3000, "GateReverb", { "PreDelay", "DecayTime", "GateTime", "HighDamp", "Mix" }, { Y, N, Y, N, N } },
    { 3100, "Gate", { "Threshold", "Attack", "Release", nullptr, nullptr }, { N, N, N, N, N } },
    { 3200, "PingPongDelay", { "DelayTime", "Feedback", "Cutoff", "Spread", "Mix" }, { Y, N, N, N, N } },
} };

// A value inside the description's range; NaN and values below it give its minimum. A
// description without a range leaves the value as it is.
float ClampToRange(const ParameterDescription<float>& description, float value)
{
    // Nothing is checked in this case, so even a NaN passes through.
    if (! description.HasRange())
        return value;
    // The comparison is negated because every comparison with NaN is false; a plain "less than"
    // test would let NaN through to the last line.
    if (! (value >= description.GetMin()))
        return description.GetMin();
    return value > description.GetMax() ? description.GetMax() : value;
}

// A common view of the two record types. The callbacks capture the record by reference, so a value
// of this type must not outlive the record; here it exists only for the duration of the
// CreateEffect call.
struct EffectValues
{
    std::int32_t code;
    std::int32_t bypass;
    std::int32_t sync;
    std::function<float(std::size_t)> floatAt;
    std::function<std::int32_t(std::size_t)> intAt;
    std::function<bool(std::size_t)> boolAt;
};

// Gives null for a code without a row or a type the factory cannot supply; callers leave the
// effect out. A single parameter that cannot be found is skipped, and the rest of the effect is
// still built.
std::shared_ptr<ProcessingElement> CreateEffect(const EffectValues& values)
{
    const auto row = FindLegacyEffectRow(values.code);
    if (! row)
        return nullptr;
    auto effect = std::dynamic_pointer_cast<ProcessingElement>(ElementFactory::Instance().Create(row->typeName));
    if (effect == nullptr)
    {
        std::fprintf(stderr, "Legacy import: effect type %s is not available, effect %d left out\n", row->typeName,
                     static_cast<int>(values.code));
        return nullptr;
    }
    // Synced slots become note lengths only on a synced record: a negative word leaves the
    // effect unsynced, so its times stay times.
    const bool synced = values.sync > 0;
    // Not all effects have this switch: id 0 means the name is unknown, and the second test makes
    // sure that this element has it as a Boolean.
    if (const auto id = effect->GetParameterIdByName("SyncToHost"); id != 0 && effect->GetBoolParameterInfo(id) != nullptr)
        effect->SetBoolParameter(id, synced);
    if (const auto id = effect->GetParameterIdByName("Bypass"); id != 0)
        effect->SetBoolParameter(id, values.bypass > 0);

    const ParameterRegistry& registry = ParameterRegistry::GetInstance();
    for (std::size_t slot = 0; slot < row->parameters.size(); ++slot)
    {
        if (row->parameters[slot] == nullptr)
            continue;
        // The name is resolved against the created element, and the id found also serves as the
        // key into the registry below.
        const auto id = effect->GetParameterIdByName(row->parameters[slot]);
        if (id == 0)
            continue;
        // The kind selects the callback, since one record type keeps integers and floats in
        // separate arrays. Only the float case converts to note lengths; the synced flag has no
        // effect on an integer or Boolean parameter.
        switch (registry.GetKind(id))
        {
        case ParameterKind::Int:
            effect->SetIntParameter(id, values.intAt(slot));
            break;
        case ParameterKind::Bool:
            effect->SetBoolParameter(id, values.boolAt(slot));
            break;
        case ParameterKind::Float:
            if (const auto* description = registry.FindFloat(id))
            {
                // Conversion comes before clamping, so the limits apply to beats and not to the
                // index. For a synced FatDelay with 11.0 in slot 0, the value becomes 1 beat and
                // is then clamped; unsynced, 11.0 itself is clamped.
                const float value = synced && row->synced[slot] ? LegacyNoteLength(values.floatAt(slot)) : values.floatAt(slot);
                effect->SetFloatParameter(id, ClampToRange(*description, value));
            }
            break;
        default:
            break;
        }
    }
    return effect;
}

} // namespace

float LegacyNoteLength(float index) noexcept
{
    // Also catches NaN, which must not reach the cast to an index below.
    if (! (index >= 1.0f))
        return legacyNoteLengths[0];
    if (index >= 26.0f)
        return legacyNoteLengths[26];
    // The index is now at least 1 and below 26, so the cast is defined and stays inside the table:
    // 12.7 reads entry 12, half a beat.
    return legacyNoteLengths[static_cast<std::size_t>(index)];
}

std::optional<LegacyEffectRow> FindLegacyEffectRow(std::int32_t code) noexcept
{
    // Codes are compared exactly, with no rounding to the nearest hundred: 150 finds no row.
    for (const LegacyEffectRow& row : legacyEffectRows)
        if (row.code == code)
            return row;
    return std::nullopt;
}

std::shared_ptr<ProcessingElement> CreateLegacyEffect(const EffectInfo& effect)
{
    // Integer and Boolean parameters read intValues and float parameters read floatValues at the
    // same slot number, so the two arrays are alternatives for a slot and are never combined.
    return CreateEffect({ effect.code, effect.bypass, effect.sync,
                          [&effect](std::size_t slot) { return effect.floatValues[slot]; },
                          [&effect](std::size_t slot) { return effect.intValues[slot]; },
                          [&effect](std::size_t slot) { return effect.intValues[slot] > 0; } });
}

std::shared_ptr<ProcessingElement> CreateLegacyEffect(const QEL1EffectSlot& effect)
{
    const auto truncated = [&effect](std::size_t slot) {
        const float value = effect.values[slot];
        // Converting a float that does not fit the integer type is undefined, so NaN, infinities
        // and magnitudes from 2.1e9 up give 0. Others lose their fraction: 2.9 gives 2 and -2.9
        // gives -2.
        return std::isfinite(value) && std::fabs(value) < 2.1e9f ? static_cast<std::int32_t>(value) : 0;
    };
    // The Boolean callback tests the float itself and not the truncated value, so 0.5 counts as
    // true although it would give 0 as an integer.
    return CreateEffect({ effect.code, effect.bypass, effect.sync,
                          [&effect](std::size_t slot) { return effect.values[slot]; }, truncated,
                          [&effect](std::size_t slot) { return effect.values[slot] > 0.0f; } });
}

} // namespace qel
