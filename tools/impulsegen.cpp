// Writes the instrument's generated impulse responses: rooms and halls as decaying stereo noise.
// Usage: impulsegen <output folder>

#include "effects/delay-reverb/ImpulseGenerator.h"
#include "effects/delay-reverb/ImpulseWavFile.h"

#include <cstdio>
#include <filesystem>
#include <string>

// Exits with 2 for wrong usage, 1 at the first file that cannot be written and 0 otherwise; files
// written before a failure stay in the folder.
int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: impulsegen <output folder>\n");
        return 2;
    }
    struct Preset
    {
        const char* file;
        float lengthSeconds;
        float decaySeconds;
        // Fixed per preset, so each run asks the generator for the same noise.
        std::uint32_t seed;
    };
    const Preset presets[] = {
        { "Small Room.wav", 0.8f, 0.5f, 11 },
        { "Studio.wav", 1.2f, 0.8f, 23 },
        { "Concert Hall.wav", 3.0f, 2.2f, 37 },
        { "Large Hall.wav", 4.5f, 3.4f, 41 },
    };
    const std::filesystem::path folder(argv[1]);
    std::error_code error;
    // This overload does not throw. A folder that cannot be made shows up below as a failed write.
    std::filesystem::create_directories(folder, error);
    for (const auto& p : presets)
    {
        qel::GeneratedImpulseSettings settings;
        // The same rate goes to the generator and the WAV writer, so that duration and pitch
        // agree; 0.8 s makes 38,400 samples per channel.
        settings.sampleRate = 48000;
        settings.channels = 2;
        settings.lengthSeconds = p.lengthSeconds;
        settings.decaySeconds = p.decaySeconds;
        settings.seed = p.seed;
        const std::string path = (folder / p.file).string();
        // An empty result means the write failed.
        if (qel::WriteImpulseWav(path, qel::GenerateDecayingNoiseImpulse(settings), settings.sampleRate).empty())
        {
            std::fprintf(stderr, "impulsegen: cannot write %s\n", path.c_str());
            return 1;
        }
        std::printf("%s\n", path.c_str());
    }
    return 0;
}
