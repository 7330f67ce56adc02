#include "import/LegacyModulation.h"

#include <array>
#include <cstdio>
#include <string>

#include "engine/element/ConnectionRequest.h"
#include "engine/element/ParameterConnection.h"
#include "engine/element/ProcessingElement.h"

namespace qel
{

namespace
{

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

} // namespace

String LegacyModulationSource(std::uint32_t code, std::int32_t controller)
{
    if (code >= legacySources.size())
        return {};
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
    const String source = LegacyModulationSource(code, controller);
    if (source.IsEmpty())
    {
        // It would be saved with the program as a route from nowhere.
        std::fprintf(stderr, "Legacy import: modulation source %u is not known, %s left out\n", code, name.CStr());
        return;
    }
    ConnectionRequest request;
    request.name = name;
    request.parameterId = parameterId;
    request.sourcePath = source;
    request.ratio = amount;
    ParameterConnection* connection = element.AddParameterConnection(request, false);
    if (connection == nullptr || ! LegacyModulationFollowsWheel(code))
        return;
    ConnectionRequest depth;
    depth.parameterId = connection->GetParameterIdByName("Ratio");
    depth.sourcePath = "@MIDI CC 1";
    depth.ratio = 1.0f;
    if (depth.parameterId != 0)
        connection->AddParameterConnection(depth, false);
}

} // namespace qel
