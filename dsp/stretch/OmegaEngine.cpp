#include "dsp/stretch/OmegaEngine.h"

#include "dsp/stretch/StretchRecord.h"

#include <algorithm>
#include <cmath>

namespace qel::vARuzur
{

OmegaEngineImpl::OmegaEngineImpl(std::uint32_t maxBlock_, float sampleRate_, float quality)
    : sampleRate(sampleRate_),
      maxBlock(std::clamp<std::uint32_t>(maxBlock_, 32, 65536)),
      longestWindow(int(std::lround(double(sampleRate_) * 0.1)) & ~7)
{
    BuildCrossfadeWindows(longestWindow, windows);
    resampler.Design(4.0f + 18.0f * std::clamp(quality, 0.0f, 1.0f));
}

void OmegaEngineImpl::CreateSampleInfo(std::unique_ptr<SampleInfo>& out, const SampleDescription& description,
    StretchSettings settings) const
{
    out.reset();
    const int pointers = int(description.int16Data != nullptr) + int(description.floatData != nullptr)
        + int(description.planarData != nullptr);
    if (description.channels == 0 || description.frames == 0 || pointers != 1)
        return;
    if (!(settings.windowMillis >= 10.0f && settings.windowMillis <= 100.0f)
        || !(settings.transientSensitivity >= 0.1f && settings.transientSensitivity <= 10.0f))
        settings = StretchSettings {};
    auto info = std::make_unique<SampleInfo>();
    info->description = description;
    info->settings = ClampedSettings(settings);
    AnalyseSample(*info, sampleRate, CrossfadeWindows::shapeCount);
    out = std::move(info);
}

SampleDescription OmegaEngineImpl::GetSampleDescription(const SampleInfo* info) const noexcept
{
    return info != nullptr ? info->description : SampleDescription {};
}

std::uint64_t OmegaEngineImpl::GetSerializedSize(const SampleInfo* info) const noexcept
{
    return info != nullptr ? GetAnalysisRecordSize(*info) : 0;
}

void OmegaEngineImpl::Serialize(const SampleInfo* info, std::uint8_t* buffer) const noexcept
{
    if (info != nullptr && buffer != nullptr)
        WriteAnalysisRecord(*info, buffer, sampleRate);
}

bool OmegaEngineImpl::LoadSampleInfo(std::unique_ptr<SampleInfo>& out, std::size_t byteCount, const std::uint8_t* data,
    const SampleDescription& description) const
{
    out.reset();
    if (byteCount == 0 || data == nullptr)
        return false;
    out = ReadAnalysisRecord(data, byteCount, description);
    return out != nullptr;
}

float OmegaEngineImpl::GetStretch(const StretchVoice* voice) const noexcept { return voice != nullptr ? voice->stretch : 0.0f; }

void OmegaEngineImpl::SetStretch(StretchVoice* voice, float stretch) const noexcept
{
    if (voice == nullptr)
        return;
    voice->stretch = std::clamp(stretch, 0.25f, 4.0f);
    voice->product = voice->pitchRatio * voice->stretch;
}

float OmegaEngineImpl::GetPitchShift(const StretchVoice* voice) const noexcept { return voice != nullptr ? voice->pitchShift : 0.0f; }

void OmegaEngineImpl::SetPitchShift(StretchVoice* voice, float semitones) const noexcept
{
    if (voice == nullptr)
        return;
    voice->pitchShift = semitones;
    voice->pitchRatio = std::clamp(std::exp2(semitones / 12.0f), 0.25f, 4.0f);
    voice->product = voice->stretch * voice->pitchRatio;
}

void OmegaEngineImpl::GetRegion(const StretchVoice* voice, std::uint32_t& start, std::uint32_t& loopStart,
    std::uint32_t& end) const noexcept
{
    if (voice == nullptr)
        return;
    start = voice->start;
    loopStart = voice->loopStart;
    end = voice->end;
}

void OmegaEngineImpl::SetRegion(StretchVoice* voice, std::uint32_t s, std::uint32_t ls, std::uint32_t e) const noexcept
{
    if (voice == nullptr || voice->info == nullptr)
        return;
    const std::uint32_t frames = voice->info->description.frames;
    if (s >= frames || e > frames || e < s)
    {
        s = 0;
        ls = 0;
        e = frames;
    }
    voice->start = s;
    voice->loopStart = std::min(ls, e);
    voice->end = e;
    voice->mixer.SetSourceRange(voice->loopStart, voice->end);
}

std::uint32_t OmegaEngineImpl::GetPosition(const StretchVoice* voice) const noexcept { return voice != nullptr ? voice->position : 0; }

void OmegaEngineImpl::Seek(StretchVoice* voice, std::uint32_t p, bool fresh) const noexcept
{
    if (voice == nullptr || p > voice->end)
        return;
    if (p == voice->end)
        p = voice->loopStart;
    Restart(*voice, fresh, p);
}

double OmegaEngineImpl::GetRemainingFrames(const StretchVoice* voice) const noexcept
{
    if (voice == nullptr)
        return 0.0;
    return std::floor(double(voice->stretch) * (double(voice->end) - double(voice->position)) / voice->rateRatio + 0.5);
}

bool OmegaEngineImpl::IsFinished(const StretchVoice* voice) const noexcept { return voice != nullptr && voice->finished; }

int OmegaEngineImpl::GetSegmentPoolSize() const noexcept
{
    const int hundredth = longestWindow / 100;
    return hundredth == 0 ? 24 : 4 * (int(maxBlock) / hundredth) + 24;
}

int OmegaEngineImpl::GetRingLength(double rateRatio) const noexcept
{
    const int taps = resampler.GetPhaseZeroTapCount();
    return ((taps + 3) & ~1) + int(std::lround(double(maxBlock) * 4.0 * rateRatio)) + 1;
}

void OmegaEngineImpl::CreateVoice(std::unique_ptr<StretchVoice>& out, const SampleInfo* info, float outputRate) const
{
    if (info == nullptr || !(outputRate > 0.0f))
        return;
    auto voice = std::make_unique<StretchVoice>();
    voice->info = info;
    voice->outputRate = outputRate;
    voice->rateRatio = double(sampleRate) / double(outputRate);
    voice->start = 0;
    voice->loopStart = 0;
    voice->end = info->description.frames;
    const int channels = int(info->description.channels);
    voice->ringLength = GetRingLength(voice->rateRatio);
    voice->ring.assign(std::size_t(channels), std::vector<float>(std::size_t(voice->ringLength), 0.0f));
    for (auto& channel : voice->ring)
        voice->ringChannels.push_back(channel.data());
    voice->scratch.assign(std::size_t(channels) * maxBlock, 0.0f);
    for (int c = 0; c < channels; ++c)
        voice->scratchChannels.push_back(voice->scratch.data() + std::size_t(c) * maxBlock);
    voice->poolSize = GetSegmentPoolSize();
    voice->mixer.Setup(voice->poolSize, nullptr, nullptr, nullptr, channels, voice->ringChannels.data(),
        voice->ringLength, 0, voice->end);
    Restart(*voice, true, 0);
    out = std::move(voice);
}

bool OmegaEngineImpl::RebindVoice(StretchVoice* voice, const SampleInfo* info) const noexcept
{
    if (voice == nullptr || info == nullptr || voice->ring.size() != info->description.channels)
        return false;
    voice->info = info;
    voice->stretch = 1.0f;
    voice->pitchShift = 0.0f;
    voice->pitchRatio = 1.0f;
    voice->product = 1.0f;
    voice->lastProduct = 1.0f;
    voice->start = 0;
    voice->loopStart = 0;
    voice->end = info->description.frames;
    voice->previous = StretchVoice::PreviousSegment {};
    voice->emittedTime = 0;
    voice->mixer.Setup(voice->poolSize, nullptr, nullptr, nullptr, int(voice->ring.size()), voice->ringChannels.data(),
        voice->ringLength, 0, voice->end);
    for (auto& channel : voice->ring)
        std::fill(channel.begin(), channel.end(), 0.0f);
    Restart(*voice, true, 0);
    // Slots still active from an earlier note must not sound in the new one.
    voice->mixer.DeactivateAll();
    return true;
}

void OmegaEngineImpl::Restart(StretchVoice& voice, bool fresh, std::uint32_t p) const noexcept
{
    const SampleInfo& info = *voice.info;
    if (fresh)
        voice.framesDelivered = 0;
    const int taps = resampler.GetPhaseZeroTapCount();
    const int guard = std::min(((taps + 1) & ~1) + 2, voice.ringLength);
    for (auto& channel : voice.ring)
        std::fill(channel.end() - guard, channel.end(), 0.0f);
    const auto& d = info.description;
    voice.mixer.Setup(voice.poolSize, d.planarData, d.floatData, d.int16Data, int(d.channels), voice.ringChannels.data(),
        voice.ringLength, voice.loopStart, voice.end);
    voice.mixer.SetSourceFrames(d.frames);
    voice.nextSource = p;
    voice.synthesisTime = 0;
    voice.timeOffset = 0.0;
    voice.readPosition = 0.0;
    voice.skip = false;
    voice.realign = false;
    voice.first = fresh;
    voice.lastTransient = -1;
    voice.emittedTime = 0;
    voice.previous.time = 0;
    voice.position = p;
    voice.loopCounter = 0;
    voice.finished = false;
}

void OmegaEngineImpl::Render(StretchVoice* voice, const SampleInfo* info, int n, float* const* outputs, int offset) const noexcept
{
    if (voice == nullptr || info == nullptr || voice->info != info || outputs == nullptr || n <= 0)
        return;
    for (int done = 0; done < n;)
    {
        const int slice = std::min(n - done, int(maxBlock));
        voice->mixer.AdvanceTo(ScheduleSegments(*this, *info, *voice, slice));
        RenderStretchOutput(*this, *info, *voice, slice, outputs, offset + done);
        done += slice;
    }
}

void OmegaEngineImpl::RenderInterleaved(StretchVoice* voice, const SampleInfo* info, int n, float* output, int offset) const noexcept
{
    if (voice == nullptr || info == nullptr || voice->info != info || output == nullptr || n <= 0)
        return;
    const int channels = int(voice->scratchChannels.size());
    for (int done = 0; done < n;)
    {
        const int slice = std::min(n - done, int(maxBlock));
        Render(voice, info, slice, voice->scratchChannels.data(), 0);
        for (int k = 0; k < slice; ++k)
            for (int c = 0; c < channels; ++c)
                output[std::size_t(offset + done + k) * std::size_t(channels) + std::size_t(c)] = voice->scratchChannels[std::size_t(c)][k];
        done += slice;
    }
}

} // namespace qel::vARuzur
