#include "engine/synth/SamplingUnit.h"

#include <algorithm>

#include "engine/element/ParameterInfo.h"
#include "engine/parameters/ElementTypeRegistration.h"
#include "engine/parameters/ParameterRegistry.h"
#include "engine/synth/SamplingWritingThread.h"
#include "plugin/bus/Bus.h"

namespace qel
{

namespace sampling_unit
{
SamplingUnit::ParameterIds RegisterAll()
{
    ParameterDescription<float> d("RecordingThreshold", 0.0f, 1.0f, ParameterUnit::Generic, 0, nullptr,
                                  ParameterAccess::ReadWrite, ParameterScope::Element, 0.0f);
    return {ParameterRegistry::GetInstance().RegisterFloat(d)};
}

[[maybe_unused]] const SamplingUnit::ParameterIds& idsAtStart = SamplingUnit::RegisterParameters();
} // namespace sampling_unit

const SamplingUnit::ParameterIds& SamplingUnit::RegisterParameters()
{
    static const ParameterIds ids = sampling_unit::RegisterAll();
    return ids;
}

SamplingUnit::SamplingUnit(const String& instanceName) : BasicProcessingElement("SamplingUnit", instanceName)
{
    ParameterInfoList<float> floats;
    floats.push_back(MakeParameterInfo(*ParameterRegistry::GetInstance().FindFloat(RegisterParameters().recordingThreshold),
                                       *this, &SamplingUnit::SetRecordingThreshold, &SamplingUnit::GetRecordingThreshold));
    AddParameters("SamplingUnit", std::move(floats));
    ClearModifiedFlag();

    writingThread = std::make_unique<SamplingWritingThread>(*this);
    writingThread->startThread();
}

SamplingUnit::~SamplingUnit()
{
    writingThread->signalThreadShouldExit();
    writingThread->notify();
    writingThread->stopThread(-1);
    writingThread.reset();

    // Jobs still queued or running finish their files here.
    while (commandRead.load(std::memory_order_acquire) != commandWrite.load(std::memory_order_acquire))
    {
        const Command command = commands[commandRead.load() % numCommandSlots];
        commandRead.fetch_add(1, std::memory_order_acq_rel);
        if (command.type == CommandType::add)
            jobs.insert(command.job);
        else if (command.type == CommandType::remove)
        {
            jobs.erase(command.job);
            EndJob(command.job);
        }
    }
    for (SamplingJob* job : jobs)
        EndJob(job);
    jobs.clear();
}

bool SamplingUnit::Post(CommandType type, SamplingJob* job)
{
    const std::uint32_t write = commandWrite.load(std::memory_order_relaxed);
    if (write - commandRead.load(std::memory_order_acquire) >= numCommandSlots)
        return false;
    commands[write % numCommandSlots] = {type, job};
    commandWrite.store(write + 1, std::memory_order_release);
    writingThread->notify();
    return true;
}

SamplingJob* SamplingUnit::StartRecording(std::unique_ptr<SamplingJob> job)
{
    SamplingJob* raw = job.get();
    if (raw == nullptr || ! Post(CommandType::add, raw))
        return nullptr;
    job.release(); // owned by the command, then by the job set
    return raw;
}

bool SamplingUnit::StopRecording(SamplingJob* job)
{
    return job != nullptr && Post(CommandType::remove, job);
}

void SamplingUnit::NotifyRecordingState(const String& path, bool started)
{
    recordingStateChanged(path, started);
}

void SamplingUnit::EndJob(SamplingJob* job)
{
    const String path = job->GetPath();
    delete job;
    NotifyRecordingState(path, false);
}

void SamplingUnit::InitOutputBus(std::uint32_t index, Bus* bus)
{
    BasicProcessingElement::InitOutputBus(index, bus);
    const auto capacity = static_cast<std::uint32_t>(std::max(GetSampleRate(), 1.0f));
    const std::lock_guard<std::mutex> lock(ringLock);
    rings.clear();
    for (std::uint32_t c = 0; c < GetChannelCount(); ++c)
        rings.push_back(std::make_unique<SamplingRing>(capacity));
}

void SamplingUnit::CaptureFrames(const float* const* channels, std::uint32_t numFrames) noexcept
{
    if (rings.empty() || numFrames == 0)
        return;
    for (const auto& ring : rings)
        if (ring->GetFreeValues() < numFrames)
        {
            // The writer fell behind: drop the block whole rather than wait for it.
            overruns.fetch_add(1, std::memory_order_acq_rel);
            return;
        }
    for (std::size_t c = 0; c < rings.size(); ++c)
        rings[c]->Write(channels != nullptr ? channels[c] : nullptr, numFrames);
}

void SamplingUnit::ProcessAudio(RenderContext&, ProcessingElementState&, std::uint32_t numFrames,
                                float* const* channels, std::uint8_t* inputSilent) noexcept
{
    if (GetJobCount() == 0)
        return;
    const bool silent = inputSilent != nullptr && *inputSilent != 0;
    CaptureFrames(silent ? nullptr : channels, numFrames);
}

void SamplingUnit::ProcessIdle(RenderContext&, ProcessingElementState&, std::uint32_t numFrames) noexcept
{
    // Silence still counts: zeros keep the recording's timing.
    if (GetJobCount() != 0)
        CaptureFrames(nullptr, numFrames);
}

void SamplingUnit::RunPass()
{
    while (commandRead.load(std::memory_order_acquire) != commandWrite.load(std::memory_order_acquire))
    {
        const std::uint32_t read = commandRead.load(std::memory_order_relaxed);
        const Command command = commands[read % numCommandSlots];
        commandRead.store(read + 1, std::memory_order_release);
        if (command.type == CommandType::add)
        {
            jobs.insert(command.job);
        }
        else if (command.type == CommandType::remove)
        {
            jobs.erase(command.job);
            EndJob(command.job);
        }
        jobCount.store(static_cast<std::uint32_t>(jobs.size()), std::memory_order_release);
    }

    const std::uint64_t dropped = overruns.load(std::memory_order_acquire);
    if (dropped != overrunsSeen)
    {
        overrunsSeen = dropped;
        for (SamplingJob* job : jobs)
            job->MarkDamaged();
    }

    const std::lock_guard<std::mutex> lock(ringLock);
    const auto channels = static_cast<std::uint32_t>(rings.size());
    while (! jobs.empty() && channels != 0)
    {
        std::uint32_t frames = rings[0]->GetReadableRun();
        for (const auto& ring : rings)
            frames = std::min(frames, ring->GetReadableRun());
        if (frames == 0)
            break;
        interleaved.resize(static_cast<std::size_t>(frames) * channels);
        for (std::uint32_t c = 0; c < channels; ++c)
        {
            const float* source = rings[c]->GetReadPointer();
            for (std::uint32_t f = 0; f < frames; ++f)
                interleaved[static_cast<std::size_t>(f) * channels + c] = source[f];
        }
        for (SamplingJob* job : jobs)
            if (job->Feed(interleaved.data(), channels, frames))
                NotifyRecordingState(job->GetPath(), true);
        for (const auto& ring : rings)
            ring->Consume(frames);
    }
}

} // namespace qel

QEL_REGISTER_ELEMENT(SamplingUnit, &qel::ElementTypeRegistration::CreateNamed<qel::SamplingUnit>)
