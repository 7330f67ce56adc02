/*
 * Pure conversions of older route values, applied by the route readers before a route is created
 * or its offset set.
 */
#include "engine/element/ElementXmlLegacy.h"

#include <algorithm>

namespace qel::ElementXmlLegacy
{

String ConvertRouteSource(const String& source)
{
    if (source == "@VoiceParam OriginalVelocity" || source == "VoiceParam OriginalVelocity")
        return "@VoiceParam Velocity";
    if (source.StartsWith("@Midi"))
        return source.ToUpper();
    return source;
}

String ConvertRouteName(bool ontoFilterFrequency, const String& source, const String& name)
{
    if (ontoFilterFrequency && source == "$Keygroup/Filter Env")
        return "FilterFreqEnv";
    return name;
}

float ConvertRouteRatio(const String& parameterName, const String& source, float ratio)
{
    // A ratio of 0.3 becomes 0.6, and 0.8 is limited to 1. Repeating the step would double again,
    // so apply it once.
    if (parameterName == "Pan" && source == "@Alternate")
        return std::clamp(2.0f * ratio, -1.0f, 1.0f);
    return ratio;
}

float ConvertEditionOffset(bool versioned, bool inverted, float ratio, float offset)
{
    // Ratio 0.75 with offset 0.1 gives 0.35.
    if (! versioned && inverted && ratio < 1.0f)
        return std::clamp(1.0f - ratio + offset, 0.0f, 1.0f);
    return offset;
}

} // namespace qel::ElementXmlLegacy
