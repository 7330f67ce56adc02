-- A six-string fretboard for guitar-like note assignment. String 1 is the lowest. The release
-- function is the script's: it is called with a string index whenever a string stops sounding.
class 'Fretboard'

local kStrings = 6
local kHandSpan = 5 -- frets strictly within this distance of the hand are playable

function Fretboard:__init(notes, frets, releaseStringFunction)
    self.fretboard = {}
    for i = 1, kStrings do
        self.fretboard[i] = { on = false, fret = nil, noteFrom = notes[i], noteTo = notes[i] + frets, event = nil }
    end
    self.releaseStringFunction = releaseStringFunction or function(stringIndex) end
end

function Fretboard.new(notes, frets, releaseStringFunction)
    print("Fretboard.new is deprectated")
    return Fretboard(notes, frets, releaseStringFunction)
end

local function copyEvent(event)
    local copy = {}
    for k, v in pairs(event) do copy[k] = v end
    return copy
end

local function clearString(self, index)
    self.releaseStringFunction(index)
    local s = self.fretboard[index]
    s.fret, s.event, s.on = nil, nil, false
end

-- Low and high fret of the strings in use (nil, nil when none). An open string seen first does
-- not pin the hand to fret 0: the next fret seen replaces it.
function Fretboard:handPosition()
    local low, high, seen = nil, nil, 0
    for i = 1, kStrings do
        local fret = self.fretboard[i].fret
        if fret ~= nil then
            seen = seen + 1
            if low == nil or (seen == 2 and low == 0) or fret < low then low = fret end
            if high == nil or fret > high then high = fret end
        end
    end
    return low, high
end

-- The fret `note` takes on string `s`, or nil when the string cannot reach it within the hand.
local function playableFret(s, note, low, high)
    if note < s.noteFrom or note > s.noteTo then return nil end
    local fret = note - s.noteFrom
    if low == nil then return fret end
    if fret >= low then
        if fret - low < kHandSpan then return fret end
    elseif high - fret < kHandSpan then
        return fret
    end
    return nil
end

function Fretboard:release(event)
    for i = 1, kStrings do
        local held = self.fretboard[i].event
        if held ~= nil and held.note == event.note then clearString(self, i) end
    end
end

function Fretboard:releaseAllNotes()
    for i = 1, kStrings do
        if self.fretboard[i].event ~= nil then clearString(self, i) end
    end
end

-- The middle one of the strings that could take the event, as { string index, fret }; with an
-- even number of candidates the lower of the two middle ones.
function Fretboard:findFreeString(event, steal)
    local low, high = self:handPosition()
    local candidates = {}
    for i = 1, kStrings do
        local s = self.fretboard[i]
        if not s.on or steal then
            local fret = playableFret(s, event.note, low, high)
            if fret ~= nil then candidates[#candidates + 1] = { i, fret } end
        end
    end
    return candidates[math.floor(1 + (#candidates - 1) * 0.5)]
end

-- Places the event on a string (highest first, free strings before stolen ones) and returns the
-- string index, or nil when no string can play it.
function Fretboard:findFreeStringForNote(event, recursive)
    local note = event.note
    if note < self.fretboard[1].noteFrom or note > self.fretboard[kStrings].noteTo then return nil end
    local low, high = self:handPosition()
    if not recursive then
        low = low or 0
        high = high or low
    end
    for _, steal in ipairs({ false, true }) do
        for i = kStrings, 1, -1 do
            local s = self.fretboard[i]
            if not s.on or steal then
                local fret = playableFret(s, note, low, high)
                if fret ~= nil then
                    if s.on then clearString(self, i) end
                    s.fret, s.event, s.on = fret, copyEvent(event), true
                    return i
                end
            end
        end
    end
    if not recursive then
        self:releaseAllNotes()
        return self:findFreeStringForNote(event, true)
    end
    return nil
end

return Fretboard
