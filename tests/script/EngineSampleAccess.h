#pragma once

// The sample part of ScriptTreeAccess over the engine's own oscillator classes, for the script
// host's tests, which do not link the app: the app installs the full version
// (app/EngineScriptTreeAccess), whose sample part does the same and is tested in tests/app.

#include <memory>

#include "engine/oscillators/sample/SampleBasedOscillator.h"
#include "engine/oscillators/sample/SamplePlayer.h"
#include "engine/sample/SampleRef.h"
#include "script/ScriptTreeAccess.h"

namespace qel::test
{

class EngineSampleAccess : public ScriptTreeAccess
{
public:
    /** One registry use of the file, loaded in the mode the oscillator will ask for, taken with no
        engine lock held: the commit then finds the data loaded and only swaps references. */
    struct Preloaded : Prepared
    {
        SampleRef* reference = nullptr;
        std::int32_t mode = SampleRef::memoryMode;
        ~Preloaded() override
        {
            if (reference != nullptr)
                SampleRef::Release(reference, mode);
        }
    };

    Kind KindOf(const Element& element) const override
    {
        if (dynamic_cast<const SampleBasedOscillator*>(&element) != nullptr)
            return Kind::sampleOscillator;
        if (dynamic_cast<const Oscillator*>(&element) != nullptr)
            return Kind::oscillator;
        return Kind::other;
    }

    std::unique_ptr<Prepared> PrepareSample(Element& element, const Path& file) override
    {
        auto* oscillator = dynamic_cast<SampleBasedOscillator*>(&element);
        if (oscillator == nullptr || oscillator->IsPurged())
            return nullptr;
        auto prepared = std::make_unique<Preloaded>();
        const auto* player = dynamic_cast<const SamplePlayer*>(oscillator);
        const bool streamed = player != nullptr && oscillator->IsStreamingAllowed() && player->GetAllowStreaming()
                              && player->CanStreamSample(file);
        prepared->mode = streamed ? SampleRef::streamedMode : SampleRef::memoryMode;
        prepared->reference = SampleRef::Get(file, prepared->mode);
        return prepared;
    }

    RecursiveSpinLock& GetCommitLock(Element& element) override
    {
        return static_cast<Oscillator&>(element).GetLock();
    }

    bool CommitSample(Element& element, const Path& file, Prepared*) override
    {
        auto& oscillator = static_cast<SampleBasedOscillator&>(element);
        const bool loaded = oscillator.LoadSample(file);
        if (oscillator.IsPurged())
            return true;
        const SampleRef* reference = oscillator.GetSampleRef();
        // The preloaded use is dropped by the caller, outside the lock.
        return loaded && reference != nullptr && reference->IsLoaded();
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
