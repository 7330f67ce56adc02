#include "ui/UiTestSupport.h"

#include "foundation/AsyncSignalChannel.h"
#include "vfs/VFSHolder.h"

// Xlib's error handler, declared here rather than through Xlib's header, whose macros clash with
// the toolkit's names.
extern "C"
{
typedef int (*XlibErrorHandler)(void* display, void* event);
XlibErrorHandler XSetErrorHandler(XlibErrorHandler handler);
}

namespace qel::test
{
namespace
{
int IgnoreXError(void*, void*)
{
    return 0;
}
} // namespace

void PutOnDesktop(juce::Component& component)
{
    (void) juce::Desktop::getInstance().getDisplays(); // the toolkit's display connection first
    XSetErrorHandler(&IgnoreXError);
    component.addToDesktop(0);
    component.setVisible(true);
    PumpMessages(20);
}

void MountNativeRootOnce()
{
    if (VFSHolder::GetInstance().FindVolume("/") == nullptr)
        VFSHolder::GetInstance().MountNativeRoot();
}

void PumpMessages(int milliseconds)
{
    AsyncSignalChannel::DeliverPending();
    juce::MessageManager::getInstance()->runDispatchLoopUntil(milliseconds);
    AsyncSignalChannel::DeliverPending();
}

juce::MouseEvent MouseDriver::Make(juce::Point<float> at, juce::ModifierKeys mods, int clicks, bool dragged)
{
    clock += 50;
    const juce::Time now(clock);
    return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), at, mods,
                            juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                            juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX,
                            juce::MouseInputSource::defaultTiltY, &component, &component, now, downAt, downTime,
                            clicks, dragged);
}

void MouseDriver::Enter(juce::Point<float> at)
{
    component.mouseEnter(Make(at, {}, 0, false));
}

void MouseDriver::Exit(juce::Point<float> at)
{
    component.mouseExit(Make(at, {}, 0, false));
}

void MouseDriver::Press(juce::Point<float> at, juce::ModifierKeys mods)
{
    downAt = at;
    downTime = juce::Time(clock + 50);
    component.mouseDown(Make(at, mods, 1, false));
}

void MouseDriver::Drag(juce::Point<float> to, juce::ModifierKeys mods)
{
    component.mouseDrag(Make(to, mods, 1, true));
}

void MouseDriver::Release(juce::Point<float> at, juce::ModifierKeys mods)
{
    component.mouseUp(Make(at, mods, 1, at != downAt));
}

void MouseDriver::DragAlong(juce::Point<float> from, juce::Point<float> to, int steps)
{
    Press(from);
    for (int step = 1; step <= steps; ++step)
        Drag(from + (to - from) * static_cast<float>(step) / static_cast<float>(steps));
    Release(to);
}

void MouseDriver::Click(juce::Point<float> at, juce::ModifierKeys mods)
{
    Press(at, mods);
    Release(at, mods.withoutMouseButtons());
}

void MouseDriver::DoubleClick(juce::Point<float> at)
{
    Click(at);
    downAt = at;
    component.mouseDoubleClick(Make(at, juce::ModifierKeys::leftButtonModifier, 2, false));
}

void MouseDriver::Wheel(juce::Point<float> at, float deltaY)
{
    juce::MouseWheelDetails wheel {};
    wheel.deltaX = 0.0f;
    wheel.deltaY = deltaY;
    wheel.isReversed = false;
    wheel.isSmooth = false;
    wheel.isInertial = false;
    component.mouseWheelMove(Make(at, {}, 0, false), wheel);
}

std::vector<juce::Image> ImagesOf(const juce::Component& drawable)
{
    std::vector<juce::Image> images;
    if (const auto* image = dynamic_cast<const juce::DrawableImage*>(&drawable))
        images.push_back(image->getImage());
    for (const juce::Component* child : drawable.getChildren())
    {
        std::vector<juce::Image> more = ImagesOf(*child);
        images.insert(images.end(), more.begin(), more.end());
    }
    return images;
}

juce::Image Snapshot(juce::Component& component)
{
    return component.createComponentSnapshot(component.getLocalBounds(), true, 1.0f);
}

juce::Colour ProbePixel(juce::Component& component, int x, int y)
{
    return Snapshot(component).getPixelAt(x, y);
}

juce::File SaveScreenshot(juce::Component& component, const std::string& name)
{
    const juce::File folder = juce::File::getCurrentWorkingDirectory().getChildFile("screenshots");
    folder.createDirectory();
    const juce::File file = folder.getChildFile(juce::String(name) + ".png");
    file.deleteFile();
    juce::FileOutputStream out(file);
    juce::PNGImageFormat png;
    if (out.openedOk())
        png.writeImageToStream(Snapshot(component), out);
    return file;
}

void RecordingContext::setFill(const juce::FillType& fill)
{
    currentFill = fill;
    juce::LowLevelGraphicsSoftwareRenderer::setFill(fill);
}

void RecordingContext::Record()
{
    ++fillCount;
    if (currentFill.isColour())
        filledColours.push_back(currentFill.colour);
}

void RecordingContext::fillRect(const juce::Rectangle<int>& r, bool replace)
{
    Record();
    juce::LowLevelGraphicsSoftwareRenderer::fillRect(r, replace);
}

void RecordingContext::fillRect(const juce::Rectangle<float>& r)
{
    Record();
    juce::LowLevelGraphicsSoftwareRenderer::fillRect(r);
}

void RecordingContext::fillPath(const juce::Path& path, const juce::AffineTransform& transform)
{
    Record();
    juce::LowLevelGraphicsSoftwareRenderer::fillPath(path, transform);
}

std::vector<juce::Colour> RecordPaint(juce::Component& component)
{
    juce::Image image(juce::Image::ARGB, std::max(1, component.getWidth()), std::max(1, component.getHeight()), true);
    RecordingContext context(image);
    juce::Graphics g(context);
    component.paintEntireComponent(g, true);
    return context.filledColours;
}

ScopedMenuScript::ScopedMenuScript(std::vector<int> scripted) : answers(std::move(scripted))
{
    previous = SetMenuRunner([this](const juce::PopupMenu& menu, juce::Component&, int) {
        itemCounts.push_back(menu.getNumItems());
        if (answers.empty())
            return 0;
        const int answer = answers.front();
        answers.erase(answers.begin());
        return answer;
    });
}

ScopedMenuScript::~ScopedMenuScript()
{
    SetMenuRunner(std::move(previous));
}

} // namespace qel::test
