/*
 * Builds a multi-point envelope on MultiPointEnvelope, publishes its settings and point fields as
 * parameters, and saves and loads it as XML. The constructor sets a default shape; loading
 * discards that shape and rebuilds points, loop and release from one of two layouts, child
 * elements or the older packed text. In each path the points come first, because loop and release
 * indexes are checked against the points present.
 */
#include "engine/modulation/MultiEnvelope.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>
#include <string>
#include <tinyxml2.h>

#include "engine/element/ElementLoadContext.h"
#include "engine/element/ElementParameterIds.h"
#include "engine/element/ParameterInfo.h"
#include "engine/parameters/ElementTypeRegistration.h"
#include "engine/parameters/ParameterRegistry.h"
#include "foundation/XmlAttributes.h"

namespace qel
{

namespace
{
// These names are the stored format: after renaming one, the reader no longer finds the value in
// saved documents and falls back to its default.
constexpr const char* loopStartAttribute = "LoopStart";
constexpr const char* loopEndAttribute = "LoopEnd";
constexpr const char* releaseStepAttribute = "ReleaseStep";
// A child element in the current layout, but a text attribute of the envelope itself in the older
// one.
constexpr const char* stepsName = "Steps";
constexpr const char* stepName = "Step";
constexpr const char* timeAttribute = "Time";
constexpr const char* levelAttribute = "DestLevel";
constexpr const char* curveAttribute = "Curve";

// Older documents.
constexpr const char* legacyVersionAttribute = "Version";
constexpr const char* decayIndexAttribute = "DecayIndex";
constexpr const char* releaseIndexAttribute = "ReleaseIndex";

// Longest number read from the older "Steps" text; the rest of a longer one is skipped.
constexpr std::size_t maxNumberLength = 255;

/** The id each generic "Param%1" position stands for. */
std::array<std::uint32_t, 7> PositionTable()
{
    // The order is the mapping: position 0 is the velocity amount, position 4 the speed.
    // Reordering would redirect generic ids to other settings.
    const auto& base = MultiPointEnvelope::GetParameterIds();
    return {base.velocityAmount, base.velocitySens, base.retrigger, base.noteOffRetrigger,
            base.speed,          base.smooth,       base.bipolar};
}

/** Older amplitude envelopes named "Amp. Env" stored their decay and release levels on another
    scale; this brings them to the current one. Single precision, as they were made. */
float ConvertLegacyAmplitudeLevel(float level) noexcept
{
    // Both ends stay fixed (0 gives 0, 1 gives 1) and levels between drop steeply: 0.5 becomes
    // about 0.006.
    const float l2 = level * level;
    const float l5 = l2 * l2 * level;
    return ((0.3624f * l2 + 0.6376f * level) * l5 + 0.3624f * (1.0f - level)) * l5;
}

// The field letters end a number too, so "t0.5v1" needs no separator. The terminating null must be
// in the set, or the scan in ReadLegacySteps would run past the text.
bool EndsNumber(char c) noexcept
{
    return c == '\0' || c == '\t' || c == '\n' || c == ' ' || c == ';' || c == 'c' || c == 't' || c == 'v';
}
} // namespace

MultiEnvelope::MultiEnvelope(const String& instanceName) : MultiPointEnvelope("MultiEnvelope", instanceName)
{
    SetDisplayType(String("Multi Envelope"));

    // The points are added before the loop is set, since loop indexes are accepted only for
    // existing points. The default rises to 1 and falls back to 0 in 0.25 each, looping from point
    // 0 to point 2.
    AddPoint(0.0f, 0.0f, 0.0f);
    AddPoint(0.25f, 1.0f, 0.0f);
    AddPoint(0.25f, 0.0f, 0.0f);
    SetLoopStart(0);
    SetLoopEnd(2);

    const auto& ids = GetParameterIds();
    const ParameterRegistry& registry = ParameterRegistry::GetInstance();

    ParameterInfoList<float> floats;
    floats.push_back(
        MakeParameterInfo(*registry.FindFloat(ids.speed), *this, &MultiEnvelope::SetSpeed, &MultiEnvelope::GetSpeed));
    floats.push_back(MakeParameterInfo(*registry.FindFloat(ids.smooth), *this, &MultiEnvelope::SetSmooth,
                                       &MultiEnvelope::GetSmooth));
    // All maxPoints slots get parameters, not just the three in use, so points added later by
    // loading already have theirs.
    for (std::uint32_t i = 0; i < maxPoints; ++i)
    {
        floats.push_back(MakePointParameterInfo(ids.stepTime[i], PointField::Time, i));
        floats.push_back(MakePointParameterInfo(ids.stepLevel[i], PointField::Level, i));
        floats.push_back(MakePointParameterInfo(ids.stepCurve[i], PointField::Curve, i));
    }

    ParameterInfoList<bool> bools;
    bools.push_back(MakeParameterInfo(*registry.FindBool(ids.bipolar), *this, &MultiEnvelope::SetBipolar,
                                      &MultiEnvelope::GetBipolar));
    bools.push_back(MakeTempoSyncParameterInfo());

    ParameterInfoList<int> ints;
    // No setter is given: the step count is reported here, while the points themselves decide it.
    ints.push_back(MakeParameterInfo(*registry.FindInt(ids.numSteps), *this, nullptr, &MultiEnvelope::GetNumSteps));

    // The lists are moved from and must not be used afterwards.
    AddParameters("MultiEnvelope", std::move(floats), std::move(bools), std::move(ints));
    ClearModifiedFlag();
}

std::uint32_t MultiEnvelope::MapParameterId(std::uint32_t parameterId) const
{
    static const std::array<std::uint32_t, 7> positions = PositionTable();

    // Base + 2 becomes the retrigger id; base + 7 and beyond, like ids below the base, pass
    // through unchanged. The first test keeps the unsigned subtraction from wrapping.
    const std::uint32_t genericBase = ElementParameterIds::Get().GenericBase();
    if (parameterId >= genericBase && parameterId - genericBase < positions.size())
        return positions[parameterId - genericBase];
    return parameterId;
}

void MultiEnvelope::SetTempoSync(bool on)
{
    // The base switches first, so whatever reacts to the notifications below finds the new setting
    // in place. Only the times of existing points are announced.
    MultiPointEnvelope::SetTempoSync(on);

    const auto& ids = GetParameterIds();
    const std::uint32_t count = GetNumPoints();
    for (std::uint32_t i = 0; i < count && i < maxPoints; ++i)
        ParameterChanged(ids.stepTime[i], true);
}

//==================================================================================================
// XML

void MultiEnvelope::WriteProperties(tinyxml2::XMLElement& xml, int& version)
{
    MultiPointEnvelope::WriteProperties(xml, version);

    // Absent attributes mean no loop or no release point when read back, so nothing is written for
    // them.
    if (HasLoop())
    {
        xml.SetAttribute(loopStartAttribute, GetLoopStart().value_or(0));
        xml.SetAttribute(loopEndAttribute, GetLoopEnd().value_or(0));
    }
    if (const auto release = GetReleasePoint())
        xml.SetAttribute(releaseStepAttribute, *release);

    const std::uint32_t count = GetNumPoints();
    if (count == 0)
        return;

    tinyxml2::XMLElement* steps = xml.InsertNewChildElement(stepsName);
    const auto& ids = GetParameterIds();
    for (std::uint32_t i = 0; i < count; ++i)
    {
        tinyxml2::XMLElement* step = steps->InsertNewChildElement(stepName);
        // The values as the parameters report them, with 8 significant digits.
        const std::pair<const char*, std::uint32_t> fields[] = {
            {timeAttribute, ids.stepTime[i]}, {levelAttribute, ids.stepLevel[i]}, {curveAttribute, ids.stepCurve[i]}};
        for (const auto& [name, id] : fields)
        {
            char text[32];
            std::snprintf(text, sizeof(text), "%.8g", static_cast<double>(GetFloatParameter(id)));
            step->SetAttribute(name, text);
        }
    }
}

bool MultiEnvelope::ReadProperties(const tinyxml2::XMLElement& xml, int version)
{
    // The result is the base's alone; missing or rejected points, loop or release settings do not
    // make loading fail.
    const bool result = MultiPointEnvelope::ReadProperties(xml, version);

    // Loop and release settings are read with the points: they are only accepted for indexes the
    // list read has.
    ClearPoints();
    ClearLoop();
    if (version == ElementLoadContext::legacyLayout)
        ReadLegacySteps(xml);
    else
        ReadSteps(xml);
    return result;
}

void MultiEnvelope::ReadSteps(const tinyxml2::XMLElement& xml)
{
    // A Step without an attribute takes the value of the Step before it (0 for the first).
    float time = 0.0f;
    float level = 0.0f;
    float curve = 0.0f;
    if (const tinyxml2::XMLElement* steps = xml.FirstChildElement(stepsName))
    {
        for (const tinyxml2::XMLElement* step = steps->FirstChildElement(); step != nullptr;
             step = step->NextSiblingElement())
        {
            // The previous value is passed as the default, which is what carries it over: Time 0.5
            // followed by a Step without Time gives 0.5 twice.
            time = XmlGetFloat(step, timeAttribute, time);
            level = XmlGetFloat(step, levelAttribute, level);
            curve = XmlGetFloat(step, curveAttribute, curve);
            AddPoint(time, level, curve); // beyond 128 points the rest is dropped
        }
    }

    // -1 marks a missing index. A loop needs both ends, and if either is refused the whole loop
    // goes, so no half-set loop remains.
    const std::int32_t loopStart = XmlGetInt(&xml, loopStartAttribute, -1);
    const std::int32_t loopEnd = XmlGetInt(&xml, loopEndAttribute, -1);
    if (xml.Attribute(loopEndAttribute) != nullptr && loopStart >= 0 && loopEnd >= 0)
    {
        if (! SetLoopStart(static_cast<std::uint32_t>(loopStart)) || ! SetLoopEnd(static_cast<std::uint32_t>(loopEnd)))
            ClearLoop();
    }

    const std::int32_t releaseStep = XmlGetInt(&xml, releaseStepAttribute, -1);
    const std::uint32_t count = GetNumPoints();
    // Unlike the loop, a release index past the end is clamped: 5 with three points becomes 2.
    // Testing the count first keeps count - 1 from wrapping on an empty list.
    if (releaseStep >= 0 && count > 0)
        SetReleasePoint(std::min(static_cast<std::uint32_t>(releaseStep), count - 1), true);
    else
        SetReleasePoint(0, false);
}

void MultiEnvelope::ReadLegacySteps(const tinyxml2::XMLElement& xml)
{
    // A missing version reads as 0 and so counts as old enough for the amplitude conversion.
    const std::int32_t legacyVersion = XmlGetInt(&xml, legacyVersionAttribute, 0);
    const std::int32_t decayIndex = XmlGetInt(&xml, decayIndexAttribute, -1);
    const std::int32_t releaseIndex = XmlGetInt(&xml, releaseIndexAttribute, -1);

    const char* name = xml.Attribute("Name");
    const bool convertAmplitude = name != nullptr && std::string(name) == "Amp. Env" && legacyVersion <= 0;

    // Letters 't', 'v' and 'c' read the time, level and curve of the step being built, ';' appends
    // it; values carry over from step to step.
    float time = 0.0f;
    float level = 0.0f;
    float curve = 0.0f;
    std::int32_t stepIndex = 0;
    const char* text = xml.Attribute(stepsName);
    // The text "t0.5v1c0;" gives one point with time 0.5, level 1 and curve 0. Characters that are
    // neither a field letter nor ';' are skipped, and values after the last ';' add no point.
    for (const char* c = text != nullptr ? text : ""; *c != '\0';)
    {
        const char letter = *c++;
        if (letter == 't' || letter == 'v' || letter == 'c')
        {
            std::string number;
            // Stops on the ending character without consuming it, so the outer loop can still take
            // it as the next letter or ';'.
            for (; ! EndsNumber(*c); ++c)
                if (number.size() < maxNumberLength)
                    number += *c;
            const float value = static_cast<float>(String(number.c_str()).ToFloat());
            (letter == 't' ? time : letter == 'v' ? level : curve) = value;
        }
        else if (letter == ';')
        {
            // The converted level goes into a copy: level itself stays on the old scale, so a
            // later step that inherits it is converted once, not twice. Without a DecayIndex (-1)
            // the conversion covers each step.
            float stepLevel = level;
            if (convertAmplitude && stepIndex >= decayIndex)
            {
                stepLevel = ConvertLegacyAmplitudeLevel(level);
                curve = -0.97f;
            }
            AddPoint(time, stepLevel, curve);
            ++stepIndex;
        }
    }

    // An index past the points read is dropped.
    if (decayIndex >= 0)
    {
        // The loop normally starts one point before the decay index, but at the decay index itself
        // when the release follows directly. Decay 2 with release 5 loops points 1 to 4; decay 2
        // with release 3 loops point 2 alone.
        const std::int32_t loopStart = releaseIndex == decayIndex + 1 ? decayIndex : decayIndex - 1;
        if (loopStart < 0 || ! SetLoopStart(static_cast<std::uint32_t>(loopStart)))
            ClearLoop();
    }

    if (releaseIndex >= 0)
    {
        // The loop ends on the point before the release. Release index 0 has no such point, so the
        // loop is dropped before the subtraction could go negative.
        if (HasLoop() && (releaseIndex < 1 || ! SetLoopEnd(static_cast<std::uint32_t>(releaseIndex - 1))))
            ClearLoop();
        // A release index past the points read is not clamped as in ReadSteps; the envelope then
        // has no release point.
        if (! SetReleasePoint(static_cast<std::uint32_t>(releaseIndex), true))
            SetReleasePoint(0, false);
    }
    else
    {
        SetReleasePoint(0, false);
    }
}

} // namespace qel

// The first argument is the name that ModulationElementTypes.cpp declares and lists, so the two
// must stay the same.
QEL_REGISTER_ELEMENT(MultiEnvelope, &qel::ElementTypeRegistration::CreateNamed<qel::MultiEnvelope>)
