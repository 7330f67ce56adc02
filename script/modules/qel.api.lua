-- The functions scripts call: time, tempo, posting and playing notes, voices, threads.
require "qel.json"
local manager = __LuaManager
local postEventMethod, getTimeMethod, getSamplingRateMethod = manager.postEvent, manager.getTime, manager.getSamplingRate

Event = Event or { NoteOn = 144, NoteOff = 128, ControlChange = 176, ProgramChange = 192,
                   PitchBend = 224, PolyAfterTouch = 160, AfterTouch = 208 }

function getTime() return 1000 * getTimeMethod(manager) / getSamplingRateMethod(manager) end
function getSamplingRate() return getSamplingRateMethod(manager) end
function getTempo() return manager:getTempo() end
function getBeatDuration() return 1000 * manager:getBeatDuration() end
function getBarDuration() return 1000 * manager:getBarDuration() end
function getBeatTime() return manager:getBeatTime() end
function getRunningBeatTime() return manager:getRunningBeatTime() end
function getTimeSignature() return manager:getTimeSignature() end

-- Posts an event delay milliseconds from the script's current time.
function postEvent(e, delay)
    assert(type(e) == "table", "postEvent: event table expected", 2)
    if delay == nil or delay == 0 then
        postEventMethod(manager, e, 0)
    else
        postEventMethod(manager, e, ms2samples(delay))
    end
end

-- Starts a note; with a duration it is released after that many milliseconds, without one it
-- is released with the note that started the current thread. Returns its voice id.
function playNote(note, vel, duration, layer, channel, input, vol, pan, tune, oscIndex)
    local id = __nextVoiceId()
    local e = { type = Event.NoteOn, note = note, velocity = vel or 100, id = id, layer = layer,
                channel = channel, input = input, vol = vol, pan = pan, tune = tune, oscIndex = oscIndex }
    manager:postEvent(e, 0)
    if duration and duration > 0 then
        local off = { type = Event.NoteOff, note = note, velocity = 0, id = id, layer = layer,
                      channel = channel, input = input }
        manager:postEvent(off, ms2samples(duration))
    elseif duration == nil or duration < 0 then
        if not _registerNoteId(id) and duration == nil then
            -- Outside a note's thread a note without duration plays until released by id.
        end
    end
    return id
end

function releaseVoice(id)
    manager:postEvent({ type = Event.NoteOff, note = 0, velocity = 0, id = id }, 0)
end

function fadeIn(id, duration, reset, layer) manager:fadeIn(id, duration, reset and true or false, layer or 0, 0, 0) end
function fadeOut(id, duration, kill, reset, layer)
    manager:fadeOut(id, duration, kill and true or false, reset and true or false, layer or 0, 0, 0)
end
function fade(id, target, duration, layer) manager:fade(id, target, duration, layer or 0, 0, 0) end
function setKeyColour(key, colour) manager:setKeyColour(key, colour) end
function setVoiceParameter(id, param, value, relative, immediate)
    manager:setVoiceParameter(param, id, value, relative and true or false, immediate and true or false)
end
function sendScriptModulation(source, target, rampTime, id)
    manager:sendScriptModulation(source, target, rampTime or 0, id)
end

function spawn(fn, ...) return _spawn(fn, ...) end
function run(fn, ...) return _run(fn, ...) end
