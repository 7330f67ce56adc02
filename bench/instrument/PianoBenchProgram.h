#pragma once

// The generated piano the instrument benchmarks play: a folder of 24-bit stereo files, and the
// keygroup of one zone and velocity layer.

#include "InstrumentBenchPlugin.h"
#include "engine/sample/SampleProperties.h"
#include "engine/sample/SampleWriter.h"
#include "foundation/DefaultOutputStream.h"

#include <juce_core/juce_core.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace instrument_bench
{

inline constexpr std::uint32_t pianoRate = 48000;
inline constexpr int fourPoint = 2;

/** The value of file index, channel c at t seconds. */
using PianoTone = float (*)(int index, std::uint32_t c, double t);

/** A decaying partial pair, a little different in each file and channel. */
inline float PianoPartialPair(int index, std::uint32_t c, double t)
{
    const double frequency = 110.0 * std::pow(2.0, (index % 48) / 12.0);
    return static_cast<float>(0.4 * std::exp(-0.3 * t) *
                              (std::sin(6.283185307179586 * frequency * t + c) +
                               0.3 * std::sin(12.566370614359172 * frequency * t)));
}

/** A folder of generated 24-bit stereo files, removed with the process. */
class PianoSamples
{
public:
    PianoSamples(const char* name, int count, std::uint32_t frames, PianoTone toneOfFile = &PianoPartialPair)
        : tone(toneOfFile)
    {
        instrument_bench::RegisterInstrumentTypes();
        folder = juce::File::getSpecialLocation(juce::File::tempDirectory).getNonexistentChildFile(name, "");
        folder.createDirectory();
        for (int i = 0; i < count; ++i)
            paths.push_back(Write(i, frames));
    }
    ~PianoSamples() { folder.deleteRecursively(); }

    PianoSamples(const PianoSamples&) = delete;
    PianoSamples& operator=(const PianoSamples&) = delete;

    std::vector<std::string> paths;

private:
    std::string Write(int index, std::uint32_t frames) const
    {
        qel::SampleProperties properties;
        properties.SetChannelCount(2);
        properties.SetFrameCount(frames);
        properties.SetBitsPerSample(24);
        properties.SetSampleRate(static_cast<float>(pianoRate));
        std::vector<float> values(static_cast<std::size_t>(frames) * 2);
        for (std::uint32_t k = 0; k < frames; ++k)
        {
            const double t = static_cast<double>(k) / pianoRate;
            for (std::uint32_t c = 0; c < 2; ++c)
                values[k * 2 + c] = tone(index, c, t);
        }
        juce::MemoryOutputStream memory;
        {
            qel::DefaultOutputStream out(&memory, false);
            auto writer = qel::SampleWriter::Create(&out, qel::SampleWriter::wavFormat);
            writer->WriteHeader(properties);
            writer->WriteFrames(values.data(), values.size(), 0);
            writer->Finish();
        }
        const juce::File file = folder.getChildFile("s" + juce::String(index) + ".wav");
        file.replaceWithData(memory.getData(), memory.getDataSize());
        return file.getFullPathName().toStdString();
    }

    PianoTone tone;
    juce::File folder;
};

/** The keygroup of a zone and layer: the amplitude envelope on its Gain, the velocity on its
    player's Gain. */
inline std::string PianoKeygroupXml(const std::string& path, int lowKey, int highKey, int lowVelocity, int highVelocity)
{
    const auto route = [](const char* name, const char* source) {
        return std::string("<SignalConnection Name=\"") + name + "\" Ratio=\"1\" Source=\"" + source +
               "\" Destination=\"Gain\" Mapper=\"\" ConnectionMode=\"0\" Bypass=\"0\" Inverted=\"0\"/>";
    };
    const int baseNote = (lowKey + highKey) / 2;
    return "<Keygroup LowKey=\"" + std::to_string(lowKey) + "\" HighKey=\"" + std::to_string(highKey) +
           "\" LowVelocity=\"" + std::to_string(lowVelocity) + "\" HighVelocity=\"" + std::to_string(highVelocity) +
           "\"><ControlSignalSources><DAHDSR Name=\"Amp. Env\" VelocityAmount=\"0\" Retrigger=\"1\" DelayTime=\"0\" "
           "AttackTime=\"0.002\" AttackCurve=\"0\" HoldTime=\"0\" DecayTime=\"30\" DecayCurve=\"0\" "
           "SustainLevel=\"0.5\" ReleaseTime=\"0.3\" ReleaseCurve=\"0\"/></ControlSignalSources><Connections>" +
           route("Amp. Env on Gain", "Amp. Env") +
           "</Connections><Oscillators><SamplePlayer SamplePath=\"" + path + "\" BaseNote=\"" +
           std::to_string(baseNote) + "\" InterpolationMode=\"" + std::to_string(fourPoint) + "\"><Connections>" +
           route("Velocity on Gain", "@VoiceParam Velocity") + "</Connections></SamplePlayer></Oscillators></Keygroup>";
}

} // namespace instrument_bench
