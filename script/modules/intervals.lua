-- Interval sizes in semitones. The fourth is "fourth" in Intervals but "perfect_fourth" in the
-- diminished and augmented tables, as scripts have always found it.
Intervals = {
    unison = 0, minor_second = 1, major_second = 2, minor_third = 3, major_third = 4, fourth = 5,
    tritone = 6, fifth = 7, minor_sixth = 8, major_sixth = 9, minor_seventh = 10, major_seventh = 11,
    octave = 12,
}

DiminishedIntervals = {}
AugmentedIntervals = {}
for name, size in pairs(Intervals) do
    local key = name == "fourth" and "perfect_fourth" or name
    DiminishedIntervals[key] = size - 1
    AugmentedIntervals[key] = size + 1
end
