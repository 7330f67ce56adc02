#pragma once

// A sample oscillator that records the errors it reports, and save prompts that answer from a
// script and record what they were asked: for the tests of exporting and collecting samples.

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "engine/element/Error.h"
#include "engine/oscillators/sample/HandleSamplePlaybackOptions.h"
#include "engine/oscillators/sample/SampleBasedOscillator.h"
#include "engine/sample/SampleRef.h"
#include "engine/sample/SampleSavePrompts.h"

namespace qel::test
{

/** A sample oscillator that keeps the errors it reports. */
class RecordingSampleOscillator final : public SampleBasedOscillator, public HandleSamplePlaybackOptions
{
public:
    RecordingSampleOscillator() : SampleBasedOscillator("RecordingSampleOscillator", "") {}
    ~RecordingSampleOscillator() override { ReleaseSample(false); }

    bool LoadSample(const Path& path) override
    {
        ReleaseSample(false);
        StoreSamplePath(path);
        if (path.IsEmpty())
            return false;
        SampleRef* const reference = SampleRef::Get(path, SampleRef::memoryMode);
        InstallSample(reference, SampleRef::memoryMode);
        return reference->IsLoaded();
    }

    void ReleaseSample(bool) override
    {
        StopKeygroupVoices();
        DropSample();
    }

    std::uint32_t RenderVoice(RenderContext&, OscillatorState&, std::uint32_t, float* const*) noexcept override
    {
        return 0;
    }

    void ReportError(std::unique_ptr<Error> error) override { errors.push_back(std::move(error)); }
    /** As the slicer does when set. */
    bool CollectsAsEdited() const override { return collectsAsEdited; }

    std::vector<std::unique_ptr<Error>> errors;
    bool collectsAsEdited = false;
};

/** Installed while alive: answers from its script, records every question. */
class ScriptedPrompts final : public SampleSavePrompts
{
public:
    ScriptedPrompts() { Install(this); }
    ~ScriptedPrompts() override { Install(nullptr); }

    ScriptedPrompts(const ScriptedPrompts&) = delete;
    ScriptedPrompts& operator=(const ScriptedPrompts&) = delete;

    bool AskToSaveTemporarySample(const Path& path) override
    {
        asked.push_back("keep " + path.GetString().ToStdString());
        return keepTemporary;
    }
    std::optional<Path> ChooseFolder(const String& title) override
    {
        asked.push_back("folder " + title.ToStdString());
        if (folders.empty())
            return std::nullopt;
        const Path next = folders.front();
        folders.pop_front();
        return next;
    }
    void ShowError(const String& title, const String& message) override
    {
        asked.push_back(title.ToStdString() + ": " + message.ToStdString());
    }

    bool keepTemporary = false;
    std::deque<Path> folders;
    std::vector<std::string> asked;
};

} // namespace qel::test
