/*
 * Turns control values into parameter values through a point table, and loads, saves and publishes
 * the settings that shape the result. MapSignal applies MapValue to each sample: the input becomes
 * a table position, LookUp reads the table, the sign of the entry picks the scale, and rounding
 * comes last. Both lookup modes count on the table's last entry being a guard, which
 * SetPointsWithGuard appends, saving leaves out and loading makes again. The settings are plain
 * members shared by the parameter accessors, the XML code and the mapping.
 */
#include "engine/element/ControlSignalMapper.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <tinyxml2.h>

#include "engine/element/ElementLoadContext.h"
#include "engine/element/ElementParameterIds.h"
#include "engine/element/ParameterInfo.h"
#include "engine/parameters/ParameterRegistry.h"
#include "foundation/XmlAttributes.h"

namespace qel
{

namespace
{
ControlSignalMapper::ParameterIds RegisterMapperParameters()
{
    ParameterRegistry& registry = ParameterRegistry::GetInstance();
    ControlSignalMapper::ParameterIds ids;

    // Min and Max carry the range (1, 0): loaded values are taken as they are.
    ids.min = registry.RegisterFloat(ParameterDescription<float>("Min", 1.0f, 0.0f, ParameterUnit::Generic, 0, nullptr,
                                                                 ParameterAccess::ReadWrite, ParameterScope::Element,
                                                                 -1.0f));
    ids.max = registry.RegisterFloat(ParameterDescription<float>("Max", 1.0f, 0.0f, ParameterUnit::Generic, 0, nullptr,
                                                                 ParameterAccess::ReadWrite, ParameterScope::Element,
                                                                 1.0f));
    ids.integer = registry.RegisterBool(
        ParameterDescription<bool>("Integer", false, ParameterAccess::ReadWrite, ParameterScope::Element));
    ids.discrete = registry.RegisterBool(
        ParameterDescription<bool>("Discrete", false, ParameterAccess::ReadWrite, ParameterScope::Element));
    ids.displayName = registry.RegisterString(
        ParameterDescription<String>("DisplayName", String(), ParameterAccess::ReadWrite, ParameterScope::Element));
    return ids;
}

// Registered at static initialisation, like the parameters of every element type.
[[maybe_unused]] const ControlSignalMapper::ParameterIds& controlSignalMapperRegisteredAtStart = ControlSignalMapper::ParameterIds::Get();

// Rounds half up to a whole number as a 32-bit integer would hold it. Values beyond that range
// saturate at its ends, and not-a-number gives 0, rather than overflowing the conversion.
float RoundToInteger(float value) noexcept
{
    // Computed in double because the float just below 0.5 plus 0.5 would round up to 1 in float
    // arithmetic. Halves go upwards: 2.5 gives 3, -2.5 gives -2.
    const double rounded = std::floor(static_cast<double>(value) + 0.5);
    if (std::isnan(rounded))
        return 0.0f;
    // Both limits are exact in double, while 2147483647 has no exact float. Not-a-number has to be
    // gone by now, since clamp would let it through to the integer cast.
    const double limited = std::clamp(rounded, -2147483648.0, 2147483647.0);
    return static_cast<float>(static_cast<std::int32_t>(limited));
}

// The text of the table: the first text child (the element's own child elements, when it has
// any, are written before it).
const char* FindTableText(const tinyxml2::XMLElement& xml)
{
    for (const tinyxml2::XMLNode* node = xml.FirstChild(); node != nullptr; node = node->NextSibling())
        if (const tinyxml2::XMLText* text = node->ToText())
            return text->Value();
    return nullptr;
}
} // namespace

const ControlSignalMapper::ParameterIds& ControlSignalMapper::ParameterIds::Get()
{
    // The first caller registers, whether that is the static above or a mapper built earlier
    // during start-up; later calls return the same ids.
    static const ParameterIds ids = RegisterMapperParameters();
    return ids;
}

ControlSignalMapper::ControlSignalMapper(const String& instanceName)
    : Element("ControlSignalMapper", instanceName), displayName(instanceName)
{
    points.resize(defaultTableSize);
    for (std::size_t i = 0; i < defaultTableSize; ++i)
        points[i] = static_cast<float>(i) / static_cast<float>(defaultTableSize);

    // The states hold nothing of the mapper's own: its values live in the members, which the
    // accessors bound below read and write.
    SetStates(std::make_unique<ElementState>(*this), std::make_unique<ElementState>(*this));

    // Fetching the ids first guarantees the descriptions are registered before the Find calls
    // below dereference their results.
    const ParameterIds& ids = ParameterIds::Get();
    const ParameterRegistry& registry = ParameterRegistry::GetInstance();

    ParameterInfoList<float> floats;
    floats.push_back(MakeParameterInfo(*registry.FindFloat(ids.min), *this, &ControlSignalMapper::SetMin,
                                       &ControlSignalMapper::GetMin));
    floats.push_back(MakeParameterInfo(*registry.FindFloat(ids.max), *this, &ControlSignalMapper::SetMax,
                                       &ControlSignalMapper::GetMax));
    ParameterInfoList<bool> bools;
    bools.push_back(MakeParameterInfo(*registry.FindBool(ids.integer), *this, &ControlSignalMapper::SetInteger,
                                      &ControlSignalMapper::IsInteger));
    bools.push_back(MakeParameterInfo(*registry.FindBool(ids.discrete), *this, &ControlSignalMapper::SetDiscrete,
                                      &ControlSignalMapper::IsDiscrete));
    ParameterInfoList<String> strings;
    strings.push_back(MakeParameterInfo(*registry.FindString(ids.displayName), *this,
                                        &ControlSignalMapper::SetDisplayName, &ControlSignalMapper::GetDisplayName));

    // The lists go in by value type; the empty one stands for a type the mapper has no parameter
    // of.
    AddParameters("ControlSignalMapper", std::move(floats), std::move(bools), {}, std::move(strings));
}

ControlSignalMapper::~ControlSignalMapper()
{
    // Routes that use this mapper forget it now, while it is still a whole mapper.
    EmitDestroyedOnce();
}

//==================================================================================================
// Mapping

float ControlSignalMapper::LookUp(float position) const noexcept
{
    const std::size_t n = points.size();
    if (n == 0)
        return 0.0f;

    // Positions outside 0..1 (and not-a-number) read the nearest end of the table.
    if (! (position >= 0.0f))
        position = 0.0f;
    else if (position > 1.0f)
        position = 1.0f;

    if (discrete)
    {
        // Counting n - 1 steps gives each real point an equal share. For points 0, 0.5, 1 and
        // guard 1, positions below 1/3 give 0, those up to 2/3 give 0.5, and the rest give 1;
        // position 1 itself lands on the guard.
        const auto index = static_cast<std::size_t>(position * static_cast<float>(n - 1));
        return points[std::min(index, n - 1)];
    }

    if (n < 2)
        return points[0];

    // The guard makes points[i + 1] readable at position 1, where it enters with weight 0.
    const float p = position * static_cast<float>(n - 2);
    const float whole = std::trunc(p);
    // The limit n - 2 keeps i + 1 inside the table. In the default table of 129 entries, position
    // 0.5 gives p = 63.5, so the result lies halfway between points 63 and 64.
    const std::size_t i = std::min(static_cast<std::size_t>(whole), n - 2);
    const float fraction = p - whole;
    return std::fma(fraction, points[i + 1] - points[i], points[i]);
}

float ControlSignalMapper::MapValue(float value, bool bipolar) const noexcept
{
    // Moves -1..1 onto 0..1, so a bipolar -0.5 reads the table at 0.25.
    const float position = bipolar ? std::fma(value, 0.5f, 0.5f) : value;
    const float y = LookUp(position);
    // The sign tested is that of the table entry, not of the input, so Min has no effect while the
    // table holds no negative points. With Min -2, an entry of -0.5 gives 2 * -0.5 = -1.
    const float scaled = y >= 0.0f ? max * y : -min * y;
    return integer ? RoundToInteger(scaled) : scaled;
}

void ControlSignalMapper::MapSignal(const float* input, float* output, std::uint32_t count,
                                    bool bipolar) const noexcept
{
    // Each output depends only on the input at the same index, which is what allows both arrays to
    // be one.
    for (std::uint32_t i = 0; i < count; ++i)
        output[i] = MapValue(input[i], bipolar);
}

void ControlSignalMapper::SetPointsWithGuard(const std::vector<float>& table)
{
    points = table;
    // Interpolation ends at entry n - 2, so without the copy the last real point would never be
    // reached: 0, 0.5, 1 would top out at 0.5. An empty table has no last point to copy.
    if (! points.empty())
        points.push_back(points.back());
}

std::uint32_t ControlSignalMapper::MapParameterId(std::uint32_t parameterId) const
{
    const ElementParameterIds& generic = ElementParameterIds::Get();
    const ParameterIds& ids = ParameterIds::Get();
    const std::uint32_t base = generic.GenericBase();

    if (parameterId >= base && parameterId < base + 4)
    {
        // The order here fixes which generic id reaches which parameter: base + 2, for example,
        // becomes Integer.
        const std::uint32_t mapped[] = { ids.min, ids.max, ids.integer, ids.discrete };
        return mapped[parameterId - base];
    }
    return parameterId;
}

//==================================================================================================
// XML

void ControlSignalMapper::SaveToXml(tinyxml2::XMLNode& parent, ElementSaveContext& context)
{
    Element::SaveToXml(parent, context);

    // The base class has just appended this element to parent, so it is the last child; nothing
    // else may be added to parent in between.
    tinyxml2::XMLElement* xml = parent.LastChildElement();
    if (xml == nullptr)
        return;

    // The guard is not written: loading makes it again from the last point.
    String text;
    // Written as i + 1 < size because size - 1 would wrap round for an empty table.
    for (std::size_t i = 0; i + 1 < points.size(); ++i)
        text += String("%1 ").Arg(points[i]);

    xml->InsertEndChild(xml->GetDocument()->NewText(text.Trimmed().CStr()));
}

bool ControlSignalMapper::ReadProperties(const tinyxml2::XMLElement& xml, int version)
{
    // Runs first so that the name fallback and the older spellings below have the final say over
    // what it read.
    const bool result = Element::ReadProperties(xml, version);

    if (displayName.IsEmpty())
        displayName = GetName();

    if (version == ElementLoadContext::legacyLayout)
    {
        // Older documents: the two scales as ratios, both switches on unless they say "false"
        // (the stepped switch spelled "Discreet").
        min = -XmlGetFloat(&xml, "NegRatio", 0.0f);
        // The negative ratio above is stored negated because MapValue negates Min again: a
        // NegRatio of 2 becomes Min -2 and scales negative entries by 2.
        max = XmlGetFloat(&xml, "PosRatio", 0.0f);
        const char* integerText = xml.Attribute("Integer");
        // A missing attribute counts as on, and the null test must precede strcmp.
        integer = integerText == nullptr || std::strcmp(integerText, "false") != 0;
        const char* discreteText = xml.Attribute("Discreet");
        discrete = discreteText == nullptr || std::strcmp(discreteText, "false") != 0;
    }
    else if (const std::optional<std::int32_t> discreet = XmlGetOptionalInt(&xml, "Discreet"))
    {
        // In the current layout the old spelling is a number: above 0 switches stepping on, 0 or
        // less switches it off, and when it is absent the value already read stays.
        SetBoolParameter(ParameterIds::Get().discrete, *discreet > 0);
    }

    // Without a text child the present table is kept.
    if (const char* text = FindTableText(xml))
    {
        std::vector<float> table;
        for (const String& part : String(text).Simplified().Split(' '))
        {
            bool ok = false;
            const float value = part.ToFloat(&ok);
            // Non-finite numbers count as unreadable, as everywhere in element XML.
            if (ok && std::isfinite(value))
                table.push_back(value);
        }
        // Text without one readable number leaves an empty table, for which LookUp returns 0.
        SetPointsWithGuard(table);
    }

    return result;
}

} // namespace qel
