#pragma once

#include <cstdint>
#include <vector>

#include "engine/element/Element.h"
#include "engine/parameters/ParameterModulationType.h"
#include "foundation/String.h"

namespace qel
{

/** Reshapes a modulation signal before it reaches a parameter: each control value is looked up in
    a table of points (interpolated, or stepped when "Discrete" is on), the negative and positive
    halves of the result are scaled separately ("Min" scales negative values by -Min, "Max" the
    others), and the result is optionally rounded to whole numbers ("Integer").

    Mappers are elements kept in an element's mapper list (saved under "Mappers"); a modulation
    route names one as its "Mapper". The table runs from the start of the input range to its end;
    its last entry is a guard that the interpolating lookup may read with weight 0. The default
    table has 129 entries, point i = i / 129, so it ends at 128/129 rather than at 1.

    All five parameters are element-level: one set of values serves every voice.

    Thread safety: MapSignal on the audio thread, under the tree lock; the setters and the XML
    operations on the thread that changes the tree (message or loading thread), under the tree
    lock once the mapper is in the live tree.
*/
class ControlSignalMapper : public Element, public ModulationSignalMapper
{
public:
    /** Entries of the default table, guard included. */
    static constexpr std::size_t defaultTableSize = 129;

    /** The ids of the mapper's descriptions, registered once per process in this order (which is
        also the order of the XML attributes). Any thread. */
    struct ParameterIds
    {
        std::uint32_t min = 0;         // float, default -1, range stored as (1, 0): never clamped
        std::uint32_t max = 0;         // float, default 1, range stored as (1, 0)
        std::uint32_t integer = 0;     // bool, default off
        std::uint32_t discrete = 0;    // bool, default off
        std::uint32_t displayName = 0; // String, default empty

        static const ParameterIds& Get();
    };

    /** Display name = instance name; stepped and rounding off, Min -1, Max 1, the default table.
        Message thread, may allocate. */
    explicit ControlSignalMapper(const String& instanceName = String());
    ~ControlSignalMapper() override;

    /** Maps count values from input to output (the same array is fine). bipolar: the values run
        from -1 to 1 (the source is bipolar), else from 0 to 1. Values outside that range are
        treated as the nearest end of the table; a table too short for the lookup gives the
        entries it has (an empty table gives 0). Audio thread; no allocation. */
    void MapSignal(const float* input, float* output, std::uint32_t count, bool bipolar) const noexcept override;

    /** Maps one value. Audio thread. */
    [[nodiscard]] float MapValue(float value, bool bipolar) const noexcept;

    /** The generic "Param0".."Param3" become Min, Max, Integer and Discrete; other ids stay. */
    [[nodiscard]] std::uint32_t MapParameterId(std::uint32_t parameterId) const override;

    /** The element's XML, then a text node with the table's points (guard left out), each
        formatted as "%1 " with a float, trimmed. */
    void SaveToXml(tinyxml2::XMLNode& parent, ElementSaveContext& context) override;

    /** The attributes (older documents: "NegRatio", "PosRatio", "Integer", "Discreet"), then the
        table from the element's text when it has a child node; an empty display name becomes the
        instance name. */
    bool ReadProperties(const tinyxml2::XMLElement& xml, int version) override;

    //==============================================================================================
    // Values. Setters: the thread changing the tree.

    [[nodiscard]] const String& GetDisplayName() const noexcept { return displayName; }
    void SetDisplayName(const String& name) { displayName = name; }

    [[nodiscard]] bool IsDiscrete() const noexcept { return discrete; }
    void SetDiscrete(bool on) noexcept { discrete = on; }

    [[nodiscard]] bool IsInteger() const noexcept { return integer; }
    void SetInteger(bool on) noexcept { integer = on; }

    [[nodiscard]] float GetMin() const noexcept { return min; }
    void SetMin(float value) noexcept { min = value; }

    [[nodiscard]] float GetMax() const noexcept { return max; }
    void SetMax(float value) noexcept { max = value; }

    /** The table, guard included. */
    [[nodiscard]] const std::vector<float>& GetPoints() const noexcept { return points; }

    /** Replaces the table as given; the caller supplies the guard. May allocate. */
    void SetPoints(std::vector<float> table) { points = std::move(table); }

    /** Replaces the table by the given points followed by a copy of the last one as guard; no
        points give an empty table. May allocate. */
    void SetPointsWithGuard(const std::vector<float>& table);

private:
    [[nodiscard]] float LookUp(float position) const noexcept;

    String displayName;
    bool discrete = false;
    bool integer = false;
    float min = -1.0f;
    float max = 1.0f;
    std::vector<float> points;
};

} // namespace qel
