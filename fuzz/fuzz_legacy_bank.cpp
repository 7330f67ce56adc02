// Legacy soundbanks are mounted from any file the user opens. The bank reader runs over the bytes
// as the volume reads a part file.
//
// Checked: nothing crashes or hangs; the program tree stays within its depth limit and the file
// table within what the file can hold.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <juce_core/juce_core.h>

#include "foundation/DefaultInputStream.h"
#include "import/LegacyBank.h"

namespace
{

std::size_t Depth(const qel::LegacyProgramNode& node)
{
    std::size_t deepest = 0;
    for (const auto& child : node.children)
    {
        const std::size_t depth = Depth(child) + 1;
        deepest = depth > deepest ? depth : deepest;
    }
    return deepest;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    qel::DefaultInputStream stream(new juce::MemoryInputStream(data, size, false), true);
    qel::LegacyBankPart part;
    if (! qel::ReadLegacyBankPart(stream, part))
        return 0;
    if (Depth(part.programs) > static_cast<std::size_t>(qel::maxLegacyTreeDepth) || part.files.size() > size / 144)
        std::abort();
    return 0;
}
