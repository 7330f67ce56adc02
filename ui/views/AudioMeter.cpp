/*
 * Draws level meters whose bars follow the RMS levels of one output of a processing element.
 * ElementChanged binds the meter: it takes a bus on the monitor, rebuilds the bars for the channel
 * count and starts the timer that calls ReadLevels. That passes the readings to the bars and
 * repaints those that changed or still show a peak. The bars and the scale hold no geometry; they
 * ask the owning meter for the pixel positions computed in resized. Fall and peak hold advance
 * inside paint, so repainting is what moves them.
 */
#include "ui/views/AudioMeter.h"

#include <algorithm>
#include <cmath>

#include "engine/element/ProcessingElement.h"
#include "plugin/bus/MonitoringHelper.h"
#include "plugin/framework/ElementProxy.h"

namespace qel
{

float MeterPosition(float linearLevel) noexcept
{
    // Written as a negated comparison so that NaN also lands here, before the logarithm.
    if (! (linearLevel > 0.0f))
        return 0.0f;
    const float l = std::log10(linearLevel);
    const float db = 20.0f * l;
    if (db < -70.0f)
        return 0.0f;
    if (db < -60.0f)
        return 0.175f + 0.0025f * db;
    // From here to -20 dB the slope applies to l, not db: 0.1 per unit of l is 0.005 per dB.
    // Neighbouring segments must agree at their joins, or the bar would jump: at -50 dB, l is -2.5
    // and both this line and the next segment give 0.075.
    if (db < -50.0f)
        return 0.325f + 0.1f * l;
    if (db < -40.0f)
        return 0.45f + 0.15f * l;
    if (db < -30.0f)
        return 0.75f + 0.3f * l;
    if (db < -20.0f)
        return 0.9f + 0.4f * l;
    if (db <= 6.0f)
        return 1.0f + 0.025f * db;
    return 1.15f;
}

//==================================================================================================

void AudioMeterVU::SetLevel(float newLevel) noexcept
{
    if (newLevel != level)
    {
        level = newLevel;
        dirty = true;
    }
}

int FilmStripFrame(float linearLevel, int frames) noexcept
{
    if (frames <= 0)
        return 0;
    const float db = linearLevel > 0.0f ? std::clamp(20.0f * std::log10(linearLevel), -70.0f, 6.0f) : -70.0f;
    // The factors are 1/76 and 70/76. With 100 frames, 0 dB gives 92.1 and so frame 92; +6 dB
    // gives about 100, which the clamp brings back to 99.
    const auto frame = static_cast<int>((db * 0.013157895f + 0.92105263f) * static_cast<float>(frames));
    return std::clamp(frame, 0, frames - 1);
}

void AudioMeterVU::paint(juce::Graphics& g)
{
    const int w = getWidth(), h = getHeight();
    if (const juce::Image& strip = meter.GetImage(); strip.isValid() && meter.GetImageFrames() > 0)
    {
        const int frames = meter.GetImageFrames();
        const int fw = strip.getWidth();
        const int fh = strip.getHeight() / frames;
        const int dw = std::min(fw, w), dh = std::min(fh, h);
        // Multiplying before dividing keeps the frame start accurate when the strip height is no
        // multiple of the count: with 1000 pixels and 101 frames, frame 100 starts at 990, not at
        // 100 * 9 = 900.
        g.drawImage(strip, (w - dw) / 2, (h - dh) / 2, dw, dh, 0, FilmStripFrame(level, frames) * strip.getHeight() / frames,
                    fw, fh);
        return;
    }
    const bool vertical = meter.IsVertical();
    const int zero = meter.GetZeroPos();
    if (isEnabled())
    {
        g.fillAll(findColour(0x20022006, true));
        g.setColour(findColour(0x20022007, true));
        if (vertical)
            g.drawLine(0.0f, static_cast<float>(h - zero), static_cast<float>(w), static_cast<float>(h - zero));
        else
            g.drawLine(static_cast<float>(zero), 0.0f, static_cast<float>(zero), static_cast<float>(h));
    }

    // Above 0 dB the target passes the zero mark and can exceed the component, whose bounds then
    // clip the bar.
    const int target = static_cast<int>(meter.GetLength() * MeterPosition(level));
    if (barPos < target)
    {
        barPos = target;
        barFall = 0.97f;
    }
    else
    {
        // Each paint is one step of the fall, and squaring the factor speeds it up: from 100
        // towards 0 the bar goes to 97, 91, 80. Only a rise resets the factor; a step that would
        // undershoot stops at the target.
        barPos = static_cast<int>(static_cast<float>(barPos) * barFall);
        if (barPos >= target)
            barFall *= barFall;
        else
            barPos = target;
    }

    // Zones from the quiet end: each drawn only as far as the bar reaches.
    const int ends[] = { meter.GetMinus10Pos(), meter.GetMinus6Pos(), meter.GetMinus3Pos(), zero, barPos };
    const int ids[] = { 0x20022004, 0x20022003, 0x20022002, 0x20022001, 0x20022000 };
    int from = 0;
    // With ends at 142 and 161 and the bar at 150, this fills 0 to 142 in the first colour and 142
    // to 150 in the second, then stops.
    for (int i = 0; i < 5 && from < barPos; ++i)
    {
        const int to = std::min(barPos, ends[i]);
        if (to > from)
        {
            g.setColour(findColour(ids[i], true));
            if (vertical)
                g.fillRect(0, h - to, w, to - from);
            else
                g.fillRect(from, 0, to - from, h);
        }
        from = std::max(from, to);
    }

    // The marker stays for the hold count of paints after its last rise. Truncation to int then
    // costs it at least one pixel per paint, even while the factor is still almost 1, and the
    // squaring makes it accelerate.
    if (++peakAge > meter.GetHoldTicks())
    {
        peakPos = static_cast<int>(static_cast<float>(peakPos) * peakFall);
        if (peakPos < meter.GetMinus10Pos())
            peakColourId = 0x20022004;
        peakFall *= peakFall;
    }
    // Runs after the fall, so the marker never ends a paint below the bar. TakeDirty relies on
    // this: a bar that is still falling has a peak above 0 and keeps being repainted.
    if (peakPos < barPos)
    {
        peakPos = barPos;
        peakAge = 0;
        peakFall = 0.999997f;
        peakColourId = barPos <= meter.GetMinus10Pos() ? 0x20022004
                       : barPos <= meter.GetMinus6Pos() ? 0x20022003
                       : barPos <= meter.GetMinus3Pos() ? 0x20022002
                                                        : 0x20022000;
    }
    if (peakPos > 0)
    {
        g.setColour(findColour(peakColourId, true));
        if (vertical)
            g.fillRect(0, h - peakPos, w, 1);
        else
            g.fillRect(peakPos, 0, 1, h);
    }
}

void AudioMeterScale::paint(juce::Graphics& g)
{
    g.setFont(juce::Font(10.0f));
    g.setColour(findColour(0x20022008, true));
    const float length = meter.GetLength();
    // The fractions for -20 dB and below repeat the breakpoints of MeterPosition and must change
    // with them, or the labels no longer match the bars.
    const std::pair<const char*, int> labels[] = {
        { "0", meter.GetZeroPos() },
        { "-3", meter.GetMinus3Pos() },
        { "-6", meter.GetMinus6Pos() },
        { "-10", meter.GetMinus10Pos() },
        { "-20", static_cast<int>(length * 0.5f) },
        { "-30", static_cast<int>(length * 0.3f) },
        { "-40", static_cast<int>(length * 0.15f) },
        { "-50", static_cast<int>(length * 0.075f) },
        { "-60", static_cast<int>(length * 0.025f) },
    };
    int lastLabelEnd = 0;
    const int d = static_cast<int>(g.getCurrentFont().getHeight() / 2.0f);
    for (const auto& [text, position] : labels)
    {
        if (meter.IsVertical())
        {
            // Positions count from the quiet end at the bottom, while y counts from the top.
            const int c = getHeight() - position;
            if (c < d || c > lastLabelEnd + d)
            {
                g.drawText(text, 2, c - d, getWidth() - 3, 2 * d, juce::Justification::centred, false);
                lastLabelEnd = c + 1;
            }
        }
        else
        {
            const int half = g.getCurrentFont().getStringWidth(text) / 2;
            if (position < half || position > lastLabelEnd + half)
            {
                g.drawText(text, position - half, 2, 2 * half, getHeight() - 3, juce::Justification::centredBottom,
                           false);
                lastLabelEnd = position + half + 1;
            }
        }
    }
}

//==================================================================================================

AudioMeter::AudioMeter(EngineProxy& proxy, const String& path, int meterOrientation, int meteredOutput, bool post)
    : ElementView(&proxy), output(meteredOutput), orientation(meterOrientation), postProcessing(post)
{
    // Gives the meter its two default bars, which stay if the path yields no processing element.
    Rebuild();
    AddPathListener(path);
}

AudioMeter::~AudioMeter()
{
    stopTimer();
    Unbind();
    RemoveAllPathListeners();
}

void AudioMeter::Unbind()
{
    stopTimer();
    // The same bus test as in ElementChanged, so a bus is released only if it was acquired. A
    // negative output becomes a huge unsigned value and fails it. Clearing monitor afterwards
    // makes a second call harmless.
    if (monitor != nullptr && element != nullptr && static_cast<std::uint32_t>(output) < monitor->GetNumBuses())
        monitor->ReleaseBus(static_cast<std::uint32_t>(output));
    monitor.reset();
    element = nullptr;
}

void AudioMeter::ElementChanged(const ElementChange& change)
{
    // Must come first, while monitor and element still belong to the old binding whose bus has to
    // be returned.
    Unbind();
    Element* bound = change.element;
    if (auto* proxy = dynamic_cast<ElementProxy*>(bound))
        bound = proxy->GetFirstElement();
    element = dynamic_cast<ProcessingElement*>(bound);
    if (element == nullptr)
        return;

    const std::uint32_t channels = element->GetOutputChannelCount(static_cast<std::uint32_t>(output));
    numMeters = channels != 0 ? static_cast<int>(channels) : 2;
    // Resizes levels to the new channel count before the timer can start reading into it.
    Rebuild();
    monitor = postProcessing ? element->GetOutputMonitoringHelper() : element->GetMonitoringHelper();
    if (monitor != nullptr && static_cast<std::uint32_t>(output) < monitor->GetNumBuses())
    {
        monitor->AcquireBus(static_cast<std::uint32_t>(output));
        startTimer(60);
    }
}

void AudioMeter::SetImage(const juce::Image& newImage, int frames)
{
    // Image and frame count are set or cleared together, so paint never divides by a zero count.
    image = frames > 0 ? newImage : juce::Image();
    imageFrames = image.isValid() ? frames : 0;
    Rebuild();
}

void AudioMeter::SetShowScale(bool on)
{
    showScale = on;
    Rebuild();
}

void AudioMeter::SetSingleMeter(bool on)
{
    singleMeter = on;
    Rebuild();
}

void AudioMeter::Rebuild()
{
    // Detaches the children before their owners destroy them. New bars start with no level, fall
    // or peak.
    removeAllChildren();
    bars.clear();
    scale.reset();
    // One entry per channel even with a single bar, because GetRms receives only a bare pointer
    // and the single bar needs the maximum over the channels.
    levels.assign(static_cast<std::size_t>(std::max(numMeters, 0)), 0.0f);
    const int count = singleMeter ? 1 : numMeters;
    for (int i = 0; i < count; ++i)
    {
        bars.push_back(std::make_unique<AudioMeterVU>(*this));
        addAndMakeVisible(*bars.back());
    }
    if (showScale && count > 0)
    {
        scale = std::make_unique<AudioMeterScale>(*this);
        addAndMakeVisible(*scale);
    }
    // The component's own size has not changed, so the new children would otherwise get no bounds.
    resized();
}

void AudioMeter::ReadLevels()
{
    if (monitor == nullptr || levels.empty())
        return;
    if (! monitor->GetRms(static_cast<std::uint32_t>(output), levels.data()))
        return; // a ring being built: keep the previous reading
    if (singleMeter)
    {
        if (! bars.empty())
            bars.front()->SetLevel(*std::max_element(levels.begin(), levels.end()));
    }
    else
    {
        for (std::size_t i = 0; i < bars.size() && i < levels.size(); ++i)
            bars[i]->SetLevel(levels[i]);
    }
    // TakeDirty clears the flag as it reads it, so it should be called once per bar and reading.
    for (const auto& bar : bars)
        if (bar->TakeDirty())
            bar->repaint();
}

void AudioMeter::resized()
{
    const int w = getWidth(), h = getHeight();
    const int extent = IsVertical() ? h : w;
    // Leaves room beyond 0 dB: an extent of 200 gives a margin of 10 and a length of 190, with
    // zero at 190 and -10 dB at 142.
    const int margin = std::max(2, static_cast<int>(static_cast<float>(extent) * 0.05f));
    length = static_cast<float>(extent - margin);
    zeroPos = static_cast<int>(length * 1.0f);
    minus3Pos = static_cast<int>(length * 0.925f);
    minus6Pos = static_cast<int>(length * 0.85f);
    minus10Pos = static_cast<int>(length * 0.75f);

    const int n = static_cast<int>(bars.size());
    const int scaleSize = scale != nullptr ? std::min(w / 2, 20) : 0;
    // A negative gap means automatic: one pixel between up to four bars, none from five on.
    const int g = gap >= 0 ? gap : (n < 5 ? 1 : 0);
    if (n == 0)
        return;
    if (IsVertical())
    {
        // With a width of 60, two bars, a scale of 20 and a gap of 1, each bar is 39 / 2 = 19 wide
        // and the scale starts at 40.
        const int bw = (w - scaleSize - (n - 1) * g) / n;
        for (int i = 0; i < n; ++i)
            bars[static_cast<std::size_t>(i)]->setBounds(i * (bw + g), 0, bw, h);
        if (scale != nullptr)
            scale->setBounds(n * (bw + g), 0, scaleSize, h);
    }
    else
    {
        const int bh = (h - scaleSize - (n - 1) * g) / n;
        for (int i = 0; i < n; ++i)
            bars[static_cast<std::size_t>(i)]->setBounds(0, i * (bh + g), w, bh);
        if (scale != nullptr)
            scale->setBounds(0, n * (bh + g), w, scaleSize);
    }
}

} // namespace qel
