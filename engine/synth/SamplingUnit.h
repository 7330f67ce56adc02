#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "engine/element/BasicProcessingElement.h"
#include "engine/synth/SamplingJob.h"
#include "engine/synth/SamplingRing.h"
#include "foundation/SignalN.h"

namespace qel
{

class SamplingWritingThread;

/** An audio element that records what passes through it into sample files, leaving the audio
    untouched. The audio thread only copies each block into one ring per channel (one second
    long); the unit's writing thread drains the rings into the recording jobs.

    When the writer falls behind and a block does not fit the rings, the block is dropped whole
    (the channels stay aligned), the overrun is counted and every running job is marked damaged:
    the audio thread never waits. The writer sleeps on a wake-up event between passes (5 ms
    while jobs exist, 20 ms otherwise) and is woken at once by new commands.

    Threading: StartRecording, StopRecording and InitOutputBus on the message thread; audio
    processing on the audio thread (no allocation, no lock); recordingStateChanged is emitted on
    the writing thread (or the destroying thread for jobs ended by the destructor).
*/
class SamplingUnit : public BasicProcessingElement
{
public:
    static constexpr std::uint32_t numCommandSlots = 4096;

    struct ParameterIds
    {
        std::uint32_t recordingThreshold;
    };
    static const ParameterIds& RegisterParameters();

    explicit SamplingUnit(const String& instanceName = String());
    ~SamplingUnit() override;

    /** (file path, true) when a job starts writing, (file path, false) when it ends. */
    Signal<const String&, bool> recordingStateChanged;

    /** Hands a job to the writing thread; the unit owns it from here. Returns it for
        StopRecording, or nullptr when the command queue is full (the job is deleted). */
    SamplingJob* StartRecording(std::unique_ptr<SamplingJob> job);
    /** Ends a job (its file is finished on the writing thread). False when the queue is full. */
    bool StopRecording(SamplingJob* job);

    /** Sizes one ring per channel of the bus, one second at the prepared rate. */
    void InitOutputBus(std::uint32_t index, Bus* bus) override;

    [[nodiscard]] std::uint32_t GetTailSamples() const noexcept override { return 0; }

    /** Copies frames of every channel into its ring, or zeros when channels is null. A block that
        does not fit is dropped and counted. Audio thread; no allocation, no lock, no wait. */
    void CaptureFrames(const float* const* channels, std::uint32_t numFrames) noexcept;

    /** Blocks dropped because the rings were full. Any thread. */
    [[nodiscard]] std::uint64_t GetOverrunCount() const noexcept { return overruns.load(std::memory_order_acquire); }
    /** Jobs the writing thread is running. Any thread. */
    [[nodiscard]] std::uint32_t GetJobCount() const noexcept { return jobCount.load(std::memory_order_acquire); }

    void SetRecordingThreshold(float value) noexcept { threshold.store(value, std::memory_order_relaxed); }
    [[nodiscard]] float GetRecordingThreshold() const noexcept { return threshold.load(std::memory_order_relaxed); }

    /** Writing thread: emits the signal. */
    void NotifyRecordingState(const String& path, bool started);

protected:
    void ProcessAudio(RenderContext& context, ProcessingElementState& state, std::uint32_t numFrames,
                      float* const* channels, std::uint8_t* inputSilent) noexcept override;
    void ProcessIdle(RenderContext& context, ProcessingElementState& state, std::uint32_t numFrames) noexcept override;

private:
    friend class SamplingWritingThread;

    enum class CommandType : std::int32_t
    {
        empty = -1,
        add = 0,
        remove = 1
    };

    struct Command
    {
        CommandType type = CommandType::empty;
        SamplingJob* job = nullptr;
    };

    bool Post(CommandType type, SamplingJob* job);
    /** Writing thread: takes the commands, then drains while audio is there. */
    void RunPass();
    void EndJob(SamplingJob* job);

    std::atomic<float> threshold {0.0f};
    std::atomic<std::uint32_t> commandRead {0};
    std::atomic<std::uint32_t> commandWrite {0};
    std::array<Command, numCommandSlots> commands {};
    std::set<SamplingJob*> jobs;              // writing thread
    std::atomic<std::uint32_t> jobCount {0};  // written by the writing thread, read by the audio thread
    std::atomic<std::uint64_t> overruns {0};  // written by the audio thread
    std::uint64_t overrunsSeen = 0;           // writing thread
    std::mutex ringLock;                      // writing thread against InitOutputBus; never the audio thread
    std::vector<std::unique_ptr<SamplingRing>> rings;
    std::vector<float> interleaved;           // writing thread
    std::unique_ptr<SamplingWritingThread> writingThread;
};

} // namespace qel
