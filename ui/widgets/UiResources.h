#pragma once

#include <memory>

#include <juce_gui_basics/juce_gui_basics.h>

#include "foundation/String.h"

namespace qel
{

/** The images, drawables and fonts the UI draws, read through the volumes: a device path ("/..."),
    a volume path ("$Bank/...", a file inside a mounted container), or a name relative to the
    resource folder (the source tree's ui/resources until one is set; "$Resource/" names are read
    from it too while no resource volume is mounted). Files are only read; a relative name that
    climbs out of the resource folder loads nothing, and volumes keep their paths inside
    themselves. What fails to load is not cached, so it is tried again on the next request.

    Images are PNG or JPEG files, read by our own decoder (ImageDecoder), never by the toolkit's
    loaders, which end the process on a damaged file; GIF images are not read. That holds for the
    images an SVG drawable embeds or links as well: a link that is not a data: URL names a file
    (a path or a file: URL, relative to the SVG's folder unless absolute), read through the
    volumes; an image that does not load, or whose width or height makes no whole pixel or more
    than the decoder gives, is left out of the drawing.

    Images come in display-density variants named with "@2x" or "@3x" before the extension; an
    image loaded from a variant carries the image property "__ScaleFactor" (2 or 3), and widgets
    divide its pixel size by it to lay it out.

    Thread safety: message thread (the caches are not locked). */

/** The folder relative resource names are read from. */
void SetResourceFolder(const juce::File& folder);
[[nodiscard]] juce::File GetResourceFolder();

/** The image of a resource name; with preferVariant the best density variant for the main
    display (2x above 1.5, 3x above 2.5) when it exists. Cached. Invalid when missing. */
[[nodiscard]] juce::Image GetResourceImage(const String& name, bool preferVariant);

/** The image at exactly that density (1, 2 or 3), falling back to the plain file. Cached. */
[[nodiscard]] juce::Image GetScaledResourceImage(const String& name, int scale);

/** The "__ScaleFactor" of an image: 1 when absent. */
[[nodiscard]] int GetImageScaleFactor(const juce::Image& image);

/** Vector drawables (SVG), parsed once and copied for each caller. */
struct DrawableCache
{
    /** A new copy of the drawable of that resource name (SVG, which must be UTF-8 text, or an
        image file), or null when it does not load. */
    [[nodiscard]] static std::unique_ptr<juce::Drawable> Get(const String& name);
    static void Clear();
};

/** TrueType fonts of the resource folder, read with FreeType into toolkit typefaces. */
struct TTFonts
{
    /** The typeface of a ".ttf" resource, loaded once; null when it does not load. */
    [[nodiscard]] static juce::Typeface::Ptr Get(const String& name);
    /** A font of that typeface and height, or the default font when it does not load. */
    [[nodiscard]] static juce::Font GetFont(const String& name, float height);
    static void Clear();
};

} // namespace qel
