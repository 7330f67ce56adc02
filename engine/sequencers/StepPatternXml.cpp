/*
 * Saves steps, tracks and patterns as nested XML elements and reads them back. Saving leaves out
 * default steps, so each written step carries its id; loading starts from cleared steps and puts
 * each element at its id. The number helpers avoid the locale and turn malformed text into a
 * fallback, so bad input costs one value and not the load. Loading a step sets the fill count
 * before the per-fill values, and loading a track fixes the played length only once its steps are
 * in.
 */
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

#include <tinyxml2.h>

#include "engine/sequencers/StepDivision.h"
#include "engine/sequencers/StepPattern.h"
#include "foundation/XmlAttributes.h"

namespace qel::stepseq
{

namespace step_xml
{
constexpr const char* stepElement = "Step";
constexpr const char* trackElement = "Track";
constexpr const char* patternElement = "Pattern";
constexpr const char* idAttribute = "id";
constexpr const char* currentNumStepsAttribute = "CurrentNumSteps";
constexpr const char* nameAttribute = "name";
constexpr const char* numStepsAttribute = "numSteps";
constexpr const char* resolutionAttribute = "resolution";
// Limited by PatternBounds::maxNumSteps where a track is created.
constexpr std::uint32_t stepsOfANewTrack = 128;

// Six fixed decimals hold any finite double in at most 317 characters (309 digits, sign, point).
constexpr std::size_t numberTextSize = 320;

// Numbers are written with '.' whatever the locale; older files may carry ',' and still read.
std::string Fixed(double value)
{
    char buffer[numberTextSize];
    // to_chars adds no terminating zero, so the string is built from the end pointer it returns.
    const auto result = std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::fixed, 6);
    return result.ec == std::errc() ? std::string(buffer, result.ptr) : std::string("0.000000");
}

std::string Precise(double value)
{
    char buffer[numberTextSize];
    // 17 significant digits are enough to identify any double, so 0.1 comes out as
    // 0.10000000000000001 and parses back to the same bits.
    const auto result = std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::general, 17);
    return result.ec == std::errc() ? std::string(buffer, result.ptr) : std::string("0");
}

std::string WithPoint(std::string_view token)
{
    std::string text(token);
    // from_chars knows only '.' as the decimal mark, so "0,5" must become "0.5" first.
    std::replace(text.begin(), text.end(), ',', '.');
    return text;
}

// A whole token as a finite double; fallback when anything is left over or nothing parses.
double WholeDouble(std::string_view token, double fallback)
{
    // Keeps the copy alive while from_chars works on pointers into it.
    const std::string text = WithPoint(token);
    double value = 0.0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    // The end pointer test rejects "0.5x"; isfinite rejects "inf" and "nan", which from_chars
    // itself accepts.
    return result.ec == std::errc() && result.ptr == text.data() + text.size() && std::isfinite(value) ? value : fallback;
}

// What the writer keeps of a value read (six decimals), so that a loaded step saves as it loaded
// and loads back to itself. TimeShift needs no such step: its 17 significant digits keep any
// finite double whole.
double AsWritten(double value, double fallback)
{
    // For example 0.1234567 becomes the text "0.123457" and then the number 0.123457, which a
    // second save writes identically.
    return WholeDouble(Fixed(value), fallback);
}

std::int32_t WholeInt(std::string_view token)
{
    std::int32_t value = 0;
    const char* begin = token.data();
    // from_chars accepts a minus sign but no plus, so the plus is stepped over.
    if (! token.empty() && token.front() == '+')
        ++begin;
    const auto result = std::from_chars(begin, token.data() + token.size(), value);
    // All or nothing: "7.5", an empty token and a number too large for 32 bits each give 0.
    return result.ec == std::errc() && result.ptr == token.data() + token.size() ? value : 0;
}

// The finite number the text starts with (after blanks), or fallback.
double LeadingDouble(const char* text, double fallback)
{
    // A null text is how an absent attribute arrives here.
    if (text == nullptr)
        return fallback;
    std::string_view view(text);
    const auto start = view.find_first_not_of(" \t\r\n");
    if (start == std::string_view::npos)
        return fallback;
    view.remove_prefix(start);
    const std::string number = WithPoint(view.substr(0, view.find_first_of(" \t\r\n")));
    const char* begin = number.data() + (! number.empty() && number.front() == '+' ? 1 : 0);
    double value = 0.0;
    const auto result = std::from_chars(begin, number.data() + number.size(), value);
    // Unlike WholeDouble this ignores what follows the number: "0,25abc" gives 0.25.
    return result.ec == std::errc() && std::isfinite(value) ? value : fallback;
}

template <typename Function> void ForEachToken(std::string_view text, Function&& function)
{
    std::size_t index = 0;
    while (! text.empty())
    {
        // Runs of spaces make no empty tokens, so the index counts values: "0.5  0.7" gives 0 with
        // "0.5" and 1 with "0.7". The tokens point into the text and live no longer than it.
        const auto start = text.find_first_not_of(' ');
        if (start == std::string_view::npos)
            return;
        text.remove_prefix(start);
        const auto end = std::min(text.find(' '), text.size());
        function(index++, text.substr(0, end));
        text.remove_prefix(end);
    }
}
} // namespace step_xml

tinyxml2::XMLElement& Step::SaveToXml(tinyxml2::XMLElement& parent) const
{
    tinyxml2::XMLElement& xml = *parent.InsertNewChildElement(step_xml::stepElement);
    if (state)
        xml.SetAttribute(GetStepAttributeName(0).data(), 1);
    if (timeShift != 0.0)
        xml.SetAttribute(GetStepAttributeName(2).data(), step_xml::Precise(timeShift).c_str());
    if (numFillEvents != 1)
        xml.SetAttribute(GetStepAttributeName(1).data(), numFillEvents);

    const auto semiIndex = static_cast<std::int32_t>(StepAttribute::Semi);
    for (std::int32_t index = 0; index < numStepAttributes; ++index)
    {
        const auto text = [&](std::uint32_t fill) {
            // Semitones must be written as plain integers: WholeInt would read "3.000000" back as
            // 0.
            return index == semiIndex ? std::to_string(GetSemi(fill)) : step_xml::Fixed(GetAttribute(index, fill));
        };
        std::string value;
        // With one fill event a default value is left out, and from Velocity onwards LoadFromXml
        // restores it when the attribute is absent. With several, every fill's value is written,
        // defaults included, because a token's position says which fill it belongs to.
        if (numFillEvents == 1)
        {
            if (GetAttribute(index, 0) == GetStepAttributeDefault(index))
                continue;
            value = text(0);
        }
        else
            for (std::uint32_t fill = 0; fill < numFillEvents; ++fill)
                value += (fill == 0 ? "" : " ") + text(fill);
        xml.SetAttribute(GetStepAttributeName(index).data(), value.c_str());
    }
    return xml;
}

void Step::LoadFromXml(const tinyxml2::XMLElement& xml)
{
    state = XmlGetBool(&xml, GetStepAttributeName(0).data(), false);
    timeShift = step_xml::LeadingDouble(xml.Attribute(GetStepAttributeName(2).data()), 0.0);
    const std::int32_t fills = XmlGetPositiveInt(&xml, GetStepAttributeName(1).data(), 1);
    // Comes before the per-fill values: the loops below run up to this count, and growing it later
    // would overwrite slots with copies.
    SetNumFillEvents(static_cast<std::uint32_t>(std::min<std::int32_t>(fills, maxFillEvents)));

    for (std::int32_t index = static_cast<std::int32_t>(StepAttribute::Velocity); index < numStepAttributes; ++index)
    {
        const double fallback = GetStepAttributeDefault(index);
        const char* text = xml.Attribute(GetStepAttributeName(index).data());
        if (text == nullptr || *text == '\0')
        {
            // Written explicitly because the step may still hold values from before the load.
            SetAttribute(index, fallback);
            continue;
        }
        // Covers a list shorter than the fill count: 3 fill events with Velocity "0.5 0.8" end as
        // 0.5, 0.8, 0. Surplus tokens are dropped below.
        for (std::uint32_t fill = 0; fill < numFillEvents; ++fill)
            SetFillAttribute(index, fill, fallback);
        const bool isSemi = index == static_cast<std::int32_t>(StepAttribute::Semi);
        step_xml::ForEachToken(text, [&](std::size_t fill, std::string_view token) {
            if (fill < numFillEvents)
                SetFillAttribute(index, static_cast<std::uint32_t>(fill),
                                 isSemi ? step_xml::WholeInt(token)
                                        : step_xml::AsWritten(step_xml::WholeDouble(token, fallback), fallback));
        });
    }
}

void Track::SaveToXml(tinyxml2::XMLElement& parent) const
{
    tinyxml2::XMLElement& xml = *parent.InsertNewChildElement(step_xml::trackElement);
    xml.SetAttribute(step_xml::currentNumStepsAttribute, currentNumSteps);
    // Gaps left by skipped steps are why the id is needed: if only steps 0 and 4 differ from the
    // default, the elements carry ids 0 and 4.
    for (std::size_t i = 0; i < steps.size(); ++i)
        if (! steps[i].IsDefault())
            steps[i].SaveToXml(xml).SetAttribute(step_xml::idAttribute, static_cast<unsigned>(i));
}

void Track::LoadFromXml(const tinyxml2::XMLElement& xml, std::uint32_t maxNumSteps)
{
    // Resets the steps but keeps how many are held, so a track is never shortened by loading.
    Clear();
    std::int64_t id = -1;
    for (const tinyxml2::XMLElement* child = xml.FirstChildElement(step_xml::stepElement); child != nullptr;
         child = child->NextSiblingElement(step_xml::stepElement))
    {
        const auto given = XmlGetOptionalInt(child, step_xml::idAttribute);
        // An element without an id follows the one before it, even if that one was ignored: after
        // id 4 comes 5. The 64-bit id keeps the addition from overflowing after the largest 32-bit
        // id.
        id = given ? *given : id + 1;
        // Ids come from the file: only those the sequencer can hold size the track.
        if (id < 0 || id >= static_cast<std::int64_t>(maxNumSteps))
            continue;
        const auto index = static_cast<std::size_t>(id);
        Step step;
        step.LoadFromXml(*child);
        // Default steps are not written: one does not grow the track, so that what a saved track
        // holds, and with it the length it plays, loads back the same.
        if (index >= steps.size())
        {
            if (step.IsDefault())
                continue;
            // Steps between the old end and this index are created as default steps.
            steps.resize(index + 1);
        }
        // When an id occurs twice the later element wins, even with a default step, since the
        // index is then already held.
        steps[index] = step;
    }
    // Read after the loop because the limit is the final number of steps: 16 played with 8 held
    // gives 8. A missing attribute gives 0.
    const std::int32_t played = XmlGetOptionalInt(&xml, step_xml::currentNumStepsAttribute).value_or(0);
    currentNumSteps = static_cast<std::uint32_t>(std::clamp<std::int64_t>(played, 0, static_cast<std::int64_t>(steps.size())));
}

void Pattern::SaveToXml(tinyxml2::XMLElement& parent) const
{
    tinyxml2::XMLElement& xml = *parent.InsertNewChildElement(step_xml::patternElement);
    xml.SetAttribute(step_xml::nameAttribute, name.CStr());
    xml.SetAttribute(step_xml::numStepsAttribute, numSteps);
    // The grid is stored by name, not by index; an index outside the table is saved as "16".
    xml.SetAttribute(step_xml::resolutionAttribute, StepDivisionName(resolution));
    for (const Track& track : tracks)
        track.SaveToXml(xml);
}

void Pattern::LoadFromXml(const tinyxml2::XMLElement& xml, const PatternBounds& bounds)
{
    name = String(xml.Attribute(step_xml::nameAttribute));
    // A missing or negative value keeps the present length. It is independent of the lengths the
    // tracks play.
    if (const auto steps = XmlGetOptionalInt(&xml, step_xml::numStepsAttribute); steps && *steps >= 0)
        numSteps = static_cast<std::uint32_t>(*steps);
    const char* division = xml.Attribute(step_xml::resolutionAttribute);
    // A missing attribute and an unknown name lead to the same grid, sixteenths.
    resolution = division != nullptr ? StepDivisionFromName(String(division)) : 2;
    std::size_t n = 0;
    for (const tinyxml2::XMLElement* child = xml.FirstChildElement(step_xml::trackElement);
         child != nullptr && n < bounds.maxTracks; child = child->NextSiblingElement(step_xml::trackElement), ++n)
    {
        // A new track starts with default steps because those are not in the XML: with 128 held, a
        // saved length of 64 survives even if no step element was written.
        if (n >= tracks.size())
            tracks.emplace_back(std::min(step_xml::stepsOfANewTrack, bounds.maxNumSteps));
        tracks[n].LoadFromXml(*child, bounds.maxNumSteps);
    }
}

} // namespace qel::stepseq
