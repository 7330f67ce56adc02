// Legacy multi records come from bank files and multi files of any origin. Both reader forms run
// over the same bytes.
//
// Checked: nothing crashes or hangs; the counts kept are within the record's room; when both
// forms accept the record they stop at the same byte.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <juce_core/juce_core.h>

#include "foundation/DefaultInputStream.h"
#include "import/LegacyRecords.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::int64_t ends[2] = { -1, -1 };
    for (const bool shortForm : { false, true })
    {
        qel::DefaultInputStream stream(new juce::MemoryInputStream(data, size, false), true);
        qel::QEL1MultiInfo multi;
        if (! qel::QEL1MultiInfo::Read(stream, multi, shortForm))
            continue;
        if (multi.programs.size() > 2)
            std::abort();
        for (const auto& program : multi.programs)
            if (program->zones.size() > 500 || (! shortForm && program->zones.size() != static_cast<std::size_t>(program->zoneCount)))
                std::abort();
        ends[shortForm ? 1 : 0] = stream.GetPosition();
    }
    if (ends[0] >= 0 && ends[1] >= 0 && ends[0] != ends[1])
        std::abort();
    return 0;
}
