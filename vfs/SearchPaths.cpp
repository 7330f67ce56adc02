#include "vfs/SearchPaths.h"

#include "foundation/OutsideXml.h"
#include "foundation/Preferences.h"

#include <tinyxml2.h>

namespace qel
{

std::vector<SearchPath> ParseSearchPaths(const String& value)
{
    std::vector<SearchPath> paths;
    tinyxml2::XMLDocument document(true, tinyxml2::PRESERVE_WHITESPACE);
    const auto* root = ParseOutsideXml(document, value.CStr(), value.GetLength()).Parsed()
                           ? document.FirstChildElement("SearchPaths")
                           : nullptr;
    if (root != nullptr)
    {
        for (const auto* folder = root->FirstChildElement("folder"); folder != nullptr;
             folder = folder->NextSiblingElement("folder"))
        {
            SearchPath entry;
            entry.path = String(folder->Attribute("path") != nullptr ? folder->Attribute("path") : "");
            entry.recursive = folder->BoolAttribute("recursive", false);
            entry.indexed = folder->BoolAttribute("indexed", true);
            entry.needsToBeIndexed = folder->BoolAttribute("needsToBeIndexed", true);
            entry.automount = folder->BoolAttribute("automount", true);
            if (!entry.path.IsEmpty())
                paths.push_back(entry);
        }
        return paths;
    }
    for (const auto& piece : value.Split(';'))
        if (!piece.IsEmpty())
            paths.push_back(SearchPath { piece });
    return paths;
}

std::vector<SearchPath> ReadSearchPaths(const String& key)
{
    const auto* preferences = Preferences::Instance();
    if (preferences == nullptr)
        return {};
    return ParseSearchPaths(preferences->GetString(key, String("")));
}

} // namespace qel
