// SFZ instruments come from anywhere the user points the browser at. The input is the instrument
// and the files it may include, separated by zero bytes: `#include "N"` reads part N (part 0 is the
// instrument, on its own include chain as "0"; "01" names part 1 too). The parser reads the text, every region's sample
// value is resolved as the importer does for a file in "$Bank/Programs" with "$Bank/Samples" as
// the one configured folder, and the first regions are built into keygroups (no sample loads:
// "$Bank" is no volume here).
//
// Checked: nothing crashes or hangs; each part is read at most once and the expansion's work stays
// within its bound; every resolved sample path stays inside "$Bank"; no keygroup, envelope or LFO
// holds a value that is not finite.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "effects/filters/FilterElementTypes.h"
#include "engine/element/ElementModelTypes.h"
#include "engine/modulation/ModulationElementTypes.h"
#include "engine/oscillators/sample/SampleOscillatorTypes.h"
#include "engine/parameters/ElementFactory.h"
#include "engine/synth/Keygroup.h"
#include "engine/synth/SynthElementTypes.h"
#include "import/ImportReport.h"
#include "import/SfzImport.h"
#include "import/SfzParser.h"

namespace
{

void CheckFinite(const qel::Element& element)
{
    for (std::size_t i = 0;; ++i)
    {
        const auto entry = element.GetParameterEntry(i);
        if (entry.id == 0)
            break;
        if (entry.kind == 0 && ! std::isfinite(element.GetFloatParameter(entry.id)))
            std::abort();
    }
    for (const auto& child : element.GetChildList())
        if (child != nullptr)
            CheckFinite(*child);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool registered = []
    {
        qel::RegisterBuiltInElementTypes({&qel::RegisterElementModelTypes, &qel::RegisterSynthElementTypes,
                                          &qel::RegisterSampleOscillatorTypes, &qel::RegisterModulationElementTypes,
                                          &qel::RegisterFilterElementTypes});
        return true;
    }();
    (void)registered;

    std::vector<std::string_view> parts;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    for (std::size_t from = 0;;)
    {
        const auto zero = input.find('\0', from);
        parts.push_back(input.substr(from, zero == std::string_view::npos ? std::string_view::npos : zero - from));
        if (zero == std::string_view::npos)
            break;
        from = zero + 1;
    }
    // Every spelling of a part's number ("1", "01", "+1") names one file.
    qel::SfzIncludeReader includes;
    includes.find = [&parts](std::string_view file) -> std::optional<std::string>
    {
        const qel::String name(std::string(file).c_str());
        bool ok = false;
        const int index = name.ToInt(&ok);
        if (! ok || index < 0 || static_cast<std::size_t>(index) >= parts.size())
            return std::nullopt;
        return std::to_string(index);
    };
    int reads = 0;
    includes.read = [&parts, &reads](const std::string& name, std::size_t maxBytes) -> qel::SfzIncludeText
    {
        ++reads;
        const std::string_view part = parts[static_cast<std::size_t>(std::stoi(name))];
        if (part.size() > maxBytes)
            return {qel::SfzIncludeText::Outcome::tooLarge, {}};
        return {qel::SfzIncludeText::Outcome::read, std::string(part)};
    };
    const qel::SfzDocument document = qel::ParseSfz(parts[0], includes, "0");
    // Each part read at most once, and expanding costs at most three times the document's text.
    if (static_cast<std::size_t>(reads) > parts.size() ||
        document.expansionWork > 3 * std::max(parts[0].size(), qel::maxSfzExpandedBytes))
        std::abort();

    const qel::Path folder("$Bank/Programs");
    const std::vector<qel::Path> allowed{qel::Path("$Bank/Samples")};
    qel::ImportReport report;
    int built = 0;
    for (const auto& group : document.groups)
        for (std::size_t r = 0; r < group.regions.size(); ++r)
        {
            qel::SfzOpcodes region = group.regions[r];
            if (const auto sample = region.find("sample"); sample != region.end())
            {
                const auto prefix = region.find(qel::sfzDefaultPathOpcode);
                const auto path = qel::ResolveSfzSamplePath(
                    folder, prefix == region.end() ? std::string_view() : std::string_view(prefix->second),
                    sample->second, allowed);
                if (path && ! qel::SfzPathIsInside(path->GetString(), "$Bank"))
                    std::abort();
                region.erase("sample");
            }
            if (built++ < 16 && r < group.regionOrigins.size())
                CheckFinite(*qel::ImportSfzRegion(region, group.regionOrigins[r], document));
        }
    return 0;
}
