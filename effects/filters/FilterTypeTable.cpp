#include "effects/filters/FilterTypeTable.h"

#include "engine/parameters/ElementTypeRegistration.h"

#include <array>

QEL_DECLARE_ELEMENT(BiquadFilter)
QEL_DECLARE_ELEMENT(OnePole)
QEL_DECLARE_ELEMENT(IIRLFOFilter)
QEL_DECLARE_ELEMENT(MoogFilter)
QEL_DECLARE_ELEMENT(CombFilter)
QEL_DECLARE_ELEMENT(BrickwallFilter)
QEL_DECLARE_ELEMENT(DigitalFilter)
QEL_DECLARE_ELEMENT(DigitalEq)
QEL_DECLARE_ELEMENT(FxFilter)
QEL_DECLARE_ELEMENT(CrossOverFilter)
QEL_DECLARE_ELEMENT(ParametricEQ)
QEL_DECLARE_ELEMENT(ThreeBandEq)
QEL_DECLARE_ELEMENT(TwoBandEq)
QEL_DECLARE_ELEMENT(ThreeBandShelves)
QEL_DECLARE_ELEMENT(Tilt)
QEL_DECLARE_ELEMENT(ToneStack)
QEL_DECLARE_ELEMENT(SVF)
QEL_DECLARE_ELEMENT(MS20)
QEL_DECLARE_ELEMENT(MS20Dual)
QEL_DECLARE_ELEMENT(SKF)
QEL_DECLARE_ELEMENT(Retro)
QEL_DECLARE_ELEMENT(PhasorFilter)
QEL_DECLARE_ELEMENT(Rez)
QEL_DECLARE_ELEMENT(QelFilter)
QEL_DECLARE_ELEMENT(XpanderFilter)
QEL_DECLARE_ELEMENT(VowelFilter)
QEL_DECLARE_ELEMENT(WahWah)
QEL_DECLARE_ELEMENT(TalkBox)

namespace qel
{

namespace
{

constexpr std::int32_t filter = 3;
constexpr std::int32_t equaliser = 4;

namespace types = element_types;

constexpr std::array rows{
    FilterTypeRow{ "BiquadFilter", "BiquadFilter", "Biquad Filter", filter, 0, &types::BiquadFilter },
    FilterTypeRow{ "OnePole", "OnePole", "One Pole", filter, 0, &types::OnePole },
    FilterTypeRow{ "IIRLFOFilter", "IIRLFOFilter", "LowPass 12", filter, 0, &types::IIRLFOFilter },
    FilterTypeRow{ "MoogFilter", "MoogFilter", "LowPass 24", filter, 0, &types::MoogFilter },
    FilterTypeRow{ "CombFilter", "CombFilter", "Comb Filter", filter, 0, &types::CombFilter },
    FilterTypeRow{ "BrickwallFilter", "BrickwallFilter", "Brickwall Filter", filter, 0, &types::BrickwallFilter },
    FilterTypeRow{ "DigitalFilter", "DigitalFilter", "Digital Filter", filter, 0, &types::DigitalFilter },
    FilterTypeRow{ "FxFilter", "FxFilter", "FX Filter", filter, 4, &types::FxFilter },
    FilterTypeRow{ "CrossOverFilter", "CrossOverFilter", "Crossover Filter", filter, 0, &types::CrossOverFilter },
    FilterTypeRow{ "DigitalEq", "DigitalEq", "Digital Eq", equaliser, 0, &types::DigitalEq },
    FilterTypeRow{ "ParametricEQ", "ParametricEQ", "8 Band EQ", equaliser, 4, &types::ParametricEQ },
    FilterTypeRow{ "MS20", "MS20Filter", "VCF-20", filter, 0, &types::MS20 },
    FilterTypeRow{ "MS20Dual", "MS20DualFilter", "VCF-20 Dual", filter, 0, &types::MS20Dual },
    FilterTypeRow{ "SKF", "SallenKeyFilter", "Sallen-Key Filter", filter, 0, &types::SKF },
    FilterTypeRow{ "Retro", "RetroFilter", "Analog Filter", filter, 0, &types::Retro },
    FilterTypeRow{ "PhasorFilter", "PhasorFilter", "Phasor Filter", filter, 0, &types::PhasorFilter },
    FilterTypeRow{ "SVF", "SVFFilter", "SVF", filter, 0, &types::SVF },
    FilterTypeRow{ "Rez", "RezFilter", "Rez Filter", filter, 0, &types::Rez },
    FilterTypeRow{ "QelFilter", "QelFilter", "QEL Filter", filter, 0, &types::QelFilter },
    FilterTypeRow{ "XpanderFilter", "XpanderFilter", "Xpander Filter", filter, 0, &types::XpanderFilter },
    FilterTypeRow{ "VowelFilter", "VowelFilter", "Vowel Filter", filter, 0, &types::VowelFilter },
    FilterTypeRow{ "TalkBox", "TalkBox", "TalkBox", filter, 4, &types::TalkBox },
    FilterTypeRow{ "WahWah", "WahWah", "WahWah", filter, 0, &types::WahWah },
    FilterTypeRow{ "ThreeBandEq", "ThreeBandEq", "3 Band EQ", equaliser, 4, &types::ThreeBandEq },
    FilterTypeRow{ "ThreeBandShelves", "ThreeBandShelves", "3 Band Shelf", equaliser, 0, &types::ThreeBandShelves },
    FilterTypeRow{ "Tilt", "TiltFilter", "Tilt", equaliser, 0, &types::Tilt },
    FilterTypeRow{ "ToneStack", "ToneStackFilter", "Tone Stack", equaliser, 0, &types::ToneStack },
    FilterTypeRow{ "TwoBandEq", "TwoBandEq", "2 Band EQ", equaliser, 4, &types::TwoBandEq },
};

static_assert(rows.size() == 28);

constexpr std::array aliases{
    FilterTypeAlias{ "LPFBiQuad", "BiquadFilter" },   FilterTypeAlias{ "HPFBiQuad", "BiquadFilter" },
    FilterTypeAlias{ "BandBiQuad", "BiquadFilter" },  FilterTypeAlias{ "PlusCombFilter", "CombFilter" },
    FilterTypeAlias{ "MinusCombFilter", "CombFilter" }, FilterTypeAlias{ "Parametric", "ParametricEQ" },
    FilterTypeAlias{ "EQ", "ParametricEQ" },
};

static_assert(aliases.size() == 7);

} // namespace

std::span<const FilterTypeRow> GetFilterTypes() noexcept
{
    return rows;
}

std::span<const FilterTypeAlias> GetFilterTypeAliases() noexcept
{
    return aliases;
}

} // namespace qel
