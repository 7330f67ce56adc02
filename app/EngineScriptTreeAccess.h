#pragma once

#include <memory>

#include "script/ScriptTreeAccess.h"

namespace qel
{

/** What the script commands (loadSample, loadImpulse, _purge, output, sampleInfo) need of the
    engine's own classes: sample-based oscillators, keygroups and synth elements, the sampled
    reverb, programs and the soundbank volumes they come from.

    Samples are read into the sample registry before the oscillator lock is taken, so the commit
    under the lock finds the data loaded and only swaps references. Impulses are read and rebuilt
    by the reverb itself, which publishes its new engine atomically; no tree lock is held.
    A wavetable oscillator's table is loaded into the shared mip-map cache before the lock and
    installed under it. The loop-lab oscillator is not part of this engine: no element answers
    loop data.

    Thread safety: as ScriptTreeAccess; stateless. */
class EngineScriptTreeAccess : public ScriptTreeAccess
{
public:
    [[nodiscard]] Kind KindOf(const Element& element) const override;

    std::unique_ptr<Prepared> PrepareSample(Element& element, const Path& file) override;
    [[nodiscard]] RecursiveSpinLock& GetCommitLock(Element& element) override;
    bool CommitSample(Element& element, const Path& file, Prepared* prepared) override;

    bool LoadImpulse(Element& effect, const Path& file) override;

    [[nodiscard]] std::vector<std::shared_ptr<Element>> PurgeChildren(Element& element) override;
    bool SetPurged(Element& element, bool purge) override;
    [[nodiscard]] bool IsPurged(const Element& element) const override;

    void SetOutputName(Element& synthElement, const String& name) override;
    [[nodiscard]] String GetOutputName(const Element& synthElement) const override;
    void ReapplyOutput(Element& parent) override;

    [[nodiscard]] std::optional<SampleInfo> GetSampleInfo(const Element& element) override;
    [[nodiscard]] std::optional<LoopInfo> GetLoopInfo(const Element& element) override;

    [[nodiscard]] String GetProgramPath(const Element& element) const override;
    [[nodiscard]] Path GetSoundbankSampleFolder(const Element& processor) const override;
};

/** Installs the engine's side of the script API once per process: the synth tree's element
    classes and collections, this tree access, and the app's data and documents folders as the
    places scripts may read and write besides their own folder. The file locations must be
    installed before. Message thread, before any script runs. */
void InstallEngineScriptAccess();

} // namespace qel
