#pragma once

#include <functional>
#include <memory>

#include <juce_gui_basics/juce_gui_basics.h>

#include "scriptui/ElementParameterValue.h"

namespace qel::ScriptUI
{

/** A square pad with one handle; the position is (x, y) in 0..1, y growing upward. Dragging calls
    the position callback. Background colour id 0x20021000, handle colour 0x20021001 (inherited
    from parents); a handle image replaces the drawn circle. Message thread. */
class XYPad : public juce::Component
{
public:
    static constexpr int kBackgroundColourId = 0x20021000;
    static constexpr int kHandleColourId = 0x20021001;
    static constexpr float kHandleRadius = 8.0f;

    std::function<void(float x, float y)> onMove;

    void SetPosition(float x, float y);
    [[nodiscard]] juce::Point<float> GetPosition() const noexcept { return position; }
    void SetHandleImage(const juce::Image& image);
    [[nodiscard]] const juce::Image& GetHandleImage() const noexcept { return handle; }

    void paint(juce::Graphics& g) override;
    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;

private:
    void MoveTo(juce::Point<float> at);

    juce::Point<float> position;
    juce::Image handle;
};

/** The XY pad over two parameters of an element: the handle follows both parameters, dragging it
    writes them (deferred). An axis whose id is 0 follows and writes nothing. Message thread. */
class ParamXY : public juce::Component, private juce::AsyncUpdater
{
public:
    ParamXY(EngineProxy& proxy, const String& path, unsigned idX, unsigned idY);
    ~ParamXY() override;

    [[nodiscard]] XYPad& GetPad() noexcept { return pad; }
    [[nodiscard]] ElementParameterValue& GetX() noexcept { return *valueX; }
    [[nodiscard]] ElementParameterValue& GetY() noexcept { return *valueY; }

    void resized() override { pad.setBounds(getLocalBounds()); }
    /** Heard from the pad: a drag is under way between these two. */
    void mouseDown(const juce::MouseEvent&) override { dragging = true; }
    void mouseUp(const juce::MouseEvent&) override { dragging = false; }

private:
    void handleAsyncUpdate() override;
    void OnEngineChange();

    XYPad pad;
    std::unique_ptr<ElementParameterValue> valueX;
    std::unique_ptr<ElementParameterValue> valueY;
    bool dragging = false;
};

} // namespace qel::ScriptUI
