#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/oscillators/sample/LoopRecords.h"
#include "engine/oscillators/sample/LoopSource.h"
#include "engine/oscillators/sample/LoopTiming.h"
#include "engine/sample/SampleAnalysis.h"

namespace qel
{
class MemorySample;
}

namespace qel::LooperScooper
{

/** The slice analysis of one loop sample: where it is cut (markers from the file, from stored loop
    data or from onset detection), how many bars and beats it spans, and, for a wanted tempo and
    output rate, where each slice starts in the output, how fast it is read and how it is gated.

    The settings, tempo and render records are the state the loop-data chunk stores (ReadLoopData,
    WriteLoopData); the slice table and timing are derived from them. Members are public: callers
    read them, write the records in place and call UpdateTiming or UpdateRenderSettings.

    Players never write a shared Loop: each renderer derives its own timing for its wanted tempo
    (ComputeLoopTiming, PlanSlice) from the slice table and the records, and reads the render
    settings through GetRenderSettings, which any thread may replace as a whole
    (SetRenderSettings) while voices play.

    Thread safety: no lock of its own. Built, analysed, retimed and given loop data on a loading or
    message thread while no voice plays it (the owner stops its voices first); onset detection
    allocates. GetRenderSettings and SetRenderSettings from any thread. */
class Loop : public SampleAnalysis
{
public:
    /** Analyses the sample (which must outlive the Loop): stored loop data when its properties
        carry readable bytes, else file markers, else detected transients. */
    Loop(const MemorySample& sample, bool useSimpleTempoHeuristic);
    ~Loop() override;

    Loop(const Loop&) = delete;
    Loop& operator=(const Loop&) = delete;

    /** Replaces the source and analyses it; a null source only drops the old one. */
    void SetSource(std::unique_ptr<LoopSource> newSource, bool useSimpleTempoHeuristic);
    [[nodiscard]] const LoopSource* GetSource() const noexcept { return source.get(); }

    /** The output rate when set, else the sample's rate, else 44100 without a source. */
    [[nodiscard]] float GetSampleRate() const noexcept;
    /** Stores a changed output rate and retimes the slices. */
    void SetSampleRate(float rate);

    /** Copies the three records, rebuilds the slices and retimes them. */
    void SetLoopData(const SlicingSettings& settings, const TempoInfo& tempo, const RenderSettings& render);
    /** Copies the tempo information and retimes the slices. */
    void SetTempoInfo(const TempoInfo& tempo);
    /** Retimes after the tempo information or the range changed in place. No allocation. */
    void UpdateTiming() noexcept;
    /** Recomputes the per-slice values after a render setting changed in place, and publishes
        the render settings to the players. No allocation. */
    void UpdateRenderSettings() noexcept;

    /** The render settings the players use: the record as last published, or as replaced by
        SetRenderSettings. Any thread, the audio thread included. */
    [[nodiscard]] RenderSettings GetRenderSettings() const noexcept { return published.Load(); }
    /** Replaces the players' render settings as a whole (the record itself is not touched, so the
        loading thread's copy never races with a parameter change). Any thread. */
    void SetRenderSettings(const RenderSettings& settings) noexcept { published.Store(settings); }

    /** Whether marker index of the slicing settings cuts (IsMarkerActive). */
    [[nodiscard]] bool IsSliceActive(std::size_t index, bool includeExcluded) const noexcept;

    /** Clears the markers and fills them from the onset detection of the whole sample. */
    void DetectTransients();

    /** The loop-data chunk: always version 2, little-endian. On failure out is left unchanged. */
    static void WriteLoopData(const SlicingSettings& settings, const TempoInfo& tempo, const RenderSettings& render,
                              std::vector<std::uint8_t>& out);
    /** Parses a loop-data chunk of version 0 to 2 into the three records; false for a wrong tag, a
        version above 2, a length field beyond the data, a marker count above 1,000,000 or data
        that ends before its last field. On false the records may be partly overwritten. */
    static bool ReadLoopData(const std::vector<std::uint8_t>& bytes, SlicingSettings& settings, TempoInfo& tempo,
                             RenderSettings& render);

    /** Hands SampleProperties the reader of loop data, so that samples take the tempo (over the
        stored range at the sample's rate) and the meter of their "LLab" chunk. Start-up. */
    static void InstallLoopDataParser();

    /** The current records, with the players' render settings, as a loop-data chunk. */
    bool WriteChunkData(std::vector<std::uint8_t>& bytes) const override;

    /** The chunk's first four bytes: 59 43 6C 01. */
    static constexpr std::uint32_t loopDataTag = 0x016C4359u;
    static constexpr std::uint32_t loopDataVersion = 2;
    static constexpr std::uint32_t maxStoredMarkers = 1'000'000;

    std::unique_ptr<LoopSource> source;
    /** 0 until set: the sample's rate is used. */
    float outputSampleRate = 0.0f;
    /** Handed to the onset detection, milliseconds. */
    float detectionBaseTime = 75.0f;
    SlicingSettings slicing;
    TempoInfo tempoInfo;
    RenderSettings renderSettings;
    std::vector<Slice> slices;
    /** Recorded tempo / wanted tempo. */
    float stretchRatio = 0.0f;
    /** The loop's length in output frames at the wanted tempo. */
    std::uint32_t outputLength = 0;

private:
    SharedRenderSettings published;

    void InitialiseSettings(bool useSimpleTempoHeuristic);
    void BuildSlices();
    void AddSlice(std::uint32_t start, std::uint32_t length);
    /** The per-slice envelope, reader and gate values at the Loop's own tempo. */
    void UpdateSliceParameters() noexcept;
    [[nodiscard]] float GetSourceRate() const noexcept;
};

} // namespace qel::LooperScooper
