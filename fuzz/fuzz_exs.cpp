// EXS instruments come from anywhere the user points the browser at. The reader takes the whole
// file from memory, as the importer does.
//
// Checked: nothing crashes or hangs; every record read comes from a chunk of at least the chunk
// header's size, so the lists never outgrow the file.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "import/ExsReader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto document = qel::ReadExs(std::span<const std::uint8_t>(data, size));
    if (document)
    {
        const std::size_t records = document->zones.size() + document->groups.size() + document->samples.size();
        if (records > size / 84)
            std::abort();
    }
    return 0;
}
