#include "engine/oscillators/sample/SampleBasedOscillator.h"

#include <limits>
#include <mutex>

#include <tinyxml2.h>

#include "engine/element/ElementLoadContext.h"
#include "engine/element/ElementSaveContext.h"
#include "engine/element/ParameterInfo.h"
#include "engine/element/RenderContext.h"
#include "engine/element/VoiceContext.h"
#include "engine/oscillators/synth/OscillatorKeygroupLink.h"
#include "engine/parameters/ParameterRegistry.h"
#include "engine/sample/SampleRef.h"
#include "vfs/StoredPathRule.h"
#include "vfs/ReservedVolumePrefix.h"
#include "vfs/VFSHolder.h"
#include "vfs/Volume.h"

namespace qel
{

namespace
{
SampleBasedOscillator::ParameterIds RegisterSampleParameters()
{
    ParameterRegistry& registry = ParameterRegistry::GetInstance();
    SampleBasedOscillator::ParameterIds ids;

    ids.samplePath = registry.RegisterString(
        ParameterDescription<String>("SamplePath", SampleBasedOscillator::noSamplePath, ParameterAccess::ReadWrite,
                                     ParameterScope::Element, 7));

    // A per-voice start offset in milliseconds, modulatable, never saved.
    ParameterDescription<float> start("SampleStartMillisecond", 0.0f, std::numeric_limits<float>::max(),
                                      ParameterUnit::MilliSeconds, 0, nullptr, ParameterAccess::ReadWrite,
                                      ParameterScope::State, 0.0f);
    start.SetFlag(ParameterFlags::Saved, false);
    ids.sampleStartMillisecond = registry.RegisterFloat(start);
    return ids;
}

// Registered at static initialisation, like the parameters of every element type.
[[maybe_unused]] const SampleBasedOscillator::ParameterIds& sampleBasedOscillatorRegisteredAtStart =
    SampleBasedOscillator::ParameterIds::Get();

// Where a moved sample may be found: the same name with another extension, in this order.
constexpr const char* fallbackExtensions[] = {".wav", ".aif", ".aif.aif", ".flac"};

bool Exists(const Path& path)
{
    return ! path.IsEmpty() && path.GetInfo().exists;
}

Path FindWithOtherExtension(const Path& path)
{
    const Path folder = path.GetParent();
    const String stem = path.GetFileNameWithoutExtension();
    for (const char* extension : fallbackExtensions)
    {
        String name = stem;
        name += extension;
        const Path candidate = folder / Path(name);
        if (Exists(candidate))
            return candidate;
    }
    return path;
}
} // namespace

const SampleBasedOscillator::ParameterIds& SampleBasedOscillator::ParameterIds::Get()
{
    static const ParameterIds ids = RegisterSampleParameters();
    return ids;
}

SampleBasedOscillator::SampleBasedOscillator(const String& typeName, const String& instanceName)
    : Oscillator(typeName, instanceName), reloadPost(std::make_unique<AsyncSignal<>>())
{
    const ParameterRegistry& registry = ParameterRegistry::GetInstance();
    ParameterInfoList<String> strings;
    strings.push_back(MakeParameterInfo(*registry.FindString(ParameterIds::Get().samplePath), *this,
                                        &SampleBasedOscillator::SetSamplePathString,
                                        &SampleBasedOscillator::GetSamplePathString));
    AddParameters("SampleBasedOscillator", {}, {}, {}, std::move(strings));

    reloadPost->Connect(this, [this] { PerformPendingReload(); });
}

SampleBasedOscillator::~SampleBasedOscillator()
{
    // The post goes first: a request still queued is skipped once its signal is gone.
    reloadPost.reset();
}

//==================================================================================================
// The sample

String SampleBasedOscillator::GetSamplePathString() const
{
    return samplePath.GetString();
}

void SampleBasedOscillator::SetSamplePathString(const String& text)
{
    samplePath = Path(text);
}

bool SampleBasedOscillator::IsStreamingAllowed() const
{
    // Keygroup -> layer -> program: the program's "Streaming" decides.
    if (Keygroup* const keygroup = GetKeygroup())
    {
        bool inProgram = false;
        const bool streaming = oscillator_keygroup::GetProgramStreaming(*keygroup, inProgram);
        if (inProgram)
            return streaming;
    }
    return streamingDefault;
}

bool SampleBasedOscillator::StoreSamplePath(const Path& path)
{
    const bool changed = path.GetString() != samplePath.GetString();
    samplePath = path;
    if (changed)
        ParameterChanged(ParameterIds::Get().samplePath, true);
    return changed;
}

void SampleBasedOscillator::InstallSample(SampleRef* reference, std::int32_t mode)
{
    const ScopedSpinLock hold(sampleLock);
    sampleMode = mode;
    const bool loaded = reference != nullptr && reference->IsLoaded();
    sampleChannels.store(loaded ? reference->GetProperties().GetChannelCount() : 0, std::memory_order_relaxed);
    sampleRef.store(reference, std::memory_order_release);
}

void SampleBasedOscillator::DropSample()
{
    const ScopedSpinLock hold(sampleLock);
    SampleRef* const reference = sampleRef.load(std::memory_order_acquire);
    if (reference == nullptr)
        return;

    OnSampleDropping(*reference);
    sampleRef.store(nullptr, std::memory_order_release);
    sampleChannels.store(0, std::memory_order_relaxed);
    SampleRef::Release(reference, sampleMode);
}

void SampleBasedOscillator::OnSampleDropping(SampleRef&) {}

void SampleBasedOscillator::StopKeygroupVoices()
{
    if (Keygroup* const keygroup = GetKeygroup())
        oscillator_keygroup::ReleaseVoices(*keygroup);
}

//==================================================================================================
// Reopening from any thread

void SampleBasedOscillator::RequestSampleReload() noexcept
{
    // Every request posts: a post can be dropped when the channel is full, and a lost one must not
    // leave the flag raised for good. The message thread merges them through the flag.
    reloadRequested.store(true, std::memory_order_release);
    if (reloadPost != nullptr)
        reloadPost->Emit();
}

void SampleBasedOscillator::PerformPendingReload()
{
    const ScopedSpinLock hold(GetLock());
    if (! reloadRequested.exchange(false, std::memory_order_acq_rel))
        return;

    StopKeygroupVoices();
    ReloadSample();
}

//==================================================================================================
// Render scope

SampleBasedOscillator::RenderScope::RenderScope(const SampleBasedOscillator& oscillator) noexcept
    : lock(oscillator.sampleLock), sampleLocked(oscillator.sampleLock.TryLock())
{
    if (! sampleLocked)
        return;

    SampleRef* const candidate = oscillator.GetSampleRef();
    if (candidate == nullptr || ! candidate->IsLoaded())
        return;

    if (candidate->TryEnterRead())
        reference = candidate;
}

SampleBasedOscillator::RenderScope::~RenderScope()
{
    if (reference != nullptr)
        reference->ExitRead();
    if (sampleLocked)
        lock.Unlock();
}

MemorySample* SampleBasedOscillator::RenderScope::GetMemorySample() const noexcept
{
    return reference != nullptr ? reference->GetMemorySample() : nullptr;
}

std::int32_t SampleBasedOscillator::RenderScope::GetRevision() const noexcept
{
    return reference != nullptr ? reference->GetRevision() : 0;
}

//==================================================================================================
// Element and oscillator operations

void SampleBasedOscillator::StartVoice(RenderContext& context, const RenderEvent& noteEvent)
{
    Oscillator::StartVoice(context, noteEvent);
    if (const VoiceContext* const voice = context.GetVoiceContext())
        lastVoiceId.store(voice->GetId(), std::memory_order_relaxed);
}

bool SampleBasedOscillator::CanPlay() const noexcept
{
    const SampleRef* const reference = GetSampleRef();
    return reference != nullptr && reference->IsLoaded();
}

std::size_t SampleBasedOscillator::GetVoiceCallLines(const void** lines) const noexcept
{
    std::size_t count = 0;
    lines[count++] = &GetControlSignalSources(); // and the meter flags: the element's render reads them
    lines[count++] = &sampleLock;
    if (const SampleRef* const reference = GetSampleRef())
        lines[count++] = reference;
    return count;
}

ChannelSetType SampleBasedOscillator::GetOutputLayout() const noexcept
{
    // Layout codes 1 to 8 and 12 are their own channel counts; other counts are read as such too.
    const std::uint32_t channels = sampleChannels.load(std::memory_order_relaxed);
    return channels <= 1 ? ChannelSetType::Mono : static_cast<ChannelSetType>(channels);
}

bool SampleBasedOscillator::SetPurged(bool purge, double, double)
{
    // Purging drops the data voices read and un-purging installs a sample and re-sizes the
    // keygroup's buses: the layer must not render meanwhile.
    const ScopedSpinLock hold(GetLock());
    if (purge == purged)
        return false;

    purged = purge;
    if (purge)
        ReleaseSample(false);
    else
        LoadSample(samplePath);
    return true;
}

float SampleBasedOscillator::GetMemoryUsageMB() const
{
    const ScopedSpinLock hold(sampleLock);
    float total = Oscillator::GetMemoryUsageMB();
    if (const SampleRef* const reference = GetSampleRef(); reference != nullptr && reference->IsLoaded())
        total += static_cast<float>(reference->GetMemoryUsageMB());
    return total;
}

//==================================================================================================
// XML

void SampleBasedOscillator::SaveToXml(tinyxml2::XMLNode& parent, ElementSaveContext& context)
{
    Oscillator::SaveToXml(parent, context);
    tinyxml2::XMLElement* const xml = parent.LastChildElement();
    if (xml == nullptr)
        return;

    SaveSampleForDocument(context);
    xml->SetAttribute("SamplePath", ToStoredReferenceWithoutCopy(samplePath, context).GetString().CStr());
    xml->SetAttribute("SamplePurged", purged ? 1 : 0);
}

bool SampleBasedOscillator::LoadFromXml(const tinyxml2::XMLElement& xml, ElementLoadContext& context, int version)
{
    const bool loaded = Oscillator::LoadFromXml(xml, context, version);

    if (context.streamingGiven)
        streamingDefault = context.streaming;
    purged = xml.IntAttribute("SamplePurged", 0) != 0;

    // The stored path is cleared so that LoadSample always sees a change. A missing attribute
    // has left the parameter's placeholder, which names no file.
    const bool none = samplePath.GetString() == noSamplePath;
    Path path = none ? Path() : ResolveLoadedPath(samplePath, context.baseFolder, purged);
    if (context.confinePaths && ! path.IsEmpty() && ! StoredPathRule::Allows(samplePath, path, Path(context.baseFolder)))
    {
        ReportErrorMessage("Sample Not Found", String("Couldn't load the file '") + samplePath.GetString() + "'");
        path = Path();
    }
    samplePath = Path();

    // A sample that cannot be loaded is reported by LoadSample; the element itself still loads,
    // so the keygroup keeps the oscillator and its path.
    LoadSample(path);
    return loaded;
}

Path SampleBasedOscillator::ResolveLoadedPath(Path path, const String& baseFolder, bool purged)
{
    if (! baseFolder.IsEmpty())
        path = FromStoredReference(path, Path(baseFolder));

    if (purged || path.IsEmpty() || Exists(path))
        return path;

    path = DropReservedVolumePrefix(path);
    if (Exists(path))
        return path;

    return FindWithOtherExtension(path);
}

bool SampleBasedOscillator::ReadProperties(const tinyxml2::XMLElement& xml, int version)
{
    Oscillator::ReadProperties(xml, version);
    if (version != ElementLoadContext::legacyLayout)
        return true;

    // Older documents keep folder and file name apart, and device paths where volumes are meant.
    const char* const pathText = xml.Attribute("SamplePath");
    if (pathText == nullptr)
        return true;

    Path path(pathText);
    if (const char* const name = xml.Attribute("SampleName"))
        path = path / Path(name);

    // A device path that is not there named a volume.
    if (path.GetString().StartsWith("/") && ! Exists(path))
    {
        String text("$");
        text += path.GetString().Mid(1);
        path = Path(text);
    }

    path.NormalizeVolumePrefix();
    SetSamplePathString(path.GetString());
    return true;
}

} // namespace qel
