#include "app/platform/IAAHostTransport.h"

#include "ui/widgets/UiResources.h"

namespace qel
{

using Geometry = HostTransportGeometry;

IAAHostTransport::IAAHostTransport(HostTransportSource& transportSource, int deviceCode, PicturePath picturePath)
    : source(transportSource), commonPicture(std::move(picturePath)), orientation(Geometry::ForDeviceCode(deviceCode))
{
    host.SetStyle(Button::Text);
    host.addListener(this);
    addAndMakeVisible(host);
    addChildComponent(hostIcon);
    for (auto [button, image] : { std::pair { &play, playImage }, { &record, recordImage }, { &rewind, rewindImage } })
    {
        if (commonPicture)
        {
            // Black in the pictures becomes light grey, amber while lit or pressed.
            Button::DrawableInfo info;
            info.name = commonPicture(image);
            info.colour = juce::Colour(0xffc8c8c8);
            info.downColour = juce::Colour(0xffffb246);
            info.overColour = juce::Colour(0xffffffff);
            info.border = juce::BorderSize<int>(12);
            info.width = info.height = Geometry::cell;
            button->SetDrawable(info, false);
        }
        button->addListener(this);
        addAndMakeVisible(*button);
    }
    source.changed = [this] { triggerAsyncUpdate(); };
    updateHostDisplay();
    triggerAsyncUpdate();
    resized();
}

IAAHostTransport::~IAAHostTransport()
{
    source.changed = nullptr;
    cancelPendingUpdate();
}

void IAAHostTransport::updateHostDisplay()
{
    const bool connected = source.IsConnected() && source.IsHostInfoValid();
    if (connected == shown)
        return;
    shown = connected;
    const juce::String icon = connected ? source.GetHostIconName() : juce::String();
    hostIcon.SetIcon(icon.isNotEmpty() && commonPicture ? DrawableCache::Get(commonPicture(String(icon.toRawUTF8())))
                                                        : nullptr);
    hostIcon.setVisible(connected);
    resized();
}

void IAAHostTransport::handleAsyncUpdate()
{
    updateHostDisplay();
    const bool connected = source.IsConnected();
    play.setToggleState(connected && source.IsHostPlaying(), juce::dontSendNotification);
    record.setToggleState(connected && source.IsHostRecording(), juce::dontSendNotification);
}

void IAAHostTransport::buttonClicked(juce::Button* button)
{
    if (! source.IsConnected())
        return;
    if (button == &host)
        source.SwitchToHost();
    else if (button == &play)
        source.SendRemoteControl(HostTransportSource::RemoteControl::togglePlayPause);
    else if (button == &record)
        source.SendRemoteControl(HostTransportSource::RemoteControl::toggleRecord);
    else if (button == &rewind)
        source.SendRemoteControl(HostTransportSource::RemoteControl::rewind);
}

void IAAHostTransport::resized()
{
    const bool vertical = orientation == Geometry::Orientation::vertical;
    if (! shown)
    {
        setSize(0, 0);
        return;
    }
    setSize(vertical ? Geometry::cell : Geometry::length, vertical ? Geometry::length : Geometry::cell);
    int at = 0;
    for (juce::Button* button : { static_cast<juce::Button*>(&play), static_cast<juce::Button*>(&record),
                                  static_cast<juce::Button*>(&rewind), static_cast<juce::Button*>(&host) })
    {
        button->setBounds(vertical ? 0 : at, vertical ? at : 0, Geometry::cell, Geometry::cell);
        at += Geometry::cell;
    }
    // The icon sits in the host button's cell, 5 pixels in.
    const int iconAt = 3 * Geometry::cell + 5;
    hostIcon.setBounds(vertical ? 5 : iconAt, vertical ? iconAt : 5, Geometry::cell - 10, Geometry::cell - 10);
}

void IAAHostTransport::paint(juce::Graphics& g)
{
    const auto bounds = getLocalBounds().toFloat();
    g.setColour(juce::Colour(0xee333333));
    g.fillRoundedRectangle(bounds, 5.0f);
    g.setColour(juce::Colour(0xff333333));
    g.drawRoundedRectangle(bounds, 5.0f, 2.0f);
}

void IAAHostTransport::mouseDown(const juce::MouseEvent& e)
{
    const auto at = e.getMouseDownPosition();
    dragging = Geometry::IsOnHandle(orientation, at.x, at.y);
    if (dragging)
        dragOffset = Geometry::DragOffset(orientation, at.x, at.y);
}

void IAAHostTransport::mouseDrag(const juce::MouseEvent& e)
{
    auto* parent = getParentComponent();
    if (! dragging || parent == nullptr)
        return;
    const auto pointer = e.getEventRelativeTo(parent).getPosition();
    if (orientation == Geometry::Orientation::vertical)
        setTopLeftPosition(getX(), Geometry::DraggedStart(pointer.y, dragOffset, parent->getHeight()));
    else
        setTopLeftPosition(Geometry::DraggedStart(pointer.x, dragOffset, parent->getWidth()), getY());
}

void IAAHostTransport::mouseUp(const juce::MouseEvent&)
{
    dragging = false;
}

} // namespace qel
