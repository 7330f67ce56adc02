-- Kestrova Zell Zezud: the grand piano's control script.
--
-- Notes A0..C8 go to the piano and release layers; everything else is left out. The sustain
-- pedal (CC64) passes on to the engine, and each time it crosses 64 the pedal layer plays its
-- down or up noise at the "Pedal_Noise" level; all sound off (CC120) takes the pedal as up,
-- without a noise. "Polyphony" sets the program's voices in steps of 20, "Touch" bends the
-- velocity curve (harder playing reaches the brighter layers sooner), "Reverb" and "Room" drive
-- the program's hall reverb.

makePerformanceView()

local lowestKey, highestKey = 21, 108 -- A0, C8
local pedalDownKey, pedalUpKey = 0, 1
local pedalNoiseMillis = 600
local sustainController = 64
local allSoundOffController = 120

local polyphony = Knob("Polyphony", 3, 1, 5, true)
local pedalNoise = Knob("Pedal_Noise", -6, -24, 12)
local touch = Knob("Touch", 0, -1, 1)
local reverb = Knob("Reverb", 0.15, 0, 1)
local room = Knob("Room", 0.7, 0.1, 1)

-- One row, each knob wide enough for its name and value in one line of the look's font.
for i, knob in ipairs({ polyphony, pedalNoise, touch, reverb, room }) do
    knob.bounds = { 5 + (i - 1) * 142, 5, 137, 45 }
end

local function programInsert(index)
    local inserts = Program and Program.inserts
    return inserts and inserts[index]
end

-- The knobs that are settings of the options panel too read as its rows do: "60 voices",
-- "-6.0 dB".
local function applyPolyphony()
    local voices = polyphony.value * 20
    polyphony.displayText = string.format("%d voices", voices)
    if Program then Program:setParameter("Polyphony", voices) end
end

local function showPedalNoise()
    pedalNoise.displayText = string.format("%.1f dB", pedalNoise.value)
end

local function applyReverb()
    local hall = programInsert(1)
    if hall then
        hall:setParameter("Wet", reverb.value)
        hall:setParameter("Time", room.value)
    end
end

polyphony.changed = applyPolyphony
pedalNoise.changed = showPedalNoise
reverb.changed = applyReverb
room.changed = applyReverb
applyPolyphony()
showPedalNoise()
applyReverb()

for key = lowestKey, highestKey do
    local black = ({ [1] = true, [3] = true, [6] = true, [8] = true, [10] = true })[key % 12]
    setKeyColour(key, black and "#3A4A6B" or "#DCE6F5")
end

-- Touch -1..1: an exponent from 2 (soft) to 0.5 (hard) on the normalised velocity.
local function shapeVelocity(velocity)
    local shaped = 127 * (velocity / 127) ^ (2 ^ (-touch.value))
    return math.max(1, math.min(127, math.floor(shaped + 0.5)))
end

function onNote(e)
    if e.note < lowestKey or e.note > highestKey then return end
    e.velocity = shapeVelocity(e.velocity)
    postEvent(e)
end

function onRelease(e)
    postEvent(e)
end

local pedalDown = false

function onController(e)
    if e.controller == sustainController then
        local down = e.value >= 64
        if down ~= pedalDown then
            pedalDown = down
            playNote(down and pedalDownKey or pedalUpKey, 127, pedalNoiseMillis, nil, nil, nil, 10 ^ (pedalNoise.value / 20))
        end
    elseif e.controller == allSoundOffController then
        -- Nothing sounds any more, the pedal's noise neither: a pedal that goes up after it (a
        -- host's flush sends all sound off, then sustain off) makes none.
        pedalDown = false
    end
    postEvent(e)
end
