/*
 * Plays a sample through a time-stretching engine, so that tempo and pitch can be set apart, and
 * keeps the analysis that engine needs in step with the settings. Loading a sample builds an
 * engine and either reuses the analysis stored with the sample or makes a new one, then starts a
 * worker thread that analyses again when settings or frames change. A note borrows an engine voice
 * from a pool built ahead of time and gives it back when its state is destroyed. Engine, analysis
 * and pool are swapped under the oscillator's lock, after the keygroup's voices have been stopped,
 * and an atomic flag tells CanPlay whether both engine and analysis are in place.
 */
#include "engine/oscillators/sample/OmegaOscillator.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>

#include <tinyxml2.h>

#include "dsp/stretch/StretchRecord.h"
#include "engine/element/BlockArena.h"
#include "engine/element/ElementParameterIds.h"
#include "engine/element/ElementSaveContext.h"
#include "engine/element/ParameterInfo.h"
#include "engine/element/RenderContext.h"
#include "engine/element/VoiceContext.h"
#include "engine/parameters/ElementTypeRegistration.h"
#include "engine/parameters/LogMapper.h"
#include "engine/parameters/ParameterRegistry.h"
#include "engine/sample/MemorySample.h"
#include "engine/sample/SampleProperties.h"
#include "engine/sample/SampleRef.h"
#include "engine/synth/Keygroup.h"
#include "engine/synth/Layer.h"
#include "engine/synth/Program.h"

namespace qel
{

namespace
{

using OS = OmegaOscillatorState;

// Sets the Saved flag on the way, so a float parameter built here needs further flags only where
// its behaviour differs.
ParameterDescription<float> OmegaFloat(const char* name, const char* displayName, float min, float max, float defaultValue,
                                       ParameterUnit unit, ParameterScope scope, std::int32_t hostAttribute = 0)
{
    ParameterDescription<float> d(name, min, max, unit, hostAttribute, nullptr, ParameterAccess::ReadWrite, scope,
                                  defaultValue);
    d.SetDisplayName(displayName);
    d.SetFlag(ParameterFlags::Saved, true);
    return d;
}

ParameterDescription<bool> OmegaBool(const char* name, const char* displayName, bool defaultValue)
{
    ParameterDescription<bool> d(name, defaultValue, ParameterAccess::ReadWrite, ParameterScope::Element);
    d.SetDisplayName(displayName);
    d.SetFlag(ParameterFlags::Saved, true);
    return d;
}

// The sync id sits beside the public ParameterIds rather than in it, so code that needs the full
// set, such as the constructor and MapParameterId, goes through AllOmegaIds.
struct OmegaIds
{
    OmegaOscillator::ParameterIds ids;
    std::uint32_t syncToHost = 0;
};

OmegaIds RegisterOmegaParameters()
{
    ParameterRegistry& r = ParameterRegistry::GetInstance();
    using U = ParameterUnit;
    const ParameterScope element = ParameterScope::Element, state = ParameterScope::State;
    OmegaIds all;
    auto& ids = all.ids;

    ParameterDescription<bool> sync = OmegaBool("SyncToHost", "Sync", true);
    // The host shows words instead of a number: "tempo" when on, "off" when off.
    sync.SetValueToTextFunction([](const Element*, bool on) { return String(on ? "tempo" : "off"); });
    all.syncToHost = r.RegisterBool(sync);
    ids.tempo = r.RegisterFloat(OmegaFloat("Tempo", "Tempo", 0.0f, 300.0f, 120.0f, U::Generic, element, 6));
    ParameterDescription<float> factor =
        OmegaFloat("TempoMultiplicator", "Tempo Factor", 0.25f, 4.0f, 1.0f, U::Generic, state);
    // The range is symmetric around 1 on a logarithmic scale: 0.25 is two halvings below it and 4
    // is two doublings above.
    factor.SetControlMapper(std::make_shared<LogMapper>(0.25f, 4.0f, 0.0f));
    ids.tempoMultiplicator = r.RegisterFloat(factor);
    ids.fineTempoMultiplicator =
        r.RegisterFloat(OmegaFloat("FineTempoMultiplicator", "Tempo Fine", -0.5f, 0.5f, 0.0f, U::PercentNormalized, state));
    ids.sampleStart = r.RegisterFloat(OmegaFloat("SampleStart", "Sample Start", 0.0f, 1.0f, 0.0f, U::PercentNormalized, state));
    ParameterDescription<bool> solo = OmegaBool("SoloMode", "Solo Mode", false);
    solo.SetFlag(ParameterFlags::Immediate, true);
    ids.soloMode = r.RegisterBool(solo);
    ids.legato = r.RegisterBool(OmegaBool("Legato", "Legato", false));
    ParameterDescription<float> window =
        OmegaFloat("AdaptiveWindowMillis", "Grain Size", 10.0f, 100.0f, 37.1f, U::MilliSeconds, element);
    window.SetFlag(ParameterFlags::Immediate, true);
    ids.adaptiveWindowMillis = r.RegisterFloat(window);
    ParameterDescription<float> sensitivity =
        OmegaFloat("TransientSensitivity", "Transient Sens.", 0.1f, 10.0f, 1.0f, U::Generic, element);
    sensitivity.SetFlag(ParameterFlags::Immediate, true);
    ids.transientSensitivity = r.RegisterFloat(sensitivity);
    return all;
}

const OmegaIds& AllOmegaIds()
{
    // A function-local static registers the parameters exactly once, on the first call, whichever
    // caller comes first. Static initialisation order between source files therefore does not
    // matter here.
    static const OmegaIds ids = RegisterOmegaParameters();
    return ids;
}

// Registered at static initialisation, like the parameters of every element type.
[[maybe_unused]] const OmegaOscillator::ParameterIds& omegaRegisteredAtStart = OmegaOscillator::ParameterIds::Get();

} // namespace

//==================================================================================================

bool OmegaSampleAnalysis::WriteChunkData(std::vector<std::uint8_t>& bytes) const
{
    // The buffer must have its full size before the record is written, because WriteAnalysisRecord
    // gets only a bare pointer. An analysis whose record size is zero makes the method return
    // false.
    bytes.assign(static_cast<std::size_t>(vARuzur::GetAnalysisRecordSize(*info)), 0);
    vARuzur::WriteAnalysisRecord(*info, bytes.data(), engineRate);
    return ! bytes.empty();
}

//==================================================================================================

void OmegaVoicePool::Build(const vARuzur::OmegaEngineImpl& engine, const vARuzur::SampleInfo& info, float rate,
                           int count)
{
    // The old voices go first, so callers must have stopped the notes that still use them.
    // InstallAnalysis and DoInit both call StopKeygroupVoices before they get here.
    Clear();
    count = std::clamp(count, 1, maxVoiceCount);
    // make_unique value-initialises the array, so the slots start out free. Slot i belongs to
    // voices[i]; if fewer voices are created than asked for, the extra flags are simply not looked
    // at, since the loops run over voices.size().
    used = std::make_unique<std::atomic<bool>[]>(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
    {
        std::unique_ptr<vARuzur::StretchVoice> voice;
        engine.CreateVoice(voice, &info, rate);
        // A failed creation ends the loop but keeps the voices made so far, so the pool can be
        // smaller than requested.
        if (voice == nullptr)
            break;
        voices.push_back(std::move(voice));
    }
    // An empty pool reports a rate of 0, which cannot equal a valid output rate, so the next
    // DoInit tries to build again.
    outputRate = voices.empty() ? 0.0f : rate;
}

void OmegaVoicePool::Clear() noexcept
{
    voices.clear();
    used.reset();
    outputRate = 0.0f;
}

// Moves the existing voices to a new analysis without allocating. It returns true only if there is
// at least one voice and all of them accept; after a failure part of the pool may already be
// rebound, and InstallAnalysis answers that by building the pool anew when the output rate is
// known.
bool OmegaVoicePool::Rebind(const vARuzur::OmegaEngineImpl& engine, const vARuzur::SampleInfo& info) noexcept
{
    for (auto& voice : voices)
        if (! engine.RebindVoice(voice.get(), &info))
            return false;
    return ! voices.empty();
}

// Claims the first free slot without a lock. A null result means that the pool is empty, fully
// used or could not rebind the voice; the note then has no engine voice and RenderVoice finishes
// it.
vARuzur::StretchVoice* OmegaVoicePool::Take(const vARuzur::OmegaEngineImpl& engine, const vARuzur::SampleInfo& info) noexcept
{
    for (std::size_t i = 0; i < voices.size(); ++i)
    {
        bool expected = false;
        // Compare-and-exchange lets just one caller turn a slot from free to used. Its acquire
        // side pairs with the release store in Give, so the new owner sees what the previous one
        // wrote to the voice.
        if (used[i].compare_exchange_strong(expected, true, std::memory_order_acq_rel))
        {
            if (engine.RebindVoice(voices[i].get(), &info))
                return voices[i].get();
            // The slot must be freed again here, as the caller gets no pointer it could hand to
            // Give.
            used[i].store(false, std::memory_order_release);
            return nullptr;
        }
    }
    return nullptr;
}

// A pointer that the pool does not hold matches no slot and changes nothing, which also covers a
// pool that has been cleared in the meantime.
void OmegaVoicePool::Give(vARuzur::StretchVoice* voice) noexcept
{
    for (std::size_t i = 0; i < voices.size(); ++i)
        if (voices[i].get() == voice)
            used[i].store(false, std::memory_order_release);
}

//==================================================================================================

OmegaOscillatorState::OmegaOscillatorState(OmegaOscillator& owner) noexcept : OscillatorState(owner) {}

// Copies the start and tempo values only. The engine voice and the held-voice flags stay out: with
// a copied pointer two destructors would give back the same slot, and a copied count would be
// subtracted twice.
OmegaOscillatorState::OmegaOscillatorState(const OmegaOscillatorState& other) noexcept
    : OscillatorState(other),
      sampleStart(other.sampleStart),
      sampleStartMillisecond(other.sampleStartMillisecond),
      tempoMultiplicator(other.tempoMultiplicator),
      fineTempoMultiplicator(other.fineTempoMultiplicator)
{
}

OmegaOscillatorState::~OmegaOscillatorState()
{
    auto& owner = static_cast<OmegaOscillator&>(GetOscillator());
    if (engineVoice != nullptr)
        owner.GetVoicePool().Give(engineVoice);
    // Covers a voice that is destroyed without a note-off. Without it the owner's held count would
    // stay too high and AddHeldVoice would no longer reset the legato position.
    if (counted && ! released)
        owner.RemoveHeldVoice();
}

ElementState* OmegaOscillatorState::CloneInto(BlockArena& arena) const
{
    return CloneStateInto(arena, *this);
}

void OmegaOscillatorState::BeginVoice(RenderContext& context) noexcept
{
    OscillatorState::BeginVoice(context);
    auto& owner = static_cast<OmegaOscillator&>(GetOscillator());
    // This is the value RenderVoice compares against, so a note whose ratio is exactly 1 never
    // calls SetStretch until the ratio changes.
    lastStretch = 1.0f;
    const vARuzur::OmegaEngineImpl* const engine = owner.GetEngine();
    const vARuzur::SampleInfo* const info = owner.GetAnalysis();
    // The null check keeps a voice that was already taken, so a second call does not use up
    // another slot.
    if (engineVoice == nullptr && engine != nullptr && info != nullptr)
        engineVoice = owner.GetVoicePool().Take(*engine, *info);
    // A note-off that came before the first block leaves the note uncounted.
    if (! released && ! counted)
    {
        owner.AddHeldVoice();
        counted = true;
    }
}

void OmegaOscillatorState::Release(RenderContext& context, const RenderEvent& noteOff) noexcept
{
    OscillatorState::Release(context, noteOff);
    // The count must be checked before released is set. Together the two flags make sure that a
    // note is subtracted once at most, even if Release is called again or the destructor follows.
    if (counted && ! released)
        static_cast<OmegaOscillator&>(GetOscillator()).RemoveHeldVoice();
    released = true;
}

//==================================================================================================

const OmegaOscillator::ParameterIds& OmegaOscillator::ParameterIds::Get()
{
    return AllOmegaIds().ids;
}

OmegaOscillator::OmegaOscillator(const String& instanceName) : SampleBasedOscillator("OmegaOscillator", instanceName)
{
    SetUsesSampleOptions(true);
    SetDisplayName("Stretch");
    SetStates(std::make_unique<OS>(*this), std::make_unique<OS>(*this));

    // Calling AllOmegaIds first makes sure that the parameters are registered, which the
    // dereferenced Find results below rely on.
    const OmegaIds& all = AllOmegaIds();
    const ParameterIds& ids = all.ids;
    const ParameterRegistry& registry = ParameterRegistry::GetInstance();
    using M = OmegaOscillator;

    ParameterInfoList<float> floats;
    floats.push_back(MakeParameterInfo(*registry.FindFloat(ids.tempo), *this, &M::SetTempo, &M::GetTempo));
    floats.push_back(MakeParameterInfo(*registry.FindFloat(ids.tempoMultiplicator), *this, &M::SetTempoMultiplicator,
                                       &M::GetTempoMultiplicator));
    floats.push_back(MakeParameterInfo(*registry.FindFloat(ids.fineTempoMultiplicator), *this,
                                       &M::SetFineTempoMultiplicator, &M::GetFineTempoMultiplicator));
    floats.push_back(
        MakeParameterInfo(*registry.FindFloat(ids.sampleStart), *this, &M::SetSampleStart, &M::GetSampleStart));
    floats.push_back(MakeParameterInfo(*registry.FindFloat(ids.adaptiveWindowMillis), *this,
                                       &M::SetAdaptiveWindowMillis, &M::GetAdaptiveWindowMillis));
    floats.push_back(MakeParameterInfo(*registry.FindFloat(ids.transientSensitivity), *this,
                                       &M::SetTransientSensitivity, &M::GetTransientSensitivity));
    // This parameter is registered by the base class, so its id comes from there; only the
    // accessors belong to this oscillator.
    floats.push_back(
        MakeParameterInfo(*registry.FindFloat(SampleBasedOscillator::ParameterIds::Get().sampleStartMillisecond), *this,
                          &M::SetSampleStartMillisecond, &M::GetSampleStartMillisecond));

    ParameterInfoList<bool> bools;
    bools.push_back(MakeParameterInfo(*registry.FindBool(all.syncToHost), *this, &M::SetSyncToHost, &M::GetSyncToHost));
    bools.push_back(MakeParameterInfo(*registry.FindBool(ids.soloMode), *this, &M::SetSoloMode, &M::GetSoloMode));
    bools.push_back(MakeParameterInfo(*registry.FindBool(ids.legato), *this, &M::SetLegato, &M::GetLegato));

    AddParameters("OmegaOscillator", std::move(floats), std::move(bools), {}, {});
}

OmegaOscillator::~OmegaOscillator()
{
    // Voices hold engine voices of this oscillator's pool: they go first.
    StopKeygroupVoices();
    // Passing false keeps sampleChanged from announcing an object that is being destroyed. The
    // worker has to be joined before the members go, since a std::thread that is still joinable in
    // its destructor terminates the program.
    ReleaseSample(false);
    StopWorker();
}

// Translates the generic ids, which count up from GenericBase, into this element's registered ids.
// Base + 0 gives the sync id and base + 2 the tempo multiplicator, while base + 9 and other ids
// outside the range come back unchanged.
std::uint32_t OmegaOscillator::MapParameterId(std::uint32_t parameterId) const
{
    const OmegaIds& all = AllOmegaIds();
    const ParameterIds& d = all.ids;
    // The position in this array is the generic number, so reordering or inserting entries changes
    // which parameter an existing generic id reaches. New entries belong at the end, with the
    // array size raised to match.
    const std::array<std::uint32_t, 9> generic{all.syncToHost, d.tempo,    d.tempoMultiplicator,
                                               d.fineTempoMultiplicator, d.sampleStart, d.soloMode,
                                               d.adaptiveWindowMillis,   d.transientSensitivity, d.legato};
    const std::uint32_t base = ElementParameterIds::Get().GenericBase();
    if (parameterId >= base && parameterId - base < generic.size())
        return generic[parameterId - base];
    return parameterId;
}

bool OmegaOscillator::CanPlay() const noexcept
{
    const SampleRef* const reference = GetSampleRef();
    // The acquire load pairs with the release stores that InstallAnalysis, PrepareSample,
    // OnSampleModified and ReleaseSample make under the lock, so this check itself needs no lock.
    return reference != nullptr && reference->IsLoaded() && playable.load(std::memory_order_acquire);
}

// Gives false in one case only: a sample is set and its loop is enabled with the one-shot type.
bool OmegaOscillator::ReleasesThroughGain() const noexcept
{
    const PlaybackOptions& options = GetPlaybackOptions();
    return ! (GetSampleRef() != nullptr && options.loopEnabled && options.loop.GetType() == SampleLoop::oneShotType);
}

void OmegaOscillator::SaveToXml(tinyxml2::XMLNode& parent, ElementSaveContext& context)
{
    SampleBasedOscillator::SaveToXml(parent, context);
    // The base class is expected to have appended this oscillator's element as the last child, so
    // the playback options are added to that one. If the last child is missing or is not an
    // element, they are skipped.
    tinyxml2::XMLNode* const last = parent.LastChild();
    if (tinyxml2::XMLElement* const own = last != nullptr ? last->ToElement() : nullptr)
    {
        const ScopedSpinLock hold(GetSampleLock());
        SavePlaybackOptions(*own, context.forcePlaybackOptions);
    }
}

bool OmegaOscillator::LoadFromXml(const tinyxml2::XMLElement& xml, ElementLoadContext& context, int version)
{
    {
        const ScopedSpinLock hold(GetSampleLock());
        LoadPlaybackOptions(xml);
    }
    // The analysis settings read from the attributes take effect in the load itself.
    loadingXml = true;
    // While loadingXml is set, RequestAnalysis returns at once, so several changed attributes do
    // not start several analyses. Clear it only after the base load has returned.
    const bool loaded = SampleBasedOscillator::LoadFromXml(xml, context, version);
    loadingXml = false;
    return loaded;
}

bool OmegaOscillator::ReadImportedSettings(std::size_t byteCount, const std::uint8_t* bytes,
                                           vARuzur::StretchSettings& out) noexcept
{
    return vARuzur::ReadAnalysisSettings(bytes, byteCount, out);
}

//==================================================================================================
// Parameters

void OmegaOscillator::SetSoloMode(bool on) noexcept
{
    // exchange returns the previous value, so writing the same value again does not ask for an
    // analysis. The window and sensitivity setters work the same way.
    if (soloMode.exchange(on, std::memory_order_relaxed) != on)
        RequestAnalysis();
}

void OmegaOscillator::SetAdaptiveWindowMillis(float milliseconds) noexcept
{
    if (windowMillis.exchange(milliseconds, std::memory_order_relaxed) != milliseconds)
        RequestAnalysis();
}

void OmegaOscillator::SetTransientSensitivity(float value) noexcept
{
    if (sensitivity.exchange(value, std::memory_order_relaxed) != value)
        RequestAnalysis();
}

// When no note is held, the position left by the previous phrase is cleared, and the first note of
// a new phrase starts at its normal place. While other notes are held the position stays, and
// PrepareVoiceBlock can continue from it in legato mode.
void OmegaOscillator::AddHeldVoice() noexcept
{
    if (heldVoices <= 0)
        legatoPosition = 0;
    ++heldVoices;
}

vARuzur::StretchSettings OmegaOscillator::CurrentSettings() const noexcept
{
    return {GetSoloMode(), GetAdaptiveWindowMillis(), GetTransientSensitivity(), GetTempo()};
}

// The pool follows the program's polyphony. An oscillator that is not yet attached to a keygroup,
// layer and program gets the default count, and DoInit corrects the pool later if the wanted count
// differs.
int OmegaOscillator::WantedVoices() const noexcept
{
    const Keygroup* const keygroup = GetKeygroup();
    const Layer* const layer = keygroup != nullptr ? keygroup->GetLayer() : nullptr;
    const Program* const program = layer != nullptr ? layer->GetProgram() : nullptr;
    if (program == nullptr)
        return OmegaVoicePool::defaultVoiceCount;
    return std::clamp(program->GetPolyphony(), 1, OmegaVoicePool::maxVoiceCount);
}

// Tempo is left out on purpose of the comparison, so a tempo that differs does not discard a
// stored analysis or cause a new one. The floats are compared exactly, and a null analysis never
// matches.
bool OmegaOscillator::AnalysisMatches(const vARuzur::SampleInfo* info, const vARuzur::StretchSettings& settings) const noexcept
{
    return info != nullptr && info->settings.solo == settings.solo && info->settings.windowMillis == settings.windowMillis &&
           info->settings.transientSensitivity == settings.transientSensitivity;
}

//==================================================================================================
// Re-analysis on the worker

void OmegaOscillator::RequestAnalysis() noexcept
{
    if (loadingXml)
        return;
    // The flag is set before the notification, so a worker that is not waiting yet still finds it.
    // Requests that arrive while one is pending merge into a single pass.
    analysisWanted.store(true, std::memory_order_release);
    analysisWanted.notify_one();
}

// Does nothing if a thread already exists. A request made earlier is not lost, because the wait in
// RunWorker returns at once when the flag is already true.
void OmegaOscillator::StartWorker()
{
    if (worker.joinable())
        return;
    workerStop.store(false, std::memory_order_release);
    worker = std::thread([this] { RunWorker(); });
}

// Must not be called with the oscillator's lock held: the worker may be waiting for that lock in
// InstallAnalysis, and the join would then never return. ReleaseSample and OnSampleModified call
// it before they lock.
void OmegaOscillator::StopWorker()
{
    if (! worker.joinable())
        return;
    workerStop.store(true, std::memory_order_release);
    const bool wanted = analysisWanted.exchange(true, std::memory_order_acq_rel);
    analysisWanted.notify_one();
    worker.join();
    // The flag was raised only to wake the thread, so its earlier value is put back. A request
    // that was really pending is then picked up by the next worker.
    analysisWanted.store(wanted, std::memory_order_release);
}

// Sleeps on the atomic flag and handles one request per pass. The analysis itself runs without the
// oscillator's lock; only the swap in InstallAnalysis takes it.
void OmegaOscillator::RunWorker()
{
    for (;;)
    {
        analysisWanted.wait(false, std::memory_order_acquire);
        if (workerStop.load(std::memory_order_acquire))
            return;
        // Busy is raised before the request is cleared, so WaitForAnalysis cannot see both flags
        // down while work is still ahead. The request is cleared before the settings are read, so
        // a change made after that leads to another pass.
        workerBusy.store(true, std::memory_order_release);
        analysisWanted.store(false, std::memory_order_release);
        // Engine, sample and description stay put while the worker runs (it is joined first).
        const vARuzur::StretchSettings settings = CurrentSettings();
        const bool stale = analysisStale.exchange(false, std::memory_order_acq_rel);
        // A setting that was moved and moved back matches again and costs no analysis. The stale
        // flag forces one when the frames have changed, which a comparison of settings cannot
        // show.
        if (engine != nullptr && installedSample != nullptr && (stale || ! AnalysisMatches(GetAnalysis(), settings)))
        {
            std::unique_ptr<vARuzur::SampleInfo> info;
            engine->CreateSampleInfo(info, installedDescription, settings);
            analysisCount.fetch_add(1, std::memory_order_acq_rel);
            // If the analysis fails, whatever was installed before stays in place. The counter
            // above has gone up anyway, as it counts attempts.
            if (info != nullptr)
                InstallAnalysis(std::make_shared<OmegaSampleAnalysis>(std::move(info), engine->GetSampleRate()),
                                installedSample);
        }
        workerBusy.store(false, std::memory_order_release);
    }
}

// Polls once per millisecond and returns at once when there is no worker. Do not call it with the
// oscillator's lock held, since the worker needs that lock to finish and the wait would run to its
// limit.
void OmegaOscillator::WaitForAnalysis()
{
    using namespace std::chrono_literals;
    // Bounded only so that a broken worker cannot hang the caller.
    for (int i = 0; i < 60000 && worker.joinable() &&
                    (analysisWanted.load(std::memory_order_acquire) || workerBusy.load(std::memory_order_acquire));
         ++i)
        std::this_thread::sleep_for(1ms);
}

// The single place where a new analysis becomes playable, used by PrepareSample and by the worker.
// The old one is moved to a local outside the locked block, so if this was its last owner it is
// freed after the spin lock is released.
void OmegaOscillator::InstallAnalysis(std::shared_ptr<OmegaSampleAnalysis> newAnalysis, MemorySample* sample)
{
    std::shared_ptr<OmegaSampleAnalysis> old;
    {
        // Voices read the analysis they were started on: they stop before it goes.
        const ScopedSpinLock hold(GetLock());
        StopKeygroupVoices();
        old = std::move(analysis);
        analysis = std::move(newAnalysis);
        if (analysis != nullptr && engine != nullptr)
        {
            const float rate = GetSampleRate();
            // Rebinding is tried first because it keeps the allocated voices. Without a valid
            // output rate nothing is built here, and DoInit does it once the rate is known.
            if (! voicePool.Rebind(*engine, analysis->GetInfo()) && rate > 0.0f)
                voicePool.Build(*engine, analysis->GetInfo(), rate, WantedVoices());
        }
        // The sample shares ownership of the analysis, so it can outlive this oscillator's own
        // pointer.
        if (sample != nullptr && analysis != nullptr)
            sample->SetStretchAnalysis(analysis);
        // Set last, when analysis and pool are in place, so that a note is not let in halfway
        // through the swap.
        playable.store(engine != nullptr && analysis != nullptr, std::memory_order_release);
    }
}

//==================================================================================================
// The sample

vARuzur::SampleDescription OmegaOscillator::DescribeSample(const MemorySample& sample,
                                                           const SampleProperties& properties) const noexcept
{
    // The description only points into the sample's buffer and owns nothing, so it has to be made
    // again whenever the frames move. The smaller of the two frame counts is used, which keeps
    // reads inside the buffer if the properties claim more frames than it holds.
    vARuzur::SampleDescription d;
    d.channels = properties.GetChannelCount();
    d.frames = std::min(properties.GetFrameCount(), sample.GetBufferFrames());
    d.sampleRate = properties.GetSampleRate();
    if (sample.HoldsInt16())
        d.int16Data = static_cast<const std::int16_t*>(sample.GetFirstFrame());
    else
        d.floatData = static_cast<const float*>(sample.GetFirstFrame());
    return d;
}

// Expects the worker to be stopped, because it replaces the engine and the description that the
// worker reads unlocked; LoadSample sees to that through ReleaseSample. If the sample is null or
// its channel counts disagree, nothing is set up and CanPlay stays false.
void OmegaOscillator::PrepareSample(SampleRef& reference)
{
    MemorySample* const sample = reference.GetMemorySample();
    const SampleProperties& properties = reference.GetProperties();
    if (sample == nullptr || properties.GetChannelCount() != sample->GetBufferChannels())
        return;
    const float rate = properties.GetSampleRate();
    auto newEngine = std::make_unique<vARuzur::OmegaEngineImpl>(256, rate, 0.0f);
    const vARuzur::SampleDescription description = DescribeSample(*sample, properties);

    const vARuzur::StretchSettings settings = CurrentSettings();
    std::unique_ptr<vARuzur::SampleInfo> info;
    const std::vector<std::uint8_t>& stored = properties.GetStretchData();
    // An analysis stored with the sample saves the computation, but only if it was made with the
    // current solo, window and sensitivity values. If it cannot be read or differs, a new one is
    // created below.
    if (! stored.empty())
    {
        newEngine->LoadSampleInfo(info, stored.size(), stored.data(), description);
        if (! AnalysisMatches(info.get(), settings))
            info.reset();
    }
    if (info == nullptr)
    {
        newEngine->CreateSampleInfo(info, description, settings);
        analysisCount.fetch_add(1, std::memory_order_acq_rel);
    }

    // A tempo of 0 counts as not set. It is filled from the analysis if that has one, else from
    // the sample's properties; a tempo that is already set is kept.
    if (GetTempo() == 0.0f)
        SetTempo(info != nullptr && info->settings.tempo != 0.0f ? info->settings.tempo : properties.GetTempo());

    {
        const ScopedSpinLock hold(GetLock());
        StopKeygroupVoices();
        engine = std::move(newEngine);
        sampleRateOfSample = rate;
        installedSample = sample;
        installedDescription = description;
        voicePool.Clear();
        // Between this point and InstallAnalysis there is an engine but no analysis, so playing is
        // switched off. If no analysis could be made, it stays off.
        playable.store(false, std::memory_order_release);
        analysis.reset();
    }
    if (info != nullptr)
        InstallAnalysis(std::make_shared<OmegaSampleAnalysis>(std::move(info), rate), sample);
    {
        const ScopedSpinLock hold(reference.GetLock());
        // The address of this object is the key of the connection, and OnSampleDropping
        // disconnects with the same key. The handler captures this, so the connection must not
        // outlive the oscillator.
        reference.GetModificationSignal().Connect(static_cast<const void*>(this),
                                                  [this](SampleRef* changed, Sample::SampleModification modification)
                                                  { OnSampleModified(changed, modification); });
    }
    StartWorker();
}

void OmegaOscillator::OnSampleDropping(SampleRef& reference)
{
    const ScopedSpinLock hold(reference.GetLock());
    reference.GetModificationSignal().Disconnect(static_cast<const void*>(this));
}

void OmegaOscillator::OnSampleModified(SampleRef* reference, Sample::SampleModification modification)
{
    if (reference == nullptr || reference != GetSampleRef())
        return;
    // The worker reads the frames without a lock, so it has to end before their description is
    // replaced. It is joined before the locks are taken.
    if (modification.framesChanged)
        StopWorker();
    {
        // The oscillator's lock comes before the sample lock, as in LoadSample and ReleaseSample.
        // Taking them in the opposite order elsewhere could deadlock.
        const ScopedSpinLock hold(GetLock());
        const ScopedSpinLock sampleHold(GetSampleLock());
        // Options that follow the sample are copied afresh for any modification. Options of the
        // oscillator's own are shifted only when frames were inserted or removed, so that they
        // keep pointing at the same audio.
        if (UsesSampleOptions())
            CopyOptionsFromSample(reference->GetProperties());
        else if (modification.framesChanged)
            GetPlaybackOptions().ShiftForEdit(modification.startFrame, modification.frameCount, modification.inserted,
                                              modification.newFrameCount);
        MemorySample* const sample = reference->GetMemorySample();
        if (! modification.framesChanged || engine == nullptr || sample == nullptr)
            return;
        // Voices and the analysis read the frames through pointers the edit may have moved.
        StopKeygroupVoices();
        playable.store(false, std::memory_order_release);
        analysis.reset();
        installedSample = sample;
        installedDescription = DescribeSample(*sample, reference->GetProperties());
    }
    analysisStale.store(true, std::memory_order_release);
    RequestAnalysis();
    StartWorker();
}

// An empty path or a purged oscillator counts as success: the old sample is gone, listeners are
// told and true is returned. A reference that exists but is not loaded is still installed, and the
// call then reports an error and returns false.
bool OmegaOscillator::LoadSample(const Path& path)
{
    // No notification here, because sampleChanged is emitted further down once the outcome is
    // known.
    ReleaseSample(false);
    StoreSamplePath(path);
    if (path.GetString().IsEmpty() || IsPurged())
    {
        sampleChanged.Emit(this, nullptr);
        if (Keygroup* const keygroup = GetKeygroup())
            keygroup->UpdateOutputBus();
        return true;
    }

    SampleRef* const reference = SampleRef::Get(path, SampleRef::memoryMode);
    if (reference == nullptr)
        return false;
    const bool loaded = reference->IsLoaded();
    {
        const ScopedSpinLock hold(GetLock());
        const ScopedSpinLock sampleHold(GetSampleLock());
        SampleBasedOscillator::InstallSample(reference, SampleRef::memoryMode);
        if (loaded && UsesSampleOptions())
            CopyOptionsFromSample(reference->GetProperties());
    }
    if (loaded)
        PrepareSample(*reference);
    else
    {
        String message("Couldn't load the file '");
        message += GetSamplePath().GetString();
        message += "'";
        ReportErrorMessage("Sample Not Found", message);
    }
    sampleChanged.Emit(this, GetSampleRef());
    if (Keygroup* const keygroup = GetKeygroup())
        keygroup->UpdateOutputBus();
    return loaded;
}

void OmegaOscillator::ReleaseSample(bool notify)
{
    StopWorker();
    if (GetSampleRef() == nullptr && engine == nullptr)
        return;
    // These locals take over the old objects, so that their destructors run after the spin lock is
    // released. The pool is cleared before that, so its voices are gone before the engine and the
    // analysis.
    std::shared_ptr<OmegaSampleAnalysis> oldAnalysis;
    std::unique_ptr<vARuzur::OmegaEngineImpl> oldEngine;
    {
        const ScopedSpinLock hold(GetLock());
        StopKeygroupVoices();
        playable.store(false, std::memory_order_release);
        voicePool.Clear();
        oldAnalysis = std::move(analysis);
        oldEngine = std::move(engine);
        installedSample = nullptr;
        installedDescription = {};
        const ScopedSpinLock sampleHold(GetSampleLock());
        DropSample();
    }
    if (notify)
        sampleChanged.Emit(this, nullptr);
}

void OmegaOscillator::DoInit()
{
    SampleBasedOscillator::DoInit();
    const float rate = GetSampleRate();
    // The worker swaps the analysis under the lock.
    const ScopedSpinLock hold(GetLock());
    // The rebuild is skipped when rate and voice count already fit, so a repeated init does not
    // cut off sounding notes.
    if (engine == nullptr || analysis == nullptr || ! (rate > 0.0f) ||
        (voicePool.GetOutputRate() == rate && voicePool.GetVoiceCount() == WantedVoices()))
        return;
    // Pooled voices are sized for the output rate; sounding ones hold voices of the old size.
    StopKeygroupVoices();
    voicePool.Build(*engine, analysis->GetInfo(), rate, WantedVoices());
}

//==================================================================================================
// Voices

float OmegaOscillator::ComputeStretch(bool synced, float tempoValue, float hostTempo, float multiplicator,
                                      float fine) noexcept
{
    const float factor = multiplicator * (1.0f + fine);
    if (synced && tempoValue != 0.0f)
        return tempoValue / (hostTempo * factor);
    return 1.0f / factor;
}

// Adds a relative offset and a time offset to the start. With start 1000, stop 5000, sampleStart
// 0.25, 10 ms and a rate of 44100: 1000 + 1000 = 2000, then 2000 + 441 = 2441. The sum is done in
// double because a float cannot represent all large frame numbers, and the clamp keeps the cast
// within 32 bits.
std::uint32_t OmegaOscillator::ComputeStartFrame(std::uint32_t start, std::uint32_t stop, float sampleStart,
                                                 float milliseconds, float sampleRate) noexcept
{
    const double range = double(stop) - double(start);
    double p = double(start) + std::trunc(double(sampleStart) * range);
    p = std::trunc(p + double(milliseconds) * 0.001 * double(sampleRate));
    return static_cast<std::uint32_t>(std::clamp(p, 0.0, 4294967295.0));
}

void OmegaOscillator::PrepareVoiceBlock(OscillatorState& state, RenderContext& context) noexcept
{
    SampleBasedOscillator::PrepareVoiceBlock(state, context);
    auto& s = static_cast<OS&>(state);
    const vARuzur::SampleInfo* const info = GetAnalysis();
    if (s.engineVoice == nullptr || engine == nullptr || info == nullptr)
        return;
    const PlaybackOptions& options = GetPlaybackOptions();
    const std::uint32_t frames = info->description.frames;
    // A positive stop is an absolute frame, while zero or less counts back from the end. With
    // 48000 frames, 0 gives 48000 and -1000 gives 47000; -50000 would land before the beginning
    // and falls back to the full length, and 60000 is clamped to 48000.
    const std::int64_t stopValue = options.stop > 0 ? options.stop : std::int64_t{frames} + options.stop;
    const auto stop = static_cast<std::uint32_t>(std::clamp<std::int64_t>(stopValue < 1 ? frames : stopValue, 0, frames));
    const std::uint32_t start = std::min(options.start, stop);
    std::uint32_t p = ComputeStartFrame(start, stop, s.sampleStart, s.sampleStartMillisecond, sampleRateOfSample);
    // A legato position of 0 stands for no position to continue from, so the computed start is
    // kept.
    if (GetLegato() && legatoPosition != 0)
        p = legatoPosition;
    engine->Seek(s.engineVoice, p, true);
    if (options.loopEnabled && options.loop.GetType() != SampleLoop::oneShotType)
        engine->SetRegion(s.engineVoice, p, options.loop.GetStart(), options.loop.GetEnd());
    else
        engine->SetRegion(s.engineVoice, p, stop, stop); // plays to Stop and ends there
}

void OmegaOscillator::UpdatePitch(OscillatorState& state, RenderContext& context, float notePitch) noexcept
{
    auto& s = static_cast<OS&>(state);
    if (s.engineVoice == nullptr || engine == nullptr)
        return;
    const float m = state.pitchValue;
    // pitchValue is taken out before the note tracking is applied and added back afterwards, so
    // tracking scales only the distance to the base note. With notePitch 66, pitchValue 2, base
    // note 60 and tracking 0.5, this gives (66 - 62) * 0.5 + 2 = 4 semitones. A tuning reference
    // of 440 adds nothing; 880 would add 12.
    const float semitones = (notePitch - (m + float(GetBaseNote()))) * GetNoteTracking() + m + GetPitchOffset() +
                            12.0f * std::log2(context.GetTuningReference() / 440.0f);
    engine->SetPitchShift(s.engineVoice, semitones);
}

std::uint32_t OmegaOscillator::RenderVoice(RenderContext& context, OscillatorState& state, std::uint32_t numFrames,
                                           float* const* channels) noexcept
{
    auto& s = static_cast<OS&>(state);
    const vARuzur::SampleInfo* const info = GetAnalysis();
    // A voice bound to another analysis than the current one must not render, since the engine is
    // given the current one below. Such a voice ends here, as does a note that got no engine
    // voice.
    if (s.engineVoice == nullptr || engine == nullptr || info == nullptr || s.engineVoice->info != info)
    {
        FinishVoice(context, state);
        return 0;
    }
    const RenderScope scope(*this);
    if (! scope.IsValid())
        return 0;

    const float stretch = ComputeStretch(GetSyncToHost(), GetTempo(), context.GetMusicalContext().tempo,
                                         s.tempoMultiplicator, s.fineTempoMultiplicator);
    // The ratio is computed again for each block, so host tempo and multiplicator changes reach
    // sounding notes, but the engine is told only when the result differs.
    if (stretch != s.lastStretch)
    {
        engine->SetStretch(s.engineVoice, stretch);
        s.lastStretch = stretch;
    }
    legatoPosition = engine->GetPosition(s.engineVoice);

    const PlaybackOptions& options = GetPlaybackOptions();
    const bool loops = options.loopEnabled && options.loop.GetType() != SampleLoop::oneShotType;
    std::uint32_t count = numFrames;
    // A voice that does not loop renders no more than what is left. With 100.7 frames remaining
    // and 256 requested, count becomes 100, and the short count ends the voice below.
    if (! loops)
        count = static_cast<std::uint32_t>(std::clamp(engine->GetRemainingFrames(s.engineVoice), 0.0, double(numFrames)));

    // The sample's channels go to the first outputs; a mono sample feeds every output.
    const std::uint32_t outputs = GetRenderChannelCount();
    const std::uint32_t sampleChannels = info->description.channels;
    std::array<float*, maxRenderChannels> targets; // the first sampleChannels are set and read
    BlockArena& arena = context.GetBlockArena();
    const ScopedArenaPosition restore(arena);
    // The engine writes all channels of the sample, so those without an output go to scratch
    // memory from the block arena. That memory is given back when restore leaves scope.
    for (std::uint32_t c = 0; c < sampleChannels && c < maxRenderChannels; ++c)
        targets[c] = c < outputs ? channels[c] : arena.AllocateArray<float>(numFrames);
    for (std::uint32_t c = 0; c < sampleChannels && c < maxRenderChannels; ++c)
        if (targets[c] == nullptr)
            return 0;
    if (sampleChannels <= maxRenderChannels && count > 0)
        engine->Render(s.engineVoice, info, int(count), targets.data(), 0);
    // Outputs beyond the sample's channels repeat the first channel, so a stereo sample on four
    // outputs puts its first channel on the third and fourth as well.
    for (std::uint32_t c = sampleChannels; c < outputs; ++c)
        std::copy_n(channels[0], count, channels[c]);

    const VoiceContext* const voice = context.GetVoiceContext();
    // Only the voice that was noted as the last one updates the shown position, so overlapping
    // notes do not make it jump back and forth.
    const bool followed = voice != nullptr && voice->GetId() == GetLastVoiceId();
    if (followed)
        SetLastVoicePosition(engine->GetPosition(s.engineVoice));
    // Fewer frames than requested means that the end was reached. The position goes back to 0
    // after it was set above, so no stale position remains once the followed voice has ended.
    if (count < numFrames)
    {
        FinishVoice(context, state);
        if (followed)
            SetLastVoicePosition(0.0);
    }
    return count;
}

} // namespace qel

QEL_REGISTER_ELEMENT(OmegaOscillator, &qel::ElementTypeRegistration::CreateNamed<qel::OmegaOscillator>)
