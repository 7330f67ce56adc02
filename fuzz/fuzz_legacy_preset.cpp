// Legacy presets come from preset folders beside banks and from anywhere the user browses. The
// reader takes the whole file from memory, as the preset loading does.
//
// Checked: nothing crashes or hangs; every list kept is within its record's room.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "import/LegacyPresetRecords.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto preset = qel::ReadLegacyPreset(std::span<const std::uint8_t>(data, size));
    if (preset == nullptr)
        return 0;
    if (preset->inserts.size() > 4 || preset->auxEffects.size() > 4 || preset->names.size() > 32 ||
        preset->layers.size() > 16)
        std::abort();
    std::size_t references = 0;
    for (const auto& layer : preset->layers)
    {
        if (layer->zones.size() > 1024)
            std::abort();
        for (const auto& zone : layer->zones)
            for (const auto& group : zone->sampleGroups)
                references += group.size();
    }
    // Each reference takes at least its type word.
    if (references > size / 4)
        std::abort();
    return 0;
}
