#pragma once

// The sample part of ScriptTreeAccess over the engine's sample-based and wavetable oscillators.
//
// Like ElementApiSynthHooks.h this header is not part of the script host's library, which does
// not link the oscillators: the app's tree access (app/EngineScriptTreeAccess) and the script
// host's own tests include it.

#include <memory>

#include "engine/oscillators/sample/SampleBasedOscillator.h"
#include "engine/oscillators/sample/SamplePlayer.h"
#include "engine/oscillators/synth/WaveTableOscillator.h"
#include "engine/sample/SampleRef.h"
#include "script/ScriptTreeAccess.h"

namespace qel::enginesampleloading
{

/** One registry use of the file, taken with no engine lock held in the mode the oscillator will
    ask for: the commit then finds the data loaded and only swaps references. The use is dropped
    when the command lets the prepared data go, after the lock. */
struct Preloaded : ScriptTreeAccess::Prepared
{
    SampleRef* reference = nullptr;
    std::int32_t mode = SampleRef::memoryMode;

    ~Preloaded() override
    {
        if (reference != nullptr)
            SampleRef::Release(reference, mode);
    }
};

/** A wavetable loaded, with no engine lock held, into the shared cache: the commit then finds
    it there and only swaps the oscillator's table. */
struct PreparedTable : ScriptTreeAccess::Prepared
{
    MipMapHandle table;
};

/** ScriptTreeAccess::PrepareSample: null for other elements and purged oscillators. */
inline std::unique_ptr<ScriptTreeAccess::Prepared> Prepare(Element& element, const Path& file)
{
    if (dynamic_cast<WaveTableOscillator*>(&element) != nullptr)
    {
        auto prepared = std::make_unique<PreparedTable>();
        prepared->table = MipMapFactory::GetInstance().GetMipMap(file.GetString());
        return prepared;
    }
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

/** ScriptTreeAccess::GetCommitLock: the oscillator's lock. */
inline RecursiveSpinLock& CommitLock(Element& element)
{
    return static_cast<Oscillator&>(element).GetLock();
}

/** ScriptTreeAccess::CommitSample, under CommitLock: true when the oscillator now plays the file
    (a wavetable oscillator: the table of the file), or is purged (the path is stored and loads when it is unpurged). */
inline bool Commit(Element& element, const Path& file)
{
    if (auto* wavetable = dynamic_cast<WaveTableOscillator*>(&element))
    {
        wavetable->LoadWavetable(file.GetString());
        const MipMapHandle& table = wavetable->GetMipMap();
        return table != nullptr && table->GetKey() == file.GetString();
    }
    auto& oscillator = static_cast<SampleBasedOscillator&>(element);
    const bool loaded = oscillator.LoadSample(file);
    if (oscillator.IsPurged())
        return true;
    const SampleRef* reference = oscillator.GetSampleRef();
    return loaded && reference != nullptr && reference->IsLoaded();
}

} // namespace qel::enginesampleloading
