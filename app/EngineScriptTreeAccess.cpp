#include "app/EngineScriptTreeAccess.h"
#include "app/ScriptFileDialog.h"

#include <algorithm>

#include "app/FileLocations.h"
#include "effects/delay-reverb/ImpulseReverbElement.h"
#include "engine/element/ProcessingElement.h"
#include "engine/oscillators/sample/Loop.h"
#include "engine/oscillators/sample/RavoDadOscillator.h"
#include "engine/oscillators/sample/SampleBasedOscillator.h"
#include "engine/sample/SampleReader.h"
#include "engine/synth/BasicSynthElement.h"
#include "engine/synth/Keygroup.h"
#include "engine/synth/Program.h"
#include "script/ElementApiSynthHooks.h"
#include "script/EngineSampleLoading.h"
#include "script/ScriptCommandHooks.h"
#include "script/ScriptProcessor.h"
#include "vfs/Volume.h"

namespace qel
{

namespace enginescripttree
{
const Program* NearestProgram(const Element& element)
{
    for (const Element* e = &element; e != nullptr; e = e->GetParent())
        if (const auto* program = dynamic_cast<const Program*>(e))
            return program;
    return nullptr;
}

std::shared_ptr<Element> Owned(Element* element)
{
    return element != nullptr ? element->shared_from_this() : nullptr;
}
} // namespace enginescripttree

ScriptTreeAccess::Kind EngineScriptTreeAccess::KindOf(const Element& element) const
{
    // Tested in this order: an element is handled as the first kind it is.
    if (dynamic_cast<const SampleBasedOscillator*>(&element) != nullptr)
        return Kind::sampleOscillator;
    if (dynamic_cast<const WaveTableOscillator*>(&element) != nullptr)
        return Kind::wavetable;
    if (dynamic_cast<const Oscillator*>(&element) != nullptr)
        return Kind::oscillator;
    if (dynamic_cast<const Keygroup*>(&element) != nullptr)
        return Kind::keygroup;
    if (dynamic_cast<const BasicSynthElement*>(&element) != nullptr)
        return Kind::synthElement;
    // Both impulse effects share the impulse loading.
    if (dynamic_cast<const ImpulseReverbElement*>(&element) != nullptr)
        return Kind::impulseEffect;
    return Kind::other;
}

std::unique_ptr<ScriptTreeAccess::Prepared> EngineScriptTreeAccess::PrepareSample(Element& element, const Path& file)
{
    return enginesampleloading::Prepare(element, file);
}

RecursiveSpinLock& EngineScriptTreeAccess::GetCommitLock(Element& element)
{
    return enginesampleloading::CommitLock(element);
}

bool EngineScriptTreeAccess::CommitSample(Element& element, const Path& file, Prepared*)
{
    return enginesampleloading::Commit(element, file);
}

bool EngineScriptTreeAccess::LoadImpulse(Element& effect, const Path& file)
{
    auto* impulseEffect = dynamic_cast<ImpulseReverbElement*>(&effect);
    if (impulseEffect == nullptr)
        return false;
    // The reverb reports a file it cannot read only through its error path and keeps the old
    // impulse; the script learns it from success, so the file is tried first.
    const std::unique_ptr<SampleReader> reader(file.CreateSampleReader());
    if (reader == nullptr)
        return false;
    const SampleProperties properties = reader->GetProperties();
    if (properties.GetChannelCount() == 0 || properties.GetFrameCount() == 0)
        return false;
    // Reads, prepares and publishes the new engine itself (the audio thread picks it up at its
    // next block): no tree lock is needed, and none is held for the length of the read.
    impulseEffect->LoadImpulse(file);
    return true;
}

std::vector<std::shared_ptr<Element>> EngineScriptTreeAccess::PurgeChildren(Element& element)
{
    std::vector<std::shared_ptr<Element>> children;
    // Copied under the tree lock, which structural changes take; the walk then holds the
    // children alive without it.
    const ScopedSpinLock hold(element.GetLock());
    if (auto* keygroup = dynamic_cast<Keygroup*>(&element))
    {
        for (KeygroupOscillator* oscillator : keygroup->GetOscillators())
            if (auto owned = enginescripttree::Owned(oscillator))
                children.push_back(std::move(owned));
    }
    else if (auto* synth = dynamic_cast<BasicSynthElement*>(&element))
    {
        for (ProcessingElement* child : synth->GetSynthChildren())
            if (auto owned = enginescripttree::Owned(child))
                children.push_back(std::move(owned));
    }
    return children;
}

bool EngineScriptTreeAccess::SetPurged(Element& element, bool purge)
{
    auto* oscillator = dynamic_cast<Oscillator*>(&element);
    return oscillator != nullptr && oscillator->SetPurged(purge, 0.0, 1.0);
}

bool EngineScriptTreeAccess::IsPurged(const Element& element) const
{
    const auto* oscillator = dynamic_cast<const Oscillator*>(&element);
    return oscillator != nullptr && oscillator->IsPurged();
}

void EngineScriptTreeAccess::SetOutputName(Element& synthElement, const String& name)
{
    if (dynamic_cast<BasicSynthElement*>(&synthElement) != nullptr)
        synthElement.SetStringParameter(BasicSynthElement::GetParameterIds().outputName, name);
}

String EngineScriptTreeAccess::GetOutputName(const Element& synthElement) const
{
    const auto* synth = dynamic_cast<const BasicSynthElement*>(&synthElement);
    return synth != nullptr ? synth->GetOutputName() : String();
}

void EngineScriptTreeAccess::ReapplyOutput(Element& parent)
{
    // Setting output 0 again to the bus it has makes the element route its children afresh by
    // their OutputName.
    auto* processing = dynamic_cast<ProcessingElement*>(&parent);
    if (processing != nullptr && processing->IsPrepared() && processing->HasOutput(0))
        processing->InitOutputBus(0, processing->GetOutput(0));
}

std::optional<ScriptTreeAccess::SampleInfo> EngineScriptTreeAccess::GetSampleInfo(const Element& element)
{
    const auto* oscillator = dynamic_cast<const SampleBasedOscillator*>(&element);
    if (oscillator == nullptr)
        return std::nullopt;
    // The script's thread never waits: a busy lock answers nothing.
    const ScopedTrySpinLock sampleLock(oscillator->GetSampleLock());
    if (! sampleLock.IsLocked())
        return std::nullopt;
    const SampleRef* reference = oscillator->GetSampleRef();
    if (reference == nullptr || ! reference->TryEnterRead())
        return std::nullopt;
    std::optional<SampleInfo> info;
    if (reference->IsLoaded())
    {
        const SampleProperties& properties = reference->GetProperties();
        const PlaybackOptions& options = properties.GetPlaybackOptions();
        const std::uint64_t frames = properties.GetFrameCount();
        info.emplace();
        info->name = properties.GetName();
        info->type = static_cast<int>(properties.GetFileFormat());
        info->channels = static_cast<int>(properties.GetChannelCount());
        info->frames = frames;
        info->bits = static_cast<int>(properties.GetBitsPerSample());
        info->sampleRate = properties.GetSampleRate();
        info->tempo = properties.GetTempo();
        info->baseNote = properties.GetRootKey();
        info->fineTune = properties.GetFineTune();
        info->start = options.start;
        // A stop of 0 or below counts back from the end.
        const std::int64_t stop = options.stop > 0 ? options.stop : static_cast<std::int64_t>(frames) + options.stop;
        info->end = static_cast<std::uint64_t>(std::max<std::int64_t>(stop, 0));
        info->looped = options.loopEnabled;
        info->loopStart = options.loop.GetStart();
        info->loopEnd = options.loop.GetEnd();
    }
    reference->ExitRead();
    return info;
}

std::optional<ScriptTreeAccess::LoopInfo> EngineScriptTreeAccess::GetLoopInfo(const Element& element)
{
    const auto* slicer = dynamic_cast<const RavoDadOscillator*>(&element);
    if (slicer == nullptr)
        return std::nullopt;
    // The Loop changes under the sample lock; the script's thread never waits for it.
    const ScopedTrySpinLock sampleLock(slicer->GetSampleLock());
    if (! sampleLock.IsLocked())
        return std::nullopt;
    const std::shared_ptr<LooperScooper::Loop> loop = slicer->GetLoop();
    if (loop == nullptr)
        return std::nullopt;
    LoopInfo info;
    info.loopStart = loop->slicing.rangeStart;
    info.loopEnd = loop->slicing.rangeEnd;
    info.bars = loop->tempoInfo.bars;
    info.beats = loop->tempoInfo.beats;
    info.numerator = loop->tempoInfo.beatsPerBar;
    info.denominator = loop->tempoInfo.noteValue;
    info.synced = loop->tempoInfo.tempoFlag;
    info.slices.reserve(loop->slices.size());
    for (const LooperScooper::Slice& slice : loop->slices)
        info.slices.emplace_back(slice.start, slice.length);
    const SampleRef* const reference = slicer->GetSampleRef();
    if (reference != nullptr && reference->IsLoaded())
        info.sampleRate = reference->GetProperties().GetSampleRate();
    return info;
}

String EngineScriptTreeAccess::GetProgramPath(const Element& element) const
{
    const Program* program = enginescripttree::NearestProgram(element);
    return program != nullptr ? program->GetProgramPath() : String();
}

Path EngineScriptTreeAccess::GetSoundbankSampleFolder(const Element& processor) const
{
    // The volume of the program above the processor; without one, of the program the script
    // came from.
    Path programPath;
    if (const Program* program = processor.GetParent() != nullptr ? enginescripttree::NearestProgram(*processor.GetParent())
                                                                  : nullptr)
        programPath = Path(program->GetProgramPath());
    else if (processor.HasProperty("OriginalProgramPath"))
    {
        const ElementProperty property = processor.GetProperty("OriginalProgramPath");
        if (property.value.IsValid())
            programPath = Path(property.value.Get());
    }
    Volume* volume = programPath.IsEmpty() ? nullptr : programPath.GetVolume();
    if (volume == nullptr)
        return {};
    const String folder = volume->GetMetadata("Sounds", "Samples", String(""));
    if (folder.IsEmpty())
        return {};
    return volume->GetRootPath() / Path(folder);
}

void InstallEngineScriptAccess()
{
    InstallSynthScriptElementHooks();
    ScriptCommandHooks& hooks = ScriptCommandHooks::Get();
    hooks.tree = std::make_shared<EngineScriptTreeAccess>();
    hooks.fileChooser = std::make_shared<ScriptFileDialog>();
    const Path library(FileLocationsManager::LibraryPath());
    hooks.allowedRoots = { library, Path(FileLocationsManager::DocumentsPath()) };
    ScriptProcessor::SetAppDataFolder(library);
}

} // namespace qel
