#pragma once

#include "foundation/InputStream.h"
#include "foundation/String.h"

#include <map>
#include <string>
#include <vector>

namespace qel
{

/** A container's manifest: section name -> (key -> value), read from the ".__manifest__." file
    at the container's root. Both container versions read it the same way.

    The file is a run of records, each a 32-bit length (in the stream's byte order: little-endian
    unless the byte-swap flag is set) and that many bytes. Record 0 is XML whose root "Manifest"
    holds one element per section and, inside each, one element per key with the value as its
    trimmed text; every later record i becomes the value of key decimal(i - 1) in "MetaData",
    byte for byte (values may hold zero bytes).

    Thread safety: filled once while its volume is built, before the volume is published; only
    read afterwards, from any thread, without a lock.
*/
class ContainerManifest
{
public:
    using Section = std::map<String, String>;

    /** Name of the manifest file at a container's root. */
    static constexpr const char* fileName = ".__manifest__.";

    /** Reads the whole file. True when it was read to its end (an empty file too, which adds
        nothing); false when a record is cut short or announces more bytes than the stream holds,
        in which case nothing is added. Caller's thread, does I/O, allocates. */
    bool Read(InputStream& stream);

    /** The value under section and key; the default when either is missing. An existing empty
        value is returned as it is. Any thread. */
    [[nodiscard]] String GetValue(const String& section, const String& key, const String& defaultValue) const;

    /** The value of key inside one section; the empty String when absent. */
    [[nodiscard]] static String Find(const Section& section, const String& key);

    /** Removes every section. */
    void Clear() { sections.clear(); }

    [[nodiscard]] const std::map<String, Section>& GetSections() const noexcept { return sections; }

    /** The bytes of a manifest file with xml as record 0 and the byte records after it, each with
        a little-endian length. For tools that build containers. */
    [[nodiscard]] static std::string BuildFile(const std::string& xml, const std::vector<std::string>& records = {});

private:
    std::map<String, Section> sections;
};

} // namespace qel
