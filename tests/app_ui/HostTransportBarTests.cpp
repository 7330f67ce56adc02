// The host transport bar: shown only while a host is connected and answering, taps become remote
// controls, lit states follow the host, and the handle drags the bar along its edge.

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "app/platform/IAAHostTransport.h"
#include "ui/UiTestSupport.h"
#include "vfs/VFSHolder.h"

namespace qel
{
namespace
{

// Runs IAAHostTransport against in-memory hosts and checks both directions of its traffic. State
// goes in through the fakes' getters: a test sets the flags, calls changed(), pumps the message
// loop and then reads the bar's bounds, toggle states or pixels. Taps come out as ordered entries
// in sent or as a count in switches. The drag test hands the bar mouse events directly instead.
// Every host is declared before its bar, so the bar is destroyed first.
struct FakeHost final : HostTransportSource
{
    bool IsConnected() const override { return connected; }
    bool IsHostInfoValid() const override { return valid; }
    bool IsHostPlaying() const override { return playing; }
    bool IsHostRecording() const override { return recording; }
    void SendRemoteControl(RemoteControl event) override { sent.push_back(event); }
    void SwitchToHost() override { ++switches; }

    bool connected = false, valid = false, playing = false, recording = false;
    std::vector<RemoteControl> sent;
    int switches = 0;
};

// Blocks for about 30 ms while queued messages are delivered. triggerClick() only posts the click,
// so a check made before pumping would still see the old state.
void Pump()
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil(30);
}

// Builds a left-button event by hand. Both points are in target's own coordinates, and the event
// counts as dragged when they differ, so passing the same point twice gives a plain press or
// release.
juce::MouseEvent Event(juce::Component& target, juce::Point<float> at, juce::Point<float> downAt)
{
    const juce::Time now = juce::Time::getCurrentTime();
    return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), at,
                            juce::ModifierKeys::leftButtonModifier, juce::MouseInputSource::defaultPressure,
                            juce::MouseInputSource::defaultOrientation, juce::MouseInputSource::defaultRotation,
                            juce::MouseInputSource::defaultTiltX, juce::MouseInputSource::defaultTiltY, &target, &target,
                            now, downAt, now, 1, at != downAt);
}

TEST(HostTransportBar, ShowsOnlyWhileTheHostAnswers)
{
    UnconnectedHostTransport desktop;
    IAAHostTransport idle(desktop, 257);
    Pump();
    EXPECT_FALSE(idle.IsShown());
    EXPECT_EQ(idle.getBounds().getWidth(), 0);

    FakeHost hostApp;
    // Built while the host is still disconnected, so it is the later changed() that has to bring
    // the bar up.
    IAAHostTransport bar(hostApp, 257);
    hostApp.connected = hostApp.valid = true;
    hostApp.changed();
    Pump();
    EXPECT_TRUE(bar.IsShown());
    EXPECT_EQ(bar.getWidth(), 40);
    EXPECT_EQ(bar.getHeight(), 200);
    // The bar is a column of five 40-pixel cells: play, record, rewind, host, handle. The host
    // button is the fourth, so its top is 3 * 40 = 120.
    EXPECT_EQ(bar.GetHostButton().getBounds(), juce::Rectangle<int>(0, 120, 40, 40));

    hostApp.valid = false; // connected, but no longer answering its transport callbacks
    hostApp.changed();
    Pump();
    EXPECT_FALSE(bar.IsShown());

    FakeHost phoneHost;
    phoneHost.connected = phoneHost.valid = true;
    // The host already answers here and the size is read without pumping, so construction alone
    // must lay the bar out. At 563 the cells run in a row, which puts rewind, the third, at x = 2
    // * 40 = 80.
    IAAHostTransport horizontal(phoneHost, 563);
    EXPECT_EQ(horizontal.getWidth(), 200);
    EXPECT_EQ(horizontal.GetRewindButton().getBounds(), juce::Rectangle<int>(80, 0, 40, 40));
}

TEST(HostTransportBar, TapsAreRemoteControlsAndTheHostLightsTheButtons)
{
    FakeHost hostApp;
    hostApp.connected = hostApp.valid = true;
    IAAHostTransport bar(hostApp, 257);
    Pump();

    bar.GetPlayButton().triggerClick();
    bar.GetRecordButton().triggerClick();
    bar.GetRewindButton().triggerClick();
    bar.GetHostButton().triggerClick();
    Pump();
    using R = HostTransportSource::RemoteControl;
    // Four taps leave three entries, because the host button goes through SwitchToHost() and not
    // through a remote control.
    EXPECT_EQ(hostApp.sent, (std::vector<R> { R::togglePlayPause, R::toggleRecord, R::rewind }));
    EXPECT_EQ(hostApp.switches, 1);
    EXPECT_FALSE(bar.GetPlayButton().getToggleState()); // not until the host says so

    hostApp.playing = true;
    hostApp.changed();
    Pump();
    EXPECT_TRUE(bar.GetPlayButton().getToggleState());
    EXPECT_FALSE(bar.GetRecordButton().getToggleState());
}

TEST(HostTransportBar, TheHandleDragsTheBarAlongTheEdge)
{
    FakeHost hostApp;
    hostApp.connected = hostApp.valid = true;
    juce::Component screen;
    screen.setSize(1024, 768);
    IAAHostTransport bar(hostApp, 257);
    screen.addAndMakeVisible(bar);
    bar.setTopLeftPosition(0, 300);

    // The handle is the last cell, y 160 to 200, so a press at 190 lands inside it.
    const juce::Point<float> handle(20.0f, 190.0f);
    bar.mouseDown(Event(bar, handle, handle));
    // 50 pixels below the press takes the top from 300 to 350. The two drags after it overshoot
    // and are held inside the parent, at 0 and at 768 - 200 = 568.
    bar.mouseDrag(Event(bar, handle + juce::Point<float>(0, 50), handle));
    EXPECT_EQ(bar.getY(), 350);
    bar.mouseDrag(Event(bar, { 20.0f, -1000.0f }, handle));
    EXPECT_EQ(bar.getY(), 0);
    bar.mouseDrag(Event(bar, { 20.0f, 5000.0f }, handle));
    EXPECT_EQ(bar.getY(), 768 - 200);
    bar.mouseUp(Event(bar, handle, handle));

    const juce::Point<float> button(20.0f, 100.0f); // not the handle: no drag
    bar.mouseDown(Event(bar, button, button));
    bar.mouseDrag(Event(bar, button + juce::Point<float>(0, 50), button));
    EXPECT_EQ(bar.getY(), 568);
}


/** Near enough to a colour: the pictures are anti-aliased at their edges. */
bool HostBarNear(juce::Colour seen, juce::Colour wanted)
{
    // A difference of exactly 24 still passes, and alpha is not compared. Lit and unlit stay
    // distinct: amber's blue is 70 and grey's is 200.
    const auto close = [](juce::uint8 a, juce::uint8 b) { return std::abs(int(a) - int(b)) <= 24; };
    return close(seen.getRed(), wanted.getRed()) && close(seen.getGreen(), wanted.getGreen())
        && close(seen.getBlue(), wanted.getBlue());
}

struct IconHost final : HostTransportSource
{
    bool IsConnected() const override { return true; }
    bool IsHostInfoValid() const override { return true; }
    bool IsHostPlaying() const override { return playing; }
    bool IsHostRecording() const override { return false; }
    void SendRemoteControl(RemoteControl) override {}
    void SwitchToHost() override {}
    juce::String GetHostIconName() const override { return "host_jack_30x30.svg"; }
    bool playing = false;
};

TEST(HostTransportBar, TheBarDrawsItsPicturesAndTheHostsIcon)
{
    // The holder is shared by the whole process, so a root that is already mounted is kept.
    if (VFSHolder::GetInstance().FindVolume("/") == nullptr) // the pictures are read through it
        VFSHolder::GetInstance().MountNativeRoot();
    IconHost hostApp;
    IAAHostTransport bar(hostApp, 257, [](const String& name) {
        return String(QEL_APP_UI_RESOURCES) + "/common/" + name;
    });
    Pump();
    // Fatal, because a hidden bar has no width and the pixel checks below need a laid-out one.
    ASSERT_TRUE(bar.IsShown());
    EXPECT_TRUE(bar.GetHostIconView().HasIcon());
    // A 30-pixel icon centred in the 40-pixel host cell: 5 in from the left, and 120 + 5 = 125
    // down.
    EXPECT_EQ(bar.GetHostIconView().getBounds(), juce::Rectangle<int>(5, 125, 30, 30));

    const juce::Colour grey(0xffc8c8c8), amber(0xffffb246), bar333(0xff333333);
    juce::Image shot = bar.createComponentSnapshot(bar.getLocalBounds());
    EXPECT_TRUE(HostBarNear(shot.getPixelAt(20, 20), grey)) << "play"; // the triangle's middle
    EXPECT_TRUE(HostBarNear(shot.getPixelAt(20, 60), grey)) << "record"; // the dot
    EXPECT_TRUE(HostBarNear(shot.getPixelAt(18, 100), grey)) << "rewind"; // its first arrow
    EXPECT_TRUE(HostBarNear(shot.getPixelAt(29, 84), bar333)) << "rewind: outside its arrows";
    // Four pixels in from the icon's left edge at 5, on its middle row, 125 + 15 = 140.
    EXPECT_TRUE(HostBarNear(shot.getPixelAt(9, 140), juce::Colour(0xff09d4bb))) << "the host icon's ring";
    EXPECT_TRUE(HostBarNear(shot.getPixelAt(20, 180), bar333)) << "the handle's cell";

    hostApp.playing = true;
    hostApp.changed();
    Pump();
    // The earlier image is a copy that does not follow the bar, so the lit state needs a new
    // snapshot.
    shot = bar.createComponentSnapshot(bar.getLocalBounds());
    EXPECT_TRUE(HostBarNear(shot.getPixelAt(20, 20), amber)) << "play lit while the host plays";
    EXPECT_TRUE(HostBarNear(shot.getPixelAt(20, 60), grey)) << "record stays unlit";
    test::SaveScreenshot(bar, "host-transport-bar");
}

} // namespace
} // namespace qel
