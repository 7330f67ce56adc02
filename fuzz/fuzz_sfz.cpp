// SFZ instruments come from anywhere the user points the browser at. The parser reads the text;
// every region's sample value is then resolved as the importer does for a file in
// "$Bank/Programs" with "$Bank/Samples" as the one configured sample folder.
//
// Checked: nothing crashes; every resolved sample path stays inside "$Bank".

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "import/SfzParser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const qel::SfzDocument document = qel::ParseSfz(text);
    const qel::Path folder("$Bank/Programs");
    const std::vector<qel::Path> allowed{qel::Path("$Bank/Samples")};
    const auto defaultPath = document.control.find("default_path");
    const std::string_view prefix = defaultPath == document.control.end() ? std::string_view() : defaultPath->second;
    for (const auto& group : document.groups)
        for (const auto& region : group.regions)
            if (const auto sample = region.find("sample"); sample != region.end())
                if (const auto path = qel::ResolveSfzSamplePath(folder, prefix, sample->second, allowed))
                    if (! qel::SfzPathIsInside(path->GetString(), "$Bank"))
                        std::abort();
    return 0;
}
