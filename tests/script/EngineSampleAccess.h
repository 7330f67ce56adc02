#pragma once

// The sample part of ScriptTreeAccess over the engine's own oscillator classes, for the script
// host's tests, which do not link the app: the app installs the full version
// (app/EngineScriptTreeAccess); both load samples through script/EngineSampleLoading.h.

#include <memory>

#include "script/EngineSampleLoading.h"

namespace qel::test
{

class EngineSampleAccess : public ScriptTreeAccess
{
public:
    Kind KindOf(const Element& element) const override
    {
        if (dynamic_cast<const SampleBasedOscillator*>(&element) != nullptr)
            return Kind::sampleOscillator;
        if (dynamic_cast<const WaveTableOscillator*>(&element) != nullptr)
            return Kind::wavetable;
        if (dynamic_cast<const Oscillator*>(&element) != nullptr)
            return Kind::oscillator;
        return Kind::other;
    }

    std::unique_ptr<Prepared> PrepareSample(Element& element, const Path& file) override
    {
        return enginesampleloading::Prepare(element, file);
    }
    RecursiveSpinLock& GetCommitLock(Element& element) override { return enginesampleloading::CommitLock(element); }
    bool CommitSample(Element& element, const Path& file, Prepared*) override
    {
        return enginesampleloading::Commit(element, file);
    }

    bool LoadImpulse(Element&, const Path&) override { return false; }
    std::vector<std::shared_ptr<Element>> PurgeChildren(Element&) override { return {}; }
    bool SetPurged(Element& element, bool purge) override
    {
        auto* oscillator = dynamic_cast<Oscillator*>(&element);
        return oscillator != nullptr && oscillator->SetPurged(purge, 0.0, 1.0);
    }
    bool IsPurged(const Element& element) const override
    {
        const auto* oscillator = dynamic_cast<const Oscillator*>(&element);
        return oscillator != nullptr && oscillator->IsPurged();
    }
    void SetOutputName(Element&, const String&) override {}
    String GetOutputName(const Element&) const override { return {}; }
    void ReapplyOutput(Element&) override {}
    std::optional<SampleInfo> GetSampleInfo(const Element&) override { return std::nullopt; }
    std::optional<LoopInfo> GetLoopInfo(const Element&) override { return std::nullopt; }
    String GetProgramPath(const Element&) const override { return {}; }
    Path GetSoundbankSampleFolder(const Element&) const override { return {}; }
};

} // namespace qel::test
