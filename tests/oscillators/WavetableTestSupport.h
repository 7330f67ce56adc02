#pragma once

// Fixtures of the wavetable tests: files of every source kind written into a fresh folder, and
// spectrum helpers.

#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <juce_graphics/juce_graphics.h>

#include "engine/sample/SampleReaderHooks.h"
#include "foundation/String.h"
#include "vfs/VFSHolder.h"

namespace qel::test
{

using ByteVector = std::vector<std::uint8_t>;

inline void PutLe(ByteVector& out, std::uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

inline void PutText(ByteVector& out, const char* text, std::size_t length)
{
    out.insert(out.end(), text, text + length);
}

/** A 16-bit PCM WAV of interleaved values in [-1, 1], with a "clm " chunk when marker is set. */
inline ByteVector MakeWav(std::uint32_t channels, const std::vector<float>& interleaved, const char* marker = nullptr)
{
    ByteVector body;
    PutText(body, "WAVE", 4);
    PutText(body, "fmt ", 4);
    PutLe(body, 16, 4);
    PutLe(body, 1, 2);
    PutLe(body, channels, 2);
    PutLe(body, 48000, 4);
    PutLe(body, 48000 * 2 * channels, 4);
    PutLe(body, 2 * channels, 2);
    PutLe(body, 16, 2);
    if (marker != nullptr)
    {
        const std::size_t length = std::strlen(marker) + 1;
        PutText(body, "clm ", 4);
        PutLe(body, length + (length & 1), 4);
        PutText(body, marker, length);
        if ((length & 1) != 0)
            body.push_back(0);
    }
    PutText(body, "data", 4);
    PutLe(body, interleaved.size() * 2, 4);
    for (const float v : interleaved)
        PutLe(body, static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(v * 32767.0f))), 2);
    ByteVector file;
    PutText(file, "RIFF", 4);
    PutLe(file, body.size(), 4);
    file.insert(file.end(), body.begin(), body.end());
    return file;
}

/** frames of a mono saw-like ramp, repeating every period frames. */
inline std::vector<float> Ramp(std::uint32_t frames, std::uint32_t period)
{
    std::vector<float> v(frames);
    for (std::uint32_t j = 0; j < frames; ++j)
        v[j] = 2.0f * static_cast<float>(j % period) / static_cast<float>(period) - 1.0f;
    return v;
}

/** One cycle of n samples holding harmonics 1 .. highest at 1/k: a band-limited saw. */
inline std::vector<float> AdditiveSaw(std::uint32_t n, std::uint32_t highest)
{
    std::vector<double> acc(n, 0.0);
    for (std::uint32_t k = 1; k <= highest; ++k)
        for (std::uint32_t j = 0; j < n; ++j)
            acc[j] += std::sin(2.0 * std::numbers::pi * static_cast<double>(k) * j / n) / k;
    return { acc.begin(), acc.end() };
}

/** Amplitude of the component at frequency f (cycles per sample) by a direct DFT under a Hann
    window, scaled so that a sine of amplitude 1 gives 1. */
inline double AmplitudeAt(const std::vector<float>& x, double f)
{
    std::complex<double> sum;
    double windowSum = 0.0;
    const auto n = static_cast<double>(x.size());
    for (std::size_t j = 0; j < x.size(); ++j)
    {
        const double w = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(j) / n);
        sum += w * static_cast<double>(x[j]) * std::polar(1.0, -2.0 * std::numbers::pi * f * static_cast<double>(j));
        windowSum += w;
    }
    return 2.0 * std::abs(sum) / windowSum;
}

/** A fresh folder per test with the device's root volume mounted and the sample readers in. */
class WavetableFolderTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        InstallSampleReaderHooks();
        VFSHolder::GetInstance().MountNativeRoot();
    }

    WavetableFolderTest()
        : folder(juce::File::getSpecialLocation(juce::File::tempDirectory)
                     .getChildFile("qel_wavetable_test_" + juce::Uuid().toString()))
    {
        folder.createDirectory();
    }

    ~WavetableFolderTest() override { folder.deleteRecursively(); }

    String Write(const std::string& relative, const ByteVector& bytes) const
    {
        const juce::File file = folder.getChildFile(relative);
        file.getParentDirectory().createDirectory();
        file.replaceWithData(bytes.data(), bytes.size());
        return String(file.getFullPathName());
    }

    String WritePng(const std::string& relative, int width, int height) const
    {
        juce::Image image(juce::Image::ARGB, width, height, true);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                image.setPixelAt(x, y, juce::Colour::greyLevel(static_cast<float>((x + y) % 64) / 63.0f));
        juce::MemoryOutputStream out;
        juce::PNGImageFormat().writeImageToStream(image, out);
        const auto* data = static_cast<const std::uint8_t*>(out.getData());
        return Write(relative, ByteVector(data, data + out.getDataSize()));
    }

    String PathOf(const std::string& relative) const { return String(folder.getChildFile(relative).getFullPathName()); }

    juce::File folder;
};

} // namespace qel::test
