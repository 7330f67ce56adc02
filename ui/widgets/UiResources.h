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
    than the decoder gives, is left out of the drawing. Each image is decoded once, however often
    it is linked or used, and its pixels are copied into the drawing (never written again as a
    file). The files one SVG links are read for 64 MB at most, all together, each once: a file
    known to be longer is not read, and the images linked after the budget is spent are left out.
    The images of one drawing hold at most 64 M pixels, each use of one counted.

    An SVG is checked before the toolkit's reader builds it (SvgDrawingCheck, which lists the
    limits): the references the reader follows (a <use>'s link; "url(#id)" in fill, stroke and
    clip-path, from attributes, style lists or style sheets; a gradient's link) are resolved
    through a table of ids. A <use> whose links come back to itself, pass through more than 8
    elements or name an id the drawing lacks is left out; a clip path drawn inside itself, or
    more than 8 deep inside others, is not applied. A shape, text or image that lies more than
    1,000,000 units from the drawing's origin once transformed, or holds a number that is not
    finite, is left out (or the reference that would draw it there); a gradient's points and
    transform are clamped to that range, its colour stops beyond 64 are left out, and dash
    patterns that would cut the drawing's strokes into more than 100,000 dashes are dropped (the
    strokes drawn whole). A number with an exponent of more than 4 digits, or more than 9 digits
    before its point, is read as 9999 or 999999999 of them (the toolkit's readers overflowed on
    it). A drawing that would hold
    more than 4,096 elements or 128 images once its references are drawn (each use and each clip
    path counted where it is drawn), would make the reader go through more than 4,194,304
    elements to draw it and resolve its references, nests deeper than 256 elements, or whose own
    size or view box lies beyond 1,000,000 units, is refused. What is refused or left out is written to the
    debug log, after the file's path.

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
