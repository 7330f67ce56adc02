#include "import/ExsImport.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "engine/element/ConnectionRequest.h"
#include "engine/element/ElementLoadContext.h"
#include "engine/element/ElementLoadListener.h"
#include "engine/modulation/DAHDSR.h"
#include "engine/oscillators/sample/SamplePlayer.h"
#include "engine/parameters/ElementFactory.h"
#include "engine/sample/SampleProperties.h"
#include "engine/sample/SampleRef.h"
#include "engine/synth/Keygroup.h"
#include "engine/synth/Layer.h"
#include "engine/synth/Program.h"
#include "foundation/Decibels.h"
#include "foundation/InputStream.h"
#include "import/BoundedFileSearch.h"
#include "import/ImportReport.h"
#include "import/NamedParameters.h"
#include "import/ProgramImport.h"
#include "import/SfzImport.h"
#include "import/SfzParser.h"
#include "vfs/NativePathLimit.h"

namespace qel
{

// Named, not anonymous: the import sources are compiled together and have helpers of these names.
namespace exs_build
{

// Climbing from the instrument's folder in search of the samples folder ends this many levels up
// at the latest.
constexpr int maxClimb = 64;

using named_parameters::Connect;
using named_parameters::SetFloat;
using named_parameters::SetInt;
using named_parameters::SetString;

String Text(const std::string& text)
{
    return String(text);
}

bool IsAllowedFolder(const Path& folder, const std::vector<Path>& allowedFolders)
{
    const String folded = FoldSfzPath(folder.GetString());
    return std::any_of(allowedFolders.begin(), allowedFolders.end(),
                       [&](const Path& allowed) { return FoldSfzPath(allowed.GetString()) == folded; });
}

/** Whether a folder or file lies where SFZ sample paths may (ResolveSfzSamplePath). */
bool IsInsideAllowed(const Path& path, const Path& instrumentFolder, const std::vector<Path>& allowedFolders)
{
    return ResolveSfzSamplePath(instrumentFolder, {}, path.GetString().CStr(), allowedFolders).has_value();
}

/** The first "...Samples" entry found listing the instrument's folder and those above it, as far
    as the folders sample paths may lie in reach. */
Path FindSamplesFolder(const Path& instrumentFolder, const std::vector<Path>& allowedFolders)
{
    Path current(FoldSfzPath(instrumentFolder.GetString()));
    for (int level = 0; level < maxClimb; ++level)
    {
        const Path parent = current.GetParent();
        if (parent.IsEmpty() || parent == current || ! IsInsideAllowed(current, instrumentFolder, allowedFolders))
            return {};

        std::vector<Path> children;
        current.GetChildren(children);
        for (const Path& child : children)
            if (child.GetFileName().EndsWith("Samples", false))
                return child;

        // A configured folder holding the instrument is as far as the search goes.
        if (IsAllowedFolder(current, allowedFolders))
            return {};
        current = parent;
    }
    return {};
}

/** The stored folder joined with the file name, as written. */
std::string StoredText(const ExsSample& sample)
{
    std::string value = sample.folder;
    if (! value.empty() && value.back() != '/')
        value += '/';
    return value + sample.fileName;
}

/** The stored location, made safe: see LocateExsSamples. */
std::optional<Path> StoredLocation(const ExsSample& sample, const Path& instrumentFolder,
                                   const std::vector<Path>& allowedFolders)
{
    return ResolveSfzSamplePath(instrumentFolder, {}, StoredText(sample), allowedFolders);
}

/** Start, stop and loop inside the sample's frames and in order. */
PlaybackOptions ZoneOptions(const ExsZone& zone, std::optional<std::uint32_t> frames)
{
    const std::int64_t last = frames ? static_cast<std::int64_t>(*frames) : std::int64_t{0x7fffffff};
    const auto inside = [last](std::int32_t value) { return std::clamp<std::int64_t>(value, 0, last); };

    PlaybackOptions options;
    std::int64_t start = inside(zone.sampleStart);
    std::int64_t stop = inside(zone.sampleEnd);
    if (stop != 0 && start > stop)
        std::swap(start, stop);
    options.start = static_cast<std::uint32_t>(start);
    options.stop = static_cast<std::int32_t>(stop);

    if (zone.loopOn)
    {
        std::int64_t loopStart = inside(zone.loopStart);
        std::int64_t loopEnd = inside(zone.loopEnd);
        if (loopStart > loopEnd)
            std::swap(loopStart, loopEnd);
        if (loopStart < loopEnd)
        {
            options.loopEnabled = true;
            options.loop = SampleLoop(SampleLoop::forwardType, static_cast<std::uint32_t>(loopStart),
                                      static_cast<std::uint32_t>(loopEnd));
        }
    }
    // A one-shot plays through whatever the note-off: its loop spans what the zone plays, the
    // sample's end standing for a stop of 0 (points unknown without the sample stay 0 to 0).
    if (zone.oneShot)
    {
        const std::int64_t end = stop != 0 ? stop : (frames ? static_cast<std::int64_t>(*frames) : 0);
        options.loopEnabled = true;
        options.loop = SampleLoop(SampleLoop::oneShotType, static_cast<std::uint32_t>(std::min(start, end)),
                                  static_cast<std::uint32_t>(end));
    }
    return options;
}

std::shared_ptr<DAHDSR> MakeEnvelope(const char* name, const ExsEnvelope& values)
{
    auto envelope = DAHDSR::CreateWithLegacyDefaults(name);
    SetFloat(*envelope, "AttackTime", values.attack);
    SetFloat(*envelope, "DecayTime", values.decay);
    SetFloat(*envelope, "SustainLevel", DecibelsToGain(values.sustainDecibels));
    SetFloat(*envelope, "ReleaseTime", values.release);
    return envelope;
}

void AddFilter(Keygroup& keygroup, const ExsParameters& parameters, const ExsGroup* group)
{
    auto filter = std::dynamic_pointer_cast<ProcessingElement>(ElementFactory::Instance().Create("XpanderFilter"));
    if (filter == nullptr)
    {
        std::fprintf(stderr, "EXS import: no XpanderFilter type, the filter is left out\n");
        return;
    }
    const float cutoff = std::clamp(parameters.cutoff + (group != nullptr ? group->cutoffOffset : 0.0f), 0.0f, 1.0f);
    const float resonance =
        std::clamp(parameters.resonance + (group != nullptr ? group->resonanceOffset : 0.0f), 0.0f, 1.0f);
    SetFloat(*filter, "Freq", std::exp(cutoff * 6.907755f + 2.9957323f));
    SetFloat(*filter, "Q", resonance);
    SetFloat(*filter, "KeyTracking", parameters.keyTracking);
    keygroup.SetInsertEffect(filter, 0);
}

std::shared_ptr<Keygroup> BuildZone(const ExsZone& zone, const ExsGroup* group, const ExsParameters& parameters,
                                    const std::vector<Path>& samplePaths)
{
    auto keygroup = std::dynamic_pointer_cast<Keygroup>(ElementFactory::Instance().Create("Keygroup"));
    if (keygroup == nullptr)
        keygroup = std::make_shared<Keygroup>("Keygroup");
    SetInt(*keygroup, "LowKey", zone.lowKey);
    SetInt(*keygroup, "HighKey", zone.highKey);
    SetInt(*keygroup, "LowVelocity", zone.lowVelocity);
    SetInt(*keygroup, "HighVelocity", zone.highVelocity);
    SetString(*keygroup, "DisplayName", Text(zone.name));
    const int groupPan = group != nullptr ? group->pan : 0;
    SetFloat(*keygroup, "Pan", std::clamp(static_cast<float>(groupPan + zone.pan) * 0.01f, -1.0f, 1.0f));
    SetFloat(*keygroup, "Gain", DecibelsToGain(static_cast<float>(zone.volume)));
    if (group != nullptr && group->releaseTrigger == 1)
        SetInt(*keygroup, "TriggerMode", 1);
    if (parameters.filterOn)
        AddFilter(*keygroup, parameters, group);

    auto player = std::make_shared<SamplePlayer>();
    SetInt(*player, "BaseNote", zone.rootKey);
    if (zone.sample >= 0 && static_cast<std::size_t>(zone.sample) < samplePaths.size())
    {
        const Path& path = samplePaths[static_cast<std::size_t>(zone.sample)];
        std::optional<std::uint32_t> frames;
        if (! path.IsEmpty() && player->LoadSample(path))
        {
            if (const SampleRef* const reference = player->GetSampleRef())
                frames = reference->GetProperties().GetFrameCount();
        }
        else if (ImportReport* report = ImportReport::Current())
            report->AddMissingSample(path.IsEmpty() ? zone.name : std::string(path.GetString().CStr()));
        player->ApplyPlaybackOptions(ZoneOptions(zone, frames));
        SetFloat(*player, "NoteTracking", zone.pitchOff ? 0.0f : 1.0f);
        SetInt(*player, "FineTune", zone.fineTune);
    }
    keygroup->SetOscillator(player);
    Connect(*player, "PitchBendMod", "Pitch", "@PitchBend", parameters.pitchBendRange);

    keygroup->AddControlSignalSource(MakeEnvelope("Envelope 1", parameters.envelope1));
    keygroup->AddControlSignalSource(MakeEnvelope("Envelope 2", parameters.envelope2));
    Connect(*keygroup, "AmpEnvMod", "Gain", "Envelope 2", 1.0f);
    return keygroup;
}

} // namespace exs_build

std::vector<Path> LocateExsSamples(const ExsDocument& document, const Path& instrumentFolder,
                                   const std::vector<Path>& allowedFolders, std::vector<std::string>* messages)
{
    std::vector<Path> paths;
    Path samplesFolder;
    FileSearchBudget budget;
    const auto refuse = [messages](const std::string& location, const std::string& why)
    {
        if (messages != nullptr)
            messages->push_back("sample \"" + location + "\" " + why);
    };
    const std::string outside = "lies outside the instrument's folders and is not read";
    for (const ExsSample& sample : document.samples)
    {
        const std::optional<Path> stored = exs_build::StoredLocation(sample, instrumentFolder, allowedFolders);
        Path path = stored.value_or(Path());
        if (stored && stored->GetInfo().exists)
        {
            paths.push_back(path);
            continue;
        }
        if (samplesFolder.IsEmpty())
            samplesFolder = exs_build::FindSamplesFolder(instrumentFolder, allowedFolders);
        bool refused = false;
        if (! samplesFolder.IsEmpty())
            if (Path found = FindFileBelow(samplesFolder, exs_build::Text(sample.fileName), budget); ! found.IsEmpty())
            {
                // A link below the samples folder may point anywhere.
                refused = ! exs_build::IsInsideAllowed(found, instrumentFolder, allowedFolders);
                if (refused)
                    refuse(found.GetString().CStr(), outside);
                else
                    path = found;
            }
        if (! stored && path.IsEmpty() && ! refused && ! sample.fileName.empty())
        {
            // A stored folder and name within their bounds may still take the instrument's own
            // folder past the system's limit.
            const std::string location = exs_build::StoredText(sample);
            refuse(location, FitsNativePathLimit(JoinSfzSamplePath(instrumentFolder, {}, location).GetString().View())
                                 ? outside
                                 : "is not read: its path is past " + DescribeNativePathLimit());
        }
        paths.push_back(path);
    }
    return paths;
}

Program* BuildExsProgram(const ExsDocument& document, const std::vector<Path>& samplePaths,
                         ElementLoadListener* listener, std::size_t maxZones,
                         const std::vector<std::string>& locateMessages)
{
    auto program = std::make_unique<Program>();
    ImportReport report;
    for (const std::string& message : locateMessages)
        report.Add(message);
    std::vector<ExsGroup> groups = document.groups;
    if (groups.empty())
    {
        ExsGroup only;
        only.name = "Layer 1";
        groups.push_back(only);
    }

    std::vector<std::shared_ptr<Layer>> layers;
    for (const ExsGroup& group : groups)
    {
        auto layer = std::make_shared<Layer>(exs_build::Text(group.name));
        exs_build::SetString(*layer, "DisplayName", exs_build::Text(group.name));
        exs_build::SetFloat(*layer, "Gain", DecibelsToGain(static_cast<float>(group.volume)));
        layers.push_back(std::move(layer));
    }

    ElementLoadContext context;
    context.listener = listener;
    std::vector<bool> used(layers.size(), false);
    if (document.zones.size() > maxZones)
        report.Add("the file has " + std::to_string(document.zones.size()) + " zones; only the first " +
                   std::to_string(maxZones) + " are read");
    for (std::size_t z = 0; z < document.zones.size() && z < maxZones; ++z)
    {
        const ExsZone& zone = document.zones[z];
        const bool inGroup = ! document.groups.empty() && zone.group >= 0 &&
                             static_cast<std::size_t>(zone.group) < document.groups.size();
        const std::size_t index = inGroup ? static_cast<std::size_t>(zone.group) : 0;
        auto keygroup =
            exs_build::BuildZone(zone, inGroup ? &document.groups[index] : nullptr, document.parameters, samplePaths);
        layers[index]->AddKeygroup(keygroup);
        used[index] = true;
        if (listener != nullptr)
            (void)listener->OnElementLoad(*keygroup, context, 0);
    }

    // Groups no zone uses give no layer.
    for (std::size_t i = 0; i < layers.size(); ++i)
        if (used[i])
            program->AddLayer(layers[i]);
    report.ReportOn(*program, "EXS instrument");
    return program.release();
}

Program* ImportExs(const Path& path, bool /*streaming*/, ElementLoadListener* listener)
{
    auto stream = path.CreateInputStream();
    if (stream == nullptr)
        return nullptr;
    const auto length = stream->GetTotalLength();
    if (length < 0 || static_cast<std::uint64_t>(length) > maxExsFileBytes)
        return nullptr;
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(length));
    if (length > 0)
    {
        const auto got = stream->Read(bytes.data(), static_cast<std::int32_t>(bytes.size()));
        if (got < 0)
            return nullptr;
        bytes.resize(static_cast<std::size_t>(got));
    }

    const std::optional<ExsDocument> document = ReadExs(bytes);
    if (! document)
        return nullptr;
    std::vector<std::string> messages;
    const std::vector<Path> samples = LocateExsSamples(*document, path.GetParent(), GetSfzSampleFolders(), &messages);
    return BuildExsProgram(*document, samples, listener, maxExsZones, messages);
}

void InstallExsImporter()
{
    ProgramImporters importers = ProgramImporters::Get();
    if (importers.exs)
        return;
    importers.exs = &ImportExs;
    ProgramImporters::Set(std::move(importers));
}

} // namespace qel
