// Envelope files are dropped on the envelope editor by users. The first byte picks the form
// (".env", ".shp", MIDI), the rest is the file. Besides not crashing, every accepted file must give
// points an envelope can take: at most 128, finite, levels within [-1, 1], no negative times, and
// loop indexes inside the list.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "ui/widgets/EnvelopeFileImport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    static const char* const extensions[] = { ".env", ".shp", ".mid" };
    const auto result = qel::EnvelopeFileImport::ReadByExtension(extensions[data[0] % 3], data + 1, size - 1);
    if (! result.Ok())
        return 0;
    if (result.points.empty() || result.points.size() > qel::EnvelopeFileImport::maxPoints)
        std::abort();
    for (const auto& point : result.points)
        if (! std::isfinite(point.time) || ! std::isfinite(point.curve) || ! (point.level >= -1.0f && point.level <= 1.0f)
            || point.time < 0.0f)
            std::abort();
    if (result.loopEnd && *result.loopEnd >= result.points.size())
        std::abort();
    if (result.loopStart && *result.loopStart >= result.points.size())
        std::abort();
    return 0;
}
