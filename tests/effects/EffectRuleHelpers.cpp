/*
 * Builds the parameter settings that the effect tests sweep through and writes them into an
 * element. RuleParameters fixes the list of entries, and the other functions rely on its order:
 * bit i of a corner word and value i of a setting both belong to entries[i]. Settings are made by
 * the random, extreme and close-resonant makers, applied by SetRuleSetting and printed by
 * RuleSettingText. All randomness comes from a fixed seed or the caller's generator, so the order
 * of draws is part of a result.
 */
#include "EffectRuleHelpers.h"

#include "engine/element/ParameterInfo.h"
#include "engine/parameters/ParameterRegistry.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <sstream>

namespace qel::effect_test
{

std::vector<Element::ParameterEntry> RuleParameters(const Element& element)
{
    std::vector<Element::ParameterEntry> entries;
    for (std::size_t i = 0; i < element.GetNumParameters(); ++i)
    {
        const auto entry = element.GetParameterEntry(i);
        // The code below treats kind 0 as float, 1 as int and whatever is left as bool, so any
        // other kind has to be dropped here.
        if (entry.name != "Bypass" && (entry.kind == 0 || entry.kind == 1 || entry.kind == 2))
            entries.push_back(entry);
    }
    return entries;
}

// Bit i picks the end for entries[i]: corner 5 (binary 101) puts entries 0 and 2 high and the rest
// low.
void SetRuleCorner(Element& element, const std::vector<Element::ParameterEntry>& entries, std::uint32_t corner)
{
    auto& registry = ParameterRegistry::GetInstance();
    for (std::size_t i = 0; i < entries.size(); ++i)
    {
        // The word has 32 bits: later parameters of a larger effect stay at their low end.
        const bool high = i < 32 && ((corner >> i) & 1u) != 0;
        const auto& e = entries[i];
        if (e.kind == 0)
        {
            const auto* d = registry.FindFloat(e.id);
            element.SetFloatParameter(e.id, high ? d->GetMax() : d->GetMin());
        }
        else if (e.kind == 1)
        {
            const auto* d = registry.FindInt(e.id);
            element.SetIntParameter(e.id, high ? d->GetMax() : d->GetMin());
        }
        else
        {
            element.SetBoolParameter(e.id, high);
        }
    }
}

void SetThroughInfo(Element& element, ElementState* state, const std::vector<Element::ParameterEntry>& entries,
                    std::uint64_t call)
{
    // With three entries, calls 0 to 2 set each one low, calls 3 to 5 set each one high, and call
    // 6 starts again at low. The list must not be empty, since its size is the divisor.
    const auto& e = entries[call % entries.size()];
    const bool high = (call / entries.size()) % 2 == 1;
    if (e.kind == 0)
    {
        auto* info = element.GetFloatParameterInfo(e.id);
        const auto& d = info->GetTypedDescription();
        info->SetValue(element, state, high ? d.GetMax() : d.GetMin());
    }
    else if (e.kind == 1)
    {
        auto* info = element.GetIntParameterInfo(e.id);
        const auto& d = info->GetTypedDescription();
        info->SetValue(element, state, high ? d.GetMax() : d.GetMin());
    }
    else
    {
        element.GetBoolParameterInfo(e.id)->SetValue(element, state, high);
    }
}

std::vector<std::uint32_t> RuleCorners(std::size_t parameters)
{
    std::vector<std::uint32_t> corners;
    // Shifting a 32-bit value by 32 is undefined, hence the separate case. Three parameters give
    // 7, binary 111.
    const std::uint32_t all = parameters >= 32 ? ~0u : (1u << parameters) - 1u;
    if (parameters <= 6)
    {
        // The inclusive end is reached because `all` is at most 63 here. No parameters still give
        // one corner, 0.
        for (std::uint32_t c = 0; c <= all; ++c)
            corners.push_back(c);
        return corners;
    }
    corners = {0u, all};
    for (std::size_t i = 0; i < parameters && i < 32; ++i)
    {
        // For seven parameters, i = 2 gives 4 (only that one high) and 123 (only that one low).
        corners.push_back(1u << i);
        corners.push_back(all & ~(1u << i));
    }
    // The constant seed gives the same mixtures on every call; masking with `all` clears bits that
    // have no parameter.
    std::mt19937 generator(1234);
    for (int i = 0; i < 24; ++i)
        corners.push_back(static_cast<std::uint32_t>(generator()) & all);
    return corners;
}

namespace
{

/** One value per entry: a float's and an int's from their descriptions, a bool's as 1 or 0. */
template <typename OfFloat, typename OfInt, typename OfBool>
RuleSetting RuleSettingOf(const std::vector<Element::ParameterEntry>& entries, OfFloat ofFloat, OfInt ofInt,
                          OfBool ofBool)
{
    auto& registry = ParameterRegistry::GetInstance();
    RuleSetting setting;
    setting.reserve(entries.size());
    for (const auto& e : entries)
        if (e.kind == 0)
            setting.push_back(ofFloat(*registry.FindFloat(e.id)));
        else if (e.kind == 1)
            setting.push_back(static_cast<float>(ofInt(*registry.FindInt(e.id))));
        else
            setting.push_back(ofBool() ? 1.0f : 0.0f);
    return setting;
}

} // namespace

RuleSetting RandomRuleSetting(const std::vector<Element::ParameterEntry>& entries, std::mt19937& generator)
{
    // One draw per entry, in entry order, so adding or reordering parameters changes what a seed
    // yields. The standard leaves the distributions' algorithms open, so a seed's values may also
    // differ between standard libraries.
    return RuleSettingOf(
        entries,
        [&](const auto& d) { return std::uniform_real_distribution<float>(d.GetMin(), d.GetMax())(generator); },
        [&](const auto& d) { return std::uniform_int_distribution<int>(d.GetMin(), d.GetMax())(generator); },
        [&] { return (generator() & 1u) != 0; });
}

RuleSetting ExtremeRuleSetting(const std::vector<Element::ParameterEntry>& entries, bool high)
{
    return RuleSettingOf(
        entries, [=](const auto& d) { return high ? d.GetMax() : d.GetMin(); },
        [=](const auto& d) { return high ? d.GetMax() : d.GetMin(); }, [=] { return high; });
}

std::array<RuleSetting, 2> CloseResonantRuleSettings(const std::vector<Element::ParameterEntry>& entries,
                                                     std::mt19937& generator)
{
    auto& registry = ParameterRegistry::GetInstance();
    std::array<RuleSetting, 2> pair { RandomRuleSetting(entries, generator), {} };
    // Copying first keeps ints and bools equal in both settings; the loop rewrites floats only.
    pair[1] = pair[0];
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (std::size_t i = 0; i < entries.size(); ++i)
    {
        if (entries[i].kind != 0)
            continue;
        const auto& d = *registry.FindFloat(entries[i].id);
        const float low = d.GetMin(), high = d.GetMax();
        const std::string name = entries[i].name.CStr();
        if (name.find('Q') != std::string::npos || name.find("Res") != std::string::npos
            || name.find("Feedback") != std::string::npos)
        {
            // Each setting gets its own draw, so the two resonances differ slightly.
            for (auto& setting : pair)
                setting[i] = high - 0.1f * (high - low) * unit(generator);
        }
        else if (d.GetUnit() == ParameterUnit::Hertz && low > 0.0f)
        {
            // Equal draws cover equal ratios: from 20 to 20000, a draw of 0.5 gives about 632.
            // This needs a low end above zero; other Hertz floats take the last branch.
            pair[0][i] = low * std::pow(high / low, unit(generator));
            // The shift is 0.5 to 0.95 octaves either way, so 1000 becomes about 1414 to 1932, or
            // 518 to 707. The clamp shortens it near the ends of the range.
            const float octaves = (unit(generator) < 0.5f ? -1.0f : 1.0f) * (0.5f + 0.45f * unit(generator));
            pair[1][i] = std::clamp(pair[0][i] * std::exp2(octaves), low, high);
        }
        else
        {
            pair[1][i] = std::clamp(pair[0][i] + 0.05f * (high - low) * (2.0f * unit(generator) - 1.0f), low, high);
        }
    }
    return pair;
}

void SetRuleSetting(Element& element, const std::vector<Element::ParameterEntry>& entries, const RuleSetting& setting)
{
    // The setting must hold a value for each entry, in the same order.
    for (std::size_t i = 0; i < entries.size(); ++i)
    {
        const auto& e = entries[i];
        if (e.kind == 0)
            element.SetFloatParameter(e.id, setting[i]);
        else if (e.kind == 1)
            element.SetIntParameter(e.id, static_cast<int>(setting[i]));
        else
            element.SetBoolParameter(e.id, setting[i] != 0.0f);
    }
}

std::string RuleSettingText(const std::vector<Element::ParameterEntry>& entries, const RuleSetting& setting)
{
    std::ostringstream text;
    // The stream prints six significant digits by default, so a float in the text may be rounded.
    for (std::size_t i = 0; i < entries.size(); ++i)
        text << (i == 0 ? "" : ", ") << entries[i].name.CStr() << '=' << setting[i];
    return text.str();
}

} // namespace qel::effect_test
