/*
 * Maps between note values in beats and times or rates, using two parallel tables ordered from
 * longest to shortest. Both searches walk down the table and stop at the first entry that fits, so
 * they depend on that order. ConvertForSwitch builds on SnapBeats when sync is turned on and uses
 * the inverse formulas when it is turned off. The last two functions supply what callers need
 * around it: the tempo and whether a parameter qualifies.
 */
#include "ui/widgets/NoteValueScale.h"

#include <algorithm>
#include <array>

#include "engine/element/Engine.h"
#include "engine/parameters/ParameterDescription.h"
#include "engine/parameters/ParameterRegistry.h"
#include "plugin/framework/EngineProxy.h"

namespace qel
{

namespace
{
// Must stay in descending order and in step with names: index 10, for example, is 4 beats here and
// "1/1" there.
constexpr std::array<float, NoteValueScale::size> beats { 128.0f,      64.0f,       32.0f,   28.0f,        24.0f,
                                                          20.0f,       16.0f,       12.0f,   8.0f,         6.0f,
                                                          4.0f,        3.0f,        2.6666667f, 2.0f,      1.5f,
                                                          1.3333334f,  1.0f,        0.75f,   0.6666667f,   0.5f,
                                                          0.375f,      0.33333334f, 0.25f,   0.1875f,      0.16666667f,
                                                          0.125f,      0.09375f,    0.083333336f, 0.0625f, 0.041666668f };

constexpr std::array<const char*, NoteValueScale::size> names {
    "32x",     "16x",     "8x",       "7x",      "6x",       "5x",       "4x",      "3x",
    "2x",      "1/1 dot", "1/1",      "1/2 dot", "1/1 tri",  "1/2",      "1/4 dot", "1/2 tri",
    "1/4",     "1/8 dot", "1/4 tri",  "1/8",     "1/16 dot", "1/8 tri",  "1/16",    "1/32 dot",
    "1/16 tri", "1/32",   "1/64 dot", "1/32 tri", "1/64",    "1/64 tri"
};
} // namespace

float NoteValueScale::Beats(int index) noexcept
{
    return index >= 0 && index < size ? beats[static_cast<std::size_t>(index)] : 0.0f;
}

const char* NoteValueScale::Name(int index) noexcept
{
    return index >= 0 && index < size ? names[static_cast<std::size_t>(index)] : "";
}

int NoteValueScale::IndexOfBeats(float value) noexcept
{
    // The margin lets a slightly low value still find its entry: 0.3333 becomes 0.3334 and reaches
    // 0.33333334, index 21.
    const float v = value + 0.0001f;
    for (int i = 0; i < size - 1; ++i)
        if (v >= beats[static_cast<std::size_t>(i)])
            return i;
    return size - 1;
}

float NoteValueScale::SnapBeats(float value) noexcept
{
    // No margin here: ConvertForSwitch adds its own before calling. 5 beats snap to 4; when no
    // earlier entry fits, the loop ends and the last one is returned.
    for (int i = 0; i < size - 1; ++i)
        if (beats[static_cast<std::size_t>(i)] <= value)
            return beats[static_cast<std::size_t>(i)];
    return beats[size - 1];
}

float NoteValueScale::ConvertForSwitch(float v, ParameterUnit unit, float tempo, bool turnedOn, float minimum,
                                       float maximum) noexcept
{
    if (! IsSyncUnit(unit))
        return v;

    float result = v;
    if (turnedOn)
    {
        // Tempo / 60 is beats per second. At 120, a time of 0.5 seconds or 500 milliseconds gives
        // 1 beat; a rate of 4 gives 2 / 4 = 0.5 beats, which is "1/8".
        if (unit == ParameterUnit::SyncSeconds)
            result = (tempo * 0.016666668f) * v + 0.0001f;
        else if (unit == ParameterUnit::SyncMilliSeconds)
            result = tempo * v * 0.000016666669f + 0.0001f;
        else
            result = v > 0.0f ? (tempo * 0.016666668f) / v + 0.0001f : beats[0];
        return SnapBeats(result);
    }

    if (tempo <= 0.0f)
        return maximum;
    // The inverse of the above: at 120, 1 beat becomes 0.5 seconds, 500 milliseconds or a rate of
    // 2.
    if (unit == ParameterUnit::SyncSeconds)
        result = v * 59.999996f / tempo;
    else if (unit == ParameterUnit::SyncMilliSeconds)
        result = v * 59999.996f / tempo;
    else
        result = v > 0.0f ? (tempo * 0.016666668f) / v : maximum;
    // std::clamp requires its lower bound not to exceed the upper, so the bounds are sorted first.
    return std::clamp(result, std::min(minimum, maximum), std::max(minimum, maximum));
}

float NoteValueScale::EngineTempo(EngineProxy* proxy)
{
    if (proxy != nullptr)
        if (const auto* engine = dynamic_cast<const Engine*>(proxy->GetElementProxy("/", false)))
            return engine->GetTempo();
    return 120.0f;
}

bool NoteValueScale::IsSyncableFloat(unsigned parameterId) noexcept
{
    const ParameterRegistry& registry = ParameterRegistry::GetInstance();
    if (registry.GetKind(parameterId) != ParameterKind::Float)
        return false;
    const auto* d = registry.FindFloat(parameterId);
    return d != nullptr && IsSyncUnit(d->GetUnit());
}

} // namespace qel
