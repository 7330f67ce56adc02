/*
 * Renders a four-line ensemble chorus: up to two channels are summed to mono, low-passed and
 * written to four rings, which are read back at gliding delays. EnsembleState owns the rings,
 * filters and LFOs, while Ensemble binds the parameters and runs the audio loop. A state sounds
 * only after Prepare, since ProcessAudio leaves the channels untouched while ringLength is 0. Work
 * runs in chunks shorter than the nearest delay, so each chunk reads its rings before writing
 * them.
 */
#include "effects/modulation/Ensemble.h"

#include "engine/element/BlockArena.h"
#include "engine/element/ElementParameterIds.h"
#include "engine/element/ParameterInfo.h"
#include "engine/parameters/ElementTypeRegistration.h"
#include "engine/parameters/LogMapper.h"
#include "engine/parameters/ParameterDescription.h"
#include "engine/parameters/ParameterRegistry.h"

#include <algorithm>
#include <cmath>

QEL_REGISTER_ELEMENT(Ensemble, &qel::ElementTypeRegistration::CreateNamed<qel::Ensemble>)

namespace qel
{

namespace
{
constexpr std::uint32_t maxChunk = 64;

Ensemble::Ids RegisterEnsembleParameters()
{
    auto& registry = ParameterRegistry::GetInstance();
    Ensemble::Ids ids{};
    ParameterDescription<int> mode("Mode", 0, 0, 2, ParameterUnit::Generic, 4);
    mode.SetValueToTextFunction(
        [](const Element*, int value)
        {
            static const char* const names[] = {"I", "II", "III"};
            return value >= 0 && value < 3 ? String(names[value]) : String("");
        });
    ids.mode = registry.RegisterInt(mode);
    ids.tone = registry.RegisterFloat(ParameterDescription<float>(
        "Tone", 3000.0f, 10000.0f, ParameterUnit::Hertz, 0, std::make_shared<LogMapper>(3000.0f, 10000.0f, 0.0f),
        ParameterAccess::ReadWrite, ParameterScope::State, 6000.0f));
    ids.mix = registry.RegisterFloat(ParameterDescription<float>("Mix", 0.0f, 1.0f, ParameterUnit::PercentNormalized,
                                                                 0, nullptr, ParameterAccess::ReadWrite,
                                                                 ParameterScope::State, 1.0f));
    return ids;
}

// Runs GetIds during static initialisation. The ids sit in a function-local static, so an earlier
// caller registers them itself and registration still happens once.
[[maybe_unused]] const Ensemble::Ids& ensembleIdsRegisteredAtStart = Ensemble::GetIds();

/** The delay in samples of a line's millisecond bound, in single precision. */
float BoundSamples(float rate, float ms) noexcept
{
    return rate * (ms * 0.001f);
}

// The cutoff is passed as a fraction of the rate: 6000 Hz at 48000 Hz gives 0.125. A rate change
// therefore needs a new coefficient even when Tone stays put.
float ToneCoefficient(float tone, float rate) noexcept
{
    return static_cast<float>(OnePoleCoefficient(static_cast<double>(tone / rate)));
}

/** n samples of a ring read with linear interpolation, the delay of sample i being
    start + step (offset + i). */
void ReadGliding(const float* ring, std::uint32_t length, std::uint32_t write, float* out, std::uint32_t n,
                 double start, double step, std::uint32_t offset) noexcept
{
    for (std::uint32_t i = 0; i < n; ++i)
    {
        // With length 683, write 10 and a delay of 286.32, sample 0 lands at -276.32, wraps to
        // 406.68 and blends slots 406 and 407 with f near 0.68.
        double position = static_cast<double>(write) + i - (start + step * (offset + i));
        while (position < 0.0)
            position += length;
        const auto i0 = static_cast<std::uint32_t>(position);
        const auto f = static_cast<float>(position - i0);
        // Adding length to a tiny negative position can round to length itself; the remainder
        // brings that back to slot 0.
        const std::uint32_t a = i0 % length;
        const std::uint32_t b = a + 1 == length ? 0 : a + 1;
        out[i] = ring[a] + f * (ring[b] - ring[a]);
    }
}
} // namespace

//==================================================================================================

EnsembleState::EnsembleState(ProcessingElement& owner) noexcept : ProcessingElementState(owner)
{
    for (int k = 0; k < lineCount; ++k)
        lfos[static_cast<std::size_t>(k)].SetShape(Ensemble::lines[static_cast<std::size_t>(k)].shape);
}

// The copy starts without rings and with ringLength 0, so it passes dry until its own Prepare. Its
// filters are fresh too, hence the raised flag.
EnsembleState::EnsembleState(const EnsembleState& other) noexcept
    : ProcessingElementState(other), mode(other.mode), mix(other.mix), tone(other.tone), lfos(other.lfos)
{
    toneDirty.Raise();
}

ElementState* EnsembleState::CloneInto(BlockArena& target) const
{
    auto* clone = CloneStateInto(target, *this);
    clone->arena = &target;
    return clone;
}

void EnsembleState::Prepare(std::uint16_t blockSize, float sampleRate)
{
    ProcessingElementState::Prepare(blockSize, sampleRate);
    // The longest delay and one chunk behind it, with room for the interpolation's neighbour.
    float longest = 0.0f;
    for (const auto& line : Ensemble::lines)
        longest = std::max(longest, BoundSamples(sampleRate, line.maximumMs));
    // At 48000 Hz the longest bound is 614.4 samples, giving 615 + 64 + 4 = 683 slots a line. The
    // spare slots also cover mode II, whose sine can push a delay about 7.7 samples past its
    // bound.
    const auto length = static_cast<std::uint32_t>(std::ceil(longest)) + maxChunk + 4;
    // Preparing again at the same rate keeps the rings and takes no more arena memory. After a
    // failed allocation rings is null, so the next Prepare tries again.
    if (length != ringLength || rings == nullptr)
    {
        const std::size_t total = static_cast<std::size_t>(length) * lineCount;
        if (arena != nullptr)
            rings = arena->AllocateArray<float>(total);
        else
        {
            heapRings.assign(total, 0.0f);
            rings = heapRings.data();
        }
        ringLength = rings != nullptr ? length : 0; // no room in the voice: this voice passes dry
    }
    for (int k = 0; k < lineCount; ++k)
    {
        LFOHelper& lfo = lfos[static_cast<std::size_t>(k)];
        lfo.SetSampleRate(sampleRate);
        lfo.SetFrequency(1.0f / Ensemble::lines[static_cast<std::size_t>(k)].period);
    }
    toneDirty.Raise();
    Reset();
}

void EnsembleState::Reset() noexcept
{
    if (rings != nullptr)
        std::fill_n(rings, static_cast<std::size_t>(ringLength) * lineCount, 0.0f);
    writeIndex = 0;
    chunkOffset = 0;
    for (auto& f : inputFilters)
        f.SetState(0.0f);
    for (auto& line : lineFilters)
        for (auto& f : line)
            f.SetState(0.0f);
}

//==================================================================================================

const Ensemble::Ids& Ensemble::GetIds()
{
    static const Ids ids = RegisterEnsembleParameters();
    return ids;
}

Ensemble::Ensemble(const String& instanceName) : BasicProcessingElement("Ensemble", instanceName)
{
    SetStates(std::make_unique<EnsembleState>(*this), std::make_unique<EnsembleState>(*this));
    SetDisplayType("Ensemble 505");
    const Ids& ids = GetIds();
    auto& registry = ParameterRegistry::GetInstance();
    ParameterInfoList<float> floats;
    floats.push_back(MakeParameterInfo(*registry.FindFloat(ids.tone), *this, &Ensemble::SetTone, &Ensemble::GetTone));
    floats.push_back(MakeParameterInfo(*registry.FindFloat(ids.mix), *this, &Ensemble::SetMix, &Ensemble::GetMix));
    ParameterInfoList<int> ints;
    ints.push_back(MakeParameterInfo(*registry.FindInt(ids.mode), *this, &Ensemble::SetMode, &Ensemble::GetMode));
    AddParameters("Ensemble", std::move(floats), {}, std::move(ints));
}

std::uint32_t Ensemble::ChunkLimit(float rate) noexcept
{
    std::uint32_t limit = maxChunk;
    // These are the minimumMs values of lines in seconds and must change with them. At 48000 Hz
    // the shortest gives 92, so 64 stands; at 22050 Hz it gives 42. The lower bound of 1 keeps the
    // remainder by limit in ProcessAudio defined.
    for (const float ms : {0.00193f, 0.0020480002f, 0.00202f, 0.00248f})
        limit = std::min(limit, static_cast<std::uint32_t>(std::floor(rate * ms)));
    return std::max(limit, 1u);
}

void Ensemble::SetTone(EnsembleState& state, float value) noexcept
{
    // Value first, then flag: the other way round, a block could take the flag, read the old tone
    // and leave the new one unapplied.
    state.tone.Store(value);
    state.toneDirty.Raise();
}

std::uint32_t Ensemble::MapParameterId(std::uint32_t parameterId) const
{
    const std::uint32_t base = ElementParameterIds::Get().GenericBase();
    const Ids& ids = GetIds();
    const std::uint32_t generic[] = {ids.mode, ids.tone, ids.mix};
    if (parameterId >= base && parameterId - base < 3)
        return generic[parameterId - base];
    return BasicProcessingElement::MapParameterId(parameterId);
}

// The second outlasts mode III's feedback: a 12.8 ms line goes round about 78 times in it, losing
// some 3.1 dB a pass at 0.7.
std::uint32_t Ensemble::GetTailSamples() const noexcept
{
    const float rate = GetSampleRate();
    return rate > 0.0f ? static_cast<std::uint32_t>(rate) : 0u;
}

void Ensemble::ProcessAudio(RenderContext&, ProcessingElementState& base, std::uint32_t numFrames,
                            float* const* channels, std::uint8_t*) noexcept
{
    auto& state = static_cast<EnsembleState&>(base);
    const std::uint32_t length = state.ringLength;
    const std::uint32_t outputs = GetChannelCount();
    if (length == 0 || outputs == 0)
        return;
    const float fs = GetSampleRate();
    // The flag is taken before the load, so a change that arrives later raises it again for the
    // next block.
    if (state.toneDirty.Take())
    {
        const float k = ToneCoefficient(state.tone.Load(), fs);
        state.inputFilters[0].SetCoefficient(k);
        state.inputFilters[1].SetCoefficient(k);
        for (auto& line : state.lineFilters)
            for (auto& f : line)
                f.SetCoefficient(k);
    }
    const int mode = state.mode.Load();
    const float y = mode == 1 ? 0.03f : 0.0f;
    // Two equal inputs of 0.5 sum to 1 and are scaled to 0.7071. Outputs beyond the second are
    // neither read nor written.
    const std::uint32_t k = std::min(outputs, 2u);
    const float inputScale = 1.0f / std::sqrt(static_cast<float>(k));
    const std::uint32_t limit = ChunkLimit(fs);
    float x[maxChunk];
    float out[EnsembleState::lineCount][maxChunk];
    // Chunks lie on a fixed grid of frames, so a call that ends inside one leaves its remainder
    // to the next call: the delay ramps are the same however the host cuts its blocks.
    for (std::uint32_t start = 0; start < numFrames;)
    {
        // With limit 64, a 100-frame block is cut into 64 and 36, and the next call begins with
        // the missing 28.
        const std::uint32_t offset = state.chunkOffset % limit;
        const std::uint32_t m = std::min(limit - offset, numFrames - start);
        for (std::uint32_t i = 0; i < m; ++i)
        {
            float sum = 0.0f;
            for (std::uint32_t c = 0; c < k; ++c)
                sum += channels[c][start + i];
            x[i] = sum * inputScale;
        }
        state.inputFilters[0].ProcessLowpass(x, m);
        state.inputFilters[1].ProcessLowpass(x, m);

        // Each LFO at the chunk's start and end; the end is the next chunk's start and the phase
        // moves one increment a frame, so the rate does not depend on the host's blocks.
        float begin[EnsembleState::lineCount];
        float finish[EnsembleState::lineCount];
        for (int l = 0; l < EnsembleState::lineCount; ++l)
        {
            LFOHelper& lfo = state.lfos[static_cast<std::size_t>(l)];
            const std::uint32_t at = lfo.GetPhase() + lfo.GetPhaseOffset();
            // Stepping back by offset and on by the rest gives each part of a split chunk the same
            // two readings.
            begin[l] = LFOHelper::ReadTable(lfo.GetTable(), at - offset * lfo.GetPhaseIncrement());
            finish[l] = LFOHelper::ReadTable(lfo.GetTable(), at + (limit - offset) * lfo.GetPhaseIncrement());
            lfo.Advance(m);
        }
        // LFOs 0 and 2 drive one line directly and its partner inverted, so one delay shortens
        // while the other lengthens. The sines count only when y is 0.03; otherwise just their
        // phase moves on.
        const float modulationBegin[] = {begin[0], y * begin[1] - begin[0], begin[2], y * begin[3] - begin[2]};
        const float modulationEnd[] = {finish[0], y * finish[1] - finish[0], finish[2], y * finish[3] - finish[2]};
        // Never nearer than a chunk: its own input is written after the reads.
        const auto nearest = static_cast<double>(limit + 1);
        for (int l = 0; l < EnsembleState::lineCount; ++l)
        {
            const Line& line = lines[static_cast<std::size_t>(l)];
            const float lowest = BoundSamples(fs, line.minimumMs);
            const float half = (BoundSamples(fs, line.maximumMs) - lowest) * 0.5f;
            const double d0 = std::max(static_cast<double>(half * (1.0f + modulationBegin[l]) + lowest), nearest);
            const double d1 = std::max(static_cast<double>(half * (1.0f + modulationEnd[l]) + lowest), nearest);
            // The slope divides by limit, not m, because d0 and d1 belong to the whole chunk even
            // when only part of it is rendered.
            ReadGliding(state.GetRing(l), length, state.writeIndex, out[l], m, d0, (d1 - d0) / limit, offset);
            for (auto& f : state.lineFilters[static_cast<std::size_t>(l)])
                f.ProcessLowpass(out[l], m);
        }
        for (int l = 0; l < EnsembleState::lineCount; ++l)
        {
            float* ring = state.GetRing(l);
            for (std::uint32_t i = 0; i < m; ++i)
            {
                // The feedback is taken after the line's three low-passes, so repeats are filtered
                // again on each pass. Storing 0 for a non-finite value keeps it out of later
                // reads.
                float v = mode == 2 ? x[i] + 0.7f * out[l][i] : x[i];
                ring[(state.writeIndex + i) % length] = std::isfinite(v) ? v : 0.0f;
            }
        }
        state.writeIndex = (state.writeIndex + m) % length;
        const float mix = state.mix.Load();
        for (std::uint32_t i = 0; i < m; ++i)
        {
            float left = (out[0][i] + out[1][i]) * 0.70710677f;
            float right = (out[2][i] + out[3][i]) * 0.70710677f;
            // With x 0.4, left 0.8 and mix 0.25 the result is 0.5. The dry side is the filtered
            // mono signal, not the channel's own input.
            left = x[i] + mix * (left - x[i]);
            right = x[i] + mix * (right - x[i]);
            if (outputs == 1)
                channels[0][start + i] = (left + right) * 0.70710677f;
            else
            {
                channels[0][start + i] = left;
                channels[1][start + i] = right;
            }
        }
        state.chunkOffset = (offset + m) % limit;
        start += m;
        // A NaN or infinity would stay in the filters: they start from rest.
        bool finite = std::isfinite(state.inputFilters[1].GetState());
        for (const auto& lineFilter : state.lineFilters)
            finite = finite && std::isfinite(lineFilter[2].GetState());
        // Reset also zeroes writeIndex and chunkOffset, so it has to follow their updates above;
        // the next chunk then starts a new grid.
        if (! finite)
            state.Reset();
    }
}

} // namespace qel
