#pragma once

// Parameter corners for the rules sweeps of effect families: an element's saved parameters, each
// set to its low or high end by a corner word, and the corner words worth trying.

#include "engine/element/Element.h"

#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace qel::effect_test
{

/** The element's saved float, int and bool parameters, "Bypass" left out. */
[[nodiscard]] std::vector<Element::ParameterEntry> RuleParameters(const Element& element);

/** Sets every parameter to its low end (corner bit clear) or its high end, through the element's
    set operations. */
void SetRuleCorner(Element& element, const std::vector<Element::ParameterEntry>& entries, std::uint32_t corner);

/** Sets parameter entries[call % size] to its low or high end (alternating per round) through its
    bound setter on the given state: the parameter side of a setter-thread run. */
void SetThroughInfo(Element& element, ElementState* state, const std::vector<Element::ParameterEntry>& entries,
                    std::uint64_t call);

/** Every corner for up to six parameters; for more, all low, all high, each parameter alone at
    either end and a seeded handful of mixtures. */
[[nodiscard]] std::vector<std::uint32_t> RuleCorners(std::size_t parameters);

/** One value per parameter entry (ints and bools held as floats): a setting a host may send. */
using RuleSetting = std::vector<float>;

/** Every parameter at a value drawn from its range: floats uniform over it, ints over their
    values, bools either way. */
[[nodiscard]] RuleSetting RandomRuleSetting(const std::vector<Element::ParameterEntry>& entries, std::mt19937& generator);

/** Every parameter at its low end (or at its high end): bools off (or on). */
[[nodiscard]] RuleSetting ExtremeRuleSetting(const std::vector<Element::ParameterEntry>& entries, bool high);

/** Two settings a host may alternate, close to each other and both resonant: the first drawn as
    RandomRuleSetting draws but with its frequencies (floats in Hertz) spread evenly over the
    octaves of their range; the second with each frequency a factor of 1.4 to 1.9 above or below
    (within an octave, held to the range) and each other float within a twentieth of its range;
    ints and bools the same. The resonances of both (floats named with "Q", "Res" or "Feedback")
    lie in the top tenth of their range. */
[[nodiscard]] std::array<RuleSetting, 2> CloseResonantRuleSettings(const std::vector<Element::ParameterEntry>& entries,
                                                                   std::mt19937& generator);

/** Sets every parameter to the setting's value through the element's set operations. */
void SetRuleSetting(Element& element, const std::vector<Element::ParameterEntry>& entries, const RuleSetting& setting);

/** "Name=value" of every parameter, for a failure's message. */
[[nodiscard]] std::string RuleSettingText(const std::vector<Element::ParameterEntry>& entries, const RuleSetting& setting);

} // namespace qel::effect_test
