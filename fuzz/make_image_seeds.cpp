// Writes the image fuzz target's seeds through libpng and libjpeg (run by fuzz/corpus/make-seeds):
// small images of every colour layout the decoder converts, interlaced and progressive ones too.
// Usage: make_image_seeds FOLDER

#include <csetjmp>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include <png.h>
#include <jpeglib.h>

namespace
{

bool WritePng(const std::string& path, int width, int height, int colourType, int depth, bool interlaced)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    const int channels = colourType == PNG_COLOR_TYPE_RGB_ALPHA ? 4 : colourType == PNG_COLOR_TYPE_RGB ? 3
                       : colourType == PNG_COLOR_TYPE_GRAY_ALPHA ? 2 : 1;
    const std::size_t rowBytes = (static_cast<std::size_t>(width) * channels * depth + 7) / 8;
    std::vector<png_byte> pixels(rowBytes * static_cast<std::size_t>(height));
    for (std::size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<png_byte>(i * 37 + i / rowBytes * 11);
    std::vector<png_bytep> rows;
    for (int y = 0; y < height; ++y)
        rows.push_back(pixels.data() + static_cast<std::size_t>(y) * rowBytes);
    bool written = false;
    if (setjmp(png_jmpbuf(png)) == 0)
    {
        png_init_io(png, file);
        png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), depth, colourType,
                     interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                     PNG_FILTER_TYPE_DEFAULT);
        if (colourType == PNG_COLOR_TYPE_PALETTE)
        {
            const png_color palette[4] = { { 0, 0, 0 }, { 255, 0, 0 }, { 0, 255, 0 }, { 40, 80, 255 } };
            png_set_PLTE(png, info, palette, 4);
            const png_byte alpha[2] = { 0, 128 };
            png_set_tRNS(png, info, alpha, 2, nullptr);
            for (png_byte& p : pixels)
                p &= depth == 8 ? 0x03 : 0x33;
        }
        png_write_info(png, info);
        png_write_image(png, rows.data());
        png_write_end(png, nullptr);
        written = true;
    }
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
    return written;
}

bool WriteJpeg(const std::string& path, int width, int height, bool colour, bool progressive)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        return false;
    jpeg_compress_struct info {};
    jpeg_error_mgr errors {};
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    jpeg_stdio_dest(&info, file);
    info.image_width = static_cast<JDIMENSION>(width);
    info.image_height = static_cast<JDIMENSION>(height);
    info.input_components = colour ? 3 : 1;
    info.in_color_space = colour ? JCS_RGB : JCS_GRAYSCALE;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 60, TRUE);
    if (progressive)
        jpeg_simple_progression(&info);
    jpeg_start_compress(&info, TRUE);
    std::vector<JSAMPLE> row(static_cast<std::size_t>(width) * info.input_components);
    while (info.next_scanline < info.image_height)
    {
        for (std::size_t i = 0; i < row.size(); ++i)
            row[i] = static_cast<JSAMPLE>(i * 9 + info.next_scanline * 17);
        JSAMPROW rows[1] = { row.data() };
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::fclose(file);
    return true;
}

// SVG documents at the bounds of text from outside (foundation/OutsideXml.h): DOCTYPEs with
// internal entities (as vector editors write them, nested ones, a cycle, billion laughs, an
// external one), a byte-order mark, instructions in the text, nesting and attribute counts at
// and one past their limits.
bool WriteSvgDocumentSeeds(const std::string& folder)
{
    const std::string open = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"16\" height=\"16\">";
    const std::string rect = "<rect width=\"16\" height=\"16\" fill=\"#204060\"/>";
    const auto groups = [&](int depth) {
        std::string text;
        for (int i = 0; i < depth; ++i)
            text += "<g>";
        text += rect;
        for (int i = 0; i < depth; ++i)
            text += "</g>";
        return text;
    };
    const auto attributes = [](int count) {
        std::string text;
        for (int i = 0; i < count; ++i)
            text += " a" + std::to_string(i) + "=\"\"";
        return text;
    };
    std::string laughs = "<!DOCTYPE svg [<!ENTITY l0 \"#204060\">";
    for (int i = 1; i < 10; ++i)
    {
        laughs += "<!ENTITY l" + std::to_string(i) + " \"";
        for (int j = 0; j < 10; ++j)
            laughs += "&l" + std::to_string(i - 1) + ";";
        laughs += "\">";
    }
    laughs += "]>" + open + "<rect width=\"16\" height=\"16\" fill=\"&l9;\"/></svg>";

    const std::pair<const char*, std::string> seeds[] = {
        { "doctype-entities.svg",
          "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<!-- Generator: a vector editor -->\n"
          "<!DOCTYPE svg PUBLIC \"-//W3C//DTD SVG 1.1//EN\" \"http://www.w3.org/Graphics/SVG/1.1/DTD/svg11.dtd\" [\n"
          "\t<!ENTITY ns_svg \"http://www.w3.org/2000/svg\">\n\t<!ENTITY st0 \"fill:#204060;\">\n"
          "\t<!ENTITY shape \"<rect width='8' height='8' style='&st0;'/>\">\n\t<!ENTITY % p \"x\">\n]>\n"
          "<svg xmlns=\"&ns_svg;\" width=\"16\" height=\"16\"><g style=\"&st0;\">&shape;</g></svg>" },
        { "doctype-cycle.svg", "<!DOCTYPE svg [<!ENTITY a \"&b;\"><!ENTITY b \"&a;\">]>" + open + "<g id=\"&a;\"/></svg>" },
        { "doctype-external.svg", "<!DOCTYPE svg [<!ENTITY x SYSTEM \"whole.png\">]>" + open + "<text>&x;</text></svg>" },
        { "billion-laughs.svg", laughs },
        { "byte-order-mark.svg", "\xEF\xBB\xBF" + open + rect + "</svg>" },
        { "instruction-in-text.svg", "<?xml version=\"1.0\"?>" + open + "<text>a<?x y?>b</text>" + rect + "</svg><?after?>" },
        { "nested-at-limit.svg", open + groups(255) + "</svg>" },
        { "nested-past-limit.svg", open + groups(256) + "</svg>" },
        { "attributes-at-limit.svg", open + "<rect" + attributes(1024) + "/></svg>" },
        { "attributes-past-limit.svg", open + "<rect" + attributes(1025) + "/></svg>" },
    };
    for (const auto& [name, text] : seeds)
    {
        std::FILE* file = std::fopen((folder + "/" + name).c_str(), "wb");
        if (file == nullptr)
            return false;
        const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
        if (std::fclose(file) != 0 || ! written)
            return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: make_image_seeds FOLDER\n");
        return 2;
    }
    const std::string folder = argv[1];
    const bool written = WritePng(folder + "/rgba-8x6.png", 8, 6, PNG_COLOR_TYPE_RGB_ALPHA, 8, false)
                      && WritePng(folder + "/palette-4bit-trns.png", 9, 5, PNG_COLOR_TYPE_PALETTE, 4, false)
                      && WritePng(folder + "/grey-16bit-interlaced.png", 7, 7, PNG_COLOR_TYPE_GRAY, 16, true)
                      && WritePng(folder + "/grey-alpha.png", 5, 3, PNG_COLOR_TYPE_GRAY_ALPHA, 8, false)
                      && WriteJpeg(folder + "/colour-16x8.jpg", 16, 8, true, false)
                      && WriteJpeg(folder + "/grey-progressive.jpg", 12, 10, false, true);
    if (! WriteSvgDocumentSeeds(folder))
        return 1;
    return written ? 0 : 1;
}
