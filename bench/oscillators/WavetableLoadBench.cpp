// Wavetable loads against each other in the same run: a 2048 x 4 PNG and a "vawt" file of the same
// four waves of 2048 samples, each loaded whole into a fresh mip-map. "x_vawt_load" is the image
// load's wall time over the vawt load's (decoding the image and reading its pixels is all that
// differs); "first_load_s" and "first_image_load_s" are the process's first loads of each.
// BM_LargestWavetable loads the largest table the reader accepts (8 waves of 65,536):
// "table_x_file" is the resident memory it adds over the file's size (the most of the iterations),
// "x_vawt_load_per_sample" its load time per base sample over the small vawt's.

#include "bench/ProcessMemory.h"
#include "engine/oscillators/synth/MipMap.h"
#include "vfs/VFSHolder.h"

#include <benchmark/benchmark.h>
#include <juce_graphics/juce_graphics.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace wavetable_load_bench
{

juce::File Folder()
{
    static const juce::File folder = []
    {
        qel::VFSHolder::GetInstance().MountNativeRoot();
        juce::File f = juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("qel-wavetable-load-bench");
        f.createDirectory();
        return f;
    }();
    return folder;
}

qel::String WriteVawt(const char* name, std::uint32_t samples, std::uint16_t waves)
{
    juce::MemoryOutputStream out;
    out.write("vawt", 4);
    out.writeInt(static_cast<int>(samples));
    out.writeShort(static_cast<short>(waves));
    out.writeShort(0);
    for (std::uint32_t i = 0; i < samples * waves; ++i)
        out.writeFloat(std::sin(static_cast<float>(i % samples) * 6.2831853f / static_cast<float>(samples)) * 0.8f);
    const juce::File file = Folder().getChildFile(name);
    file.replaceWithData(out.getData(), out.getDataSize());
    return qel::String(file.getFullPathName().toRawUTF8());
}

qel::String WritePng()
{
    juce::Image image(juce::Image::ARGB, 2048, 4, true);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 2048; ++x)
            image.setPixelAt(x, y, juce::Colour::greyLevel(0.5f + 0.4f * std::sin(static_cast<float>(x * (y + 1)) * 0.00306796f)));
    juce::MemoryOutputStream out;
    juce::PNGImageFormat().writeImageToStream(image, out);
    const juce::File file = Folder().getChildFile("table.png");
    file.replaceWithData(out.getData(), out.getDataSize());
    return qel::String(file.getFullPathName().toRawUTF8());
}

double SecondsToLoad(const qel::String& key)
{
    const auto start = std::chrono::steady_clock::now();
    qel::MipMap table;
    const bool loaded = table.Load(key);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (! loaded)
        throw std::runtime_error("the table did not load");
    return seconds;
}

void BM_ImageWavetable(benchmark::State& state)
{
    const qel::String png = WritePng();
    const qel::String vawt = WriteVawt("four.wt", 2048, 4);
    state.counters["first_load_s"] = SecondsToLoad(vawt);
    state.counters["first_image_load_s"] = SecondsToLoad(png);
    double image = 0.0, plain = 0.0;
    for (auto _ : state)
    {
        const double i = SecondsToLoad(png);
        plain += SecondsToLoad(vawt);
        image += i;
        state.SetIterationTime(i);
    }
    state.counters["x_vawt_load"] = image / plain;
}
BENCHMARK(BM_ImageWavetable)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_LargestWavetable(benchmark::State& state)
{
    const qel::String large = WriteVawt("largest.wt", 65536, 8);
    const qel::String small = WriteVawt("four.wt", 2048, 4);
    const double fileBytes = 12.0 + 4.0 * 65536 * 8;
    double ratio = 0.0, perSample = 0.0;
    for (auto _ : state)
    {
        const double before = qel::bench::ResidentBytes();
        const auto start = std::chrono::steady_clock::now();
        auto table = std::make_unique<qel::MipMap>();
        if (! table->Load(large))
            throw std::runtime_error("the table did not load");
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // The largest of the iterations: once a table this size is freed the allocator may keep
        // its pages, and the next load then adds nothing resident.
        ratio = std::max(ratio, (qel::bench::ResidentBytes() - before) / fileBytes);
        table.reset();
        perSample = (seconds / (65536.0 * 8)) / (SecondsToLoad(small) / (2048.0 * 4));
        state.SetIterationTime(seconds);
    }
    state.counters["table_x_file"] = ratio;
    state.counters["x_vawt_load_per_sample"] = perSample;
}
BENCHMARK(BM_LargestWavetable)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace wavetable_load_bench
