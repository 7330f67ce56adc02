#pragma once

#include <memory>
#include <vector>

#include <juce_gui_basics/juce_gui_basics.h>

#include "ui/views/ElementView.h"

namespace qel
{

class AudioMeter;
class MonitoringHelper;
class ProcessingElement;

/** The fraction of a bar's length at which a level is drawn: linear in dB between -70 dB (0),
    -60 (0.025), -50 (0.075), -40 (0.15), -30 (0.3), -20 (0.5), 0 (1.0) and +6 dB (1.15). A level
    of 0 or less counts as -70 dB. */
[[nodiscard]] float MeterPosition(float linearLevel) noexcept;

/** The film-strip frame for a linear level: frames run from -70 dB (first) to +6 dB (last), so
    frame = (dB + 70) / 76 of the count, clamped; a level of 0 or less is -70 dB. */
[[nodiscard]] int FilmStripFrame(float linearLevel, int frames) noexcept;

/** One bar: zones coloured by level, a falling bar and a held peak marker, or a film-strip frame. */
class AudioMeterVU : public juce::Component
{
public:
    explicit AudioMeterVU(AudioMeter& owner) : meter(owner) {}

    /** Marks the bar dirty when the level changed. */
    void SetLevel(float newLevel) noexcept;
    [[nodiscard]] bool TakeDirty() noexcept { return std::exchange(dirty, false) || peakPos > 0; }
    [[nodiscard]] int GetBarPos() const noexcept { return barPos; }
    [[nodiscard]] int GetPeakPos() const noexcept { return peakPos; }

    void paint(juce::Graphics&) override;
    void resized() override { peakPos = 0; }

private:
    AudioMeter& meter;
    float level = 0.0f;
    int barPos = 0;
    float barFall = 0.97f;
    int peakPos = 0;
    int peakAge = 0;
    float peakFall = 0.999997f;
    int peakColourId = 0x20022003;
    bool dirty = true;
};

/** The dB scale beside the bars. */
class AudioMeterScale : public juce::Component
{
public:
    explicit AudioMeterScale(AudioMeter& owner) : meter(owner) {}
    void paint(juce::Graphics&) override;

private:
    AudioMeter& meter;
};

/** A level meter bound by path to one output of a processing element. It polls the element's
    monitor (RMS per channel, fed by the audio thread under the monitor's own try-lock) every
    60 ms; nothing of the meter runs on the audio thread. Message thread. */
class AudioMeter : public juce::Component, public ElementView, private juce::Timer
{
public:
    AudioMeter(EngineProxy& proxy, const String& path, int orientation, int output, bool postProcessing);
    ~AudioMeter() override;

    void SetShowScale(bool on);
    void SetSingleMeter(bool on);
    /** Bars taken from a film strip of frames stacked top to bottom (no ballistics, no peak);
        an invalid image or no frames returns to drawn bars. */
    void SetImage(const juce::Image& image, int frames);
    [[nodiscard]] const juce::Image& GetImage() const noexcept { return image; }
    [[nodiscard]] int GetImageFrames() const noexcept { return imageFrames; }

    /** Reads the levels once (the timer's work). */
    void ReadLevels();

    [[nodiscard]] int GetNumMeters() const noexcept { return numMeters; }
    [[nodiscard]] bool IsVertical() const noexcept { return orientation == 0; }
    [[nodiscard]] float GetLength() const noexcept { return length; }
    [[nodiscard]] int GetZeroPos() const noexcept { return zeroPos; }
    [[nodiscard]] int GetMinus3Pos() const noexcept { return minus3Pos; }
    [[nodiscard]] int GetMinus6Pos() const noexcept { return minus6Pos; }
    [[nodiscard]] int GetMinus10Pos() const noexcept { return minus10Pos; }
    [[nodiscard]] int GetHoldTicks() const noexcept { return holdTicks; }
    [[nodiscard]] const std::vector<std::unique_ptr<AudioMeterVU>>& GetBars() const noexcept { return bars; }

    void resized() override;

protected:
    void ElementChanged(const ElementChange& change) override;

private:
    void timerCallback() override { ReadLevels(); }
    void Rebuild();
    void Unbind();

    int numMeters = 2;
    juce::Image image;
    int imageFrames = 0;
    const int output;
    const int orientation;
    bool showScale = true;
    bool singleMeter = false;
    std::vector<float> levels;
    std::vector<std::unique_ptr<AudioMeterVU>> bars;
    std::unique_ptr<AudioMeterScale> scale;
    float length = 0.0f;
    int zeroPos = 0, minus3Pos = 0, minus6Pos = 0, minus10Pos = 0;
    std::shared_ptr<MonitoringHelper> monitor;
    const bool postProcessing;
    int holdTicks = 16;
    int gap = -1;
    ProcessingElement* element = nullptr;
};

} // namespace qel
