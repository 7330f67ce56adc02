/*
 * Keeps one process-wide pointer to the prompts in use and falls back to a silent object that
 * declines each question.
 */
#include "engine/sample/SampleSavePrompts.h"

#include <atomic>

namespace qel
{

namespace
{

class SilentSampleSavePrompts final : public SampleSavePrompts
{
public:
    bool AskToSaveTemporarySample(const Path&) override { return false; }
    std::optional<Path> ChooseFolder(const String&) override { return std::nullopt; }
    void ShowError(const String&, const String&) override {}
};

SilentSampleSavePrompts silentPrompts;
std::atomic<SampleSavePrompts*> installedPrompts { nullptr };

} // namespace

SampleSavePrompts& SampleSavePrompts::Get()
{
    // Pairs with the release store in Install, so a thread that reads the new pointer also sees
    // the object's state written before it was installed.
    SampleSavePrompts* const prompts = installedPrompts.load(std::memory_order_acquire);
    return prompts != nullptr ? *prompts : silentPrompts;
}

void SampleSavePrompts::Install(SampleSavePrompts* prompts)
{
    installedPrompts.store(prompts, std::memory_order_release);
}

} // namespace qel
