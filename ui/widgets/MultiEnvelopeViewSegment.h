#pragma once

#include <optional>

#include <juce_gui_basics/juce_gui_basics.h>

namespace qel
{

class MultiEnvelopeViewContent;

/** The curve of the envelope editor canvas that ends at one point: drawn from the previous point's
    level to this point's with the point's curve; a vertical drag bends it (Shift fine), Alt-click
    resets it to linear and a double click inserts a point on it. Message thread only. */
class MultiEnvelopeViewSegment : public juce::Component, public juce::SettableTooltipClient
{
public:
    explicit MultiEnvelopeViewSegment(int segmentIndex);

    [[nodiscard]] int GetSegmentIndex() const noexcept { return segmentIndex; }

    /** The level at p (0..1) of a segment from startLevel to endLevel with curve k. */
    [[nodiscard]] static double CurveValue(double startLevel, double endLevel, double k, double p) noexcept;

    /** y on the drawn curve at local x. */
    [[nodiscard]] float CurveYAt(float x) const;

    /** Throws the paths away and repaints. */
    void ResetPath();

    bool hitTest(int x, int y) override;
    void paint(juce::Graphics& g) override;
    void resized() override { ResetPath(); }
    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;
    void mouseDoubleClick(const juce::MouseEvent& e) override;

private:
    [[nodiscard]] MultiEnvelopeViewContent* GetCanvas() const;
    void BuildPaths(int clipX, int clipWidth);

    const int segmentIndex;
    juce::Path curvePath;
    juce::Path hitOutline;
    std::optional<float> curveAtDown;
    float lastAmount = 0.0f;
};

} // namespace qel
