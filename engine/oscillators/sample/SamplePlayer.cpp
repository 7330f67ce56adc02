/*
 * Sets up the sample player's parameters, applies changes to them, and loads and saves its
 * settings. Setters that affect the sample store their value first; the follow-up work runs at
 * once on the message thread, is requested through RequestSampleReload from elsewhere, and is left
 * to LoadFromXml while a document loads. Changes to the playback options are made under the sample
 * lock and followed by RebuildPlan before the lock is released, so that voices follow a plan that
 * matches the options.
 */
#include "engine/oscillators/sample/SamplePlayer.h"

#include "engine/element/ElementLoadContext.h"
#include "engine/element/ElementParameterIds.h"
#include "engine/element/ElementSaveContext.h"
#include "engine/element/ParameterInfo.h"
#include "engine/oscillators/sample/SamplePlayerState.h"
#include "engine/parameters/ElementTypeRegistration.h"
#include "engine/parameters/ParameterRegistry.h"
#include "engine/sample/SampleRef.h"
#include "engine/sample/StreamedSamplePreload.h"

#include <juce_events/juce_events.h>
#include <tinyxml2.h>

namespace qel
{

namespace
{
// Value names of InterpolationMode 0, 1 and 2.
constexpr const char* interpolationNames[] = {"Lo-fi", "Standard", "Best"};

// Called once, through ParameterIds::Get. SampleStart has State scope because its accessors work
// on a SamplePlayerState, one value per voice; the other three have Element scope and one value
// per player.
SamplePlayer::ParameterIds RegisterSamplePlayerParameters()
{
    ParameterRegistry& registry = ParameterRegistry::GetInstance();
    SamplePlayer::ParameterIds ids;

    ParameterDescription<float> sampleStart("SampleStart", 0.0f, 1.0f, ParameterUnit::PercentNormalized, 0, nullptr,
                                            ParameterAccess::ReadWrite, ParameterScope::State, 0.0f);
    sampleStart.SetDisplayName("Sample Start");
    sampleStart.SetFlag(ParameterFlags::Saved, true);
    ids.sampleStart = registry.RegisterFloat(sampleStart);

    ParameterDescription<int> mode("InterpolationMode", SamplePlayer::standard, SamplePlayer::loFi, SamplePlayer::best,
                                   ParameterUnit::Generic, 4, ParameterAccess::ReadWrite, ParameterScope::Element);
    mode.SetDisplayName("Interpolation Mode");
    mode.SetFlag(ParameterFlags::Saved, true);
    mode.SetValueToTextFunction(
        [](const Element*, int value) -> String
        {
            // The setter stores any integer, so the range must be checked before indexing the
            // names: 2 reads "Best", 7 reads "7".
            if (value >= SamplePlayer::loFi && value <= SamplePlayer::best)
                return interpolationNames[value];
            return String::Number(value);
        });
    mode.SetTextToValueFunction(
        [](const Element*, const String& text, int& value)
        {
            // The match is exact, including case. Unknown text returns false and leaves value
            // untouched.
            for (int i = SamplePlayer::loFi; i <= SamplePlayer::best; ++i)
                if (text == interpolationNames[i])
                {
                    value = i;
                    return true;
                }
            return false;
        });
    ids.interpolationMode = registry.RegisterInt(mode);

    ParameterDescription<bool> allow("AllowStreaming", true, ParameterAccess::ReadWrite, ParameterScope::Element);
    allow.SetDisplayName("Allow Streaming");
    allow.SetFlag(ParameterFlags::Saved, true);
    allow.SetFlag(ParameterFlags::Immediate, true);
    ids.allowStreaming = registry.RegisterBool(allow);

    ParameterDescription<bool> reverse("Reverse", false, ParameterAccess::ReadWrite, ParameterScope::Element);
    reverse.SetFlag(ParameterFlags::Saved, true);
    reverse.SetFlag(ParameterFlags::Immediate, true);
    ids.reverse = registry.RegisterBool(reverse);
    return ids;
}

// Registered at static initialisation, like the parameters of every element type.
[[maybe_unused]] const SamplePlayer::ParameterIds& samplePlayerRegisteredAtStart = SamplePlayer::ParameterIds::Get();
} // namespace

// The function-local static registers on the first call, whichever source makes it, so the ids are
// valid even during another source's static initialisation. Later calls return the same ids.
const SamplePlayer::ParameterIds& SamplePlayer::ParameterIds::Get()
{
    static const ParameterIds ids = RegisterSamplePlayerParameters();
    return ids;
}

SamplePlayer::SamplePlayer(const String& instanceName) : SampleBasedOscillator("SamplePlayer", instanceName)
{
    SetUsesSampleOptions(true);
    SetDisplayName("Sample");
    SetStates(std::make_unique<SamplePlayerState>(*this), std::make_unique<SamplePlayerState>(*this));
    RegisterOwnParameters();
}

// Binds the process-wide descriptions to this player's accessors. Fetching the ids first
// guarantees that the descriptions exist before the lookups dereference them.
// SampleStartMillisecond is described by the base class, hence its id comes from there.
void SamplePlayer::RegisterOwnParameters()
{
    const ParameterIds& ids = ParameterIds::Get();
    const ParameterRegistry& registry = ParameterRegistry::GetInstance();

    ParameterInfoList<float> floats;
    floats.push_back(MakeParameterInfo(*registry.FindFloat(ids.sampleStart), *this, &SamplePlayer::SetSampleStart,
                                       &SamplePlayer::GetSampleStart));
    floats.push_back(
        MakeParameterInfo(*registry.FindFloat(SampleBasedOscillator::ParameterIds::Get().sampleStartMillisecond), *this,
                          &SamplePlayer::SetSampleStartMillisecond, &SamplePlayer::GetSampleStartMillisecond));

    ParameterInfoList<bool> bools;
    bools.push_back(MakeParameterInfo(*registry.FindBool(ids.allowStreaming), *this, &SamplePlayer::SetAllowStreaming,
                                      &SamplePlayer::GetAllowStreaming));
    bools.push_back(MakeParameterInfo(*registry.FindBool(ids.reverse), *this, &SamplePlayer::SetReverse,
                                      &SamplePlayer::GetReverse));

    ParameterInfoList<int> ints;
    ints.push_back(MakeParameterInfo(*registry.FindInt(ids.interpolationMode), *this,
                                     &SamplePlayer::SetInterpolationMode, &SamplePlayer::GetInterpolationMode));

    AddParameters("SamplePlayer", std::move(floats), std::move(bools), std::move(ints), {});
}

SamplePlayer::~SamplePlayer()
{
    // The voices stop first because they read the sample. The modification slot is disconnected
    // while the reference is still held, so that no edit calls into a player being destroyed. The
    // preload goes last, under the lock that guards it.
    StopKeygroupVoices();
    if (SampleRef* const reference = GetSampleRef())
        DisconnectModification(*reference);
    DropSample();
    const ScopedSpinLock hold(GetSampleLock());
    preload.reset();
}

//==================================================================================================
// Parameters

float SamplePlayer::GetSampleStart(const SamplePlayerState& state) const noexcept
{
    return state.sampleStart;
}

void SamplePlayer::SetSampleStart(SamplePlayerState& state, float fraction) noexcept
{
    state.sampleStart = fraction;
}

float SamplePlayer::GetSampleStartMillisecond(const SamplePlayerState& state) const noexcept
{
    return state.sampleStartMilliseconds;
}

void SamplePlayer::SetSampleStartMillisecond(SamplePlayerState& state, float milliseconds) noexcept
{
    state.sampleStartMilliseconds = milliseconds;
}

bool SamplePlayer::OnMessageThread() noexcept
{
    // Asking for the instance without creating it means that a program with no message manager
    // gets false here, and its changes take the requested route.
    const juce::MessageManager* const manager = juce::MessageManager::getInstanceWithoutCreating();
    return manager != nullptr && manager->isThisTheMessageThread();
}

void SamplePlayer::SetAllowStreaming(bool allowed)
{
    // The exchange stores the value in every case and returns the old one. Writing the same value
    // again therefore costs no reload, and a value read during LoadFromXml is already in place
    // when the sample loads.
    if (allowStreaming.exchange(allowed) == allowed || loadingXml)
        return;
    // A reload stops voices and reads from disk: never on the audio thread.
    if (OnMessageThread())
        ApplyAllowStreaming();
    else
        RequestSampleReload();
}

// ReloadSample leaves stopping the voices to its callers, so that happens here first, with the
// oscillator lock held across both steps.
void SamplePlayer::ApplyAllowStreaming()
{
    const ScopedSpinLock hold(GetLock());
    StopKeygroupVoices();
    ReloadSample();
}

bool SamplePlayer::GetReverse() const noexcept
{
    // This is the stored switch, not the direction in effect: a sample file whose own options play
    // backwards still reports false until Reverse is set.
    if (UsesSampleOptions())
        return reverse.load(std::memory_order_relaxed);
    // A mirror of the options, which only the message or loading thread may read directly.
    return optionsReverse.load(std::memory_order_relaxed);
}

void SamplePlayer::SetReverse(bool value)
{
    reverse.store(value, std::memory_order_relaxed);
    if (loadingXml)
        return; // LoadFromXml applies it once the sample is in
    if (OnMessageThread())
        ApplyReverse();
    else
    {
        // Raised before the request, so that the reload it leads to finds the flag set and applies
        // the new direction.
        reversePending.store(true, std::memory_order_release);
        RequestSampleReload();
    }
}

void SamplePlayer::ApplyReverse()
{
    // Cleared before reverse is read: a write arriving in between raises the flag again and is
    // picked up by the next reload.
    reversePending.store(false, std::memory_order_release);
    // Streaming only plays forward, so reverse needs the whole sample in memory. This runs before
    // the sample lock is taken. Switching Reverse off again does not bring streaming back here.
    if (reverse.load(std::memory_order_relaxed))
        LoadIntoMemory();
    const ScopedSpinLock hold(GetSampleLock());
    ApplyReverseToOptions();
    RebuildPlan();
}

// With options from the sample file, Reverse can only add a backward direction: false restores the
// file's own direction, which may itself be backward. With explicit options the direction is
// overwritten both ways, so false means forward. The caller holds the sample lock and rebuilds the
// plan afterwards.
void SamplePlayer::ApplyReverseToOptions()
{
    const bool reversed = reverse.load(std::memory_order_relaxed);
    if (UsesSampleOptions())
    {
        SampleRef* const reference = GetSampleRef();
        if (reference == nullptr || ! reference->IsLoaded())
            return;
        // The copy replaces the direction as well, so reverse has to be set after it.
        CopyOptionsFromSample(reference->GetProperties());
        if (reversed)
            GetPlaybackOptions().playDirection = SamplePlayerVoicePlan::reverse;
        return;
    }
    GetPlaybackOptions().playDirection = reversed ? SamplePlayerVoicePlan::reverse : SamplePlayerVoicePlan::forward;
}

//==================================================================================================
// Element operations

std::uint32_t SamplePlayer::MapParameterId(std::uint32_t parameterId) const
{
    const std::uint32_t generic = ElementParameterIds::Get().GenericBase();
    const ParameterIds& ids = ParameterIds::Get();
    if (parameterId == generic)
        return ids.sampleStart;
    if (parameterId == generic + 1)
        return ids.interpolationMode;
    if (parameterId == generic + 2)
        return ids.allowStreaming;
    // Any other id passes through unchanged, including generic + 3: Reverse has no generic id.
    return parameterId;
}

float SamplePlayer::GetMemoryUsageMB() const
{
    float total = SampleBasedOscillator::GetMemoryUsageMB();
    const ScopedSpinLock hold(GetSampleLock());
    // The lock keeps the preload from being replaced or freed while its size is read.
    if (preload != nullptr)
        total += static_cast<float>(preload->GetMemoryUsageMB());
    return total;
}

void SamplePlayer::SaveToXml(tinyxml2::XMLNode& parent, ElementSaveContext& context)
{
    SampleBasedOscillator::SaveToXml(parent, context);
    // The options belong on the element the base class has just appended, which is the parent's
    // last child. If that child is missing or is not an element, they are not written.
    tinyxml2::XMLNode* const last = parent.LastChild();
    if (tinyxml2::XMLElement* const own = last != nullptr ? last->ToElement() : nullptr)
    {
        const ScopedSpinLock hold(GetSampleLock());
        SavePlaybackOptions(*own, context.forcePlaybackOptions);
    }
}

bool SamplePlayer::LoadFromXml(const tinyxml2::XMLElement& xml, ElementLoadContext& context, int version)
{
    {
        // The options go in before the base class loads the sample, because they help decide
        // whether it can be streamed.
        const ScopedSpinLock hold(GetSampleLock());
        LoadPlaybackOptions(xml);
        if (reverse.load(std::memory_order_relaxed))
            GetPlaybackOptions().playDirection = SamplePlayerVoicePlan::reverse;
        RebuildPlan();
    }

    // The attributes (AllowStreaming and Reverse among them) are read before the sample loads:
    // their setters only store while loading, and the sample loads once in the mode they ask for.
    loadingXml = true;
    const bool loaded = SampleBasedOscillator::LoadFromXml(xml, context, version);
    loadingXml = false;

    // Without the attribute the direction read from the options stands. Applying the default false
    // to explicit options would turn a saved backward direction into forward.
    if (xml.Attribute("Reverse") != nullptr)
    {
        if (reverse.load(std::memory_order_relaxed))
            LoadIntoMemory();
        const ScopedSpinLock hold(GetSampleLock());
        ApplyReverseToOptions();
        RebuildPlan();
    }

    // Only the exact standard mode is raised; a document that chose Lo-fi keeps it.
    if (context.bestInterpolation && GetInterpolationMode() == standard)
        SetInterpolationMode(best);
    // The base class's result is returned after the steps above, which run even when it reports
    // failure.
    return loaded;
}

bool SamplePlayer::FollowsNoteOff() const noexcept
{
    // Follows the validated loop, updated with every rebuild of the plan.
    return ! (HoldsLoadedSample() && oneShot.load(std::memory_order_relaxed));
}

bool SamplePlayer::HoldsLoadedSample() const noexcept
{
    const SampleRef* const reference = GetSampleRef();
    return reference != nullptr && reference->IsLoaded();
}

} // namespace qel

// Used at global scope, like the matching QEL_DECLARE_ELEMENT, which is why the class names are
// qualified.
QEL_REGISTER_ELEMENT(SamplePlayer, &qel::ElementTypeRegistration::CreateNamed<qel::SamplePlayer>)
