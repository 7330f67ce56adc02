#include "effects/drive/Vinyl.h"

#include "dsp/BasicDesigns.h"
#include "effects/drive/DriveParameters.h"
#include "effects/support/SampleChecks.h"
#include "engine/element/ElementLoadContext.h"
#include "engine/element/ParameterInfo.h"
#include "engine/parameters/ElementTypeRegistration.h"
#include "engine/parameters/ParameterDescription.h"
#include "engine/parameters/ParameterRegistry.h"
#include "foundation/Decibels.h"

#include <tinyxml2.h>

#include <algorithm>
#include <cmath>

QEL_REGISTER_ELEMENT(Vinyl, &qel::ElementTypeRegistration::CreateNamed<qel::Vinyl>)

namespace qel
{

namespace
{
[[maybe_unused]] const Vinyl::Ids& vinylIdsRegisteredAtStart = Vinyl::GetIds();

constexpr std::uint64_t kDefaultSeed = 0x5EEDB10C4A11F00Dull;

struct WearRow
{
    float x[5];
    float y[5];
    float lowpass;
    float highpass;
};

constexpr WearRow kWearRows[11] = {
    {{0, 0.2f, 0.4f, 0.8f, 1}, {0, 0.2f, 0.4f, 0.8f, 1}, 25000, 0},
    {{0, 0.2f, 0.4f, 0.836f, 1}, {0, 0.2f, 0.4f, 0.72f, 0.75f}, 15630, 20},
    {{0, 0.2f, 0.4f, 0.864f, 1}, {0, 0.2f, 0.4f, 0.591f, 0.598f}, 13926, 21},
    {{0, 0.2f, 0.414f, 0.871f, 1}, {0, 0.2f, 0.371f, 0.47f, 0.47f}, 11370, 23},
    {{0, 0.2f, 0.443f, 0.893f, 1}, {0, 0.2f, 0.348f, 0.402f, 0.409f}, 10921, 25},
    {{0, 0.2f, 0.471f, 0.907f, 1}, {0, 0.2f, 0.311f, 0.348f, 0.348f}, 9241, 25},
    {{0, 0.236f, 0.529f, 0.921f, 1}, {0, 0.197f, 0.288f, 0.311f, 0.311f}, 7963, 30},
    {{0, 0.236f, 0.586f, 0.936f, 1}, {0, 0.197f, 0.265f, 0.265f, 0.265f}, 6685, 40},
    {{0, 0.279f, 0.6f, 0.921f, 1}, {0, 0.205f, 0.22f, 0.227f, 0.212f}, 5831, 51},
    {{0, 0.214f, 0.614f, 0.929f, 1}, {0, 0.182f, 0.182f, 0.182f, 0.182f}, 4981, 71},
    {{0, 0.136f, 0.657f, 0.907f, 1}, {0, 0.121f, 0.121f, 0.121f, 0.121f}, 3704, 93},
};

struct YearRow
{
    float lowpass;
    float highpass;
    float q;
};

constexpr YearRow kYearRows[6] = {{3900, 800, 1.7f},  {6700, 595, 1.3f},  {8270, 352, 1.0f},
                                  {12000, 150, 1.0f}, {16000, 80, 0.7f}, {25000, 0, 0.5f}};

constexpr float kRpm[3] = {100.0f / 3.0f, 45.0f, 78.0f};

/** The rows' "no filter" edges, at every rate. */
constexpr float kNoLowpass = 25000.0f;
constexpr float kNoHighpass = 0.0f;

/** x + 0.5 (x - 0.5 below 0) toward zero as unsigned; negative and NaN give 0. */
[[nodiscard]] std::uint32_t Nearest(double x) noexcept
{
    if (! (x > 0.0))
        return 0;
    return static_cast<std::uint32_t>(std::min(x + 0.5, 4294967295.0));
}

/** The step 0..10 of a 0..100 amount. */
[[nodiscard]] std::uint32_t TenthStep(float amount) noexcept
{
    return std::min<std::uint32_t>(Nearest(10.0 * ClampForUse(amount, 0.0f, 100.0f) / 100.0), 10u);
}

[[nodiscard]] float GainOf(float db, float minimum) noexcept
{
    return db <= minimum || std::isnan(db) ? 0.0f : DecibelsToGain(db);
}

/** The wear curve: the line through the breakpoints on either side of |v|, past the last one
    continued, with the sign of v. */
[[nodiscard]] float WearCurve(const WearRow& row, float v) noexcept
{
    const float a = std::fabs(v);
    int k = 1;
    while (k < 4 && ! (a < row.x[k]))
        ++k;
    const float y = row.y[k - 1] + (a - row.x[k - 1]) * (row.y[k] - row.y[k - 1]) / (row.x[k] - row.x[k - 1]);
    return v < 0.0f ? -y : y;
}

[[nodiscard]] BiquadCoeffs Lowpass(double rate, double frequency, double q) noexcept
{
    BiquadDesign design;
    DesignLowpass(design, rate, frequency, q);
    return ToCoeffs(design);
}

[[nodiscard]] BiquadCoeffs Highpass(double rate, double frequency, double q) noexcept
{
    BiquadDesign design;
    DesignHighpass(design, rate, frequency, q);
    return ToCoeffs(design);
}

[[nodiscard]] std::uint64_t MixSeed(std::uint64_t x) noexcept
{
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    x ^= x >> 31;
    return x != 0 ? x : 1;
}

/** Adds gain x the loop table from position to n samples of every channel; the new position. */
std::uint32_t AddLoop(const std::vector<float>& table, std::uint32_t position, float gain, std::uint32_t frames,
                      float* const* channels, std::uint32_t channelCount) noexcept
{
    const auto length = static_cast<std::uint32_t>(table.size());
    if (length == 0 || gain == 0.0f)
        return length == 0 ? 0 : position % length;
    if (position >= length)
        position = 0;
    std::uint32_t done = 0;
    while (done < frames)
    {
        const std::uint32_t chunk = std::min(length - position, frames - done);
        for (std::uint32_t c = 0; c < channelCount; ++c)
            for (std::uint32_t i = 0; i < chunk; ++i)
                channels[c][done + i] += gain * table[position + i];
        done += chunk;
        position += chunk;
        if (position >= length)
            position = 0;
    }
    return position;
}
} // namespace

VinylState::VinylState(ProcessingElement& owner, std::uint64_t seed_) noexcept
    : ProcessingElementState(owner), seed(seed_), random(seed_)
{
}

ElementState* VinylState::CloneInto(BlockArena& arena) const
{
    VinylState* copy = CloneStateInto(arena, *this);
    copy->seed = static_cast<Vinyl&>(GetOwner()).NextVoiceSeed();
    copy->random = copy->seed;
    return copy;
}

std::uint32_t VinylState::NextRandom() noexcept
{
    random ^= random >> 12;
    random ^= random << 25;
    random ^= random >> 27;
    return static_cast<std::uint32_t>((random * 0x2545F4914F6CDD1Dull) >> 32);
}

float VinylState::NextUnit() noexcept
{
    return static_cast<float>(NextRandom() >> 8) * (1.0f / 16777216.0f);
}

void VinylState::Prepare(std::uint16_t blockSize, float sampleRate)
{
    ProcessingElementState::Prepare(blockSize, sampleRate);
    random = seed;
    wearStep = -1;
    designedYear = -1;
    designedRpm = -1;
    dustChanged.Take();
    scratchChanged.Take();
    resetRequested.Take();
    UpdateRevolution();
    UpdateWearFilters(false);
    UpdateYearFilters();
    Reset();
}

void VinylState::Reset() noexcept
{
    revolutionPosition = 0;
    mechanicalLoopPosition = 0;
    electricalLoopPosition = 0;
    for (auto& event : scratches)
    {
        event.playPosition = 0;
        event.active = false;
    }
    ArmDust(false);
    if (GetOwner().IsPrepared())
        ResetFilters();
}

void VinylState::ResetFilters() noexcept
{
    for (auto& channel : wearFilters)
        for (auto& f : channel)
            f.Reset();
    for (auto& channel : yearFilters)
        for (auto& f : channel)
            f.Reset();
}

void VinylState::UpdateRevolution() noexcept
{
    const int rpm = std::clamp(rpmType.Load(), 0, 2);
    if (rpm == designedRpm)
        return;
    designedRpm = rpm;
    samplesPerRevolution = Vinyl::SamplesPerRevolution(GetSampleRate(), rpm);
    if (revolutionPosition >= samplesPerRevolution)
        revolutionPosition = 0;
    UpdateScratchEvents(false);
}

void VinylState::ArmDust(bool keepRunning) noexcept
{
    if (! GetOwner().IsPrepared())
        return;
    const float amount = ClampForUse(dustAmount.Load(), 0.0f, 100.0f);
    if (amount <= 0.0f)
    {
        dustCountdown = 0;
        dustArmed = false;
        return;
    }
    if (keepRunning && dustArmed && dustCountdown == 0)
        return;
    const float longest = 5.0f * GetSampleRate() * (1.0f - amount / 100.0f);
    dustCountdown = Nearest(static_cast<double>(longest * NextUnit()));
    dustArmed = true;
    dustTable = NextRandom() % kVinylDustCount;
    dustPlayPosition = 0;
}

void VinylState::UpdateScratchEvents(bool keepPlaying) noexcept
{
    const std::uint32_t n = TenthStep(scratchAmount.Load());
    if (keepPlaying)
    {
        if (n == scratchCount)
            return;
        std::uint32_t kept = 0;
        for (std::uint32_t i = 0; i < scratchCount; ++i)
            if (scratches[i].active)
                scratches[kept++] = scratches[i];
        scratchCount = kept;
    }
    for (std::uint32_t i = scratchCount; i < n; ++i)
        scratches[i] = VinylScratchEvent{};
    scratchCount = n;
    for (std::uint32_t i = 0; i < scratchCount; ++i)
    {
        VinylScratchEvent& event = scratches[i];
        if (keepPlaying && event.active)
            continue;
        event.type = static_cast<std::int32_t>(NextRandom() % kVinylScratchCount);
        // A draw close to 1 would round to the revolution's length, a place never reached.
        const auto place = static_cast<std::uint32_t>(NextUnit() * static_cast<float>(samplesPerRevolution));
        event.position = samplesPerRevolution == 0 ? 0 : std::min(place, samplesPerRevolution - 1);
        event.playPosition = 0;
        event.active = false;
    }
}

void VinylState::UpdateWearFilters(bool onlyIfChanged) noexcept
{
    if (! GetOwner().IsPrepared())
        return;
    const auto w = static_cast<int>(TenthStep(wear.Load()));
    if (onlyIfChanged && w == wearStep)
        return;
    wearStep = w;
    const WearRow& row = kWearRows[w];
    const double rate = GetSampleRate();
    wearLowpass = row.lowpass != kNoLowpass;
    wearHighpass = row.highpass != kNoHighpass;
    const BiquadCoeffs low = Lowpass(rate, row.lowpass, 0.5);
    const BiquadCoeffs high = Highpass(rate, row.highpass, 0.5);
    for (auto& channel : wearFilters)
    {
        channel[0].SetCoefficients(low);
        channel[1].SetCoefficients(high);
        channel[2].SetCoefficients(low);
        channel[3].SetCoefficients(high);
        for (auto& f : channel)
            f.Reset();
    }
}

void VinylState::UpdateYearFilters() noexcept
{
    if (! GetOwner().IsPrepared())
        return;
    const int stored = year.Load();
    const int y = stored < 0 || stored > 5 ? 5 : stored;
    if (y == designedYear)
        return;
    designedYear = y;
    const YearRow& row = kYearRows[y];
    const double rate = GetSampleRate();
    yearLowpass = row.lowpass != kNoLowpass;
    yearHighpass = row.highpass != kNoHighpass;
    const BiquadCoeffs low = Lowpass(rate, row.lowpass, row.q);
    const BiquadCoeffs high = Highpass(rate, row.highpass, row.q);
    for (auto& channel : yearFilters)
    {
        channel[0].SetCoefficients(low);
        channel[1].SetCoefficients(high);
        for (auto& f : channel)
            f.Reset();
    }
}

void VinylState::AddScratchesAndDust(std::uint32_t frames, float* const* channels, std::uint32_t channelCount,
                                     const VinylNoiseTables& tables) noexcept
{
    const float scratchGain = GainOf(scratchDb.Load(), -60.0f);
    const float dustGain = GainOf(dustDb.Load(), -30.0f);
    for (std::uint32_t i = 0; i < frames; ++i)
    {
        if (samplesPerRevolution != 0)
            revolutionPosition = revolutionPosition + 1 >= samplesPerRevolution ? 0 : revolutionPosition + 1;
        bool muted = false;
        for (std::uint32_t e = 0; e < scratchCount; ++e)
        {
            VinylScratchEvent& event = scratches[e];
            if (event.position == revolutionPosition)
            {
                event.playPosition = 0;
                event.active = true;
            }
            if (! event.active)
                continue;
            const auto& left = tables[VinylNoiseTables::kFirstScratch + 2 * event.type];
            if (event.playPosition >= left.size())
            {
                event.playPosition = 0;
                event.active = false;
                continue;
            }
            if (! muted)
            {
                for (std::uint32_t c = 0; c < channelCount; ++c)
                    channels[c][i] = 0.0f;
                muted = true;
            }
            for (std::uint32_t c = 0; c < channelCount; ++c)
            {
                const auto& side = tables[VinylNoiseTables::kFirstScratch + 2 * event.type + (channelCount <= 2 ? int(c) : 0)];
                if (event.playPosition < side.size())
                    channels[c][i] += scratchGain * side[event.playPosition];
            }
            if (++event.playPosition >= left.size())
            {
                event.playPosition = 0;
                event.active = false;
            }
        }

        if (! dustArmed)
            continue;
        if (dustCountdown > 0)
        {
            --dustCountdown;
            continue;
        }
        const auto& crackle = tables[static_cast<int>(dustTable % kVinylDustCount)];
        if (dustPlayPosition < crackle.size())
        {
            const float v = dustGain * crackle[dustPlayPosition];
            for (std::uint32_t c = 0; c < channelCount; ++c)
                channels[c][i] += v;
            ++dustPlayPosition;
        }
        if (dustPlayPosition >= crackle.size())
            ArmDust(false);
    }
}

void VinylState::ProcessBlock(std::uint32_t frames, float* const* channels, std::uint32_t channelCount,
                              const VinylNoiseTables& tables) noexcept
{
    channelCount = std::min(channelCount, kMaxChannels);
    if (resetRequested.Take())
        Reset();
    UpdateRevolution();
    UpdateWearFilters(true);
    UpdateYearFilters();
    if (dustChanged.Take())
        ArmDust(true);
    if (scratchChanged.Take())
        UpdateScratchEvents(true);

    const int step = wearStep < 0 ? 0 : wearStep;
    for (std::uint32_t c = 0; c < channelCount; ++c)
    {
        float* x = channels[c];
        auto& f = wearFilters[c];
        if (wearLowpass)
            f[0].Process(x, frames);
        if (wearHighpass)
            f[1].Process(x, frames);
        if (step != 0)
            for (std::uint32_t i = 0; i < frames; ++i)
                x[i] = WearCurve(kWearRows[step], x[i]);
        if (wearLowpass)
            f[2].Process(x, frames);
        if (wearHighpass)
            f[3].Process(x, frames);
    }

    AddScratchesAndDust(frames, channels, channelCount, tables);
    mechanicalLoopPosition = AddLoop(tables[VinylNoiseTables::kMechanical], mechanicalLoopPosition,
                                     GainOf(mechanicalNoiseDb.Load(), -30.0f), frames, channels, channelCount);
    electricalLoopPosition = AddLoop(tables[VinylNoiseTables::kElectrical], electricalLoopPosition,
                                     GainOf(electricalNoiseDb.Load(), -30.0f), frames, channels, channelCount);

    for (std::uint32_t c = 0; c < channelCount; ++c)
    {
        auto& f = yearFilters[c];
        if (yearLowpass)
            f[0].Process(channels[c], frames);
        if (yearHighpass)
            f[1].Process(channels[c], frames);
        if (! IsFiniteBlock(channels[c], frames))
        {
            // A NaN or infinity reached the filters: forget it rather than latch it.
            for (auto& w : wearFilters[c])
                w.Reset();
            for (auto& y : f)
                y.Reset();
        }
    }

    if (mixToMono.Load() && channelCount >= 2)
    {
        const float scale = 1.0f / static_cast<float>(channelCount);
        for (std::uint32_t i = 0; i < frames; ++i)
        {
            float sum = 0.0f;
            for (std::uint32_t c = 0; c < channelCount; ++c)
                sum += channels[c][i];
            channels[0][i] = sum * scale;
        }
        for (std::uint32_t c = 1; c < channelCount; ++c)
            std::copy(channels[0], channels[0] + frames, channels[c]);
    }
}

const Vinyl::Ids& Vinyl::GetIds()
{
    static const Ids ids = []
    {
        auto& registry = ParameterRegistry::GetInstance();
        const auto boolean = [&registry](const char* name, const char* display)
        {
            ParameterDescription<bool> description(name, false);
            description.SetDisplayName(display);
            return registry.RegisterBool(description);
        };
        Ids result{};
        result.mechanicalNoiseGain =
            RegisterDriveFloat("MechanicalNoiseGain", "Mechanical Noise Gain", -30.0f, 20.0f, ParameterUnit::Decibels, -30.0f);
        result.wear = RegisterDriveFloat("Wear", nullptr, 0.0f, 100.0f, ParameterUnit::Percent, 0.0f);
        result.electricalNoiseGain =
            RegisterDriveFloat("ElectricalNoiseGain", "Electrical Noise Gain", -30.0f, 20.0f, ParameterUnit::Decibels, -30.0f);
        result.dustGain = RegisterDriveFloat("DustGain", "Dust Gain", -30.0f, 20.0f, ParameterUnit::Decibels, -30.0f);
        result.dustAmount = RegisterDriveFloat("DustAmount", "Dust Amount", 0.0f, 100.0f, ParameterUnit::Percent, 0.0f);
        result.scratchGain = RegisterDriveFloat("ScratchGain", "Scratch Gain", -60.0f, 40.0f, ParameterUnit::Decibels, -60.0f);
        result.scratchAmount =
            RegisterDriveFloat("ScratchAmount", "Scratch Amount", 0.0f, 100.0f, ParameterUnit::Percent, 0.0f);
        result.year = RegisterNamedDriveInt("Year", 5, {"1930", "1950", "1960", "1970", "1980", "2000"});
        result.rpmType = RegisterNamedDriveInt("RPMType", 0, {"33", "45", "78"});
        result.mixToMono = boolean("MixToMono", "Mix To Mono");
        return result;
    }();
    return ids;
}

std::uint32_t Vinyl::SamplesPerRevolution(float sampleRate, int rpmType) noexcept
{
    const int index = std::clamp(rpmType, 0, 2);
    return Nearest(static_cast<double>(sampleRate) * 60.0 / static_cast<double>(kRpm[index]));
}

Vinyl::Vinyl(const String& instanceName) : DriveEffect("Vinyl", instanceName), elementSeed(kDefaultSeed)
{
    SetDisplayType("Grooverust");
    SetStates(std::make_unique<VinylState>(*this, MixSeed(elementSeed)),
              std::make_unique<VinylState>(*this, MixSeed(elementSeed)));
    const Ids& ids = GetIds();
    auto& registry = ParameterRegistry::GetInstance();
    const auto bind = [&](std::uint32_t id, auto setter, auto getter)
    { return MakeParameterInfo(*registry.FindFloat(id), *this, setter, getter); };
    using S = VinylState;
    ParameterInfoList<float> floats;
    floats.push_back(bind(ids.mechanicalNoiseGain, &Vinyl::Set<&S::mechanicalNoiseDb>, &Vinyl::Get<&S::mechanicalNoiseDb>));
    floats.push_back(bind(ids.wear, &Vinyl::Set<&S::wear>, &Vinyl::Get<&S::wear>));
    floats.push_back(bind(ids.electricalNoiseGain, &Vinyl::Set<&S::electricalNoiseDb>, &Vinyl::Get<&S::electricalNoiseDb>));
    floats.push_back(bind(ids.dustGain, &Vinyl::Set<&S::dustDb>, &Vinyl::Get<&S::dustDb>));
    floats.push_back(bind(ids.dustAmount, &Vinyl::SetDustAmount, &Vinyl::Get<&S::dustAmount>));
    floats.push_back(bind(ids.scratchGain, &Vinyl::Set<&S::scratchDb>, &Vinyl::Get<&S::scratchDb>));
    floats.push_back(bind(ids.scratchAmount, &Vinyl::SetScratchAmount, &Vinyl::Get<&S::scratchAmount>));
    ParameterInfoList<int> ints;
    ints.push_back(MakeParameterInfo(*registry.FindInt(ids.year), *this, &Vinyl::SetYear, &Vinyl::GetYear));
    ints.push_back(MakeParameterInfo(*registry.FindInt(ids.rpmType), *this, &Vinyl::SetRpmType, &Vinyl::GetRpmType));
    ParameterInfoList<bool> bools;
    bools.push_back(MakeParameterInfo(*registry.FindBool(ids.mixToMono), *this, &Vinyl::SetMixToMono, &Vinyl::GetMixToMono));
    AddParameters("Vinyl", std::move(floats), std::move(bools), std::move(ints));
    SetGenericIds({ids.mechanicalNoiseGain, ids.wear, ids.electricalNoiseGain, ids.dustGain, ids.dustAmount,
                   ids.scratchGain, ids.scratchAmount, ids.year, ids.rpmType, ids.mixToMono});
}

void Vinyl::SetRandomSeed(std::uint64_t seed) noexcept
{
    elementSeed = seed;
    for (ElementState* state : {GetTemplateState(), GetSharedState()})
        if (state != nullptr)
            static_cast<VinylState*>(state)->seed = MixSeed(seed);
}

std::uint64_t Vinyl::NextVoiceSeed() noexcept
{
    return MixSeed(elementSeed ^ MixSeed(voiceCounter.fetch_add(1, std::memory_order_relaxed) + 1));
}

void Vinyl::SetDustAmount(VinylState& state, float value) noexcept
{
    state.dustAmount.Store(value);
    state.dustChanged.Raise();
}

void Vinyl::SetScratchAmount(VinylState& state, float value) noexcept
{
    state.scratchAmount.Store(value);
    state.scratchChanged.Raise();
}

void Vinyl::SetMixToMono(VinylState& state, bool value) noexcept
{
    if (state.mixToMono.Exchange(value) != value)
        state.resetRequested.Raise();
}

bool Vinyl::ReadProperties(const tinyxml2::XMLElement& xml, int version)
{
    DriveEffect::ReadProperties(xml, version);
    if (version != ElementLoadContext::legacyLayout)
        return true;
    const Ids& ids = GetIds();
    const std::pair<const char*, std::uint32_t> floats[] = {
        {"VinylMechNoiseGain", ids.mechanicalNoiseGain}, {"VinylWear", ids.wear},
        {"VinylElecNoiseGain", ids.electricalNoiseGain}, {"VinylDustGain", ids.dustGain},
        {"VinylDustAmount", ids.dustAmount},             {"VinylScratchGain", ids.scratchGain},
        {"VinylScratchAmount", ids.scratchAmount}};
    for (const auto& [name, id] : floats)
    {
        float value = 0.0f;
        if (xml.QueryFloatAttribute(name, &value) == tinyxml2::XML_SUCCESS)
            SetFloatParameter(id, value);
    }
    const std::pair<const char*, std::uint32_t> ints[] = {{"VinylYear", ids.year}, {"VinylRPMType", ids.rpmType}};
    for (const auto& [name, id] : ints)
    {
        int value = 0;
        if (xml.QueryIntAttribute(name, &value) == tinyxml2::XML_SUCCESS)
            SetIntParameter(id, value);
    }
    return true;
}

void Vinyl::DoInit()
{
    tables.Build(GetSampleRate());
    DriveEffect::DoInit();
}

void Vinyl::ProcessAudio(RenderContext&, ProcessingElementState& state, std::uint32_t numFrames, float* const* channels,
                         std::uint8_t* inputSilent) noexcept
{
    static_cast<VinylState&>(state).ProcessBlock(numFrames, channels, GetChannelCount(), tables);
    if (inputSilent != nullptr)
        *inputSilent = 0;
}

} // namespace qel
