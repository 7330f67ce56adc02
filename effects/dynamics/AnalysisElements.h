#pragma once

#include "engine/element/BasicProcessingElement.h"

#include <cstdint>

namespace qel
{

/*  The analysis elements: a phase meter, a spectrum analyzer and a tuner. Each sits in an insert
    chain like an effect but leaves the audio as it is; it only holds the display settings of its
    measurement as element-level parameters (saved with the element's XML, set and read by name,
    id or generic id, shown with their value texts). Nothing here measures anything: a view that
    displays a measurement takes these settings from the element.

    Threading: setters write plain members (the audio thread never reads them); ProcessAudio does
    nothing. */

/** "PhaseMeter": refresh rate, decay and amplitude mode. */
class PhaseMeter : public BasicProcessingElement
{
public:
    explicit PhaseMeter(const String& instanceName = String());

    struct Ids
    {
        std::uint32_t refreshRate, decay, ampMode;
    };
    /** Registered once per process. Any thread. */
    [[nodiscard]] static const Ids& RegisterParameters();

    [[nodiscard]] std::uint32_t MapParameterId(std::uint32_t parameterId) const override;
    [[nodiscard]] std::uint32_t GetTailSamples() const noexcept override { return 0; }

    void SetRefreshRate(float value) noexcept { refreshRate = value; }
    [[nodiscard]] float GetRefreshRate() const noexcept { return refreshRate; }
    void SetDecay(float value) noexcept { decay = value; }
    [[nodiscard]] float GetDecay() const noexcept { return decay; }
    void SetAmpMode(int value) noexcept { ampMode = value; }
    [[nodiscard]] int GetAmpMode() const noexcept { return ampMode; }

protected:
    void ProcessAudio(RenderContext&, ProcessingElementState&, std::uint32_t, float* const*,
                      std::uint8_t*) noexcept override
    {
    }

private:
    float refreshRate = 20.0f; // ms
    float decay = 100.0f;      // ms
    std::int32_t ampMode = 0;
};

/** "SpectrumAnalyzer": FFT size (as its log2), drawing, x scale, window, refresh rate and the
    shown dB span. */
class SpectrumAnalyzer : public BasicProcessingElement
{
public:
    explicit SpectrumAnalyzer(const String& instanceName = String());

    struct Ids
    {
        std::uint32_t logFftSize, graphType, xScaleType, windowType, refreshRate, maxDecibels, rangeDecibels;
    };
    [[nodiscard]] static const Ids& RegisterParameters();

    [[nodiscard]] std::uint32_t MapParameterId(std::uint32_t parameterId) const override;
    [[nodiscard]] std::uint32_t GetTailSamples() const noexcept override { return 0; }

    void SetLogFftSize(int value) noexcept { logFftSize = value; }
    [[nodiscard]] int GetLogFftSize() const noexcept { return logFftSize; }
    void SetGraphType(int value) noexcept { graphType = value; }
    [[nodiscard]] int GetGraphType() const noexcept { return graphType; }
    void SetXScaleType(int value) noexcept { xScaleType = value; }
    [[nodiscard]] int GetXScaleType() const noexcept { return xScaleType; }
    void SetWindowType(int value) noexcept { windowType = value; }
    [[nodiscard]] int GetWindowType() const noexcept { return windowType; }
    void SetRefreshRate(float value) noexcept { refreshRate = value; }
    [[nodiscard]] float GetRefreshRate() const noexcept { return refreshRate; }
    void SetMaxDecibels(float value) noexcept { maxDecibels = value; }
    [[nodiscard]] float GetMaxDecibels() const noexcept { return maxDecibels; }
    void SetRangeDecibels(float value) noexcept { rangeDecibels = value; }
    [[nodiscard]] float GetRangeDecibels() const noexcept { return rangeDecibels; }

protected:
    void ProcessAudio(RenderContext&, ProcessingElementState&, std::uint32_t, float* const*,
                      std::uint8_t*) noexcept override
    {
    }

private:
    std::int32_t logFftSize = 11;
    std::int32_t graphType = 0;
    std::int32_t xScaleType = 1;
    std::int32_t windowType = 1;
    float refreshRate = 100.0f;  // ms
    float maxDecibels = 0.0f;    // dB
    float rangeDecibels = 90.0f; // dB
};

/** "Tuner": refresh rate and the range of notes it looks for. */
class Tuner : public BasicProcessingElement
{
public:
    explicit Tuner(const String& instanceName = String());

    struct Ids
    {
        std::uint32_t refreshRate, freqMin, freqMax;
    };
    [[nodiscard]] static const Ids& RegisterParameters();

    [[nodiscard]] std::uint32_t MapParameterId(std::uint32_t parameterId) const override;
    [[nodiscard]] std::uint32_t GetTailSamples() const noexcept override { return 0; }

    void SetRefreshRate(float value) noexcept { refreshRate = value; }
    [[nodiscard]] float GetRefreshRate() const noexcept { return refreshRate; }
    void SetFreqMin(int value) noexcept { freqMin = value; }
    [[nodiscard]] int GetFreqMin() const noexcept { return freqMin; }
    void SetFreqMax(int value) noexcept { freqMax = value; }
    [[nodiscard]] int GetFreqMax() const noexcept { return freqMax; }

protected:
    void ProcessAudio(RenderContext&, ProcessingElementState&, std::uint32_t, float* const*,
                      std::uint8_t*) noexcept override
    {
    }

private:
    float refreshRate = 100.0f;  // ms
    std::int32_t freqMin = 24;   // MIDI key
    std::int32_t freqMax = 127;  // MIDI key
};

} // namespace qel
