-- Chord recognition: a chord's pitch classes relative to a candidate root form a 12-character
-- pattern ("1" where root + k - 1 sounds), looked up in dictionaries tried in a fixed order.
ChordRec = {}

local function dictionary(list)
    local d = {}
    for i = 1, #list, 2 do d[list[i]] = list[i + 1] end
    return d
end

ChordRec.triads = dictionary({
    "100010010000", "M", "100010000000", "M", "100100010000", "m", "100100000000", "m",
    "100010001000", "aug", "100100100000", "dim", "100010100000", "Mb5", "100101000000", "mbb5",
})
ChordRec.sixthChords = dictionary({ "100010010100", "6", "100100010100", "m6" })
ChordRec.fourNotesChords = dictionary({
    "100010010001", "M7", "100010010010", "7", "100100010010", "m7", "100010000001", "M7",
    "100010000010", "7", "100100000010", "m7", "100100010001", "mM7", "100100000001", "mM7",
    "100100100001", "mM7b5", "100101000001", "mM7bb5", "100100001001", "mM7#5", "100100100010", "m7b5",
    "100010100010", "7b5", "100100100100", "dim7", "100010001001", "M7#5", "100010001010", "7#5",
    "100010100001", "M7b5",
})
ChordRec.fifthChords = dictionary({ "100000010000", "5", "100000100000", "5-" })
ChordRec.suspended = dictionary({
    "101000010000", "sus2", "100001010000", "sus4", "101001010000", "sus2sus4", "101000000000", "sus2",
    "100001000000", "sus4", "101001000000", "sus2sus4", "101000010001", "M7sus2", "100001010010", "7sus4",
    "100001010001", "M7sus4", "101001010010", "7sus2sus4", "101001010001", "M7sus2sus4",
    "101000000010", "7sus2", "101000000001", "M7sus2", "100001000010", "7sus4", "100001000001", "M7sus4",
    "101001000010", "7sus2sus4", "101001000001", "M7sus2sus4", "101000001000", "sus2#5",
})
ChordRec.extendedChords = dictionary({
    "101010010000", "Madd9", "101010000000", "Madd9", "101100010000", "madd9", "101100000000", "madd9",
    "110010010000", "Maddb9", "110100010000", "maddb9", "110010000000", "Maddb9", "110100000000", "maddb9",
    "100110010000", "Madd#9", "100110000000", "Madd#9", "101010100010", "9b5", "101010001010", "9#5",
    "101010001001", "M9#5", "101010010001", "M9", "101010010010", "9", "101100010010", "m9",
    "101100010001", "mM9", "101010000001", "M9", "101010000010", "9", "101100000010", "m9",
    "101100000001", "mM9", "110010010010", "7b9", "110010000010", "7b9", "110010010001", "M7b9",
    "110010000001", "M7b9", "110100010010", "m7b9", "110100000010", "m7b9", "100110010010", "7#9",
    "100110000010", "7#9", "100110010001", "M7#9", "100110000001", "M7#9", "101011010001", "M11",
    "101011010010", "11", "101101010010", "m11", "101101010001", "mM11", "101010110001", "M#11",
    "101011000001", "M11", "101011000010", "11", "101101000010", "m11", "101101000001", "mM11",
    "101010100001", "M#11", "101011010101", "M13", "101011010110", "13", "101101010110", "m13",
    "101101010101", "mM13", "101011000101", "M13", "101011000110", "13", "101101000110", "m13",
    "101101000101", "mM13", "101010010100", "6/9", "101010000100", "6/9", "101100010100", "m6/9",
    "101100000100", "m6/9",
})

ChordRec.Chords = {
    ChordRec.triads, ChordRec.sixthChords, ChordRec.fourNotesChords,
    ChordRec.fifthChords, ChordRec.suspended, ChordRec.extendedChords,
}

function ChordRec.getChroma(root, notes)
    local chroma = { 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0 }
    for _, note in ipairs(notes) do
        chroma[1 + (note - root) % 12] = 1 -- Lua's % is never negative for a positive divisor
    end
    return chroma
end

function ChordRec.getChromaString(chroma)
    return table.concat(chroma)
end

-- Returns root pitch class, kind name and bass pitch class, or nothing for an unknown chord.
function ChordRec.chordKind(notes)
    if notes[1] == nil then return end
    local bass = notes[1] % 12
    for _, note in ipairs(notes) do
        local root = note % 12
        local pattern = ChordRec.getChromaString(ChordRec.getChroma(root, notes))
        for _, kinds in ipairs(ChordRec.Chords) do
            local kind = kinds[pattern]
            if kind then return root, kind, bass end
        end
    end
end

return ChordRec
