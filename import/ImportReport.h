#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "foundation/String.h"

namespace qel
{

class Program;

/** What one import has to say about its file: values refused or clamped, directives and sections
    not read, samples not found. While it exists it is the current report of its thread, which
    the importers' parameter setters (import/NamedParameters.h) write to; reports nest, the
    innermost collects. ReportOn hands it to the program as load messages, which reach the engine
    (and the app) once the program is installed, and writes it to standard error. The loading
    thread. */
class ImportReport
{
public:
    ImportReport();
    ~ImportReport();
    ImportReport(const ImportReport&) = delete;
    ImportReport& operator=(const ImportReport&) = delete;

    /** The innermost report of this thread; null outside any import. */
    [[nodiscard]] static ImportReport* Current() noexcept;

    void Add(std::string message);
    void AddMissingSample(std::string name);

    [[nodiscard]] const std::vector<std::string>& GetMessages() const noexcept { return messages; }
    [[nodiscard]] const std::vector<std::string>& GetMissingSamples() const noexcept { return missingSamples; }

    /** At most this many messages are reported one by one; a last one counts the rest. */
    static constexpr std::size_t maxMessages = 20;
    /** The missing samples' message names this many of them. */
    static constexpr std::size_t namedMissingSamples = 5;

    /** The messages as the program's errors: "File Format" for each message (the last one
        counting those beyond maxMessages), one "Sample Not Found" with the number of samples not
        found and the first names; each also on standard error with the file's name. */
    void ReportOn(Program& program, const String& file) const;

private:
    std::vector<std::string> messages;
    std::vector<std::string> missingSamples;
    ImportReport* outer = nullptr;
};

} // namespace qel
