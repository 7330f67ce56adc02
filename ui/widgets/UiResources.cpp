#include "ui/widgets/UiResources.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <unordered_set>

#include <zlib.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include "foundation/DecodedImageToJuce.h"
#include "foundation/ImageDecoder.h"
#include "foundation/JuceInputStream.h"
#include "foundation/ToolkitXml.h"
#include "ui/widgets/SvgDrawingCheck.h"
#include "ui/widgets/SvgNumbers.h"
#include "vfs/Path.h"
#include "vfs/VFSHolder.h"
#include "vfs/Volume.h"

namespace qel
{

namespace ui_resources
{
juce::File& Folder()
{
    static juce::File folder(QEL_UI_RESOURCE_DIR);
    return folder;
}

constexpr const char* resourceVolumePrefix = "$Resource/";

// The path a resource name stands for: device and volume paths as they are ('\' read as '/'),
// relative names inside the resource folder. A "$Resource/" name is read from the resource folder
// while no resource volume is mounted. Nothing for a relative name that climbs out of the folder;
// volumes keep their own paths inside themselves.
std::optional<Path> Resolve(const String& name)
{
    Path path(name);
    if (path.IsEmpty())
        return std::nullopt;
    if (path.GetString().StartsWith(resourceVolumePrefix) && VFSHolder::GetInstance().FindVolume("Resource") == nullptr)
        path = Path(path.GetString().Mid(String(resourceVolumePrefix).GetLength()));
    if (path.IsAbsolute())
        return path;
    const std::optional<Path> inside = Volume::ConfineRelativePath(path);
    if (! inside)
        return std::nullopt;
    return Path(String(Folder().getFullPathName().toRawUTF8())) / *inside;
}

// The whole file, read through its volume; nothing for a folder, a file that cannot be read, or
// one longer than limit bytes (when limit is not negative: a file whose length is known to be
// longer is not read at all). A path that is not valid UTF-8 names nothing (the native volume
// refuses it: the toolkit's file calls do not end on one). The bytes read, kept or not, are added
// to bytesRead when given.
std::optional<juce::MemoryBlock> Read(const Path& path, juce::int64 limit = -1, juce::int64* bytesRead = nullptr)
{
    if (const Path::Info info = path.GetInfo(); ! info.exists || info.isDirectory)
        return std::nullopt;
    auto source = path.CreateInputStream();
    if (source == nullptr)
        return std::nullopt;
    if (limit >= 0 && source->GetTotalLength() > limit)
        return std::nullopt;
    JuceInputStream stream(source.release(), true);
    juce::MemoryBlock data;
    stream.readIntoMemoryBlock(data, limit < 0 ? -1 : static_cast<ssize_t>(limit + 1));
    if (bytesRead != nullptr)
        *bytesRead += static_cast<juce::int64>(data.getSize());
    if (limit >= 0 && static_cast<juce::int64>(data.getSize()) > limit)
        return std::nullopt;
    return data;
}

// Why a resource, or part of one, was refused, for the developer's log.
void Tell(const Path& path, const juce::String& message)
{
    DBG(path.GetString().ToJuce() << ": " << message);
    juce::ignoreUnused(path, message);
}

Path VariantOf(const Path& path, int scale)
{
    const String name = path.GetFileName();
    const String variant = path.GetFileNameWithoutExtension() + "@" + String(std::to_string(scale).c_str()) + "x"
                         + path.GetExtension();
    return Path(path.GetString().Left(path.GetString().GetLength() - name.GetLength()) + variant);
}


// The most bytes the files one SVG links are read for, all together (a device or an endless file
// ends there).
constexpr juce::int64 maxLinkedImageBytes = 64 << 20;

// The links of an image element: "xlink:href", which the toolkit reads, or "href" under any
// prefix and in any case.
bool IsImageLink(const juce::String& attribute)
{
    return attribute.equalsIgnoreCase("href") || attribute.fromLastOccurrenceOf(":", false, false).equalsIgnoreCase("href");
}

// The link of an image element ("xlink:href" first), its link attributes taken away.
juce::String TakeImageLink(juce::XmlElement& image)
{
    juce::String link = image.getStringAttribute("xlink:href");
    for (int i = image.getNumAttributes(); --i >= 0;)
        if (const juce::String attribute = image.getAttributeName(i); IsImageLink(attribute))
        {
            if (link.isEmpty())
                link = image.getAttributeValue(i);
            image.removeAttribute(attribute);
        }
    return link;
}

// The toolkit scales an SVG's image to the element's width and height (the image's own when
// absent) in whole pixels: they must make at least one pixel a side and no more pixels than the
// decoder gives (a zero side made its drawing's bounds overflow, a huge one a huge image).
bool FitsItsPlace(const juce::XmlElement& image, const juce::Image& decoded)
{
    const auto side = [&](const char* name, int own) {
        const float value = image.getStringAttribute(name, juce::String(own)).getFloatValue();
        return std::isfinite(value) ? std::floor(static_cast<double>(value)) : 0.0;
    };
    const double width = side("width", decoded.getWidth());
    const double height = side("height", decoded.getHeight());
    constexpr auto maxSide = static_cast<double>(ImageDecoder::maxSide);
    return width >= 1.0 && height >= 1.0 && width <= maxSide && height <= maxSide
        && width * height <= static_cast<double>(ImageDecoder::maxPixels);
}

// The pixels the images one SVG drawing shows may hold, all together, each use of one counted.
constexpr juce::int64 maxDrawnImagePixels = juce::int64 { 1 } << 26;

// A PNG of one colour at the size given, as small as such a file gets (1-bit palette rows, all
// of colour 0), which the toolkit's reader decodes to an image of that size; opaque (RGB) or
// with an alpha channel (ARGB).
juce::MemoryBlock OneColourPng(int width, int height, juce::Colour colour, bool withAlpha)
{
    juce::MemoryOutputStream png;
    const auto chunk = [&](const char* type, const void* data, std::size_t size) {
        juce::MemoryBlock body(type, 4);
        body.append(data, size);
        png.writeIntBigEndian(static_cast<int>(size));
        png.write(body.getData(), body.getSize());
        png.writeIntBigEndian(static_cast<int>(crc32(0, static_cast<const Bytef*>(body.getData()), static_cast<uInt>(body.getSize()))));
    };
    png.write("\x89PNG\r\n\x1a\n", 8);
    const auto w = static_cast<juce::uint32>(width);
    const auto h = static_cast<juce::uint32>(height);
    const juce::uint8 header[13] = {static_cast<juce::uint8>(w >> 24), static_cast<juce::uint8>(w >> 16),
                                    static_cast<juce::uint8>(w >> 8), static_cast<juce::uint8>(w),
                                    static_cast<juce::uint8>(h >> 24), static_cast<juce::uint8>(h >> 16),
                                    static_cast<juce::uint8>(h >> 8), static_cast<juce::uint8>(h),
                                    1, 3, 0, 0, 0}; // 1 bit, palette, deflate, no filtering choice, not interlaced
    chunk("IHDR", header, sizeof(header));
    const juce::uint8 palette[3] = {colour.getRed(), colour.getGreen(), colour.getBlue()};
    chunk("PLTE", palette, sizeof(palette));
    if (withAlpha)
    {
        const juce::uint8 opaque = 255;
        chunk("tRNS", &opaque, 1);
    }
    juce::MemoryOutputStream rows;
    {
        juce::GZIPCompressorOutputStream deflated(rows, 9);
        const std::vector<char> row(1 + (w + 7) / 8, 0); // filter "none", then colour 0
        for (juce::uint32 y = 0; y < h; ++y)
            deflated.write(row.data(), row.size());
    }
    chunk("IDAT", rows.getData(), rows.getDataSize());
    chunk("IEND", nullptr, 0);
    return png.getMemoryBlock();
}

// The images an SVG drawing shows, decoded by our decoder before the toolkit's reader sees the
// drawing (its own loaders end the process on a damaged file, and it opens every link that is
// not a data: URL as a file). Each image element then links a stand-in of one colour, which tells
// the image's number, at the size the reader scales the image to: the reader lays the drawing
// out exactly as for the image, and Place copies the decoded pixels into the stand-ins. An image
// is decoded once for all its links and never written again as a file. One that does not load,
// or that would take the drawing beyond its pixels, is left out (the rest of the drawing stays);
// the decoder reads PNG and JPEG only, so a GIF is left out too.
class LinkedImages
{
public:
    explicit LinkedImages(const Path& svgFolder) : folder(svgFolder) {}

    /** Decodes the images the drawing shows (each element once for every time it is drawn) and
        leaves every other image element out. */
    void Decode(juce::XmlElement& svg, const std::vector<juce::XmlElement*>& drawn)
    {
        std::vector<std::pair<juce::XmlElement*, int>> elements;
        for (juce::XmlElement* element : drawn)
        {
            const auto at = std::find_if(elements.begin(), elements.end(), [&](const auto& e) { return e.first == element; });
            if (at == elements.end())
                elements.emplace_back(element, 1);
            else
                ++at->second;
        }
        for (const auto& [element, uses] : elements)
            Decode(*element, uses);
        LeaveOutOthers(svg);
    }

    /** Copies the decoded images into the stand-ins the reader made. */
    void Place(juce::Component& drawable) const
    {
        if (auto* standIn = dynamic_cast<juce::DrawableImage*>(&drawable))
        {
            juce::Image pixels = standIn->getImage();
            if (const int number = NumberOf(pixels); number >= 0 && static_cast<std::size_t>(number) < placed.size())
                CopyInto(placed[static_cast<std::size_t>(number)], pixels);
        }
        for (juce::Component* child : drawable.getChildren())
            Place(*child);
    }

    /** What was left out for the drawing's budgets. */
    std::vector<juce::String> messages;

private:
    // Stand-ins tell their number by their colour, 3 bits a channel.
    static_assert(SvgDrawingCheck::maxImages <= 512);

    static juce::Colour ColourOf(int number)
    {
        const auto level = [&](int shift) { return static_cast<juce::uint8>(16 + 32 * ((number >> shift) & 7)); };
        return juce::Colour(level(6), level(3), level(0));
    }

    static int NumberOf(const juce::Image& standIn)
    {
        if (! standIn.isValid())
            return -1;
        const juce::Colour c = standIn.getPixelAt(0, 0);
        return (c.getRed() / 32) << 6 | (c.getGreen() / 32) << 3 | c.getBlue() / 32;
    }

    static void CopyInto(const juce::Image& image, juce::Image& standIn)
    {
        if (image.getBounds() != standIn.getBounds() || image.getFormat() != standIn.getFormat())
            return;
        const juce::Image::BitmapData from(image, juce::Image::BitmapData::readOnly);
        const juce::Image::BitmapData to(standIn, juce::Image::BitmapData::writeOnly);
        if (from.pixelStride != to.pixelStride)
            return;
        for (int y = 0; y < from.height; ++y)
            std::memcpy(to.getLinePointer(y), from.getLinePointer(y), static_cast<std::size_t>(from.width * from.pixelStride));
    }

    void Decode(juce::XmlElement& element, int uses)
    {
        const juce::Image image = DecodeLink(TakeImageLink(element));
        if (! image.isValid() || ! FitsItsPlace(element, image))
        {
            element.setTagName(SvgDrawingCheck::leftOutTag);
            return;
        }
        // The box the reader gives the image, and the image scaled to whole pixels of it as the
        // reader scales it.
        const juce::String width = element.getStringAttribute("width", juce::String(image.getWidth()));
        const juce::String height = element.getStringAttribute("height", juce::String(image.getHeight()));
        const int w = static_cast<int>(SvgNumbers::Plain(width));
        const int h = static_cast<int>(SvgNumbers::Plain(height));
        if (pixels + juce::int64 { w } * h * uses > maxDrawnImagePixels)
        {
            messages.push_back("SVG images would hold more than " + juce::String(maxDrawnImagePixels >> 20)
                               + " M pixels: " + juce::String(w) + " x " + juce::String(h) + " left out");
            element.setTagName(SvgDrawingCheck::leftOutTag);
            return;
        }
        pixels += juce::int64 { w } * h * uses;
        const juce::MemoryBlock standIn = OneColourPng(w, h, ColourOf(static_cast<int>(placed.size())), image.hasAlphaChannel());
        element.setAttribute("xlink:href", "data:image/png;base64," + juce::Base64::toBase64(standIn.getData(), standIn.getSize()));
        element.setAttribute("width", width);
        element.setAttribute("height", height);
        placed.push_back(image.rescaled(w, h));
        standIns.insert(&element);
    }

    // The decoded image of a link (a base64 data: URL, or a file: a path, or a file: URL,
    // relative to the SVG's folder when it is not absolute, read through the volumes); invalid
    // when it does not load. A link met before is not read again.
    juce::Image DecodeLink(const juce::String& text)
    {
        const juce::String link = text.trim();
        std::optional<Path> path;
        if (! link.startsWithIgnoreCase("data:"))
        {
            path = FileOf(link);
            if (! path)
                return {};
        }
        const juce::String key = path ? "file " + path->GetString().ToJuce() : link;
        if (const auto known = decoded.find(key); known != decoded.end())
            return known->second;
        const std::optional<juce::MemoryBlock> bytes = path ? ReadFile(*path) : DataOf(link);
        const ImageDecoder::Result result = bytes ? ImageDecoder::Decode(bytes->getData(), bytes->getSize())
                                                  : ImageDecoder::Result {};
        const juce::Image image = result.Succeeded() ? DecodedImageToJuce(result.image) : juce::Image();
        decoded.emplace(key, image);
        return image;
    }

    static std::optional<juce::MemoryBlock> DataOf(const juce::String& link)
    {
        const int comma = link.indexOfChar(',');
        if (comma < 0 || ! link.substring(5, comma).trim().endsWithIgnoreCase("base64"))
            return std::nullopt;
        juce::MemoryOutputStream bytes;
        if (! juce::Base64::convertFromBase64(bytes, link.substring(comma + 1).removeCharacters(" \t\r\n")))
            return std::nullopt;
        return bytes.getMemoryBlock();
    }

    std::optional<Path> FileOf(const juce::String& link) const
    {
        juce::String name = link;
        if (name.startsWithIgnoreCase("file:"))
        {
            name = juce::URL::removeEscapeChars(name.substring(5));
            if (name.startsWith("//")) // the host ("localhost" or nothing) before the path
                name = name.substring(2).fromFirstOccurrenceOf("/", true, false);
        }
        if (name.isEmpty())
            return std::nullopt;
        Path path(String(name.toRawUTF8()));
        if (! path.IsAbsolute())
            path = folder / path;
        return path;
    }

    std::optional<juce::MemoryBlock> ReadFile(const Path& path)
    {
        if (budget <= 0)
        {
            if (! budgetSpent)
                messages.push_back("SVG links read " + juce::String(maxLinkedImageBytes >> 20)
                                   + " MB of files: the images linked after are left out");
            budgetSpent = true;
            return std::nullopt;
        }
        juce::int64 bytesRead = 0;
        std::optional<juce::MemoryBlock> bytes = Read(path, budget, &bytesRead);
        budget -= bytesRead;
        return bytes;
    }

    // Image elements the drawing does not show (inside a clip path, a mask, a pattern, or with a
    // prefix the reader does not draw) never reach the reader with their links.
    void LeaveOutOthers(juce::XmlElement& element) const
    {
        for (auto* child : element.getChildIterator())
        {
            if (child->getTagNameWithoutNamespace().equalsIgnoreCase("image") && standIns.count(child) == 0)
            {
                (void) TakeImageLink(*child);
                child->setTagName(SvgDrawingCheck::leftOutTag);
            }
            LeaveOutOthers(*child);
        }
    }

    const Path folder;
    std::vector<juce::Image> placed;
    std::unordered_set<const juce::XmlElement*> standIns;
    std::map<juce::String, juce::Image> decoded;
    juce::int64 budget = maxLinkedImageBytes;
    juce::int64 pixels = 0;
    bool budgetSpent = false;
};

// The decoded image, cached under its path and scale once it loaded; failures are tried again.
juce::Image Load(const Path& path, int scale)
{
    const juce::int64 key = (path.GetString().ToJuce() + "@" + juce::String(scale)).hashCode64();
    if (juce::Image cached = juce::ImageCache::getFromHashCode(key); cached.isValid())
        return cached;
    const std::optional<juce::MemoryBlock> data = Read(path);
    if (! data)
        return {};
    // Our own decoder: the toolkit's loaders end the process on a damaged file.
    const ImageDecoder::Result decoded = ImageDecoder::Decode(data->getData(), data->getSize());
    if (! decoded.Succeeded())
    {
        DBG(path.GetString().ToJuce() << ": " << decoded.error.ToJuce());
        return {};
    }
    juce::Image image = DecodedImageToJuce(decoded.image);
    if (scale > 1)
        if (auto* properties = image.getProperties())
            properties->set("__ScaleFactor", scale);
    juce::ImageCache::addImageToCache(image, key);
    return image;
}

//==================================================================================================
// A typeface whose glyphs FreeType reads from a TrueType file, one glyph at a time as they are
// first drawn. Coordinates are in units of the font height (ascent + descent = 1).

class FreeTypeTypeface : public juce::CustomTypeface
{
public:
    static juce::Typeface::Ptr Load(juce::MemoryBlock data)
    {
        if (data.getSize() == 0)
            return nullptr;
        juce::ReferenceCountedObjectPtr<FreeTypeTypeface> face(new FreeTypeTypeface(std::move(data)));
        return face->face != nullptr ? juce::Typeface::Ptr(face.get()) : nullptr;
    }

    ~FreeTypeTypeface() override
    {
        if (face != nullptr)
            FT_Done_Face(face);
        if (library != nullptr)
            FT_Done_FreeType(library);
    }

    bool loadGlyphIfPossible(juce::juce_wchar c) override
    {
        if (face == nullptr || FT_Load_Char(face, static_cast<FT_ULong>(c), FT_LOAD_NO_SCALE | FT_LOAD_NO_BITMAP) != 0)
            return false;
        juce::Path path;
        Decompose(face->glyph->outline, path);
        addGlyph(c, path, static_cast<float>(face->glyph->metrics.horiAdvance) * scale);
        return true;
    }

private:
    explicit FreeTypeTypeface(juce::MemoryBlock bytes) : data(std::move(bytes))
    {
        if (FT_Init_FreeType(&library) != 0)
            return;
        if (FT_New_Memory_Face(library, static_cast<const FT_Byte*>(data.getData()),
                               static_cast<FT_Long>(data.getSize()), 0, &face)
                != 0
            || (face->face_flags & FT_FACE_FLAG_SCALABLE) == 0)
        {
            if (face != nullptr)
                FT_Done_Face(face);
            face = nullptr;
            return;
        }
        const float height = static_cast<float>(face->ascender - face->descender);
        scale = height > 0.0f ? 1.0f / height : 1.0f / static_cast<float>(face->units_per_EM);
        setCharacteristics(juce::String(face->family_name), juce::String(face->style_name),
                           static_cast<float>(face->ascender) * scale, L' ');
    }

    void Decompose(const FT_Outline& outline, juce::Path& path) const
    {
        struct Context
        {
            juce::Path* path;
            float scale;
            [[nodiscard]] juce::Point<float> P(const FT_Vector* v) const
            {
                // FreeType's y grows upwards; the toolkit's downwards from the baseline.
                return { static_cast<float>(v->x) * scale, -static_cast<float>(v->y) * scale };
            }
        } context { &path, scale };

        FT_Outline_Funcs funcs {};
        funcs.move_to = [](const FT_Vector* to, void* user) {
            auto* c = static_cast<Context*>(user);
            c->path->closeSubPath();
            c->path->startNewSubPath(c->P(to));
            return 0;
        };
        funcs.line_to = [](const FT_Vector* to, void* user) {
            auto* c = static_cast<Context*>(user);
            c->path->lineTo(c->P(to));
            return 0;
        };
        funcs.conic_to = [](const FT_Vector* control, const FT_Vector* to, void* user) {
            auto* c = static_cast<Context*>(user);
            c->path->quadraticTo(c->P(control), c->P(to));
            return 0;
        };
        funcs.cubic_to = [](const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* user) {
            auto* c = static_cast<Context*>(user);
            c->path->cubicTo(c->P(c1), c->P(c2), c->P(to));
            return 0;
        };
        FT_Outline_Decompose(const_cast<FT_Outline*>(&outline), &funcs, &context);
        path.closeSubPath();
    }

    juce::MemoryBlock data; // FreeType reads the face from this memory for its whole life
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    float scale = 1.0f;
};

std::map<String, std::unique_ptr<juce::Drawable>>& Drawables()
{
    static std::map<String, std::unique_ptr<juce::Drawable>> cache;
    return cache;
}

std::map<String, juce::Typeface::Ptr>& Typefaces()
{
    static std::map<String, juce::Typeface::Ptr> cache;
    return cache;
}
} // namespace ui_resources

void SetResourceFolder(const juce::File& folder)
{
    ui_resources::Folder() = folder;
    DrawableCache::Clear();
    TTFonts::Clear();
}

juce::File GetResourceFolder()
{
    return ui_resources::Folder();
}

int GetImageScaleFactor(const juce::Image& image)
{
    if (const auto* properties = image.getProperties())
        return std::max(1, static_cast<int>(properties->getWithDefault("__ScaleFactor", 1)));
    return 1;
}

juce::Image GetScaledResourceImage(const String& name, int scale)
{
    const std::optional<Path> path = ui_resources::Resolve(name);
    if (! path)
        return {};
    if (scale > 1)
        if (juce::Image variant = ui_resources::Load(ui_resources::VariantOf(*path, scale), scale); variant.isValid())
            return variant;
    return ui_resources::Load(*path, 1);
}

juce::Image GetResourceImage(const String& name, bool preferVariant)
{
    int scale = 1;
    if (preferVariant)
        if (const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
            scale = display->scale > 2.5 ? 3 : display->scale > 1.5 ? 2 : 1;
    return GetScaledResourceImage(name, scale);
}

std::unique_ptr<juce::Drawable> DrawableCache::Get(const String& name)
{
    auto& cache = ui_resources::Drawables();
    auto at = cache.find(name);
    if (at == cache.end())
    {
        const std::optional<Path> path = ui_resources::Resolve(name);
        const std::optional<juce::MemoryBlock> data = path ? ui_resources::Read(*path) : std::nullopt;
        if (! data)
            return nullptr;
        std::unique_ptr<juce::Drawable> loaded;
        // The toolkit's strings take their bytes for UTF-8 unchecked (a stray byte runs them past
        // their ends): only valid UTF-8 text without zero bytes is read as an SVG, and only
        // well-formed XML reaches the toolkit's reader.
        const auto* bytes = static_cast<const char*>(data->getData());
        const bool text = data->getSize() < (1u << 30) && std::memchr(bytes, 0, data->getSize()) == nullptr
                       && juce::CharPointer_UTF8::isValidString(bytes, static_cast<int>(data->getSize()));
        if (auto xml = text ? ParseXmlForToolkit(bytes, data->getSize()) : nullptr)
        {
            // What the toolkit's reader would follow or read is checked first (SvgDrawingCheck).
            const SvgDrawingCheck::Report report = SvgDrawingCheck::Run(*xml);
            for (const String& message : report.messages)
                ui_resources::Tell(*path, message.ToJuce());
            if (! report.refused)
            {
                ui_resources::LinkedImages images(path->GetParent());
                images.Decode(*xml, report.drawnImages);
                loaded = juce::Drawable::createFromSVG(*xml);
                if (loaded != nullptr)
                    images.Place(*loaded);
                for (const juce::String& message : images.messages)
                    ui_resources::Tell(*path, message);
            }
        }
        else if (const ImageDecoder::Result decoded = ImageDecoder::Decode(data->getData(), data->getSize());
                 decoded.Succeeded())
        {
            loaded = std::make_unique<juce::DrawableImage>(DecodedImageToJuce(decoded.image));
        }
        // Only what loaded is kept: a missing or broken file is tried again next time.
        if (loaded == nullptr)
            return nullptr;
        at = cache.emplace(name, std::move(loaded)).first;
    }
    return at->second->createCopy();
}

void DrawableCache::Clear()
{
    ui_resources::Drawables().clear();
}

juce::Typeface::Ptr TTFonts::Get(const String& name)
{
    auto& cache = ui_resources::Typefaces();
    if (const auto at = cache.find(name); at != cache.end())
        return at->second;
    const std::optional<Path> path = ui_resources::Resolve(name);
    std::optional<juce::MemoryBlock> data = path ? ui_resources::Read(*path) : std::nullopt;
    if (! data)
        return nullptr;
    juce::Typeface::Ptr typeface = ui_resources::FreeTypeTypeface::Load(std::move(*data));
    if (typeface != nullptr)
        cache.emplace(name, typeface);
    return typeface;
}

juce::Font TTFonts::GetFont(const String& name, float height)
{
    if (juce::Typeface::Ptr typeface = Get(name))
        return juce::Font(typeface).withHeight(height);
    return juce::Font(height);
}

void TTFonts::Clear()
{
    ui_resources::Typefaces().clear();
}

} // namespace qel
