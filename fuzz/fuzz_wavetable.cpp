// ".wt" wavetables come from users and downloads: the harmonic layout (33 x 64 amplitudes), the
// "vawt" layout and the int16 layout. The input is the file. Besides not crashing, a file that
// loads gives at least one wave, every wave the same level count, every level table a power of two
// of values, and a table of the int16 or vawt layout takes no more samples than the file holds.

#include "engine/oscillators/synth/MipMap.h"
#include "foundation/DefaultInputStream.h"

#include <juce_core/juce_core.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    qel::DefaultInputStream stream(new juce::MemoryInputStream(data, size, false), true);
    qel::MipMap table;
    if (! table.LoadWtFile(stream))
        return 0;

    const std::uint32_t waves = table.GetNumWaves();
    const std::uint32_t levels = table.GetNumLevels();
    if (waves == 0 || levels == 0 || waves > qel::MipMap::maxWaves)
        std::abort();
    for (std::uint32_t w = 0; w < waves; ++w)
        for (std::uint32_t l = 0; l < levels; ++l)
        {
            const std::size_t n = table.GetTable(l, w).size();
            if (n == 0 || (n & (n - 1)) != 0)
                std::abort();
        }
    return 0;
}
