#pragma once

#include "engine/parameters/ParameterLabel.h"
#include "engine/parameters/ParameterMapper.h"
#include "engine/parameters/ParameterModulationType.h"
#include "engine/parameters/ParameterUnit.h"
#include "foundation/String.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace qel
{

class Element;
class ParameterRegistry;

/** Kind of a parameter: the low three bits of a description's flag word, and the registry's
    answer for an id (NameOnly: an id reserved under a name, with no description; Unknown: an id
    the registry does not hold). The numbers are shared with scripts and the element model. */
enum class ParameterKind : std::uint8_t
{
    Float = 0,
    Int = 1,
    Bool = 2,
    String = 3,
    NameOnly = 4,
    Unknown = 5,
};

/** Bits of a description's 16-bit flag word. Bits 5 and 11 to 15 carry nothing. */
namespace ParameterFlags
{
/** Bits 0-2: the ParameterKind. */
inline constexpr std::uint16_t KindMask = 0x07;
/** The element produces the value: it is read through the getter without a state, never read
    from XML, never copied into the shared state and never modulated. */
inline constexpr std::uint16_t ReadOnly = 0x08;
/** The value belongs to the element, not to its states: getter and setter take no state. */
inline constexpr std::uint16_t ElementLevel = 0x10;
/** Written to and read from element XML; a change marks the element modified. */
inline constexpr std::uint16_t Saved = 0x40;
/** Editors refuse typed values outside min..max; a float's modulated position is clipped to
    0..1 before it is mapped. */
inline constexpr std::uint16_t Bounded = 0x80;
/** The element gives the parameter a modulation envelope (unless ReadOnly is also set). */
inline constexpr std::uint16_t Modulatable = 0x100;
/** A script processor reports the parameter to the engine's parameter listener. */
inline constexpr std::uint16_t Exported = 0x200;
/** Widgets and scripts write the value at once instead of at the element's next block. */
inline constexpr std::uint16_t Immediate = 0x400;
} // namespace ParameterFlags

/** Whether the element produces the value itself (sets ParameterFlags::ReadOnly). */
enum class ParameterAccess
{
    ReadWrite,
    ReadOnly,
};

/** Whether the value lives in the element's states or in the element itself (ElementLevel).
    The constructors set ParameterFlags::Modulatable exactly for State. */
enum class ParameterScope
{
    State,
    Element,
};

/** How several per-voice start contributions to a parameter combine in its modulation envelope. */
enum class VoiceCombination : std::int32_t
{
    Add = 0,
    Multiply = 1,
};

//==================================================================================================
/** What every parameter description holds, whatever its kind: name, display name, help text, id
    and flag word.

    Descriptions are built once per process by element types (during static initialisation) and by
    script widgets, adjusted, and handed to the ParameterRegistry, which keeps a copy under a new
    id. Once stored, a description is immutable apart from its display name, which changes only
    through ParameterRegistry::SetLabel; stored descriptions are read from every thread without a
    lock.

    Copies share the strings, mappers and modulation type and clone the callbacks; the two objects
    are independent afterwards.

    Thread safety: the const accessors of a stored description from any thread, audio thread
    included. The setters only on a description no other thread can see yet (message thread, may
    allocate).
*/
class ParameterDescriptionBase
{
public:
    /** A description of no kind with the given flag word (the registry's answer for an id it holds
        no description for uses the flag word 0x1C5). */
    explicit ParameterDescriptionBase(const String& name = String(), std::uint16_t flags = 0);

    virtual ~ParameterDescriptionBase() = default;

    ParameterDescriptionBase(const ParameterDescriptionBase&) = default;
    ParameterDescriptionBase& operator=(const ParameterDescriptionBase&) = default;

    /** The identifier: the XML attribute name and the lookup key among an element's parameters. */
    [[nodiscard]] const String& GetName() const noexcept { return name; }

    /** The text shown to users; the name until replaced. */
    [[nodiscard]] const String& GetDisplayName() const noexcept { return displayName.Get(); }
    void SetDisplayName(const String& text) { displayName.Set(text); }

    /** Help text for tooltips and scripts; empty unless set. */
    [[nodiscard]] const String& GetDescriptionText() const noexcept { return descriptionText; }
    void SetDescriptionText(const String& text) { descriptionText = text; }

    /** 0 in a declaration; the registry's id in a stored copy. */
    [[nodiscard]] std::uint32_t GetId() const noexcept { return id; }

    [[nodiscard]] std::uint16_t GetFlags() const noexcept { return flags; }
    void SetFlags(std::uint16_t newFlags) noexcept { flags = newFlags; }

    /** True when every bit of mask is set. */
    [[nodiscard]] bool HasFlag(std::uint16_t mask) const noexcept { return (flags & mask) == mask; }

    /** Sets or clears the bits of mask. */
    void SetFlag(std::uint16_t mask, bool on) noexcept
    {
        flags = static_cast<std::uint16_t>(on ? (flags | mask) : (flags & ~mask));
    }

    /** The kind bits (for a default description from the registry: Unknown). */
    [[nodiscard]] ParameterKind GetKind() const noexcept
    {
        return static_cast<ParameterKind>(flags & ParameterFlags::KindMask);
    }

    /** True when an element gives the parameter a modulation envelope: Modulatable set and
        ReadOnly clear. */
    [[nodiscard]] bool NeedsModulationEnvelope() const noexcept
    {
        return (flags & (ParameterFlags::Modulatable | ParameterFlags::ReadOnly)) == ParameterFlags::Modulatable;
    }

protected:
    /** The constructors' flag word: the kind, Saved and Bounded, ReadOnly for read-only access,
        ElementLevel for element scope or else Modulatable. */
    static std::uint16_t MakeFlags(ParameterKind kind, ParameterAccess access, ParameterScope scope) noexcept;

private:
    friend class ParameterRegistry;

    String name;
    ParameterLabel displayName;
    String descriptionText;
    std::uint32_t id = 0;
    std::uint16_t flags = 0;
};

//==================================================================================================
/** The part of a description that depends on the value type T (float, int, bool or String): the
    default value, the two optional conversion callbacks and the conversions between values and
    text.

    ValueToText and TextToValue first replace a user-interface proxy by the element it stands for
    (ElementQueries.h); then a set callback decides alone; otherwise the kind's own conversion runs
    (the unit-aware ones for float and int).

    Thread safety: the conversions from any thread, audio thread included when a script asks for a
    text; they build strings on the heap. They never throw on text they cannot read.
*/
template <typename T>
class ParameterDescriptionCommon : public ParameterDescriptionBase
{
public:
    using ValueToTextFunction = std::function<String(const Element*, T)>;
    using TextToValueFunction = std::function<bool(const Element*, const String&, T&)>;

    [[nodiscard]] const T& GetDefault() const noexcept { return defaultValue; }
    void SetDefault(const T& value) { defaultValue = value; }

    /** The value's text for the element that owns the parameter (may be none). */
    [[nodiscard]] String ValueToText(const Element* element, T value) const;

    /** Reads a typed text. True when it was understood, and then value holds the result; on false
        value is left as it was. */
    [[nodiscard]] bool TextToValue(const Element* element, const String& text, T& value) const;

    void SetValueToTextFunction(ValueToTextFunction function) { valueToText = std::move(function); }
    void SetTextToValueFunction(TextToValueFunction function) { textToValue = std::move(function); }
    [[nodiscard]] bool HasValueToTextFunction() const noexcept { return static_cast<bool>(valueToText); }
    [[nodiscard]] bool HasTextToValueFunction() const noexcept { return static_cast<bool>(textToValue); }

protected:
    ParameterDescriptionCommon(const String& name, T defaultValue, ParameterKind kind, ParameterAccess access,
                               ParameterScope scope);

    /** The kind's conversions, used when no callback is set; element is already resolved. The
        common forms: int and float as plain numbers, bool as "true"/"false" (read back from
        "true", "false" or a number, not 0 meaning true), String as the text itself. A failed
        parse must leave value untouched. */
    virtual String ConvertValueToText(const Element* element, T value) const;
    virtual bool ConvertTextToValue(const Element* element, const String& text, T& value) const;

private:
    T defaultValue;
    ValueToTextFunction valueToText;
    TextToValueFunction textToValue;
};

extern template class ParameterDescriptionCommon<float>;
extern template class ParameterDescriptionCommon<int>;
extern template class ParameterDescriptionCommon<bool>;
extern template class ParameterDescriptionCommon<String>;

//==================================================================================================
template <typename T>
class ParameterDescription;

/** A float parameter: range, unit, mappers, modulation type and control rate.

    Range: min > max marks a parameter without a range (declarations store (1, 0) for pitch offsets
    or a route's ratio); such a parameter is modulated in natural units and its value texts skip
    their range rules. The fallback range, (-1, 1) until set, is what a slider shows for it when
    Bounded is clear.

    Mappers: the modulation mapper is the one handed to the constructor or, without one, a
    SyncLinearParameterMapper (units 4, 6, 8) or LinearParameterMapper over the range; the control
    mapper (widgets, scripts, host automation: MapValue/UnmapValue) and the macro mapper (a Macro
    source's direct targets) start out as that same object and may be replaced by the declaration.
    None of the mappers is ever null.

    The value texts and their parse back are decided by the unit; see ParameterUnit.
*/
template <>
class ParameterDescription<float> final : public ParameterDescriptionCommon<float>
{
public:
    using MapperPointer = std::shared_ptr<const ParameterMapper>;
    using ModulationTypePointer = std::shared_ptr<const ParameterModulationType>;

    /** controlRate: 32 recomputes the modulated value once per 32-sample sub-block; 1 asks for a
        per-sample ramp; any other value behaves as 32. Message thread, may allocate. */
    ParameterDescription(const String& name, float min, float max, ParameterUnit unit, std::int32_t hostAttribute,
                         MapperPointer mapper, ParameterAccess access, ParameterScope scope, float defaultValue,
                         std::int32_t controlRate = 32);

    [[nodiscard]] float GetMin() const noexcept { return min; }
    [[nodiscard]] float GetMax() const noexcept { return max; }
    /** False when min > max (no range). */
    [[nodiscard]] bool HasRange() const noexcept { return !(min > max); }

    [[nodiscard]] float GetFallbackMin() const noexcept { return fallbackMin; }
    [[nodiscard]] float GetFallbackMax() const noexcept { return fallbackMax; }
    void SetFallbackRange(float newMin, float newMax) noexcept
    {
        fallbackMin = newMin;
        fallbackMax = newMax;
    }

    /** What a spinner adds or subtracts per step; 0.01 until set. */
    [[nodiscard]] float GetStep() const noexcept { return step; }
    void SetStep(float newStep) noexcept { step = newStep; }

    [[nodiscard]] ParameterUnit GetUnit() const noexcept { return unit; }

    /** A small code (0, 6 or 7) handed to hosts with the parameter's information. */
    [[nodiscard]] std::int32_t GetHostAttribute() const noexcept { return hostAttribute; }

    [[nodiscard]] const MapperPointer& GetModulationMapper() const noexcept { return modulationMapper; }
    [[nodiscard]] const MapperPointer& GetControlMapper() const noexcept { return controlMapper; }
    [[nodiscard]] const MapperPointer& GetMacroMapper() const noexcept { return macroMapper; }
    /** A null mapper is ignored: every role always has one. */
    void SetModulationMapper(MapperPointer mapper) noexcept;
    void SetControlMapper(MapperPointer mapper) noexcept;
    void SetMacroMapper(MapperPointer mapper) noexcept;

    [[nodiscard]] const ModulationTypePointer& GetModulationType() const noexcept { return modulationType; }
    /** A null type is ignored. */
    void SetModulationType(ModulationTypePointer type) noexcept;

    [[nodiscard]] VoiceCombination GetVoiceCombination() const noexcept { return voiceCombination; }
    void SetVoiceCombination(VoiceCombination combination) noexcept { voiceCombination = combination; }

    [[nodiscard]] std::int32_t GetControlRate() const noexcept { return controlRate; }
    void SetControlRate(std::int32_t rate) noexcept { controlRate = rate; }

    /** Whether the modulation envelope glides to a changed plain value; true until cleared. */
    [[nodiscard]] bool IsSmoothed() const noexcept { return smoothed; }
    void SetSmoothed(bool on) noexcept { smoothed = on; }

    /** A normalised position becomes a natural value, through the control mapper. Any thread. */
    void MapValue(const Element* element, float& value) const noexcept { controlMapper->Map(element, value); }

    /** A natural value becomes a normalised position, through the control mapper. Any thread. */
    void UnmapValue(const Element* element, float& value) const noexcept { controlMapper->Unmap(element, value); }

    /** True while the element follows the host tempo and the unit is tempo-syncable: the value is
        then a length in beats, shown as a note value. Any thread. */
    [[nodiscard]] bool IsSynced(const Element* element) const noexcept;

protected:
    String ConvertValueToText(const Element* element, float value) const override;
    bool ConvertTextToValue(const Element* element, const String& text, float& value) const override;

private:
    float min;
    float max;
    float fallbackMin = -1.0f;
    float fallbackMax = 1.0f;
    float step = 0.01f;
    ParameterUnit unit;
    std::int32_t hostAttribute;
    MapperPointer macroMapper;
    MapperPointer controlMapper;
    MapperPointer modulationMapper;
    ModulationTypePointer modulationType;
    VoiceCombination voiceCombination = VoiceCombination::Add;
    std::int32_t controlRate;
    bool smoothed = true;
};

/** An int parameter: range, unit (Percent, Seconds, MilliSeconds, Hertz, SemiTones, Cents and
    MidiKey have their own texts) and modulation type. Its modulation envelope normalises linearly,
    (value - min) / (max - min), with no mapper. min > max marks no range. */
template <>
class ParameterDescription<int> final : public ParameterDescriptionCommon<int>
{
public:
    using ModulationTypePointer = std::shared_ptr<const ParameterModulationType>;

    /** Message thread, may allocate. */
    ParameterDescription(const String& name, int defaultValue, int min, int max, ParameterUnit unit,
                         std::int32_t hostAttribute = 0, ParameterAccess access = ParameterAccess::ReadWrite,
                         ParameterScope scope = ParameterScope::State);

    /** Without a range (stored as min 1, max 0). Message thread, may allocate. */
    ParameterDescription(const String& name, int defaultValue, ParameterUnit unit, std::int32_t hostAttribute = 0,
                         ParameterAccess access = ParameterAccess::ReadWrite,
                         ParameterScope scope = ParameterScope::State);

    [[nodiscard]] int GetMin() const noexcept { return min; }
    [[nodiscard]] int GetMax() const noexcept { return max; }
    [[nodiscard]] bool HasRange() const noexcept { return min <= max; }

    /** What a spinner adds or subtracts per step; 1 until set. */
    [[nodiscard]] int GetStep() const noexcept { return step; }
    void SetStep(int newStep) noexcept { step = newStep; }

    [[nodiscard]] ParameterUnit GetUnit() const noexcept { return unit; }
    [[nodiscard]] std::int32_t GetHostAttribute() const noexcept { return hostAttribute; }

    [[nodiscard]] const ModulationTypePointer& GetModulationType() const noexcept { return modulationType; }
    void SetModulationType(ModulationTypePointer type) noexcept;

    [[nodiscard]] VoiceCombination GetVoiceCombination() const noexcept { return voiceCombination; }
    void SetVoiceCombination(VoiceCombination combination) noexcept { voiceCombination = combination; }

protected:
    String ConvertValueToText(const Element* element, int value) const override;
    bool ConvertTextToValue(const Element* element, const String& text, int& value) const override;

private:
    int min;
    int max;
    int step = 1;
    ParameterUnit unit;
    std::int32_t hostAttribute;
    ModulationTypePointer modulationType;
    VoiceCombination voiceCombination = VoiceCombination::Add;
};

/** A bool parameter. Its normalised value is 1 for true and 0 for false. */
template <>
class ParameterDescription<bool> final : public ParameterDescriptionCommon<bool>
{
public:
    using ModulationTypePointer = std::shared_ptr<const ParameterModulationType>;

    /** Message thread, may allocate. */
    ParameterDescription(const String& name, bool defaultValue, ParameterAccess access = ParameterAccess::ReadWrite,
                         ParameterScope scope = ParameterScope::State);

    [[nodiscard]] const ModulationTypePointer& GetModulationType() const noexcept { return modulationType; }
    void SetModulationType(ModulationTypePointer type) noexcept;

    [[nodiscard]] VoiceCombination GetVoiceCombination() const noexcept { return voiceCombination; }
    void SetVoiceCombination(VoiceCombination combination) noexcept { voiceCombination = combination; }

private:
    ModulationTypePointer modulationType;
    VoiceCombination voiceCombination = VoiceCombination::Add;
};

/** A String parameter; never modulated, whatever its flags say. */
template <>
class ParameterDescription<String> final : public ParameterDescriptionCommon<String>
{
public:
    /** Message thread, may allocate. */
    ParameterDescription(const String& name, const String& defaultValue,
                         ParameterAccess access = ParameterAccess::ReadWrite,
                         ParameterScope scope = ParameterScope::State, std::int32_t hostAttribute = 0);

    /** The display hint hosts see (7 for a file path). */
    [[nodiscard]] std::int32_t GetHostAttribute() const noexcept { return hostAttribute; }

private:
    std::int32_t hostAttribute;
};

} // namespace qel
