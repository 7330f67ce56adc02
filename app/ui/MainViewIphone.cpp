/*
 * Lays out the main view for phones, with fixed coordinates for each screen class. LayoutFor
 * supplies the header's parts and the keyboard toggle, and resized() applies them, then places the
 * script page and the dock by the same device type. The size report comes last, when the script
 * page has its bounds.
 */
#include "app/ui/MainViewIphone.h"

#include "app/ui/DrawingUtilities.h"

namespace qel
{
namespace
{

using R = juce::Rectangle<int>;

/** The header children of one screen class; O is the offset that centres a 736-point page. */
struct IphoneLayout
{
    int headerHeight;
    R meter;
    R volume;
    // Relative to the main view, the toggle's parent; the other rectangles are relative to the
    // header.
    R toggle;
    R preferences;
    R presetBar;
};

IphoneLayout LayoutFor(int type, int o, bool extension)
{
    switch (type)
    {
        case DrawingUtilities::iPhone480:
            // The meter's rectangle is a limit: LayOutVolume may move its left edge to the right,
            // up to the slider.
            return { 35, extension ? R(384, 9, 84, 10) : R(384, 9, 84, 13), { 361, 7, 136, 16 }, { 215, 251, 51, 30 },
                     { 0, 2, 41, 26 }, { 52, 0, 318, 35 } };
        case DrawingUtilities::iPhone568: case DrawingUtilities::iPhone568_3x:
            return { 35, { 441, 9, 114, 13 }, { 418, 7, 166, 16 }, { 259, 251, 51, 30 }, { 0, 2, 50, 26 }, { 60, 0, 366, 35 } };
        case DrawingUtilities::iPhone667: case DrawingUtilities::iPhone667_3x:
            return { 35, { 517, 10, 134, 16 }, { 493, 8, 197, 19 }, { 303, 294, 59, 35 }, { 0, 2, 58, 31 }, { 72, 0, 442, 35 } };
        case DrawingUtilities::iPhone896: case DrawingUtilities::iPhone896_3x:
            // The toggle moves with the centred page: at width 896 the offset is 80 and it starts
            // at 416. The header parts keep fixed places.
            return { 40, { 653, 11, 148, 18 }, { 620, 11, 204, 20 }, { o + 336, 320, 66, 39 }, { 40, 7, 57, 30 }, { 160, 2, 500, 40 } };
        case DrawingUtilities::iPhone812:
            return { 40, { 611, 14, 148, 18 }, { 580, 14, 204, 20 }, { o + 336, 320, 66, 39 }, { 20, 5, 65, 34 }, { 119, 2, 500, 40 } };
        default:
            return { 40, { 572, 11, 148, 18 }, { 544, 8, 223, 20 }, { 336, 325, 66, 39 }, { 0, 2, 65, 34 },
                     extension ? R(80, 0, 473, 34) : R(80, 0, 473, 40) };
    }
}

} // namespace

MainViewIphone::MainViewIphone(EngineProxy& engineProxy) : MainView(engineProxy)
{
    // With false, this listener hears the dock itself but not its children; the base class's
    // mouseDown then opens the keyboard panel.
    keyboardDock->addMouseListener(this, false);
}

void MainViewIphone::resized()
{
    const int w = getWidth();
    const int h = getHeight();
    const bool extension = IsExtension();
    background->setBounds(getLocalBounds());
    loaderView->setBounds(0, 0, w, h);
    // A 1 x 1 extension view is not a real layout. Going on could report that size to the script
    // and use up the single load request.
    if (extension && w == 1 && h == 1)
        return;

    const int type = DrawingUtilities::Instance().mDeviceType;
    // Width 812 gives 38 and width 736 gives 0. Narrower views give a negative offset, but the
    // classes for small phones do not use it.
    const int o = (w - 736) / 2;
    const auto layout = LayoutFor(type, o, extension);

    header->setBounds(0, 0, w, layout.headerHeight);
    LayOutVolume(layout.volume, layout.meter);
    keyboardToggle->setBounds(layout.toggle);
    preferencesButton->setBounds(layout.preferences);
    presetBar->setBounds(layout.presetBar);

    switch (type)
    {
        case DrawingUtilities::iPhone480: case DrawingUtilities::iPhone568: case DrawingUtilities::iPhone568_3x:
            // The extension shows no dock, so the page takes the whole view; otherwise it stops at
            // 281, where the dock begins.
            scriptDisplay->setBounds(extension ? R(0, 0, w, h) : R(0, 0, w, 281));
            keyboardDock->setBounds(0, 281, w, 39);
            break;
        case DrawingUtilities::iPhone667: case DrawingUtilities::iPhone667_3x:
            scriptDisplay->setBounds(extension ? R(0, 0, w, h) : R(0, 0, w, 329));
            keyboardDock->setBounds(0, 329, w, 46);
            break;
        case DrawingUtilities::iPhone896: case DrawingUtilities::iPhone896_3x:
            // The page keeps its 736 x 364 size and ends at 365, so the dock, added later and
            // drawn in front, covers its last 6 points in the standalone.
            scriptDisplay->setBounds(o, 1, 736, 364);
            keyboardDock->setBounds(0, 359, w, 50);
            break;
        case DrawingUtilities::iPhone812:
            scriptDisplay->setBounds(o, 3, 736, 364);
            keyboardDock->setBounds(0, 359, w, 50);
            break;
        default:
            scriptDisplay->setBounds(extension ? R(0, 0, w, h) : R(0, 0, w, 364));
            keyboardDock->setBounds(0, 364, w, 50);
            break;
    }

    cpuDisplay->setBounds(0, 0, w, 1);
    // Must stay after the switch, because it reads the script page's new size.
    ReportDevice();
}

} // namespace qel
