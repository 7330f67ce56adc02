/*
 * Copies the table file of a wavetable oscillator into a save by handing a naming rule and a
 * writer to the shared collect step, and installs that function as the oscillator's hook. The hook
 * has to be installed before a save can use it.
 */
#include "engine/oscillators/sample/WavetableCollection.h"

#include <array>
#include <memory>

#include "engine/element/ElementSaveContext.h"
#include "engine/oscillators/sample/SampleCollection.h"
#include "engine/oscillators/synth/WaveTableOscillator.h"
#include "foundation/InputStream.h"
#include "foundation/OutputStream.h"

namespace qel
{

Path CollectWavetable(WaveTableOscillator& oscillator, const Path& table, ElementSaveContext& context)
{
    // A built-in table names no file.
    if (table.IsEmpty() || ! table.GetInfo().isFile)
        return Path();

    const auto naming = [](const Path& wanted) { return wanted; };
    const auto writer = [&table](const Path& target) {
        return sample_collection::WriteFileCompletely(target, [&table](OutputStream& out) {
            const std::unique_ptr<InputStream> in = table.CreateInputStream();
            if (in == nullptr)
                return false;
            std::array<char, 4096> block {};
            for (;;)
            {
                // A file of 10000 bytes arrives, with full reads, as 4096, 4096 and 1808 bytes. A
                // result of 0 or less can mean the end or an error, and IsExhausted tells them
                // apart, so a broken read fails the copy.
                const std::int32_t read = in->Read(block.data(), static_cast<std::int32_t>(block.size()));
                if (read <= 0)
                    return in->IsExhausted();
                if (! out.Write(block.data(), read))
                    return false;
            }
        });
    };

    const sample_collection::Result result = sample_collection::Collect(table, false, context, naming, writer);
    if (result.outcome == sample_collection::Result::Outcome::Failed)
    {
        oscillator.ReportErrorMessage(sample_collection::failureTitle, sample_collection::FailureMessage(result.path));
        return Path();
    }
    // Outcomes other than Collected give the empty path without a message.
    return result.outcome == sample_collection::Result::Outcome::Collected ? result.path : Path();
}

void InstallWavetableCollection()
{
    WaveTableOscillator::SetCollectStep(&CollectWavetable);
}

} // namespace qel
