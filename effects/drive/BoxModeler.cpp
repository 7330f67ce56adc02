/*
 * Convolves a bus's audio with a stored cabinet response and blends the result with the dry
 * signal, then on stereo delays one side and adjusts the width. Parameter setters store values,
 * and a model or microphone change also bumps a request counter. A polling loader thread sees the
 * counter move, builds a new convolution under the build mutex and leaves it in the pending slot.
 * The audio thread swaps it in at the start of a block and hands the old build back through the
 * retired slot, which the loader empties. Prepare must have run before any of this renders sound.
 */
#include "effects/drive/BoxModeler.h"

#include "effects/support/SampleChecks.h"

#include "dsp/ResampleSignal.h"
#include "effects/drive/BoxModelerImpulses.h"
#include "effects/drive/DriveParameters.h"
#include "effects/support/SampleChecks.h"
#include "engine/element/ElementLoadContext.h"
#include "engine/element/ParameterInfo.h"
#include "engine/parameters/ElementTypeRegistration.h"
#include "engine/parameters/ParameterDescription.h"
#include "engine/parameters/ParameterRegistry.h"

#include <juce_core/juce_core.h>
#include <tinyxml2.h>

#include <algorithm>
#include <cmath>
#include <string>

QEL_REGISTER_ELEMENT(BoxModeler, &qel::ElementTypeRegistration::CreateNamed<qel::BoxModeler>)

namespace qel
{

namespace
{
// Nothing reads this reference; initialising it calls GetIds during static initialisation, so the
// parameters are registered without waiting for a first instance.
[[maybe_unused]] const BoxModeler::Ids& boxModelerIdsRegisteredAtStart = BoxModeler::GetIds();

// Matches the whole name by linear search: model 3 with microphone 1 looks for "Model3.dat1". The
// null check skips the terminating record, whose name cannot be compared.
const BoxModelerImpulseRecord& FindRecord(int model, int micType)
{
    const std::string name = "Model" + std::to_string(model) + ".dat" + std::to_string(micType);
    for (const BoxModelerImpulseRecord& record : kBoxModelerImpulseTable)
        if (record.name != nullptr && name == record.name)
            return record;
    // A pair with no record, such as model 15, falls back to the first entry, so callers always
    // get a usable reference.
    return kBoxModelerImpulseTable[0];
}
} // namespace

void LoadBoxModelerImpulse(std::vector<float>& response, int model, int micType, float sampleRate)
{
    const BoxModelerImpulseRecord& record = FindRecord(model, micType);
    // Two bytes make one sample; an odd trailing byte would be dropped by the integer division.
    const std::uint32_t n = record.byteCount / 2;
    std::vector<float> samples(n);
    for (std::uint32_t i = 0; i < n; ++i)
    {
        // Joining the bytes low first works at any alignment and on any host byte order. Bytes
        // 0x00, 0x80 give 0x8000, which is -32768 as a signed value and -1.0 after the division.
        const auto bits = static_cast<std::uint16_t>(record.data[2 * i] | (record.data[2 * i + 1] << 8));
        samples[i] = static_cast<float>(static_cast<std::int16_t>(bits)) / 32768.0f;
    }
    // The negated comparison also catches NaN, so an unusable rate yields the stored samples
    // rather than reaching the integer conversion below.
    if (sampleRate == 44100.0f || ! (sampleRate > 0.0f))
    {
        response = std::move(samples);
        return;
    }
    ResampleSignal(44100u, static_cast<std::uint32_t>(sampleRate + 0.5f), n, samples.data(), response);
    // A higher rate spreads the same response over more taps, which would raise the convolution's
    // gain. At 88,200 Hz there are about twice as many taps, so each is halved.
    const float scale = 44100.0f / sampleRate;
    for (float& v : response)
        v *= scale;
}

BoxModelerBuild::BoxModelerBuild(int model_, int micType_, float sampleRate, std::uint32_t channels_)
    : model(model_), micType(micType_), channels(std::max(channels_, 1u))
{
    LoadBoxModelerImpulse(impulse, model, micType, sampleRate);
    // All channels point at the same response, so the samples are held once here whatever the
    // channel count.
    const std::vector<const float*> impulses(channels, impulse.data());
    engine = ConvolutionEngine::CreateSegmented(channels, static_cast<std::uint32_t>(impulse.size()), impulses.data(),
                                                kHeadLog2, kLargestPartitionLog2, false, false);
}

/** The element's persistent loader thread: looks for a waiting change every few milliseconds
    (setters only store, so they never have to wake it from the audio thread). */
class BoxModeler::Loader : private juce::Thread
{
public:
    // The thread starts in the constructor body, after owner has been initialised, because run
    // uses owner immediately.
    explicit Loader(BoxModeler& owner_) : juce::Thread("BoxModelerLoaderThread"), owner(owner_) { startThread(); }
    ~Loader() override
    {
        // The exit flag goes up before the wake-up, so the thread leaves its wait and sees it. The
        // timeout of -1 waits without limit: a build in progress is finished, not cut off while it
        // holds the mutex.
        signalThreadShouldExit();
        notify();
        stopThread(-1);
    }

private:
    void run() override
    {
        while (! threadShouldExit())
        {
            owner.ServeRebuild();
            wait(5);
        }
    }

    BoxModeler& owner;
};

// ---------------------------------------------------------------------------------------------
// State

BoxModelerState::BoxModelerState(const BoxModelerState& other) noexcept
    : ProcessingElementState(other), mix(other.mix), separation(other.separation), spread(other.spread),
      model(other.model), micType(other.micType), requested(other.requested.load())
{
}

// The state owns whatever sits in its three slots. A build moves between them by exchange and is
// never in two at once, so each is freed once.
BoxModelerState::~BoxModelerState()
{
    delete running;
    delete pending.load();
    delete retired.load();
}

void BoxModelerState::Prepare(std::uint16_t blockSize, float sampleRate)
{
    ProcessingElementState::Prepare(blockSize, sampleRate);
    auto& owner = static_cast<BoxModeler&>(GetOwner());
    // The voice template never renders, so it gets no build, buffers or loader.
    if (owner.GetTemplateState() == this)
        return;
    {
        // On a repeated Prepare the loader may already be running, and it works on these same
        // slots.
        const std::lock_guard lock(owner.buildMutex);
        buildRate = sampleRate;
        // The bus is in place here; the element's own count follows after the states' Prepare.
        const std::uint32_t channels = GetOutputChannelCount(0);
        // The build gets at least 1 and at most 12 channels. Process compares its own count with
        // this one and leaves the audio alone when they differ.
        buildChannels = std::clamp(channels, 1u, kMaxChannels);
        // The counter is read before the model and microphone. A change counted after this read
        // leaves the two numbers different, so the loader builds again; the worst case is one
        // redundant build.
        built = requested.load();
        // Builds still in the slots were made for the previous rate or channel count and must not
        // be taken later.
        delete pending.exchange(nullptr);
        delete retired.exchange(nullptr);
        delete running;
        // Cleared before the allocation below, so that if it throws the destructor does not free
        // the old build a second time.
        running = nullptr;
        running = new BoxModelerBuild(model.Load(), micType.Load(), sampleRate, buildChannels);
        tailLength.store(static_cast<std::uint32_t>(running->impulse.size()));
        if (channels == 2)
            for (auto& line : delays)
                line = std::make_unique<DelayLine>(sampleRate, 30.0f);
        // One stretch of 1,024 samples per possible channel, 12,288 in all, allocated here so that
        // Process never has to.
        wet.assign(kMaxChannels * kChunk, 0.0f);
        // A value far outside the -30 to 30 ms range defeats the equality test in ApplySeparation,
        // so newly made delay lines receive their setting even if the parameter has not changed.
        appliedSeparation = -1.0e9f; // set at the first block
        ApplySeparation();
    }
    Reset();
    owner.ResetTail();
    // Comes last, when the first build and its rate are in place for the loader to compare
    // against.
    owner.StartLoader();
}

void BoxModelerState::Reset() noexcept
{
    if (running != nullptr)
        running->engine->Reset();
    for (auto& line : delays)
        if (line != nullptr)
            line->Clear();
}

// Runs on the audio thread, the one place where running changes after Prepare. Ownership moves by
// pointer exchange, with no lock and no deletion.
void BoxModelerState::TakePending() noexcept
{
    // While the loader has not yet freed the build given back last time, the running one stays.
    if (retired.load(std::memory_order_acquire) != nullptr)
        return;
    // The exchange gives the build to exactly one side: either this thread takes it or the loader
    // replaces and frees it, never both.
    BoxModelerBuild* next = pending.exchange(nullptr, std::memory_order_acq_rel);
    if (next == nullptr)
        return;
    // The slot was seen empty above and the loader only ever empties it, so this store cannot
    // overwrite a build that still has to be freed.
    retired.store(running, std::memory_order_release);
    running = next;
    static_cast<BoxModeler&>(GetOwner()).ResetTail();
}

void BoxModelerState::ApplySeparation() noexcept
{
    const float ms = separation.Load();
    // An unchanged setting costs one comparison per block. NaN never equals itself, so it passes
    // on each call and sets both delays to 0.
    if (ms == appliedSeparation || delays[0] == nullptr || delays[1] == nullptr)
        return;
    appliedSeparation = ms;
    // A positive separation delays the left side, a negative one the right; NaN is no delay.
    delays[0]->SetDelay(ms > 0.0f ? ms : 0.0f);
    delays[1]->SetDelay(ms < 0.0f ? -ms : 0.0f);
}

void BoxModelerState::Process(std::uint32_t frames, float* const* channels, std::uint32_t channelCount) noexcept
{
    TakePending();
    // Without a matching build the block passes through dry. Since a build has at most 12
    // channels, the equality also keeps channelCount within the arrays and the wet buffer below.
    if (running == nullptr || running->channels != channelCount || wet.empty())
        return;
    const float m = mix.Load();
    std::array<const float*, kMaxChannels> inputs{};
    std::array<float*, kMaxChannels> outputs{};
    for (std::uint32_t c = 0; c < channelCount; ++c)
        outputs[c] = wet.data() + c * kChunk;
    // The wet buffer holds 1,024 samples per channel, so longer blocks are cut up: 2,500 frames
    // run as 1,024, 1,024 and 452.
    for (std::uint32_t done = 0; done < frames;)
    {
        const std::uint32_t n = std::min(kChunk, frames - done);
        for (std::uint32_t c = 0; c < channelCount; ++c)
        {
            inputs[c] = channels[c] + done;
            // A NaN or infinity is silenced before the convolution keeps it in its history for
            // the partitions to come, and before the dry part passes it on.
            if (! IsFiniteBlock(inputs[c], n))
                for (float* x = channels[c] + done; x != channels[c] + done + n; ++x)
                    *x = std::isfinite(*x) ? *x : 0.0f;
        }
        // The output goes to the wet buffer, not in place, because the dry input is still needed
        // for the mix.
        running->engine->Process(outputs.data(), inputs.data(), n);
        for (std::uint32_t c = 0; c < channelCount; ++c)
        {
            float* x = channels[c] + done;
            const float* w = outputs[c];
            for (std::uint32_t i = 0; i < n; ++i)
                x[i] = x[i] * (1.0f - m) + w[i] * m;
        }
        done += n;
    }

    // Delay and width follow the mix, so on a stereo bus they shape the dry part as well.
    if (channelCount != 2 || delays[0] == nullptr || delays[1] == nullptr)
        return;
    ApplySeparation();
    delays[0]->Process(frames, channels[0]);
    delays[1]->Process(frames, channels[1]);
    const float s = spread.Load();
    float* left = channels[0];
    float* right = channels[1];
    for (std::uint32_t i = 0; i < frames; ++i)
    {
        const float l = left[i], r = right[i];
        // Spread scales the side signal alone. With l = 0.8 and r = 0.2, a spread of 1 returns
        // both unchanged, 0.5 gives 0.65 and 0.35, and 0 gives 0.5 on both sides.
        const float d = (l - r) * s;
        left[i] = (l + r + d) * 0.5f;
        right[i] = (l + r - d) * 0.5f;
    }
}

// ---------------------------------------------------------------------------------------------
// Element

const BoxModeler::Ids& BoxModeler::GetIds()
{
    // The static local runs the registration once, however many instances or threads ask, and
    // later calls return the same ids.
    static const Ids ids = []
    {
        Ids result{};
        result.mix = RegisterDriveFloat("Mix", nullptr, 0.0f, 1.0f, ParameterUnit::PercentNormalized, 1.0f);
        result.separation = RegisterDriveFloat("Separation", nullptr, -30.0f, 30.0f, ParameterUnit::MilliSeconds, 0.0f);
        result.spread = RegisterDriveFloat("Spread", nullptr, 0.0f, 1.0f, ParameterUnit::PercentNormalized, 1.0f);
        // The value becomes the number in the record name, so the order of these 15 names has to
        // agree with the impulse table. With three microphones they make 45 responses.
        result.model = RegisterNamedDriveInt(
            "Model", 0,
            {"Amp - Allston Classic", "Amp - Boxboro Combo", "Amp - Boxboro Jazz", "Amp - Chelsea Classic",
             "Amp - Grafton Bass Deluxe", "Amp - Leicester Combo", "Amp - Lincoln Standard", "Amp - Mansfield Vintage",
             "Amp - Northbridge 1x12", "Device - Cheap Radio", "Device - Metal Bowl", "Device - Tin Can",
             "FX - Chipped Glass", "FX - Electric Shock", "FX - Sweep"});
        ParameterDescription<int> mic("MicType", 0, 0, 2, ParameterUnit::Generic, 4);
        mic.SetDisplayName("Mic Type");
        mic.SetValueToTextFunction(
            [](const Element*, int value)
            {
                constexpr const char* names[] = {"Dynamic", "Condenser", "Ribbon"};
                // The range check protects the array index; a value outside 0 to 2 shows as empty
                // text.
                return value >= 0 && value < 3 ? String(names[value]) : String("");
            });
        result.micType = ParameterRegistry::GetInstance().RegisterInt(mic);
        return result;
    }();
    return ids;
}

BoxModeler::BoxModeler(const String& instanceName) : DriveEffect("BoxModeler", instanceName)
{
    SetStates(std::make_unique<BoxModelerState>(*this), std::make_unique<BoxModelerState>(*this));
    SetPerVoice(false);
    SetDisplayType("Guitar Boxes");
    const Ids& ids = GetIds();
    auto& registry = ParameterRegistry::GetInstance();
    const auto bind = [&](std::uint32_t id, auto setter, auto getter)
    { return MakeParameterInfo(*registry.FindFloat(id), *this, setter, getter); };
    using S = BoxModelerState;
    ParameterInfoList<float> floats;
    floats.push_back(bind(ids.mix, &BoxModeler::Set<&S::mix>, &BoxModeler::Get<&S::mix>));
    floats.push_back(bind(ids.separation, &BoxModeler::Set<&S::separation>, &BoxModeler::Get<&S::separation>));
    floats.push_back(bind(ids.spread, &BoxModeler::Set<&S::spread>, &BoxModeler::Get<&S::spread>));
    ParameterInfoList<int> ints;
    // Model and MicType need their own setters because a change must also raise the request
    // counter. The float parameters are simply read again by Process.
    ints.push_back(MakeParameterInfo(*registry.FindInt(ids.model), *this, &BoxModeler::SetModel, &BoxModeler::GetModel));
    ints.push_back(
        MakeParameterInfo(*registry.FindInt(ids.micType), *this, &BoxModeler::SetMicType, &BoxModeler::GetMicType));
    AddParameters("BoxModeler", std::move(floats), {}, std::move(ints));
    SetGenericIds({ids.mix, ids.separation, ids.spread, ids.model, ids.micType});
}

BoxModeler::~BoxModeler()
{
    loader.reset(); // joined before the states go
}

void BoxModeler::StartLoader()
{
    if (loader == nullptr)
        loader = std::make_unique<Loader>(*this);
}

void BoxModeler::SetModel(BoxModelerState& state, int value) noexcept
{
    // Exchange returns the previous value, so setting the same model again triggers no build. The
    // new value is stored before the counter moves.
    if (state.model.Exchange(value) != value)
        state.requested.fetch_add(1, std::memory_order_relaxed);
}

void BoxModeler::SetMicType(BoxModelerState& state, int value) noexcept
{
    if (state.micType.Exchange(value) != value)
        state.requested.fetch_add(1, std::memory_order_relaxed);
}

void BoxModeler::ServeRebuild()
{
    auto* state = static_cast<BoxModelerState*>(GetSharedState());
    if (state == nullptr)
        return;
    // Held for the whole build, so Prepare and IsRebuildPending may wait that long. The audio
    // thread never takes this mutex.
    const std::lock_guard lock(buildMutex);
    // Done on each pass, even with no change waiting, because TakePending accepts nothing new
    // until this slot is empty.
    delete state->retired.exchange(nullptr, std::memory_order_acq_rel);
    const int request = state->requested.load();
    // Comparing counters, not flags, folds several quick changes into one build of the latest
    // values. The rate stays 0 until Prepare, which holds back early requests.
    if (request == state->built || state->buildRate <= 0.0f)
        return;
    auto build = std::make_unique<BoxModelerBuild>(state->model.Load(), state->micType.Load(), state->buildRate,
                                                   state->buildChannels);
    state->built = request;
    state->tailLength.store(static_cast<std::uint32_t>(build->impulse.size()));
    // If the audio thread has not yet taken the previous build, it is superseded and freed here
    // without ever having played.
    delete state->pending.exchange(build.release(), std::memory_order_acq_rel);
    ResetTail();
}

bool BoxModeler::IsRebuildPending() const noexcept
{
    const auto* state = static_cast<const BoxModelerState*>(GetSharedState());
    if (state == nullptr)
        return false;
    // The cast is needed because locking changes the mutex, which is not declared mutable.
    auto& self = const_cast<BoxModeler&>(*this);
    const std::lock_guard lock(self.buildMutex);
    // The second test covers a finished build not yet taken, so the result stays true until a
    // block is processed, even though the counters already agree.
    return (state->buildRate > 0.0f && state->requested.load() != state->built) || state->pending.load() != nullptr;
}

std::uint32_t BoxModeler::GetTailSamples() const noexcept
{
    const auto* state = static_cast<const BoxModelerState*>(GetSharedState());
    // Reads an atomic instead of running->impulse, which the audio thread may be swapping out. The
    // length changes as soon as a build is finished, before it is heard.
    return state != nullptr ? state->tailLength.load(std::memory_order_relaxed) : 0u;
}

bool BoxModeler::ReadProperties(const tinyxml2::XMLElement& xml, int version)
{
    DriveEffect::ReadProperties(xml, version);
    if (version != ElementLoadContext::legacyLayout)
        return true;
    const Ids& ids = GetIds();
    float value = 0.0f;
    // A missing or unreadable attribute leaves the parameter as it is. The old layout stored mix
    // in percent, so 75 becomes 0.75; the other values are passed on unscaled.
    if (xml.QueryFloatAttribute("BoxModelerMix", &value) == tinyxml2::XML_SUCCESS)
        SetFloatParameter(ids.mix, value * 0.01f);
    if (xml.QueryFloatAttribute("BoxModelerMicSeparation", &value) == tinyxml2::XML_SUCCESS)
        SetFloatParameter(ids.separation, value);
    if (xml.QueryFloatAttribute("BoxModelerMicSpread", &value) == tinyxml2::XML_SUCCESS)
        SetFloatParameter(ids.spread, value);
    int number = 0;
    if (xml.QueryIntAttribute("BoxModelerModel", &number) == tinyxml2::XML_SUCCESS)
        SetIntParameter(ids.model, number);
    if (xml.QueryIntAttribute("BoxModelerMicType", &number) == tinyxml2::XML_SUCCESS)
        SetIntParameter(ids.micType, number);
    return true;
}

void BoxModeler::ProcessAudio(RenderContext&, ProcessingElementState& state, std::uint32_t numFrames,
                              float* const* channels, std::uint8_t*) noexcept
{
    static_cast<BoxModelerState&>(state).Process(numFrames, channels, GetChannelCount());
}

} // namespace qel
