/*
 * Converts XML point lists, fixed-size shape files and MIDI notes into one Result: envelope points
 * with relative times, a loop and a release index. ReadByExtension picks the reader; a MIDI file
 * goes through ReadMidiNotes and then NotesToResult, which also accepts note lists from elsewhere.
 * Readers check their raw values first, build the points, and pass them to CheckPoints before
 * setting the loop. Failures come back as a Result with only the error text set, so no partly
 * built point list is returned. The functions share no mutable state.
 */
#include "ui/widgets/EnvelopeFileImport.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <deque>
#include <map>
#include <stdexcept>
#include <utility>

#include <juce_core/juce_core.h>
#include <tinyxml2.h>

#include "foundation/DefaultInputStream.h"
#include "foundation/MidiSequence.h"
#include "foundation/OutsideXml.h"

namespace qel::EnvelopeFileImport
{
namespace
{

/** Upper bound on point elements read from one ".env" file; each can add up to 16 points, and the
    envelope keeps 128, so more is never useful. */
constexpr std::size_t maxEnvElements = 4096;

Result Failure(const char* text)
{
    Result result;
    result.error = text;
    return result;
}

// Reads the attribute as the hexadecimal bit pattern of a float, so "3f800000" gives 1.0. A
// missing attribute gives 0. The pattern can also spell infinity or NaN, as "7f800000" does, so
// the caller has to check the result.
float HexFloat(const tinyxml2::XMLElement& element, const char* name)
{
    const char* text = element.Attribute(name);
    if (text == nullptr)
        return 0.0f;
    return std::bit_cast<float>(static_cast<std::uint32_t>(juce::String(text).getHexValue32()));
}

// Takes the root of the magnitude and puts the sign back, because std::pow of a negative base with
// a fractional exponent is NaN. For example, -0.25 with exponent 0.5 gives -0.5.
float SignedRoot(double value, double exponent)
{
    const double magnitude = std::pow(std::abs(value), exponent);
    return static_cast<float>(value < 0.0 ? -magnitude : magnitude);
}

/** Points added for the segment arriving at a point, by the shape code of the point it leaves. */
void AddSegment(std::vector<Point>& out, int shape, float g, float level, float prevCurve, float prevLevel)
{
    // Times are relative to the previous point, so a time of 0 makes a vertical jump.
    auto add = [&out](float time, float lev, float curve) { out.push_back({ time, lev, curve }); };
    // Each factor becomes a jump to factor * prevCurve and a flat hold, two points in all. Here
    // prevCurve serves as a level, not as a bend.
    auto pulses = [&](std::initializer_list<float> factors, float hold) {
        for (const float factor : factors)
        {
            add(0.0f, factor * prevCurve, 0.0f);
            add(hold, factor * prevCurve, 0.0f);
        }
    };
    // Maps a curve of 0..1 to a bend of -1..1, with 0.5 as the straight line. IsLevel also admits
    // negative curves, which reach down to -3 here, hence the clamps below.
    const float m = 2.0f * prevCurve - 1.0f;
    switch (shape)
    {
        case 0: add(g, level, 0.0f); break;
        // Two flat halves: with g = 2 the level holds at prevCurve for one beat, then jumps to
        // level and holds for another.
        case 3:
            add(0.0f, prevCurve, 0.0f);
            add(g * 0.5f, prevCurve, 0.0f);
            add(0.0f, level, 0.0f);
            add(g * 0.5f, level, 0.0f);
            break;
        case 7:
            add(0.0f, prevCurve, 0.0f);
            add(g, level, -0.97f);
            break;
        // Holds the old level for the whole segment and jumps at its end.
        case 11:
            add(g, prevLevel, 0.0f);
            add(0.0f, level, 0.0f);
            break;
        // The root steepens small bends: prevCurve 0.25 gives m = -0.5, which becomes about -0.707
        // here and about -0.794 with the cube root of shape 18.
        case 14: add(g, level, std::clamp(SignedRoot(m, 0.5), -0.999f, 0.999f)); break;
        case 18: add(g, level, std::clamp(SignedRoot(m, 1.0 / 3.0), -0.999f, 0.999f)); break;
        // Two mirrored bends that meet at prevCurve halfway through.
        case 19:
            add(g * 0.5f, prevCurve, -0.5f);
            add(g * 0.5f, level, 0.5f);
            break;
        case 20:
            // Eight holds of g / 8 fill the segment exactly. With g = 1 and prevCurve 0.8 the
            // levels are 0.8, 0, 0.4, 0, 0.6, 0, 0.4, 0. A segment of no length would stack
            // sixteen points on one instant, so it becomes a single jump.
            if (g > 0.0f)
                pulses({ 1.0f, 0.0f, 0.5f, 0.0f, 0.75f, 0.0f, 0.5f, 0.0f }, g * 0.125f);
            else
                add(g, level, 0.0f);
            break;
        case 21:
            if (g > 0.0f)
                pulses({ 1.0f, 0.0f, 0.5f, 0.0f, 0.6666667f, 0.0f }, g * 0.16666667f);
            else
                add(g, level, 0.0f);
            break;
        default: add(g, level, std::clamp(m, -0.999f, 0.999f)); break;
    }
}

bool IsLevel(double value)
{
    return std::isfinite(value) && value >= -1.0 && value <= 1.0;
}

/** Checks the points every reader produces; error text or null. */
const char* CheckPoints(const std::vector<Point>& points)
{
    for (const auto& point : points)
    {
        // Has to come before the sign test, since a NaN time compares false with 0 and would slip
        // past it.
        if (! std::isfinite(point.time) || ! std::isfinite(point.level) || ! std::isfinite(point.curve))
            return errorBadValue;
        if (point.time < 0.0f)
            return errorTimeOrder;
        if (! IsLevel(point.level))
            return errorLevelRange;
    }
    return nullptr;
}

} // namespace

Result ReadEnvFile(const void* data, std::size_t size)
{
    tinyxml2::XMLDocument document;
    if (const OutsideXmlResult parsed = ParseOutsideXml(document, static_cast<const char*>(data), size);
        ! parsed.Parsed())
        return Failure(parsed.message.empty() ? errorNotXml : parsed.message.c_str());
    const auto* root = document.FirstChildElement("ENV");
    if (root == nullptr)
        return Failure(errorNoEnv);

    struct Raw
    {
        float t, l, c;
        int s;
    };
    std::vector<Raw> raw;
    for (const auto* p = root->FirstChildElement("p"); p != nullptr && raw.size() < maxEnvElements;
         p = p->NextSiblingElement())
    {
        int shape = 0;
        // A missing or non-numeric shape counts as 0, a straight line.
        if (p->QueryIntAttribute("s", &shape) != tinyxml2::XML_SUCCESS)
            shape = 0;
        raw.push_back({ HexFloat(*p, "t"), HexFloat(*p, "l"), HexFloat(*p, "c"), shape });
    }
    if (raw.empty())
        return Failure(errorNoPoints);

    // The whole list is checked before any conversion, because AddSegment uses c as a level in
    // some shapes and the differences of t as lengths.
    for (std::size_t k = 0; k < raw.size(); ++k)
    {
        if (! std::isfinite(raw[k].t) || ! std::isfinite(raw[k].l) || ! std::isfinite(raw[k].c))
            return Failure(errorBadValue);
        if (! IsLevel(raw[k].l) || ! IsLevel(raw[k].c))
            return Failure(errorLevelRange);
        if (k > 0 && raw[k].t < raw[k - 1].t)
            return Failure(errorTimeOrder);
    }

    Result result;
    int sPrev = 0;
    float cPrev = 0.0f, lPrev = 0.0f, tPrev = 0.0f;
    for (std::size_t k = 0; k < raw.size() && result.points.size() < maxPoints; ++k)
    {
        // Converts absolute times to a length in beats: t going from 0.01 to 0.03 gives 2 beats.
        // The last element ignores its own time and gets 1/16 beat.
        const float g = k + 1 == raw.size() ? 0.0625f : 100.0f * raw[k].t - 100.0f * tPrev;
        // Shape and curve belong to the point being left, so they lag one element behind; the
        // first point is reached with shape 0.
        AddSegment(result.points, sPrev, g, raw[k].l, cPrev, lPrev);
        sPrev = raw[k].s;
        cPrev = raw[k].c;
        lPrev = raw[k].l;
        tPrev = raw[k].t;
    }
    // The loop tests the size only between segments, so a segment of up to 16 points can run past
    // the limit.
    if (result.points.size() > maxPoints)
        result.points.resize(maxPoints);
    // Finite times can still overflow when multiplied by 100, so the results are checked again.
    if (const char* problem = CheckPoints(result.points))
        return Failure(problem);

    // The last point, reached in 1/16 beat, lies after the loop; a single point has no loop.
    const auto count = static_cast<std::uint32_t>(result.points.size());
    if (count >= 2)
    {
        result.loopStart = 0;
        result.loopEnd = count - 2;
        result.releaseIndex = count - 2;
    }
    return result;
}

Result ReadShapeFile(const void* data, std::size_t size)
{
    // Everything below reads at fixed offsets up to byte 2048, so the exact size is what keeps
    // those reads in bounds.
    if (size != shapeFileSize || data == nullptr)
        return Failure(errorShapeSize);
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    auto value = [bytes](std::size_t array, std::size_t index) {
        std::uint64_t bits = 0;
        // Assembles the bytes from the highest down, which reads little-endian data correctly on a
        // host of either byte order.
        for (int b = 7; b >= 0; --b)
            bits = (bits << 8) | bytes[array * 512 + index * 8 + static_cast<std::size_t>(b)];
        return std::bit_cast<double>(bits);
    };
    const auto count = static_cast<std::int8_t>(bytes[2048]);
    // The entry at index count is read too, so 63 is the largest count that fits arrays of 64. The
    // byte is signed: 0xFF is -1 and is refused.
    if (count < 0 || count > 63)
        return Failure(errorShapeCount);
    const auto n = static_cast<std::size_t>(count);

    std::vector<double> a(64), b(64), c(64);
    for (std::size_t i = 0; i < 64; ++i)
    {
        // Rescales the stored values: 0..1 becomes -1..1 for a, 97 becomes a time of 1 for b, and
        // 0, 240 and 480 become the levels 1, 0 and -1 for c.
        a[i] = 2.0 * value(0, i) - 1.0;
        b[i] = value(1, i) * 0.010309278350515464;
        c[i] = 1.0 - value(2, i) * 0.004166666666666667;
    }
    // Entries past n are not used, so whatever they hold does not cause a refusal.
    for (std::size_t i = 0; i <= n; ++i)
    {
        if (! std::isfinite(a[i]) || ! std::isfinite(b[i]) || ! std::isfinite(c[i]))
            return Failure(errorBadValue);
        if (! IsLevel(c[i]))
            return Failure(errorLevelRange);
        if ((i > 0 && b[i] < b[i - 1]) || b[i] < 0.0)
            return Failure(errorTimeOrder);
    }

    Result result;
    double prev = 0.0;
    float curve = 0.0f;
    for (std::size_t i = 0; i < n; ++i)
    {
        result.points.push_back({ static_cast<float>(b[i] - prev), static_cast<float>(c[i]), curve });
        prev = b[i];
        // The bend of entry i shapes the segment leaving it and so is stored with the next point.
        // A value of 0.0625 gives 0.5.
        curve = SignedRoot(a[i], 0.25);
    }
    // The closing point returns to the first level, so the loop joins without a step. With n = 2
    // the levels are c[0], c[1], c[0] and the loop runs from 0 to 2.
    result.points.push_back({ static_cast<float>(b[n] - prev), static_cast<float>(c[0]), curve });
    if (const char* problem = CheckPoints(result.points))
        return Failure(problem);
    result.loopStart = 0;
    result.loopEnd = static_cast<std::uint32_t>(n);
    result.releaseIndex = static_cast<std::uint32_t>(n);
    return result;
}

std::vector<Note> ReadMidiNotes(const void* data, std::size_t size, String& error)
{
    std::vector<Note> notes;
    MidiSequence::Track events;
    MidiSequence::FileInfo info;
    try
    {
        DefaultInputStream in(new juce::MemoryInputStream(data, size, false), true);
        MidiSequence::ReadMidiFile(in, events, info);
    }
    catch (const std::runtime_error&)
    {
        error = errorBadMidi;
        return notes;
    }
    const auto division = static_cast<double>(static_cast<std::uint16_t>(info.division));
    if (division <= 0.0)
    {
        error = errorMidiDivision;
        return notes;
    }

    // Puts the events in time order while those on the same tick keep their given order, so a
    // note-off placed before a new note-on of the same key still ends the older note.
    std::stable_sort(events.begin(), events.end(),
                     [](const MidiEvent& x, const MidiEvent& y) { return x.GetTime() < y.GetTime(); });
    // Holds the sounding notes per channel and key, oldest first. Indices are stored because
    // push_back can move the notes in memory.
    std::map<std::pair<int, int>, std::deque<std::size_t>> open;
    for (const auto& event : events)
    {
        const int kind = event.GetStatus() & 0xF0;
        const std::pair<int, int> key(event.GetChannel(), event.GetData1());
        const double beats = static_cast<double>(event.GetTime()) / division;
        // A note-on with velocity 0 is a note-off by the MIDI standard and falls to the branch
        // below.
        if (kind == 0x90 && event.GetData2() > 0)
        {
            open[key].push_back(notes.size());
            notes.push_back({ beats, 0.0, event.GetData2() * 0.007874015748031496 });
        }
        else if (kind == 0x80 || kind == 0x90)
        {
            auto found = open.find(key);
            if (found == open.end() || found->second.empty())
                continue;
            auto& note = notes[found->second.front()];
            found->second.pop_front();
            // With 480 ticks per quarter, a note from tick 960 to 1200 gets start 2 and duration
            // 0.5. A note that is never released keeps duration 0.
            if (const double d = beats - note.start; d > 0.0)
                note.duration = d;
        }
    }
    return notes;
}

Result ReadMidiFile(const void* data, std::size_t size)
{
    String error;
    const auto notes = ReadMidiNotes(data, size, error);
    // Tested first, because the empty list of an unreadable file would otherwise be reported as
    // having no notes.
    if (! error.IsEmpty())
    {
        Result result;
        result.error = error;
        return result;
    }
    return NotesToResult(notes);
}

Result NotesToResult(const std::vector<Note>& notes)
{
    if (notes.empty())
        return Failure(errorNoNotes);
    Result result;
    auto& points = result.points;
    double end = 0.0;
    std::optional<std::uint32_t> lastDecay;
    for (std::size_t j = 0; j < notes.size(); ++j)
    {
        const double s = notes[j].start;
        double d = notes[j].duration;
        if (! std::isfinite(s) || ! std::isfinite(d) || ! IsLevel(notes[j].level) || s < 0.0 || d < 0.0)
            return Failure(errorBadValue);
        // Cuts the note where the next begins. Notes that start together get d = 0, so those
        // before the last rise and drop at once. If the list is out of order d turns negative,
        // which the std::max below holds at 0.
        if (j + 1 < notes.size())
            d = std::min(notes[j + 1].start - s, d);
        const double gap = s - end;
        if (j == 0 || gap > 0.0)
        {
            // A late first note needs a point at time 0 for its silence to start from. Notes at 1
            // (duration 0.5) and 2 (duration 3) give the times 0, 1, 0, 0.5, 0.5, 0, 3, and the
            // loop ends at index 6.
            if (j == 0 && gap > 0.0)
                points.push_back({ 0.0f, 0.0f, 0.0f });
            points.push_back({ static_cast<float>(gap), 0.0f, 0.0f });
        }
        const auto attack = points.size();
        points.push_back({ 0.0f, static_cast<float>(notes[j].level), 0.0f });
        points.push_back({ static_cast<float>(std::max(d, 0.0)), 0.0f, -0.97f });
        lastDecay = static_cast<std::uint32_t>(points.size() - 1);
        // The next note can add three points after these two, so the list stops while they might
        // not fit: attack 123 goes on, 124 stops. Later notes are dropped without an error.
        if (attack + 5 > maxPoints)
            break;
        end = s + d;
    }
    if (const char* problem = CheckPoints(points))
        return Failure(problem);
    result.loopStart = 0;
    result.loopEnd = lastDecay;
    result.releaseIndex = *lastDecay;
    return result;
}

// Matches exactly, dot included, so the caller must lower the case first. The list has to agree
// with the branches of ReadByExtension.
bool IsEnvelopeFileExtension(const String& lowerExtension)
{
    return lowerExtension == ".env" || lowerExtension == ".shp" || lowerExtension == ".mid"
           || lowerExtension == ".midi";
}

Result ReadByExtension(const String& lowerExtension, const void* data, std::size_t size)
{
    if (lowerExtension == ".env")
        return ReadEnvFile(data, size);
    if (lowerExtension == ".shp")
        return ReadShapeFile(data, size);
    if (lowerExtension == ".mid" || lowerExtension == ".midi")
        return ReadMidiFile(data, size);
    return Failure("Unknown envelope file type");
}

} // namespace qel::EnvelopeFileImport
