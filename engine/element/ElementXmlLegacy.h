#pragma once

#include "foundation/String.h"

namespace qel::ElementXmlLegacy
{

// The conversions that bring older element XML to today's names and meanings, one named step
// each. The readers apply them while reading; nothing older is ever written.
//
// Thread safety: any thread; pure functions.

/** A legacy route source: the original-velocity voice parameter is today's velocity, and the MIDI
    controller sources ("@Midi...") are named in upper case ("@MIDI CC 7"). Idempotent. */
[[nodiscard]] String ConvertRouteSource(const String& source);

/** A legacy route from the keygroup's "Filter Env" onto the filter effects' "Freq" parameter is
    today's "FilterFreqEnv" route; other routes keep their name. Idempotent. */
[[nodiscard]] String ConvertRouteName(bool ontoFilterFrequency, const String& source, const String& name);

/** A legacy route from the alternate-voice source onto a "Pan" parameter spanned half today's
    range: its ratio doubles, within -1..1. Other routes keep their ratio. */
[[nodiscard]] float ConvertRouteRatio(const String& parameterName, const String& source, float ratio);

/** An edition route saved before routes carried a version, inverted and with a ratio below 1,
    stored the complement of today's offset: 1 - ratio + offset, within 0..1. Routes saved with a
    version above 0, and other routes, keep their offset. */
[[nodiscard]] float ConvertEditionOffset(bool versioned, bool inverted, float ratio, float offset);

} // namespace qel::ElementXmlLegacy
