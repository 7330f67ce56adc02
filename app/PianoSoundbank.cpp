/*
 * Builds a piano instrument as one container file out of a folder of Ogg Vorbis recordings.
 * PianoSoundbank::Write lists the sources, has TranscodeAll turn them into FLAC in a staging
 * folder and measure their tuning, adds generated pedal noises and a hall impulse, then writes the
 * program document and manifest and packs the folder. PianoProgramDocument assembles the program
 * from live engine objects and serialises it. Transcoding has to finish first, because the
 * measured tunings go into the program. The paths in the program must match the staged file names.
 */
#include "app/PianoSoundbank.h"

#include <tinyxml2.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <complex>
#include <map>
#include <numbers>
#include <mutex>
#include <ostream>
#include <thread>

#include "app/AudioFileTranscoding.h"
#include "app/PedalNoiseGenerator.h"
#include "app/ProgramDocument.h"
#include "effects/delay-reverb/ImpulseGenerator.h"
#include "effects/delay-reverb/ImpulseWavFile.h"
#include "engine/element/ConnectionRequest.h"
#include "engine/element/ProcessingElement.h"
#include "engine/modulation/DAHDSR.h"
#include "engine/oscillators/sample/SampleBasedOscillator.h"
#include "engine/parameters/ElementFactory.h"
#include "engine/synth/Keygroup.h"
#include "engine/synth/Layer.h"
#include "engine/synth/Program.h"
#include "script/ScriptProcessor.h"
#include "vfs/ContainerManifest.h"
#include "vfs/QelFS2Builder.h"

namespace qel
{

namespace
{

constexpr int maxVelocityLayers = 16;
constexpr std::uint32_t bankRate = 48000;

// One file to transcode: an Ogg Vorbis source and the FLAC it becomes.
struct Transcode
{
    juce::File source;
    juce::File target;
    int tunedKey = -1;      // the key the recording should sound, or -1 to leave it untuned
    int fineTuneCents = 0; // the correction found, for the sample player
};

// The magnitude of the Hann-windowed spectrum of x at hz (a rotating phasor, no trigonometry
// per value).
double SpectrumMagnitude(const std::vector<float>& x, const std::vector<float>& window, double hz)
{
    const double step = 2.0 * std::numbers::pi * hz / static_cast<double>(bankRate);
    const std::complex<double> rotation(std::cos(step), std::sin(step));
    std::complex<double> phasor(1.0, 0.0), sum(0.0, 0.0);
    for (std::size_t i = 0; i < x.size(); ++i)
    {
        sum += static_cast<double>(window[i] * x[i]) * phasor;
        phasor *= rotation;
        // Rounding slowly changes the phasor's length over tens of thousands of multiplications,
        // so it is brought back to length 1 every 1024 samples. Otherwise later samples would
        // weigh more or less than earlier ones.
        if ((i & 1023) == 1023)
            phasor /= std::abs(phasor);
    }
    return std::abs(sum);
}

// How far in cents the recording's fundamental lies from key's equal-tempered pitch (A4 = 440 Hz),
// measured on the first channel from 0.1 s to 1.2 s; 0 when no clear peak lies within 40 cents.
double MeasureDetuneCents(const DecodedAudio& audio, int key)
{
    const std::size_t start = bankRate / 10;
    const std::size_t frames = audio.GetFrameCount();
    // Positions are counted at bankRate: the measurement skips 4800 frames and needs at least
    // 12000 more, so a recording under 16800 frames (0.35 s) counts as in tune.
    if (frames < start + bankRate / 4)
        return 0.0;
    const std::size_t count = std::min<std::size_t>(frames - start, bankRate * 11 / 10);
    std::vector<float> mono(count), window(count); // the first channel
    for (std::size_t i = 0; i < count; ++i)
    {
        mono[i] = audio.interleaved[(start + i) * audio.channels];
        window[i] = static_cast<float>(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(count)));
    }
    // Twelve keys double the frequency: key 69 gives 440 Hz and key 57 gives 220 Hz.
    const double hz = 440.0 * std::pow(2.0, (key - 69) / 12.0);
    const auto at = [&](double cents) { return SpectrumMagnitude(mono, window, hz * std::pow(2.0, cents / 1200.0)); };
    constexpr double limit = 40.0;
    // A coarse search in whole cents, 81 spectrum evaluations from -40 to 40. Starting below zero
    // makes the first magnitude win even for silence; on a tie the lower offset stays, so silence
    // ends at -40 and is rejected below.
    double best = 0.0, bestMagnitude = -1.0;
    for (double cents = -limit; cents <= limit; cents += 1.0)
        if (const double m = at(cents); m > bestMagnitude)
        {
            best = cents;
            bestMagnitude = m;
        }
    // A maximum on the edge means the spectrum may still be rising outside the range, so it is no
    // proof of a peak and no correction is made.
    if (std::abs(best) >= limit)
        return 0.0;
    // Refines the whole-cent result with a parabola through the best point and its two neighbours.
    // With magnitudes 0.8, 1.0 and 0.9 the denominator is -0.3 and the shift 0.5 * -0.1 / -0.3,
    // about 0.17 cents towards the larger neighbour. A denominator that is not negative has no
    // maximum, so the coarse value stands.
    const double a = at(best - 1.0), c = at(best + 1.0);
    const double denominator = a - 2.0 * bestMagnitude + c;
    return best + (denominator < 0.0 ? std::clamp(0.5 * (a - c) / denominator, -0.5, 0.5) : 0.0);
}

// Padded(21, 3) gives "021". A number already wider than width is returned uncut, as the count of
// zeros is held at 0 or more.
std::string Padded(int value, int width)
{
    std::string text = std::to_string(value);
    return std::string(static_cast<std::size_t>(std::max(0, width - static_cast<int>(text.size()))), '0') + text;
}

// Write stages files under these names and the program refers to them by the same call, so the two
// cannot drift apart. Layer 3 with root 60 gives "Samples/Piano/v03_k060.flac".
std::string PianoSampleName(int layer, int root) { return "Samples/Piano/v" + Padded(layer, 2) + "_k" + Padded(root, 3) + ".flac"; }
std::string ReleaseSampleName(int key) { return "Samples/Release/k" + Padded(key, 3) + ".flac"; }

// A name the element does not know is skipped without an error, so a misspelt parameter leaves its
// default in force.
void SetNamed(Element& element, const char* name, float value)
{
    if (const auto id = element.GetParameterIdByName(name); id != 0)
        element.SetFloatParameter(id, value);
}

// The velocity sensitivity of the envelopes that keep the envelope's own default curve (velocity
// cubed), and of the piano's: the recordings already grow louder layer by layer, so over the 16
// layers the envelope adds a straight line (level proportional to velocity): a note spans about
// 30 dB from velocity 20 to 127 and 10 dB from 60 to 100, and the softest layers, further apart
// than the others, rise no more than 10 dB from velocity 20 to 40.
constexpr float defaultVelocitySens = 0.75f;
constexpr float pianoVelocitySens = 0.0f;
// The program's volume: the loudest ordinary playing (ten notes at velocity 127 with the pedal and
// its noise, the hall at full) peaks about 2 dB below full scale.
constexpr float programVolume = 0.188f; // -14.5 dB

// A DAHDSR on the keygroup's gain: no attack, full sustain (the samples decay by themselves),
// level following velocity.
void AddAmpEnvelope(Keygroup& keygroup, float releaseTime, float velocitySens)
{
    // The name given here is repeated as the connection's sourcePath below; changing one without
    // the other would leave the gain pointing at no envelope. The envelope is added to the
    // keygroup before the connection that refers to it.
    auto envelope = DAHDSR::CreateWithLegacyDefaults("Amp. Env");
    SetNamed(*envelope, "AttackTime", 0.0f);
    SetNamed(*envelope, "SustainLevel", 1.0f);
    SetNamed(*envelope, "ReleaseTime", releaseTime);
    SetNamed(*envelope, "VelocityAmount", 1.0f);
    SetNamed(*envelope, "VelocitySens", velocitySens);
    keygroup.AddControlSignalSource(envelope);
    ConnectionRequest request;
    request.name = "AmpEnvMod";
    request.parameterId = keygroup.GetParameterIdByName("Gain");
    request.sourcePath = "Amp. Env";
    request.ratio = 1.0f;
    if (request.parameterId != 0)
        keygroup.AddParameterConnection(request, false);
}

// Makes one keygroup with a sample player and an amplitude envelope. Velocity range and trigger
// mode are left to the caller. It returns null when the factory has no usable "SamplePlayer";
// PianoProgramDocument then returns an empty string without setting error, and Write supplies a
// general message.
std::shared_ptr<Keygroup> MakeKeygroup(const std::string& name, const std::string& volume, const std::string& sample,
                                       int baseNote, int lowKey, int highKey, float releaseTime, int fineTuneCents = 0,
                                       float velocitySens = defaultVelocitySens)
{
    auto keygroup = std::make_shared<Keygroup>(String(name.c_str()));
    keygroup->SetLowKey(lowKey);
    keygroup->SetHighKey(highKey);
    auto player = std::dynamic_pointer_cast<SampleBasedOscillator>(ElementFactory::Instance().Create("SamplePlayer"));
    if (player == nullptr)
        return nullptr;
    player->SetBaseNote(baseNote);
    if (const auto id = player->GetParameterIdByName("FineTune"); id != 0 && fineTuneCents != 0)
        player->SetIntParameter(id, fineTuneCents);
    // The path starts with "$" and the container's file name, so it is tied to what the container
    // is called when the program is written.
    player->SetSamplePath(String(("$" + volume + "/" + sample).c_str()));
    keygroup->SetOscillator(player);
    AddAmpEnvelope(*keygroup, releaseTime, velocitySens);
    return keygroup;
}

// Fine tuning in cents of each piano sample, by velocity layer and root.
using SampleTunings = std::map<std::pair<int, int>, int>;

// An empty result means failure, with error filled in some cases. Layers holds the layer numbers
// found on disk, which may have gaps: the position in the list chooses the velocity zone, while
// the number stored there chooses the sample and its tuning.
std::string PianoProgramDocument(const std::string& volume, const std::vector<int>& layers, const SampleTunings& tunings,
                                 const juce::String& scriptText, std::string& error)
{
    auto program = std::make_shared<Program>();
    program->SetName("Program"); // the part finds its script module at "Program/EventProcessor0"
    program->SetStreaming(true);
    SetNamed(*program, "Volume", programVolume);

    auto piano = std::make_shared<Layer>("Piano");
    program->AddLayer(piano);
    for (int index = 0; index < static_cast<int>(layers.size()); ++index)
    {
        const auto [lowVelocity, highVelocity] = PianoSoundbank::VelocityZone(index, static_cast<int>(layers.size()));
        for (int i = 0; i < PianoSoundbank::rootCount; ++i)
        {
            const int root = PianoSoundbank::lowestKey + i * PianoSoundbank::rootSpacing;
            const auto tuning = tunings.find({ layers[static_cast<std::size_t>(index)], root });
            // A keygroup covers its root and one key on either side, cut off at the ends of the
            // piano, so a recording is shifted by at most one semitone. A sample missing from
            // tunings is played without correction.
            auto keygroup = MakeKeygroup(PianoSoundbank::RootName(root) + " v" + std::to_string(layers[static_cast<std::size_t>(index)]),
                                         volume, PianoSampleName(layers[static_cast<std::size_t>(index)], root), root,
                                         std::max(PianoSoundbank::lowestKey, root - 1), std::min(PianoSoundbank::highestKey, root + 1), 0.3f,
                                         tuning != tunings.end() ? tuning->second : 0, pianoVelocitySens);
            if (keygroup == nullptr)
                return {};
            keygroup->SetLowVelocity(lowVelocity);
            keygroup->SetHighVelocity(highVelocity);
            piano->AddKeygroup(keygroup);
        }
    }

    auto release = std::make_shared<Layer>("Release");
    program->AddLayer(release);
    for (int key = PianoSoundbank::lowestKey; key <= PianoSoundbank::highestKey; ++key)
    {
        // One keygroup per key with the key as its own base note, so release samples are not
        // transposed. They take the default velocity sensitivity and no fine tuning.
        auto keygroup = MakeKeygroup("Release " + std::to_string(key), volume, ReleaseSampleName(key), key, key, key, 0.3f);
        if (keygroup == nullptr)
            return {};
        keygroup->SetTriggerMode(static_cast<int>(TriggerMode::Off));
        release->AddKeygroup(keygroup);
    }

    auto pedal = std::make_shared<Layer>("Pedal");
    program->AddLayer(pedal);
    // Each noise answers to a single key, which is also its base note, so it plays at recorded
    // pitch. "Down" and "Up" also form the file names and must match the two files Write
    // generates.
    for (const auto& [key, name] : { std::pair { PianoSoundbank::pedalDownKey, "Down" }, std::pair { PianoSoundbank::pedalUpKey, "Up" } })
    {
        auto keygroup = MakeKeygroup(std::string("Pedal ") + name, volume, std::string("Samples/Pedal/") + name + ".flac", key, key, key, 0.3f);
        if (keygroup == nullptr)
            return {};
        pedal->AddKeygroup(keygroup);
    }

    auto reverb = std::dynamic_pointer_cast<ProcessingElement>(ElementFactory::Instance().Create("SampledReverb"));
    if (reverb == nullptr)
    {
        error = "the sampled reverb is not registered";
        return {};
    }
    reverb->SetName("Reverb");
    // Points at the impulse that Write stages as Impulses/Hall.wav; the two paths must stay equal.
    if (const auto id = reverb->GetParameterIdByName("SamplePath"); id != 0)
        reverb->SetStringParameter(id, String(("$" + volume + "/Impulses/Hall.wav").c_str()));
    SetNamed(*reverb, "Dry", 1.0f);
    SetNamed(*reverb, "Wet", 0.15f);
    program->AddInsertEffect(reverb);

    auto script = std::make_shared<ScriptProcessor>();
    program->AddEventProcessor(script);
    // The processor stores its own script in clear (with its widgets' values and saved state).
    if (! script->SetScript(String(scriptText.toRawUTF8())))
    {
        error = "the control script does not run";
        return {};
    }

    return WriteProgramDocument(*program);
}

// Transcodes on a few threads; the first failure stops the rest.
bool TranscodeAll(std::vector<Transcode>& files, std::string& error, std::ostream* progress)
{
    // The shared counter hands each index to one thread, so a thread can write its own entry of
    // files without a lock. The vector itself must not grow or shrink while the workers run.
    std::atomic<std::size_t> next { 0 };
    std::atomic<std::size_t> done { 0 };
    std::atomic<bool> failed { false };
    std::mutex errorLock;
    const auto work = [&] {
        // The failure flag is tested before a new file is begun, so after an error the other
        // threads finish the file in hand and then stop.
        for (std::size_t i = next++; i < files.size() && ! failed; i = next++)
        {
            DecodedAudio audio;
            std::string message;
            (void) files[i].target.getParentDirectory().createDirectory();
            if (! DecodeOggVorbisFile(files[i].source.getFullPathName().toStdString(), audio, message) ||
                ! WriteFlacFile(files[i].target.getFullPathName().toStdString(), audio, message))
            {
                const std::lock_guard scope(errorLock);
                // Two threads can fail at about the same time; the exchange lets the first one
                // through the lock set error and keeps later messages from replacing it.
                if (! failed.exchange(true))
                    error = message;
                return;
            }
            // The sign is turned because this is the correction and not the error: a recording 7.4
            // cents sharp gets -7. Files with tunedKey -1, the release samples, keep 0.
            if (files[i].tunedKey >= 0)
                files[i].fineTuneCents = static_cast<int>(std::lround(-MeasureDetuneCents(audio, files[i].tunedKey)));
            const std::size_t count = ++done;
            // The increment gives every finished file its own count, so a given progress value is
            // printed by one thread. The lock keeps lines from mixing.
            if (progress != nullptr && (count % 16 == 0 || count == files.size()))
            {
                const std::lock_guard scope(errorLock);
                *progress << "\rPiano soundbank: " << count << "/" << files.size() << " samples" << std::flush;
            }
        }
    };
    // hardware_concurrency may return 0 when the number is unknown, which the clamp raises to 1.
    // The calling thread does a share itself, so the loop starts at 1 and adds at most three
    // workers.
    const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
    std::vector<std::thread> workers;
    for (unsigned i = 1; i < threads; ++i)
        workers.emplace_back(work);
    work();
    // Joining comes before error, failed and the tunings are read, so no worker can still be
    // writing them, nor using the locals it captured by reference.
    for (auto& worker : workers)
        worker.join();
    if (progress != nullptr)
        *progress << "\n";
    return ! failed;
}

bool WriteGenerated(const juce::File& file, const DecodedAudio& audio, std::string& error)
{
    (void) file.getParentDirectory().createDirectory();
    return WriteFlacFile(file.getFullPathName().toStdString(), audio, error);
}

} // namespace

// Returns the numbers of the folders that exist, in rising order. Gaps are allowed: with velocity1
// and velocity3 present the result is 1, 3.
std::vector<int> PianoSoundbank::FindVelocityLayers(const juce::File& sourceFolder)
{
    std::vector<int> layers;
    for (int layer = 1; layer <= maxVelocityLayers; ++layer)
        if (sourceFolder.getChildFile("velocity" + juce::String(layer)).isDirectory())
            layers.push_back(layer);
    return layers;
}

// Splits velocities 1 to 127 into adjoining zones by integer division. Three layers give 1-42,
// 43-84 and 85-127: each low end is one above the previous high end, and the last zone reaches 127
// exactly. Without layers the whole range is returned.
std::pair<int, int> PianoSoundbank::VelocityZone(int index, int count) noexcept
{
    if (count <= 0)
        return { 1, 127 };
    return { index * 127 / count + 1, (index + 1) * 127 / count };
}

// The added 1 makes a root serve the key below it too. With a spacing of 3, offsets 0 and 1 from
// the lowest key go to the first root and offsets 2 to 4 to the second. Keys off the piano are
// clamped first, and the index is held at the last root.
int PianoSoundbank::RootForKey(int key) noexcept
{
    const int clamped = std::clamp(key, lowestKey, highestKey);
    const int index = (clamped - lowestKey + 1) / rootSpacing;
    return lowestKey + std::min(index, rootCount - 1) * rootSpacing;
}

// Key 60 gives "C4" and key 21 gives "A0". The key must not be negative, since the remainder
// indexes the table. Write also builds the source file names from this.
std::string PianoSoundbank::RootName(int key)
{
    static constexpr const char* names[] = { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };
    return std::string(names[key % 12]) + std::to_string(key / 12 - 1);
}

bool PianoSoundbank::Write(const juce::File& sourceFolder, const juce::File& container, const juce::String& scriptText,
                           std::string& error, std::ostream* progress)
{
    const std::vector<int> layers = FindVelocityLayers(sourceFolder);
    if (layers.empty())
    {
        error = "no velocity layers in " + sourceFolder.getFullPathName().toStdString();
        return false;
    }
    std::vector<Transcode> files;
    // This picks an unused path but creates nothing yet, so the early returns below have no folder
    // to remove.
    const juce::File folder = juce::File::createTempFile("pianobank");
    // The order matters: piano samples come first, layer by layer with the roots inside, and the
    // tuning loop further down works out the layer from the position.
    for (const int layer : layers)
        for (int i = 0; i < rootCount; ++i)
        {
            const int root = lowestKey + i * rootSpacing;
            const juce::File source = sourceFolder.getChildFile("velocity" + juce::String(layer))
                                          .getChildFile(juce::String(RootName(root)) + "v" + juce::String(layer) + ".ogg");
            files.push_back({ source, folder.getChildFile(PianoSampleName(layer, root)), root, 0 });
        }
    // Release recordings are numbered from the key less 20, so key 21 reads rel1.ogg.
    for (int key = lowestKey; key <= highestKey; ++key)
        files.push_back({ sourceFolder.getChildFile("release").getChildFile("rel" + juce::String(key - 20) + ".ogg"),
                          folder.getChildFile(ReleaseSampleName(key)), -1, 0 });
    // Every source is checked before any work starts, so a missing recording is reported at once
    // and not after minutes of transcoding.
    for (const auto& file : files)
        if (! file.source.existsAsFile())
        {
            error = "missing sample " + file.source.getFullPathName().toStdString();
            return false;
        }

    if (! folder.createDirectory())
    {
        error = "cannot create the staging folder";
        return false;
    }
    // Removes the staging folder and passes its argument through. Every return from here on uses
    // it, success included, so a new exit must do the same or the staged files stay behind.
    const auto fail = [&folder](bool result) {
        (void) folder.deleteRecursively();
        return result;
    };
    if (! TranscodeAll(files, error, progress))
        return fail(false);
    if (! WriteGenerated(folder.getChildFile("Samples/Pedal/Down.flac"), GeneratePedalNoise(PedalMovement::Down, bankRate), error) ||
        ! WriteGenerated(folder.getChildFile("Samples/Pedal/Up.flac"), GeneratePedalNoise(PedalMovement::Up, bankRate), error))
        return fail(false);

    GeneratedImpulseSettings hall;
    hall.lengthSeconds = 3.0f;
    hall.decaySeconds = 2.2f;
    hall.seed = 27;
    (void) folder.getChildFile("Impulses").createDirectory();
    // An empty return value from the writer is taken as failure.
    if (WriteImpulseWav(folder.getChildFile("Impulses/Hall.wav").getFullPathName().toStdString(), GenerateDecayingNoiseImpulse(hall),
                        hall.sampleRate)
            .empty())
    {
        error = "cannot write the hall impulse";
        return fail(false);
    }

    SampleTunings tunings;
    // Reads back the piano entries at the front of files. Dividing by rootCount gives the layer: i
    // = rootCount is the first root of the second layer. It needs the finished results of
    // TranscodeAll.
    for (std::size_t i = 0; i < layers.size() * rootCount; ++i)
        tunings[{ layers[i / rootCount], files[i].tunedKey }] = files[i].fineTuneCents;
    // Takes the final container's name, not that of the ".part" file used while building, because
    // the sample paths carry it.
    const std::string program = PianoProgramDocument(container.getFileName().toStdString(), layers, tunings, scriptText, error);
    (void) folder.getChildFile("Presets").createDirectory();
    if (program.empty() || ! folder.getChildFile(programPath).replaceWithText(juce::String::fromUTF8(program.c_str())))
    {
        if (error.empty())
            error = "cannot write the program";
        return fail(false);
    }
    const std::string manifest =
        ContainerManifest::BuildFile("<Manifest><Main><ContentVersion>1.0</ContentVersion></Main>"
                                    "<Sounds><Samples>Samples</Samples></Sounds>"
                                    "<Instruments><Presets>Presets</Presets></Instruments></Manifest>");
    if (! folder.getChildFile(ContainerManifest::fileName).replaceWithData(manifest.data(), manifest.size()))
    {
        error = "cannot write the manifest";
        return fail(false);
    }
    (void) container.getParentDirectory().createDirectory();
    // Built beside the target and moved into place, so a failed build leaves no partial container.
    const juce::File partial = container.getSiblingFile(container.getFileName() + ".part");
    // The move is tried after a successful build and not otherwise. A failed move sets no message
    // of its own, hence the fallback below.
    if (! fs2::Builder::Build(folder, partial, fs2::Builder::Options {}, error) || ! partial.moveFileTo(container))
    {
        (void) partial.deleteFile();
        if (error.empty())
            error = "cannot move the container into place";
        return fail(false);
    }
    return fail(true);
}

} // namespace qel
