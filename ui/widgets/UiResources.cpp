#include "ui/widgets/UiResources.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <optional>
#include <string>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include "foundation/DecodedImageToJuce.h"
#include "foundation/ImageDecoder.h"
#include "foundation/JuceInputStream.h"
#include "foundation/ToolkitXml.h"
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
// one longer than limit bytes (when limit is not negative). A path that is not valid UTF-8 names
// nothing (the native volume refuses it: the toolkit's file calls do not end on one).
std::optional<juce::MemoryBlock> Read(const Path& path, juce::int64 limit = -1)
{
    if (const Path::Info info = path.GetInfo(); ! info.exists || info.isDirectory)
        return std::nullopt;
    auto source = path.CreateInputStream();
    if (source == nullptr)
        return std::nullopt;
    JuceInputStream stream(source.release(), true);
    juce::MemoryBlock data;
    stream.readIntoMemoryBlock(data, limit < 0 ? -1 : static_cast<ssize_t>(limit + 1));
    if (limit >= 0 && static_cast<juce::int64>(data.getSize()) > limit)
        return std::nullopt;
    return data;
}

Path VariantOf(const Path& path, int scale)
{
    const String name = path.GetFileName();
    const String variant = path.GetFileNameWithoutExtension() + "@" + String(std::to_string(scale).c_str()) + "x"
                         + path.GetExtension();
    return Path(path.GetString().Left(path.GetString().GetLength() - name.GetLength()) + variant);
}


// The most bytes a file an SVG links is read for (a device or an endless file ends there).
constexpr juce::int64 maxLinkedImageBytes = 64 << 20;

// The bytes an SVG image link names: a base64 data: URL, or a file (a path, or a file: URL)
// relative to the SVG's folder when it is not absolute, read through the volumes. Nothing when
// the link cannot be read.
std::optional<juce::MemoryBlock> ReadImageLink(const juce::String& text, const Path& folder)
{
    const juce::String link = text.trim();
    if (link.startsWithIgnoreCase("data:"))
    {
        const int comma = link.indexOfChar(',');
        if (comma < 0 || ! link.substring(5, comma).trim().endsWithIgnoreCase("base64"))
            return std::nullopt;
        juce::MemoryOutputStream bytes;
        if (! juce::Base64::convertFromBase64(bytes, link.substring(comma + 1).removeCharacters(" \t\r\n")))
            return std::nullopt;
        return bytes.getMemoryBlock();
    }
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
    return Read(path, maxLinkedImageBytes);
}

// The links of an image element: "xlink:href", which the toolkit reads, or "href" under any
// prefix and in any case.
bool IsImageLink(const juce::String& attribute)
{
    return attribute.equalsIgnoreCase("href") || attribute.fromLastOccurrenceOf(":", false, false).equalsIgnoreCase("href");
}

// The toolkit scales an SVG's image to the element's width and height (the image's own when
// absent) in whole pixels: they must make at least one pixel a side and no more pixels than the
// decoder gives (a zero side made its drawing's bounds overflow, a huge one a huge image).
bool FitsItsPlace(const juce::XmlElement& image, const ImageDecoder::Image& decoded)
{
    const auto side = [&](const char* name, std::uint32_t own) {
        const float value = image.getStringAttribute(name, juce::String(own)).getFloatValue();
        return std::isfinite(value) ? std::floor(static_cast<double>(value)) : 0.0;
    };
    const double width = side("width", decoded.width);
    const double height = side("height", decoded.height);
    constexpr auto maxSide = static_cast<double>(ImageDecoder::maxSide);
    return width >= 1.0 && height >= 1.0 && width <= maxSide && height <= maxSide
        && width * height <= static_cast<double>(ImageDecoder::maxPixels);
}

// The toolkit's SVG reader decodes the images an SVG links with its own loaders, which end the
// process on a damaged file, and opens every link that is not a data: URL as a file. Each image
// element's link is read and decoded here by our decoder instead: the element then links the
// decoded pixels, written afresh as a PNG into a data: URL, and one that does not load is taken
// out (the rest of the drawing stays). The decoder reads PNG and JPEG only: a GIF is taken out.
void DecodeLinkedImages(juce::XmlElement& element, const Path& folder)
{
    for (auto* child = element.getFirstChildElement(); child != nullptr;)
    {
        auto* next = child->getNextElement();
        // Children too: <use> can name an image anywhere by its id.
        DecodeLinkedImages(*child, folder);
        if (child->getTagNameWithoutNamespace().equalsIgnoreCase("image"))
        {
            juce::String link = child->getStringAttribute("xlink:href");
            for (int i = child->getNumAttributes(); --i >= 0;)
                if (const juce::String attribute = child->getAttributeName(i); IsImageLink(attribute))
                {
                    if (link.isEmpty())
                        link = child->getAttributeValue(i);
                    child->removeAttribute(attribute);
                }
            const std::optional<juce::MemoryBlock> bytes = ReadImageLink(link, folder);
            const ImageDecoder::Result decoded = bytes ? ImageDecoder::Decode(bytes->getData(), bytes->getSize())
                                                       : ImageDecoder::Result {};
            juce::MemoryOutputStream png;
            if (decoded.Succeeded() && FitsItsPlace(*child, decoded.image)
                && juce::PNGImageFormat().writeImageToStream(DecodedImageToJuce(decoded.image), png))
                child->setAttribute("xlink:href", "data:image/png;base64," + juce::Base64::toBase64(png.getData(), png.getDataSize()));
            else
                element.removeChildElement(child, true);
        }
        child = next;
    }
}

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
            ui_resources::DecodeLinkedImages(*xml, path->GetParent());
            loaded = juce::Drawable::createFromSVG(*xml);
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
