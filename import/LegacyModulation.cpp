/*
 * Maps numeric modulation codes to source paths and adds the matching connections to an element.
 * Both public Connect functions choose a source and an optional depth source, then leave the work
 * to ConnectRoute, which refuses unusable routes and builds the main connection before the one
 * that scales it. Preset codes up to 20 go through the same table as the other legacy codes;
 * higher ones have their own switch.
 */
#include "import/LegacyModulation.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <string>

#include "engine/element/ConnectionRequest.h"
#include "engine/element/ParameterConnection.h"
#include "engine/element/ProcessingElement.h"
#include "import/ImportReport.h"

namespace qel
{

namespace
{

// Indexed by code. Codes 11, 12, 18 and 19 repeat the paths of 4, 5, 16 and 17, and
// LegacyModulationFollowsWheel tells them apart. The paths must match the names given to the
// envelopes and LFOs when they are created.
constexpr std::array<const char*, 21> legacySources { "$Keygroup/Pitch Env", "$Keygroup/Pitch Env",
                                                      "$Keygroup/Amp. Env", "$Keygroup/Filter Env",
                                                      "$Keygroup/LFO1", "$Keygroup/LFO2",
                                                      "@VoiceParam KeyFollow", "@PitchBend",
                                                      "@ChanAfterTouch", "@VoiceParam Velocity",
                                                      nullptr, // a controller of the caller's
                                                      "$Keygroup/LFO1", "$Keygroup/LFO2",
                                                      "@MIDI CC 1", "@Alternate", "@Random",
                                                      "$Program/GlobalLFO1", "$Program/GlobalLFO2",
                                                      "$Program/GlobalLFO1", "$Program/GlobalLFO2",
                                                      "@OrganPan" };

// Covers only the codes above 20; an empty result makes ConnectRoute log the route and leave it
// out.
String PresetModulationSource(std::uint32_t code)
{
    switch (code)
    {
    case 21: return "@MIDI CC 34";
    case 22: return "@PolyAfterTouch";
    case 24: return "$Keygroup/LFO1";
    case 25: return "$Keygroup/LFO2";
    case 26: return "$Program/GlobalLFO1";
    case 27: return "$Program/GlobalLFO2";
    case 28:
    case 29: return "@VoiceParam Velocity";
    default: return {};
    }
}

// The main route and, with a depth source, an unnamed route from it onto the main route's Ratio.
void ConnectRoute(ProcessingElement& element, const String& source, const char* depthSource, std::uint32_t code,
                  const String& name, std::uint32_t parameterId, float amount)
{
    if (source.IsEmpty())
    {
        // It would be saved with the program as a route from nowhere.
        std::fprintf(stderr, "Legacy import: modulation source %u is not known, %s left out\n", code, name.CStr());
        return;
    }
    // Checked before anything is added, so a refused amount leaves no partial route on the
    // element. The message is dropped when no report is current.
    if (! std::isfinite(amount))
    {
        if (ImportReport* report = ImportReport::Current())
            report->Add("modulation " + std::string(name.CStr()) + ": an amount that is not finite is refused");
        return;
    }
    ConnectionRequest request;
    request.name = name;
    request.parameterId = parameterId;
    request.sourcePath = source;
    request.ratio = amount;
    ParameterConnection* connection = element.AddParameterConnection(request, false);
    // The depth route attaches to the new connection, so without one there is nothing to scale. An
    // empty depth source means a fixed amount; the pointer itself must not be null.
    if (connection == nullptr || *depthSource == '\0')
        return;
    // A connection has parameters of its own, so its Ratio can be modulated like any other. For
    // code 11 the main route comes from LFO1 and controller 1 acts on that route's ratio.
    ConnectionRequest depth;
    depth.parameterId = connection->GetParameterIdByName("Ratio");
    depth.sourcePath = depthSource;
    depth.ratio = 1.0f;
    if (depth.parameterId != 0)
        connection->AddParameterConnection(depth, false);
}

} // namespace

String LegacyModulationSource(std::uint32_t code, std::int32_t controller)
{
    if (code >= legacySources.size())
        return {};
    // Must come before the table lookup, whose entry 10 is null. Controller 7 gives "@MIDI CC 7".
    if (code == 10)
        return String("@MIDI CC " + std::to_string(static_cast<std::uint32_t>(controller)));
    return legacySources[code];
}

bool LegacyModulationFollowsWheel(std::uint32_t code) noexcept
{
    return code == 11 || code == 12 || code == 18 || code == 19;
}

void ConnectLegacyModulation(ProcessingElement& element, std::uint32_t code, const String& name,
                             std::uint32_t parameterId, std::int32_t controller, float amount)
{
    ConnectRoute(element, LegacyModulationSource(code, controller),
                 LegacyModulationFollowsWheel(code) ? "@MIDI CC 1" : "", code, name, parameterId, amount);
}

void ConnectPresetModulation(ProcessingElement& element, std::uint32_t code, const String& name,
                             std::uint32_t parameterId, std::int32_t controller, float amount)
{
    if (code <= 20)
    {
        ConnectLegacyModulation(element, code, name, parameterId, controller, amount);
        return;
    }
    // Codes 24 to 27 use the same four LFOs as 11, 12, 18 and 19, but with channel aftertouch in
    // place of the wheel as depth source.
    const bool aftertouchDepth = code >= 24 && code <= 27;
    ConnectRoute(element, PresetModulationSource(code), aftertouchDepth ? "@ChanAfterTouch" : "", code, name,
                 parameterId, amount);
}

} // namespace qel
