-- The functions scripts call: posting and playing notes, the voices a script started, per-voice
-- control, time and tempo, MIDI state, threads and background requests. Times are milliseconds
-- here and samples below. Argument errors blame the script line that made the call.
local json = require "qel.json"
local manager = __LuaManager
local postEventMethod, getTimeMethod, getSamplingRateMethod = manager.postEvent, manager.getTime, manager.getSamplingRate

Event = Event or { NoteOn = 144, NoteOff = 128, ControlChange = 176, ProgramChange = 192,
                   PitchBend = 224, PolyAfterTouch = 160, AfterTouch = 208 }
local NoteOn, NoteOff = Event.NoteOn, Event.NoteOff

-- Voice id -> copy of the NoteOn that started it (no id, own layer list). Weak keys: a voice id
-- nobody holds any more cannot be released through the script.
local activeVoices = setmetatable({}, { __mode = "k" })

function getTime() return 1000 * getTimeMethod(manager) / getSamplingRateMethod(manager) end
function getSamplingRate() return getSamplingRateMethod(manager) end
function getTempo() return manager:getTempo() end
function getBeatDuration() return 1000 * manager:getBeatDuration() end
function getBarDuration() return 1000 * manager:getBarDuration() end
function getBeatTime() return manager:getBeatTime() end
function getRunningBeatTime() return manager:getRunningBeatTime() end
function getTimeSignature() return manager:getTimeSignature() end

local function copyList(list)
    local copy = {}
    for i, v in ipairs(list) do copy[i] = v end
    return copy
end

local function recordVoice(e)
    local entry = {}
    for k, v in pairs(e) do entry[k] = v end
    entry.id = nil
    if type(entry.layer) == "table" then entry.layer = copyList(entry.layer) end
    activeVoices[e.id] = entry
end

-- Takes one layer off a voice: the voice goes with its last layer, with layer 0, or when it was
-- started on one layer (or none).
local function removeLayer(id, layer)
    local entry = activeVoices[id]
    if entry == nil then return end
    local layers = entry.layer
    if type(layers) ~= "table" or layer == 0 then
        activeVoices[id] = nil
        return
    end
    for i = #layers, 1, -1 do
        if layers[i] == layer then table.remove(layers, i) end
    end
    if #layers == 0 then activeVoices[id] = nil end
end

local function inRange(value, low, high)
    return value == nil or (type(value) == "number" and value >= low and value <= high)
end

-- Checks, records and posts an event `delay` ms from now; returns its voice id.
function postEvent(e, delay)
    assert(type(e) == "table", "event should be a table", 2)
    assert(inRange(e.channel, 0, 16), "channel should be in the range [0;16]", 2)
    assert(inRange(e.input, 0, 4), "input should be in the range [0;4]", 2)
    local samples = (delay == nil or delay == 0) and 0 or ms2samples(delay)
    local layer = e.layer
    if e.type == NoteOn then
        if type(layer) == "table" then
            layer = copyList(layer)
            e.layer = layer
        end
        if e.id == nil then e.id = __nextVoiceId() end
        recordVoice(e)
    elseif e.type == NoteOff and e.id ~= nil then
        if type(layer) == "table" then
            -- A snapshot: the list may be the active entry's own (releaseVoice), emptied below.
            layer = copyList(layer)
            for _, l in ipairs(layer) do removeLayer(e.id, l) end
        elseif layer ~= nil then
            removeLayer(e.id, layer)
        else
            activeVoices[e.id] = nil
        end
    end
    if type(layer) == "table" then
        for _, l in ipairs(layer) do
            local copy = {}
            for k, v in pairs(e) do copy[k] = v end
            copy.layer = l
            postEventMethod(manager, copy, samples)
        end
    elseif layer == nil or type(layer) == "number" then
        postEventMethod(manager, e, samples)
    else
        assert(false, "layer should be a table or a number", 2)
    end
    return e.id
end

local noteFields = { "note", "velocity", "duration", "layer", "channel", "input", "vol", "pan", "tune", "slice", "oscIndex" }

-- Starts a note and returns its voice id. Duration > 0: released after that many ms; < 0:
-- released with the note that created the current thread (at once without one); 0: by the script.
function playNote(note, velocity, duration, layer, channel, input, vol, pan, tune, slice, oscIndex)
    if type(note) == "table" then
        local t = note
        local a = {}
        for i, name in ipairs(noteFields) do
            if t[name] ~= nil then a[i] = t[name] else a[i] = t[i] end
        end
        note, velocity, duration, layer, channel, input, vol, pan, tune, slice, oscIndex = unpack(a, 1, #noteFields)
    end
    duration = duration or -1
    local e = { type = NoteOn, note = note or 0, velocity = velocity or 100, layer = layer, channel = channel,
                input = input, vol = vol or 1, pan = pan or 0, tune = tune or 0, slice = slice, oscIndex = oscIndex }
    local id = postEvent(e)
    if duration > 0 then
        run(function()
            wait(duration)
            releaseVoice(id)
        end)
    elseif duration < 0 then
        if not _registerNoteId(id) then releaseVoice(id) end
    end
    return id
end

function releaseVoice(id)
    local entry = activeVoices[id]
    if entry == nil then return false end
    local off = {}
    for k, v in pairs(entry) do off[k] = v end
    off.type, off.id = NoteOff, id
    postEvent(off)
    activeVoices[id] = nil
    return true
end

local function postSimple(e)
    assert(inRange(e.channel, 0, 16), "channel should be in the range [0;16]", 3)
    assert(inRange(e.input, 0, 4), "input should be in the range [0;4]", 3)
    postEventMethod(manager, e, 0)
end
function controlChange(controller, value, channel, input)
    postSimple({ type = Event.ControlChange, controller = controller, value = value, channel = channel, input = input })
end
function programChange(program, channel, input)
    postSimple({ type = Event.ProgramChange, program = program, channel = channel, input = input })
end
function pitchBend(bend, channel, input)
    postSimple({ type = Event.PitchBend, bend = bend, channel = channel, input = input })
end
function afterTouch(value, channel, input)
    postSimple({ type = Event.AfterTouch, value = value, channel = channel, input = input })
end
function polyAfterTouch(value, note, channel, input)
    postSimple({ type = Event.PolyAfterTouch, value = value, note = note, channel = channel, input = input })
end

function spawn(fn, ...) return _spawn(fn, ...) end
function run(fn, ...) return _run(fn, ...) end

-- Per-voice parameters. The ids come from the element classes in `qel`; a state without them
-- (no element API) gets the parameter-id error.
local function parameterId(class, name)
    local classes = rawget(_G, "qel")
    local t = type(classes) == "table" and classes[class]
    return t and t[name]
end
local function setVoiceParameter(paramId, id, value, relative, immediate)
    assert(type(paramId) == "number", "paramId should be an integer", 3)
    assert(type(id) == "userdata", "bad voiceId", 3)
    assert(type(value) == "number", "value should be a number", 3)
    manager:setVoiceParameter(paramId, id, value, relative and true or false, immediate and true or false)
end

function changeTune(id, shift, relative, immediate)
    if type(shift) == "number" then shift = math.max(-96, math.min(96, shift)) end
    setVoiceParameter(parameterId("Oscillator", "Pitch"), id, shift, relative, immediate)
end
function changePan(id, pan, relative, immediate) setVoiceParameter(parameterId("Keygroup", "Pan"), id, pan, relative, immediate) end
function changeVolume(id, gain, relative, immediate) setVoiceParameter(parameterId("Keygroup", "Gain"), id, gain, relative, immediate) end
function changeVolumedB(id, dB, relative, immediate)
    assert(type(dB) == "number", "value should be a number", 2)
    changeVolume(id, 10 ^ (dB / 20), relative, immediate)
end
function setSampleOffset(id, offset)
    setVoiceParameter(parameterId("SamplePlayer", "SampleStartMillisecond"), id, offset, false, true)
end

-- Fades act only on voices the script started and has not released.
local function checkFade(id, layer)
    assert(type(id) == "userdata", "bad voiceId", 3)
    assert(type(layer) == "number", "layer should be a number", 3)
    return activeVoices[id]
end

function fadein(id, duration, reset, layer)
    layer = layer or 0
    local entry = checkFade(id, layer)
    if entry then manager:fadeIn(id, duration, reset and true or false, layer, entry.note, entry.velocity) end
end
function fadeout(id, duration, kill, reset, layer)
    layer = layer or 0
    local entry = checkFade(id, layer)
    if entry == nil then return end
    manager:fadeOut(id, duration, kill and true or false, reset and true or false, layer, entry.note, entry.velocity)
    if kill then removeLayer(id, layer) end
end
function fade(id, target, duration, layer)
    layer = layer or 0
    local entry = checkFade(id, layer)
    if entry then manager:fade(id, target, duration or 0, layer, entry.note, entry.velocity) end
end
function fade2(id, start, target, duration, layer)
    layer = layer or 0
    local entry = checkFade(id, layer)
    if entry then manager:fade2(id, start, target, duration or 0, layer, entry.note, entry.velocity) end
end

function sendScriptModulation(paramId, target, rampTime, id)
    assert(type(paramId) == "number", "paramId should be an integer", 2)
    assert(type(target) == "number", "value should be a number", 2)
    assert(rampTime == nil or (type(rampTime) == "number" and rampTime >= 0), "rampTime should be a number >= 0", 2)
    assert(id == nil or type(id) == "userdata", "bad voiceId", 2)
    manager:sendScriptModulation(paramId, target, rampTime or 20, id)
end

function setKeyColour(key, colour) manager:setKeyColour(key, colour) end

-- MIDI state.
local function checkKey(value, name)
    assert(type(value) == "number" and value == math.floor(value), name .. " expects an integer argument", 3)
end
function getCC(cc)
    checkKey(cc, "getCC")
    assert(cc >= 0 and cc <= 127, "expect cc in range 0,127", 2)
    return MidiState.instance.cc[cc]
end
function getNoteDuration(note)
    checkKey(note, "getNoteDuration")
    assert(note >= 0 and note <= 127, "expect note in range 0,127", 2)
    local started = MidiState.instance.notes[note].noteOnTime
    if started == nil then return 0 end
    return samples2ms(getTimeMethod(manager) - started)
end
function isKeyDown(note)
    checkKey(note, "isKeyDown")
    assert(note >= 0 and note <= 127, "expect note in range 0,127", 2)
    return MidiState.instance.notes[note].numNotes > 0
end
function isOctaveKeyDown(note)
    checkKey(note, "isOctaveKeyDown")
    for n = note % 12, 127, 12 do
        if MidiState.instance.notes[n].numNotes > 0 then return true end
    end
    return false
end
-- A note thread's creator is cleared when its note is released.
function isNoteHeld()
    local thread = _Thread.current
    if not thread then return false end
    local creator = thread.creator
    return type(creator) == "table" and creator.type == NoteOn
end

-- Background requests: each returns its command; the callback later runs as a script thread
-- with the command as its argument.
local function request(command, callback)
    __registerAsyncCallback(command, callback)
    return command
end
local function checkPath(path) assert(type(path) == "string", "path should be a string", 3) end

function browseForFile(mode, title, initial, patterns, callback)
    mode = mode or "open"
    return request(_browseForFile(mode, title or mode, initial or "", patterns or ""), callback)
end
function loadSample(oscillator, path, callback) return request(oscillator:loadSample(path), callback) end
function loadImpulse(element, path, callback) return request(element:loadImpulse(path), callback) end
function loadState(path, callback) checkPath(path); return request(_loadState(path), callback) end
function saveState(path, callback) checkPath(path); return request(_saveState(path), callback) end
function loadData(path, callback)
    checkPath(path)
    local wrapped = callback and function(command)
        if command.data ~= nil then callback(json.decode(command.data)) end
    end
    return request(_loadData(path), wrapped)
end
function loadTextData(path, callback)
    checkPath(path)
    return request(_loadData(path), callback and function(command) callback(command.data) end)
end
local encodable = { table = true, string = true, number = true, boolean = true }
function saveData(data, path, callback)
    checkPath(path)
    if not encodable[type(data)] then return end
    return request(_saveData(json.encode(data), path), callback)
end
function saveTextData(text, path, callback)
    assert(type(text) == "string", "data should be a string", 2)
    checkPath(path)
    return request(_saveData(text, path), callback)
end
function loadMidi(path, callback) return request(_loadMidi(path), callback) end
function saveMidi(sequence, path, callback) return request(_saveMidi(sequence, path), callback) end
function createMidiFile(maxNumTracks, maxNumEvents, callback)
    assert(type(maxNumTracks) == "number", "maxNumTracks should be a number", 3)
    assert(type(maxNumEvents) == "number", "maxNumEvents should be a number", 3)
    assert(type(callback) == "function", "callback should be a function", 3)
    assert(maxNumTracks > 0, "maxNumTracks should be > 0", 3)
    assert(maxNumEvents > 0, "maxNumEvents should be > 0", 3)
    return request(_createMidiFile(maxNumTracks, maxNumEvents), callback)
end
function purge(elements, callback) return request(_purge(elements, true), callback) end
function unpurge(elements, callback) return request(_purge(elements, false), callback) end
