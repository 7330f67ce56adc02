#pragma once

#include <cstdint>
#include <span>

#include "foundation/String.h"
#include "plugin/bus/ChannelSetType.h"

namespace qel
{

/** The speaker a channel feeds. The numbers are stable; None stands for a channel without one. */
enum class SpeakerId : std::int32_t
{
    M = 0,
    L = 1,
    R = 2,
    C = 3,
    Lc = 4,
    Rc = 5,
    LFE = 6,
    LeftLFE = 7,
    RightLFE = 8,
    LH = 9,
    RH = 10,
    Cs = 11,
    Ls = 12,
    Rs = 13,
    W = 14,
    X = 15,
    Y = 16,
    Z = 17,
    None = 18,
};

namespace detail
{
using S = SpeakerId;
inline constexpr SpeakerId monoSpeakers[] { S::M };
inline constexpr SpeakerId stereoSpeakers[] { S::L, S::R };
inline constexpr SpeakerId lrsSpeakers[] { S::L, S::R, S::Cs };
inline constexpr SpeakerId quadSpeakers[] { S::L, S::R, S::Ls, S::Rs };
inline constexpr SpeakerId surround50Speakers[] { S::L, S::R, S::C, S::Ls, S::Rs };
inline constexpr SpeakerId surround51Speakers[] { S::L, S::R, S::C, S::LFE, S::Ls, S::Rs };
inline constexpr SpeakerId surround61Speakers[] { S::L, S::R, S::C, S::LFE, S::Ls, S::Rs, S::Cs };
inline constexpr SpeakerId surround71Speakers[] { S::L, S::R, S::C, S::LFE, S::Ls, S::Rs, S::Lc, S::Rc };
inline constexpr SpeakerId surround102Speakers[] { S::L,  S::R,  S::C,  S::LeftLFE, S::RightLFE, S::Ls,
                                                   S::Rs, S::Cs, S::Lc, S::Rc,      S::LH,       S::RH };
inline constexpr SpeakerId lcrsSpeakers[] { S::L, S::R, S::C, S::Cs };
inline constexpr SpeakerId bFormatSpeakers[] { S::W, S::X, S::Y, S::Z };
} // namespace detail

/*  Layout and speaker queries. Pure; any thread. */

/** The speakers of a layout in channel order; empty for Empty, 9 to 11 and values above 14. */
[[nodiscard]] constexpr std::span<const SpeakerId> GetLayoutSpeakers(ChannelSetType layout) noexcept
{
    switch (layout)
    {
        case ChannelSetType::Mono: return detail::monoSpeakers;
        case ChannelSetType::Stereo: return detail::stereoSpeakers;
        case ChannelSetType::LRS: return detail::lrsSpeakers;
        case ChannelSetType::Quad: return detail::quadSpeakers;
        case ChannelSetType::Surround50: return detail::surround50Speakers;
        case ChannelSetType::Surround51: return detail::surround51Speakers;
        case ChannelSetType::Surround61: return detail::surround61Speakers;
        case ChannelSetType::Surround71: return detail::surround71Speakers;
        case ChannelSetType::Surround102: return detail::surround102Speakers;
        case ChannelSetType::LCRS: return detail::lcrsSpeakers;
        case ChannelSetType::BFormat: return detail::bFormatSpeakers;
        case ChannelSetType::Empty:
        default: return {};
    }
}

/** The speaker of a channel (from 0) of the layout. Past the layout's last channel: L, except
    that Mono gives M for every channel and B-Format gives W from channel 4 on. Layouts without
    speakers (Empty, 9 to 11, above 14) give None. */
[[nodiscard]] SpeakerId GetSpeakerForChannel(ChannelSetType layout, std::uint32_t channel) noexcept;

/** The short ("Ls") or long ("Left Surround") name of a speaker; "" for None and above. */
[[nodiscard]] const char* GetSpeakerNameById(SpeakerId speaker, bool shortForm) noexcept;

/** The name of the speaker of a channel of the layout. Parameter texts that name channels use
    the long form; the files of a sample split per channel use the short form. */
[[nodiscard]] const char* GetSpeakerName(ChannelSetType layout, std::uint32_t channel, bool shortForm) noexcept;

/** The speaker named by the suffix of a file name of a sample split into one file per channel:
    "Piano.L.wav", "Piano(R).aif", "Bass-RR.wav", "Pad.S". The name must contain a dot; the suffix
    is matched case-sensitively at the end of the whole name or of the name without its
    extension. M (0) when no suffix matches. May allocate. */
[[nodiscard]] SpeakerId ParseSpeakerName(const String& fileName);

} // namespace qel
