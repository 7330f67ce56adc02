// Program files come from soundbanks and the user's folders. The first input byte picks the
// reader: the stretch record of a sample file, or a container's "description.xml" walked with a
// path taken from the input's last line.
//
// Checked: nothing crashes; an accepted stretch record had at least its 24 bytes.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

#include "import/ProgramImport.h"
#include "import/SampleProgram.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::span<const std::uint8_t> rest(data + 1, size - 1);
    if ((data[0] & 1) == 0)
    {
        if (qel::ReadStretchSettings(rest).has_value() && rest.size() < qel::StretchSettings::recordBytes)
            std::abort();
        return 0;
    }
    const std::string_view text(reinterpret_cast<const char*>(rest.data()), rest.size());
    const auto lineEnd = text.rfind('\n');
    const std::string path = lineEnd == std::string_view::npos ? "$Bank/a" : std::string(text.substr(lineEnd + 1));
    (void) qel::FindProgramDescription(text.substr(0, lineEnd == std::string_view::npos ? text.size() : lineEnd),
                                       qel::String(path.c_str()));
    (void) qel::ProgramDisplayName(qel::Path(qel::String(path.c_str())));
    return 0;
}
