#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "foundation/String.h"

namespace qel
{

class Element;
class EngineProxy;
class MultiEnvelopeViewContent;

/** The editor of a multi-point envelope element: a frame with a one-pixel black border around a
    viewport that scrolls the editing canvas (MultiEnvelopeViewContent) when it is zoomed wider
    than the view, and a status line over the top-left corner that shows the value being dragged.

    Thread safety: message thread only. */
class MultiEnvelopeView : public juce::Component
{
public:
    enum ColourIds
    {
        backgroundColourId = 0x20017000,
        lineColourId = 0x20017001,
        handleColourId = 0x20017002,
        loopStartHandleColourId = 0x20017003,
        loopEndHandleColourId = 0x20017004,
        loopRegionColourId = 0x20017005,
        gridColourId = 0x20017006,
    };

    /** Size of the view made by Create. */
    static constexpr int defaultWidth = 400;
    static constexpr int defaultHeight = 120;

    MultiEnvelopeView(EngineProxy& engineProxy, const String& path);
    ~MultiEnvelopeView() override;

    /** The editor of a multi-envelope element: the view bound to the element's path, sized
        400 x 120. The caller owns it. */
    [[nodiscard]] static std::unique_ptr<MultiEnvelopeView> Create(Element& element, EngineProxy& engineProxy);

    /** Shows text in the status line, or hides the line keeping the text. Repaints. */
    void ShowStatus(const String& text, bool visible);

    [[nodiscard]] bool IsStatusVisible() const noexcept { return statusVisible; }
    [[nodiscard]] const String& GetStatusText() const noexcept { return statusText; }
    [[nodiscard]] MultiEnvelopeViewContent& GetContent() noexcept { return *content; }
    [[nodiscard]] juce::Viewport& GetViewport() noexcept { return viewport; }

    void paint(juce::Graphics& g) override;
    void paintOverChildren(juce::Graphics& g) override;
    void resized() override;

private:
    EngineProxy& engineProxy;
    String path;
    juce::Viewport viewport;
    MultiEnvelopeViewContent* content = nullptr; // owned by the viewport
    String statusText;
    bool statusVisible = false;

    JUCE_DECLARE_NON_COPYABLE(MultiEnvelopeView)
};

} // namespace qel
