/*
 * Runs a Lua chunk that compares the music theory tables with literal lists and passes when no Lua
 * error comes out. The tables Modes, Scales, Chords and CommonChords are compared both ways: an
 * expected name must exist with exactly the listed values, and a name found in the table must be
 * expected, so a new entry has to be added here too. Intervals are looked up by name only, so an
 * additional one goes unnoticed. The first assert that fails ends the chunk, and its text travels
 * through the C++ exception to the one gtest expectation.
 */
#include <gtest/gtest.h>

#include <string>

#include "script/LuaManager.h"
#include "script/ScriptProcessor.h"

namespace
{

// Every scale, interval and chord of the music theory modules against values worked out by hand
// from the names (semitones above the root: 1 b2 2 b3 3 4 b5 5 #5 6 b7 7 = 0..11, 9 = 14,
// 11 = 17, 13 = 21). A wrong or missing entry fails with its name.
const char* const kTables = R"lua(
require 'scales'; require 'intervals'; require 'chords'
local function text(list) return table.concat(list, " ") end
local function check(name, actual, expected, group)
    local got = actual[name]
    assert(got ~= nil, group .. " " .. name .. " missing")
    assert(text(got) == expected, group .. " " .. name .. ": " .. text(got) .. " instead of " .. expected)
end
local function checkAll(group, actual, expected)
    local n = 0
    for name, values in pairs(expected) do check(name, actual, values, group); n = n + 1 end
    for name in pairs(actual) do assert(expected[name] ~= nil, group .. " " .. name .. " not expected") end
    return n
end

assert(checkAll("mode", Modes, {
    ionian = "0 2 4 5 7 9 11 12", dorian = "0 2 3 5 7 9 10 12", phyrgian = "0 1 3 5 7 8 10 12",
    lydian = "0 2 4 6 7 9 11 12", mixolydian = "0 2 4 5 7 9 10 12", aeolian = "0 2 3 5 7 8 10 12",
    locrian = "0 1 3 5 6 8 10 12",
}) == 7)

assert(checkAll("scale", Scales, {
    majorPentatonic = "0 2 4 7 9", newPentatonic = "0 2 3 6 9", japanesePentatonic = "0 1 5 7 8",
    balinesePentatonic = "0 1 5 6 8", pelogPentatonic = "0 1 3 7 10", hemitonicPentatonic = "0 2 3 7 11",
    variationPentatonic = "0 4 7 9 10", harmonicMinor = "0 2 3 5 7 8 11", melodicMinor = "0 2 3 5 7 9 11",
    wholeTone = "0 2 4 6 8 10", augmented = "0 3 4 6 8 11", diminished = "0 2 3 5 6 8 9 11",
    enigmatic = "0 1 4 6 8 10 11", byzantine = "0 1 4 5 7 8 11", locrian = "0 1 3 5 6 8 10",
    persian = "0 1 4 5 7 10 11", spanish = "0 1 3 4 5 6 8 10", hungarian = "0 2 3 6 7 8 10",
    nativeamerican = "0 2 4 6 9 11", bebop = "0 2 4 5 7 8 9 11", barbershop1 = "0 2 4 5 7 11 14 17 19 23",
    barbershop2 = "0 7 12 16 19 23", rain = "10 14 16 18 20 24 26 30 32",
    crystalline = "0 7 11 15 19 26 27 34 38 42 46 53 54 61 65 69", popularblues = "0 3 5 6 7 10",
    blues = "0 3 4 7 8 15 19", disharmony = "0 1 4 5 7 8 11 12 14 15 18 19 21 22 25 26",
    gracemajor = "0 5 8 13 17 19 25 30", eblues = "0 2 4 6 7 8 13 17",
}) == 29)

local sizes = { unison = 0, minor_second = 1, major_second = 2, minor_third = 3, major_third = 4,
    tritone = 6, fifth = 7, minor_sixth = 8, major_sixth = 9, minor_seventh = 10, major_seventh = 11, octave = 12 }
for name, size in pairs(sizes) do
    assert(Intervals[name] == size and DiminishedIntervals[name] == size - 1 and AugmentedIntervals[name] == size + 1, name)
end
assert(Intervals.fourth == 5 and DiminishedIntervals.perfect_fourth == 4 and AugmentedIntervals.perfect_fourth == 6)

local chords = {
    ["+2"] = "0 2", ["+3"] = "0 4", ["+4"] = "0 5", ["+b3"] = "0 3", ["5"] = "0 7", ["b5"] = "0 6",
    ["6sus4(-5)"] = "0 5 6 9", aug = "0 4 8", dim = "0 3 6", dim5 = "0 4 6", maj = "0 4 7", min = "0 3 7",
    sus2 = "0 2 7", ["sus2sus4(-5)"] = "0 2 5 6", sus4 = "0 5 7", ["6"] = "0 4 7 9", ["6sus2"] = "0 2 7 9",
    ["6sus4"] = "0 5 7 9", ["7"] = "0 4 7 10", ["7#5"] = "0 4 8 10", ["7b5"] = "0 4 6 10", ["7sus2"] = "0 2 7 10",
    ["7sus4"] = "0 5 7 10", add2 = "0 2 4 7", add4 = "0 4 5 7", add9 = "0 4 7 14", dim7 = "0 3 6 9",
    dim7susb13 = "0 3 9 20", madd2 = "0 2 3 7", madd4 = "0 3 5 7", madd9 = "0 3 7 14", mmaj7 = "0 3 7 11",
    m6 = "0 3 7 9", m7 = "0 3 7 10", ["m7#5"] = "0 3 8 10", m7b5 = "0 3 6 10", maj7 = "0 4 7 11",
    ["maj7#5"] = "0 4 8 11", maj7b5 = "0 4 6 11", maj7sus2 = "0 2 7 11", maj7sus4 = "0 5 7 11",
    sus2sus4 = "0 2 5 7", ["6/7"] = "0 4 7 9 10", ["6add9"] = "0 4 7 9 14", ["7#5b9"] = "0 4 8 10 13",
    ["7#9"] = "0 4 7 10 15", ["7#9b5"] = "0 4 6 10 15", ["7/11"] = "0 4 7 10 17", ["7/13"] = "0 4 7 10 21",
    ["7add4"] = "0 4 5 7 10", ["7b9"] = "0 4 7 10 13", ["7b9b5"] = "0 4 6 10 13", ["7sus4/13"] = "0 5 7 10 21",
    ["9"] = "0 4 7 10 14", ["9#5"] = "0 4 8 10 14", ["9b5"] = "0 4 6 10 14", ["9sus4"] = "0 5 7 10 14",
    ["m maj9"] = "0 3 7 11 14", ["m6/7"] = "0 3 7 9 10", ["m6/9"] = "0 3 7 9 14", ["m7/11"] = "0 3 7 10 17",
    m7add4 = "0 3 5 7 10", m9 = "0 3 7 10 14", ["m9/11"] = "0 3 10 14 17", m9b5 = "0 3 6 10 14",
    ["maj6/7"] = "0 4 7 9 11", ["maj7/11"] = "0 4 7 11 17", ["maj7/13"] = "0 4 7 11 21", maj9 = "0 4 7 11 14",
    ["maj9#5"] = "0 4 8 11 14",
}
assert(checkAll("chord", Chords, chords) == 70)

local common = {}
for _, name in ipairs({ "aug", "dim", "dim5", "maj", "min", "sus2", "sus4", "6", "7", "7sus2", "7sus4", "add2",
                        "add4", "add9", "dim7", "madd9", "mmaj7", "m6", "m7", "m7#5", "m7b5", "maj7", "maj7#5",
                        "maj7b5", "9", "m6/7", "m6/9", "m7/11", "m7add4", "m9", "m9/11", "m9b5", "maj9" }) do
    common[name] = chords[name]
end
common.mmaj9 = chords["m maj9"]
assert(checkAll("common chord", CommonChords, common) == 34)

-- Every shape ascends; a suspended or added fourth is the perfect fourth, never the tritone.
for group, list in pairs({ Scales = Scales, Chords = Chords }) do
    for name, values in pairs(list) do
        for i = 2, #values do assert(values[i] > values[i - 1], group .. " " .. name .. " not ascending") end
        if name:find("sus4") or name:find("add4") then
            local four = false
            for _, v in ipairs(values) do four = four or v % 12 == 5 end
            assert(four, name .. " has no perfect fourth")
        end
    end
end
)lua";

// The counts compared with checkAll (7, 29, 70, 34) guard the expected lists themselves: a key
// written twice in a Lua constructor collapses into one entry and the count falls short. The
// common chords borrow their values from the full chord list, 33 under the same name and one,
// mmaj9, from "m maj9". A misspelt name there would store nil, which adds no entry, so the 34
// would not be reached.
TEST(MusicTheory, EveryScaleIntervalAndChordHasItsHandCheckedValues)
{
    // Both chunks below load their modules by require, so the registration comes before either of
    // them runs.
    qel::RegisterBuiltInScriptModules();
    // The checks only read plain tables, so no processor, event or audio block is set up for them.
    qel::LuaManager manager(nullptr);
    // Stays empty unless the handler fills it, which makes empty text the sign of success.
    std::string message;
    try
    {
        // Runs as a chunk of its own inside the same try: if it raises an error, the table checks
        // are skipped and that error becomes the reported message.
        manager.DoString(qel::String("require 'qel.init'"));
        // Lua shows a chunk name that begins with '=' as it stands, so a syntax or runtime error
        // reads "tables:" and a line number instead of quoting the start of the long source text.
        manager.DoString(qel::String(kTables), "=tables");
    }
    catch (const qel::lua::Error& error)
    {
        // For a wrong entry this is the assert's own text, for example "chord maj7: 0 4 7 10
        // instead of 0 4 7 11".
        message = error.what();
    }
    // Comparing the text instead of a flag makes gtest print which group and name went wrong.
    EXPECT_EQ(message, "");
}

} // namespace
