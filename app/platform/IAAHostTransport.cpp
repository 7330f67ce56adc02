#include "app/platform/IAAHostTransport.h"

namespace qel
{

using Geometry = HostTransportGeometry;

IAAHostTransport::IAAHostTransport(HostTransportSource& transportSource, int deviceCode)
    : source(transportSource), orientation(Geometry::ForDeviceCode(deviceCode))
{
    for (juce::TextButton* button : { &host, &play, &record, &rewind })
    {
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
    for (juce::TextButton* button : { &play, &record, &rewind, &host })
    {
        button->setBounds(vertical ? 0 : at, vertical ? at : 0, Geometry::cell, Geometry::cell);
        at += Geometry::cell;
    }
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
