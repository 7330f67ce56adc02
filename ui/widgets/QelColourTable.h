#pragma once

#include <cstdint>
#include <span>

namespace qel
{

/** One entry of the engine colour scheme: a component colour id and its ARGB value. */
struct QelColourEntry
{
    std::uint32_t id;
    std::uint32_t argb;
};

/** The engine colour scheme in the order the look-and-feel applies it: the toolkit widgets' ids,
    then the engine widgets' own ids (0x2000xxxx and 0x3000000x). Built once, thread-safe. */
[[nodiscard]] std::span<const QelColourEntry> GetQelColourTable();

/** Engine colour ids that the engine widgets read. */
namespace QelColourIds
{
inline constexpr int multiSliderBackground = 0x20015000;
inline constexpr int multiSliderBar = 0x20015001;
inline constexpr int roundedPanelFill = 0x20003000;
inline constexpr int panelFill = 0x20003001;
inline constexpr int roundedFrameFill = 0x20009000;
inline constexpr int markerLetter = 0x20014002;
inline constexpr int markerBox = 0x20014003;
inline constexpr int disclosureTriangle = 0x30000001;
inline constexpr int menuBarBase = 0x30000002;
inline constexpr int xyPadBackground = 0x20021000;
inline constexpr int xyPadHandle = 0x20021001;
inline constexpr int meterOver = 0x20022000;
inline constexpr int meter0dB = 0x20022001;
inline constexpr int meter3dB = 0x20022002;
inline constexpr int meter6dB = 0x20022003;
inline constexpr int meter10dB = 0x20022004;
inline constexpr int meterBackground = 0x20022006;
inline constexpr int meterZeroLine = 0x20022007;
inline constexpr int meterText = 0x20022008;
} // namespace QelColourIds

} // namespace qel
