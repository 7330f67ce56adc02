#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

#include "app/platform/HostIconView.h"
#include "app/platform/HostTransportGeometry.h"
#include "app/platform/HostTransportSource.h"
#include "ui/widgets/Button.h"

namespace qel
{

/** The floating bar that remote-controls an inter-app host's transport: play, record, rewind and
    a button that switches to the host, with a drag handle at its end. It shows itself (40 x 200
    vertical, 200 x 40 horizontal) only while a host is connected and answering, and 0 x 0 otherwise;
    the buttons' lit states follow what the host reports, never the taps themselves. The buttons
    show the SVG images "edit-footer_play_16x16.svg" (play), "edit-footer_play_14x14.svg" (record)
    and "edit-footer_forward_16x16.svg" (rewind) of the app's common pictures, which
    commonPicture turns into a path; without it, their texts.

    Message thread. The source's changed callback may come from the audio thread: it only triggers
    the asynchronous update. */
class IAAHostTransport : public juce::Component, private juce::Button::Listener, private juce::AsyncUpdater
{
public:
    using PicturePath = std::function<String(const String& name)>;

    IAAHostTransport(HostTransportSource& source, int deviceCode, PicturePath commonPicture = {});
    ~IAAHostTransport() override;

    /** Shows or hides the bar after the connection state. */
    void updateHostDisplay();
    [[nodiscard]] bool IsShown() const noexcept { return shown; }

    [[nodiscard]] juce::Button& GetPlayButton() noexcept { return play; }
    [[nodiscard]] juce::Button& GetRecordButton() noexcept { return record; }
    [[nodiscard]] juce::Button& GetRewindButton() noexcept { return rewind; }
    [[nodiscard]] juce::Button& GetHostButton() noexcept { return host; }
    [[nodiscard]] const HostIconView& GetHostIconView() const noexcept { return hostIcon; }

    static constexpr const char* playImage = "edit-footer_play_16x16.svg";
    static constexpr const char* recordImage = "edit-footer_play_14x14.svg";
    static constexpr const char* rewindImage = "edit-footer_forward_16x16.svg";

    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;
    void paint(juce::Graphics& g) override;
    void resized() override;

private:
    void handleAsyncUpdate() override;
    void buttonClicked(juce::Button* button) override;

    HostTransportSource& source;
    PicturePath commonPicture;
    HostTransportGeometry::Orientation orientation;
    int dragOffset = 0;
    bool dragging = false;
    bool shown = false;
    Button host { {}, {} };
    HostIconView hostIcon;
    Button play { ">", {} };
    Button record { "o", {} };
    Button rewind { "<<", {} };
};

} // namespace qel
