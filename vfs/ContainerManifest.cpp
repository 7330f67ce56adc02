#include "vfs/ContainerManifest.h"

#include <tinyxml2.h>

#include <algorithm>
#include <cstdint>

#include "foundation/OutsideXml.h"

namespace qel
{
namespace
{

// Reads count bytes into body in pieces, growing it as they arrive: a length that a damaged
// stored size let through costs what the stream really holds, never the length it announces.
bool ReadBody(InputStream& stream, std::uint32_t count, std::string& body)
{
    constexpr std::size_t pieceBytes = std::size_t { 1 } << 20;
    body.clear();
    while (body.size() < count)
    {
        const std::size_t at = body.size();
        const std::size_t piece = std::min<std::size_t>(count - at, pieceBytes);
        body.resize(at + piece);
        const auto got = stream.Read(body.data() + at, static_cast<std::int32_t>(piece));
        if (got <= 0)
            return false;
        body.resize(at + static_cast<std::size_t>(got));
    }
    return true;
}

} // namespace

bool ContainerManifest::Read(InputStream& stream)
{
    std::vector<std::string> records;
    while (!stream.IsExhausted())
    {
        std::uint32_t length = 0;
        if (!stream.ReadValue(length))
            return false;

        // A length that promises more than the stream holds is a cut-short record: refuse it
        // before allocating for it.
        const auto total = stream.GetTotalLength();
        if (total >= 0 && std::int64_t { length } > total - stream.GetPosition())
            return false;

        std::string body;
        if (!ReadBody(stream, length, body))
            return false;
        records.push_back(std::move(body));
    }

    if (records.empty())
        return true;

    tinyxml2::XMLDocument document(true, tinyxml2::PRESERVE_WHITESPACE);
    if (ParseOutsideXml(document, records[0].data(), records[0].size()).Parsed())
    {
        const auto* root = document.RootElement();
        if (root != nullptr && std::string_view(root->Name()) == "Manifest")
        {
            for (const auto* sectionElement = root->FirstChildElement(); sectionElement != nullptr;
                 sectionElement = sectionElement->NextSiblingElement())
            {
                auto& section = sections[String(sectionElement->Name())];
                for (const auto* entry = sectionElement->FirstChildElement(); entry != nullptr;
                     entry = entry->NextSiblingElement())
                {
                    const char* text = entry->GetText();
                    section[String(entry->Name())] = text != nullptr ? String(std::string(text)).Trimmed() : String(std::string());
                }
            }
        }
    }

    auto& metaData = sections[String("MetaData")];
    for (std::size_t i = 1; i < records.size(); ++i)
        metaData[String(std::to_string(i - 1))] = String(std::move(records[i]));
    return true;
}

String ContainerManifest::GetValue(const String& section, const String& key, const String& defaultValue) const
{
    const auto found = sections.find(section);
    if (found == sections.end())
        return defaultValue;
    const auto entry = found->second.find(key);
    return entry != found->second.end() ? entry->second : defaultValue;
}

String ContainerManifest::Find(const Section& section, const String& key)
{
    const auto entry = section.find(key);
    return entry != section.end() ? entry->second : String(std::string());
}

std::string ContainerManifest::BuildFile(const std::string& xml, const std::vector<std::string>& records)
{
    std::string file;
    auto append = [&file](const std::string& body) {
        const auto length = static_cast<std::uint32_t>(body.size());
        for (int i = 0; i < 4; ++i)
            file.push_back(static_cast<char>((length >> (8 * i)) & 0xFF));
        file += body;
    };
    append(xml);
    for (const auto& record : records)
        append(record);
    return file;
}

} // namespace qel
