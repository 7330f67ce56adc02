/*
 * Maps a channel of a layout to its speaker, a speaker to its display names, and a file-name
 * suffix back to a speaker. The channel lookups go through GetLayoutSpeakers first and then index
 * the name table, so a layout without speakers ends as an empty name. Parsing is separate and
 * walks the suffix table. The tables are constant and the functions keep no state between calls.
 */
#include "plugin/bus/Speaker.h"

#include <array>
#include <string_view>

namespace qel
{

namespace
{

using S = SpeakerId;

struct SpeakerNames
{
    const char* shortName;
    const char* longName;
};

// Indexed by the numeric value of SpeakerId, so the rows must stay in enum order: Ls is 12 and row
// 12 is "Left Surround". None is 18, one past the last row, and so has no name here.
constexpr std::array<SpeakerNames, 18> speakerNames { {
    { "M", "Mono" },
    { "L", "Left" },
    { "R", "Right" },
    { "C", "Center" },
    { "Lc", "Left Center" },
    { "Rc", "Right Center" },
    { "LFE", "LFE" },
    { "Left LFE", "Left LFE" },
    { "Right LFE", "Right LFE" },
    { "LH", "Left High" },
    { "RH", "Right High" },
    { "Cs", "Center Surround" },
    { "Ls", "Left Surround" },
    { "Rs", "Right Surround" },
    { "W", "W" },
    { "X", "X" },
    { "Y", "Y" },
    { "Z", "Z" },
} };

struct Suffix
{
    SpeakerId speaker;
    std::string_view text;
};

// Tried in this order; the first match decides. The W, X, Y and Z groups let the reader of a
// four-file sample recognise B-Format.
constexpr Suffix suffixes[] {
    { S::L, ".FL" },    { S::L, ".fl" },    { S::L, ".Fl" },    { S::L, "(L)" },    { S::L, "(l)" },
    { S::L, "-L" },     { S::L, "-l" },     { S::L, ".L" },     { S::L, ".l" },

    { S::R, ".FR" },    { S::R, ".fr" },    { S::R, ".Fr" },    { S::R, "(R)" },    { S::R, "(r)" },
    { S::R, "-R" },     { S::R, "-r" },     { S::R, ".R" },     { S::R, ".r" },

    { S::C, ".FC" },    { S::C, ".fc" },    { S::C, ".Fc" },    { S::C, "(C)" },    { S::C, "(c)" },
    { S::C, "-C" },     { S::C, "-c" },     { S::C, ".C" },     { S::C, ".c" },

    { S::Ls, "(RL)" },  { S::Ls, "(rl)" },  { S::Ls, "-RL" },   { S::Ls, "-rl" },   { S::Ls, ".RL" },
    { S::Ls, ".rl" },   { S::Ls, ".Rl" },   { S::Ls, ".LS" },   { S::Ls, ".ls" },   { S::Ls, ".Ls" },

    { S::Cs, "(RC)" },  { S::Cs, "(rc)" },  { S::Cs, "-RC" },   { S::Cs, "-rc" },   { S::Cs, ".RC" },
    { S::Cs, ".rc" },   { S::Cs, ".Rc" },   { S::Cs, "(S)" },   { S::Cs, "(s)" },   { S::Cs, "-S" },
    { S::Cs, "-s" },    { S::Cs, ".S" },    { S::Cs, ".s" },

    { S::Rs, "(RR)" },  { S::Rs, "(rr)" },  { S::Rs, "-RR" },   { S::Rs, "-rr" },   { S::Rs, ".RR" },
    { S::Rs, ".rr" },   { S::Rs, ".Rr" },   { S::Rs, ".RS" },   { S::Rs, ".rs" },   { S::Rs, ".Rs" },

    { S::LFE, "(LFE)" }, { S::LFE, "(lfe)" }, { S::LFE, "-LFE" }, { S::LFE, "-lfe" }, { S::LFE, ".LFE" },
    { S::LFE, ".lfe" },  { S::LFE, ".Lfe" },  { S::LFE, ".LF" },  { S::LFE, ".lf" },  { S::LFE, ".Lf" },

    { S::W, ".W" },     { S::W, ".w" },
    { S::X, ".X" },     { S::X, ".x" },
    { S::Y, ".Y" },     { S::Y, ".y" },
    { S::Z, ".Z" },     { S::Z, ".z" },
};

} // namespace

SpeakerId GetSpeakerForChannel(ChannelSetType layout, std::uint32_t channel) noexcept
{
    const std::span<const SpeakerId> speakers = GetLayoutSpeakers(layout);
    // This must come before the fallbacks below, which would otherwise give L for a layout that
    // has no speakers.
    if (speakers.empty())
        return S::None;

    if (channel < speakers.size())
        return speakers[channel];

    if (layout == ChannelSetType::Mono)
        return S::M;
    if (layout == ChannelSetType::BFormat)
        return S::W;
    // For example, channel 5 of Stereo, which has two speakers, ends here as L.
    return S::L;
}

const char* GetSpeakerNameById(SpeakerId speaker, bool shortForm) noexcept
{
    const auto index = static_cast<std::int32_t>(speaker);
    // The enum's underlying type is signed, so a cast value can be negative; both ends are checked
    // before the value is used as an index.
    if (index < 0 || index >= static_cast<std::int32_t>(speakerNames.size()))
        return "";

    const SpeakerNames& names = speakerNames[static_cast<std::size_t>(index)];
    return shortForm ? names.shortName : names.longName;
}

const char* GetSpeakerName(ChannelSetType layout, std::uint32_t channel, bool shortForm) noexcept
{
    return GetSpeakerNameById(GetSpeakerForChannel(layout, channel), shortForm);
}

// M is also the answer for a name without a dot, so "Piano(R)" gives M while "Piano(R).aif" gives
// R. Callers cannot tell that apart from a mono file.
SpeakerId ParseSpeakerName(const String& fileName)
{
    const std::string_view name = fileName.View();
    const std::size_t lastDot = name.rfind('.');
    if (lastDot == std::string_view::npos)
        return S::M;

    const std::string_view stem = name.substr(0, lastDot);
    // Both forms are tested for each suffix, so table order outranks position in the name:
    // "Kick.L.R" gives L, because the stem "Kick.L" matches an earlier row than ".R" does.
    for (const Suffix& suffix : suffixes)
        if (name.ends_with(suffix.text) || stem.ends_with(suffix.text))
            return suffix.speaker;

    return S::M;
}

} // namespace qel
