// Tridex program wrappers (".txp") come with downloaded programs. The wrapper is read as the
// importer reads a ".txp" file: parsed, and parsed again as UTF-16 text when that fails.
//
// Checked: nothing crashes; every container name taken from the wrapper is a plain file name,
// so the search for it never leaves the sound-bank folders.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "import/TridexImport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto wrapper = qel::ReadTridexWrapper(std::span<const std::uint8_t>(data, size), true);
    if (wrapper)
        for (const qel::String& name : wrapper->neededContainers)
            if (name.IsEmpty() || name == "." || name == ".." || name.IndexOf('/') || name.IndexOf('\\'))
                std::abort();
    return 0;
}
