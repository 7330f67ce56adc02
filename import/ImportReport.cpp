/*
 * Collects the messages of an import and hands them to the finished program. The constructor puts
 * the report on top of a per-thread chain linked through outer and the destructor takes it off, so
 * code deep inside an importer can reach it through Current without being passed it.
 */
#include "import/ImportReport.h"

#include <cstdio>

#include "engine/synth/Program.h"

namespace qel
{

namespace
{
thread_local ImportReport* currentImportReport = nullptr;
} // namespace

ImportReport::ImportReport() : outer(currentImportReport)
{
    currentImportReport = this;
}

ImportReport::~ImportReport()
{
    // Reports must end in the reverse order of their creation and on the thread that made them;
    // otherwise the pointer could name a destroyed report.
    currentImportReport = outer;
}

ImportReport* ImportReport::Current() noexcept
{
    return currentImportReport;
}

void ImportReport::Add(std::string message)
{
    messages.push_back(std::move(message));
}

void ImportReport::AddMissingSample(std::string name)
{
    missingSamples.push_back(std::move(name));
}

void ImportReport::ReportOn(Program& program, const String& file) const
{
    const auto report = [&](const char* title, const std::string& text)
    {
        std::fprintf(stderr, "%s: %s\n", file.CStr(), text.c_str());
        program.ReportErrorMessage(title, String(text.c_str()));
    };
    for (std::size_t i = 0; i < messages.size() && i < maxMessages; ++i)
        report("File Format", messages[i]);
    // With 23 messages, 20 are reported and this adds "and 3 more such messages".
    if (messages.size() > maxMessages)
        report("File Format", "and " + std::to_string(messages.size() - maxMessages) + " more such messages");
    if (missingSamples.empty())
        return;
    std::string text = std::to_string(missingSamples.size()) +
                       (missingSamples.size() == 1 ? " sample was not found: " : " samples were not found: ");
    for (std::size_t i = 0; i < missingSamples.size() && i < namedMissingSamples; ++i)
        text += (i == 0 ? "" : ", ") + missingSamples[i];
    if (missingSamples.size() > namedMissingSamples)
        text += ", ...";
    report("Sample Not Found", text);
}

} // namespace qel
