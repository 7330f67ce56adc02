// Texts a script hands the widget model: colour texts and resource paths. Neither parser may
// crash, and a normalised path never climbs out of its folder.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "scriptui/ScriptResources.h"
#include "scriptui/Widget.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const qel::String text(std::string(reinterpret_cast<const char*>(data), size));
    (void) qel::ScriptUI::Widget::ParseColour(text);
    if (const auto normal = qel::ScriptUI::ScriptResources::Normalise(text))
    {
        const std::string path = normal->ToStdString();
        if (path == ".." || path.rfind("../", 0) == 0 || path.find("/../") != std::string::npos
            || (path.size() >= 3 && path.compare(path.size() - 3, 3, "/..") == 0))
            std::abort();
    }
    return 0;
}
