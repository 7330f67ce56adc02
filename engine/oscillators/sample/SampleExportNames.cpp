/*
 * Works out the file names an export will really write, without touching the disk. A single file
 * goes through the number rule and then, when asked for, the WAV rule; a multi-file sample is
 * first split into parts, and each part is checked and joined to the target's folder on its own.
 * One unusable name makes the whole result empty, so a caller never gets a partial list.
 */
#include "engine/oscillators/sample/SampleExportNames.h"

#include "engine/oscillators/sample/SampleCollection.h"
#include <string>

#include "plugin/bus/Speaker.h"

namespace qel
{

namespace
{

constexpr const char* soundExtensions[] = {".wav", ".wave", ".aiff", ".aif", ".snd", ".sd2"};

/** "3?Kick" -> "Kick_3": the text before the first "?" is the number, read up to its first
    non-digit. */
String NumberedName(const String& name)
{
    const std::optional<std::size_t> mark = name.IndexOf('?');
    if (! mark)
        return name;

    std::uint64_t number = 0;
    // The mask keeps the number modulo 2^32 instead of letting a long digit run overflow:
    // "4294967296?Kick" gives "Kick_0". No digits before the mark also count as 0, so "?Kick"
    // gives "Kick_0" too.
    for (std::size_t i = 0; i < *mark && name[i] >= '0' && name[i] <= '9'; ++i)
        number = (number * 10 + static_cast<std::uint64_t>(name[i] - '0')) & 0xffffffffu;
    return name.Mid(*mark + 1) + "_" + String(std::to_string(number));
}

} // namespace

String ForceWavName(const String& name)
{
    const std::optional<std::size_t> dot = name.LastIndexOf('.');
    // A dot in first place starts the name, not an extension: ".wav" becomes ".wav.wav", while
    // "Loop.AIFF" becomes "Loop.wav".
    if (dot && *dot > 0)
    {
        const String extension = name.Mid(*dot).ToLower();
        for (const char* sound : soundExtensions)
            if (extension == sound)
                return name.Left(*dot) + ".wav";
    }
    return name + ".wav";
}

std::optional<SampleExportNames> MakeSampleExportNames(const Path& target, bool multiFile, std::uint32_t channels,
                                                       bool forceWav)
{
    const Path folder = target.GetParent();
    const String fileName = target.GetFileName();
    SampleExportNames names;

    if (! multiFile)
    {
        String name = NumberedName(fileName);
        if (forceWav)
            name = ForceWavName(name);
        if (! sample_collection::IsPlainFileName(name))
            return std::nullopt;
        names.target = folder / Path(name);
        names.files.push_back(names.target);
        return names;
    }

    std::vector<String> parts;
    if (fileName.StartsWith("*"))
        parts = sample_collection::ComponentNames(fileName);
    else
        for (std::uint32_t channel = 0; channel < channels; ++channel)
            parts.push_back(fileName + "." +
                            GetSpeakerName(static_cast<ChannelSetType>(channels), channel, true));

    // The empty test must come before the modulo, which would otherwise divide by zero. Two parts
    // accept 4 channels, two to each part, but refuse 3.
    if (parts.empty() || channels == 0 || channels % parts.size() != 0)
        return std::nullopt;

    String combined;
    for (String& part : parts)
    {
        // Forced before the check and the join, so the list and the files agree. A speaker suffix
        // is no sound extension: "piano.L" becomes "piano.L.wav".
        if (forceWav)
            part = ForceWavName(part);
        if (! sample_collection::IsPlainFileName(part))
            return std::nullopt;
        combined += String("*") + part;
        names.files.push_back(folder / Path(part));
    }
    names.target = folder / Path(combined);
    return names;
}

} // namespace qel
