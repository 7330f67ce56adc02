-- The script's view of the MIDI state: per key counts, velocities and times; controller values.
MidiKeyState = {}
MidiKeyState.__index = MidiKeyState

function MidiKeyState.new()
    local self = setmetatable({}, MidiKeyState)
    self:reset()
    return self
end

function MidiKeyState:reset()
    self.numNotes = 0
    self.held = false
    self.noteOnVelocity = 0
    self.noteOffVelocity = 0
    self.aftertouch = 0
    self.noteOnTime = nil
    self.noteOffTime = nil
end

MidiState = {}
MidiState.__index = MidiState

function MidiState.new()
    local self = setmetatable({ notes = {}, cc = {}, holding = false }, MidiState)
    for i = 0, 127 do
        self.notes[i] = MidiKeyState.new()
        self.cc[i] = 0
    end
    self.cc[11] = 127
    self.cc[43] = 127
    self.noteDepressed = function(note, id) end
    return self
end

function MidiState:ResetAllNotes()
    for i = 0, 127 do self.notes[i]:reset() end
end

local function release(self, e, time, hook)
    local note = e.note
    if type(note) ~= "number" or note < 0 or note > 127 then return end
    local key = self.notes[note]
    key.numNotes = math.max(key.numNotes - 1, 0)
    key.noteOffVelocity = e.velocity or 0
    key.noteOffTime = time
    if hook then self.noteDepressed(note, e.id) end
end

function MidiState:process(e, time)
    local t = e.type
    if t == 144 then
        local note = e.note
        if type(note) ~= "number" or note < 0 or note > 127 then return end
        if (e.velocity or 0) > 0 then
            local key = self.notes[note]
            key.numNotes = key.numNotes + 1
            key.noteOnVelocity = e.velocity
            key.aftertouch = 0
            key.noteOnTime = time
            key.held = true
        else
            release(self, e, time, false)
        end
    elseif t == 128 then
        release(self, e, time, true)
    elseif t == 176 then
        if e.controller == 123 or e.controller == 120 then self:ResetAllNotes() end
        if type(e.controller) == "number" and e.controller >= 0 and e.controller <= 127 then
            self.cc[e.controller] = e.value
        end
    end
end

MidiState.instance = MidiState.new()
return MidiState
