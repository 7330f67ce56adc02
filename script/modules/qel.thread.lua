-- Script threads: every event and every spawned function runs as a coroutine on the engine's
-- sample clock. The due list is kept in descending wakeup order, so the earliest thread is last.
require "qel.midistate"

local create, status, yield = coroutine.create, coroutine.status, coroutine.yield
local resume = __resume
local getinfo = debug.getinfo
local manager = __LuaManager
-- Methods taken once: a lookup through the object's metatable on every call costs more than the call.
local getTime, setTime = manager.getTime, manager.setTime
local NoteOn, NoteOff, ControlChange = 144, 128, 176

_Thread = { current = false }
_Thread.__index = _Thread

local threads = {}
local dead_threads = {}
local waitForRelease_threads = {}
local allocation = {}
local filters = { data_entry = true, nrpn = true, rpn = true }

local function now() return getTime(manager) end

local function insert(thread)
    -- Runs after every thread due earlier or at the same time: those sit to its right.
    local w = thread.wakeup
    local pos = 1
    while pos <= #threads and threads[pos].wakeup > w do pos = pos + 1 end
    table.insert(threads, pos, thread)
end

function _Thread.new(fn, creator, ...)
    local time = now()
    local self = setmetatable({ creator = creator, birth = time, wakeup = time, noteids = {} }, _Thread)
    -- The arguments go to the first resume; one argument (an event) needs no table.
    local n = select("#", ...)
    if n == 1 then
        self.arg, self.nargs = ..., 1
    elseif n > 1 then
        self.args, self.nargs = { n = n, ... }, n
    end
    self.co = create(fn)
    return self
end

local function resumeThread(thread)
    local previous = _Thread.current
    _Thread.current = thread
    local ok, message
    local nargs = thread.nargs
    if nargs == nil then
        ok, message = resume(thread.co)
    elseif nargs == 1 then
        local arg = thread.arg
        thread.arg, thread.nargs = nil, nil
        ok, message = resume(thread.co, arg)
    else
        local args = thread.args
        thread.args, thread.nargs = nil, nil
        ok, message = resume(thread.co, unpack(args, 1, args.n))
    end
    _Thread.current = previous
    if not ok then
        if type(message) == "string" and not message:find(":%d") then
            local info = getinfo(thread.co, 0, "Sl")
            if info and info.currentline and info.currentline >= 0 then
                message = info.short_src .. ":" .. info.currentline .. ": " .. message
            end
        end
        error(message, 0)
    end
end

local function isNoteCreator(thread)
    local c = thread.creator
    return type(c) == "table" and c.type == NoteOn
end

function _Thread.processUntil(endTime)
    while #threads > 0 and threads[#threads].wakeup < endTime do
        local thread = table.remove(threads)
        if thread.wakeup > now() then setTime(manager, thread.wakeup) end
        resumeThread(thread)
        if isNoteCreator(thread) and status(thread.co) == "dead" then
            dead_threads[#dead_threads + 1] = thread
        end
    end
end

local function releasePending(thread)
    for _, id in ipairs(thread.noteids) do releaseVoice(id) end
    thread.noteids = {}
end

local function matches(thread, note, id)
    local c = thread.creator
    return type(c) == "table" and c.type == NoteOn and c.note == note and c.id == id
end

local function noteDepressed(note, id)
    for _, thread in ipairs(threads) do
        if matches(thread, note, id) then
            thread.creator = nil
            releasePending(thread)
            return
        end
    end
    for i, thread in ipairs(dead_threads) do
        if matches(thread, note, id) then
            thread.creator = nil
            releasePending(thread)
            table.remove(dead_threads, i)
            return
        end
    end
    for i, thread in ipairs(waitForRelease_threads) do
        if matches(thread, note, id) then
            thread.creator = nil
            releasePending(thread)
            thread.wakeup = now()
            table.remove(waitForRelease_threads, i)
            resumeThread(thread)
            return
        end
    end
end
MidiState.instance.noteDepressed = noteDepressed

local function idList(e)
    local input, channel = e.input or -1, e.channel or -1
    allocation[input] = allocation[input] or {}
    allocation[input][channel] = allocation[input][channel] or {}
    local byNote = allocation[input][channel]
    byNote[e.note] = byNote[e.note] or {}
    return byNote[e.note]
end

local function allNotesOff()
    local lists = { table.copy(threads), table.copy(dead_threads), table.copy(waitForRelease_threads) }
    for _, list in ipairs(lists) do
        for _, thread in ipairs(list) do
            if isNoteCreator(thread) then
                local off = table.copy(thread.creator)
                off.type = NoteOff
                _Thread.processEvent(off)
            end
        end
    end
    _spawn(function() _spawn(function() MidiState.instance:ResetAllNotes() end) end)
end

local function runEvent(e)
    MidiState.instance:process(e, now())
    _onEvent(e)
end

function _Thread.processEvent(e)
    if e.id == nil then
        if e.type == NoteOn then
            e.id = __nextVoiceId()
            local list = idList(e)
            list[#list + 1] = e.id
        elseif e.type == NoteOff then
            local list = idList(e)
            e.id = table.remove(list, 1) or __nextVoiceId()
        end
    end
    if e.type == ControlChange then
        local c = e.controller
        if c == 123 then allocation = {} end
        if c == 123 or c == 120 then allNotesOff() end
        if (filters.data_entry and (c == 6 or c == 38)) or (filters.nrpn and (c == 98 or c == 99))
            or (filters.rpn and (c == 100 or c == 101)) then
            return
        end
    end
    insert(_Thread.new(runEvent, e, e))
end

function _wait(samples)
    local thread = _Thread.current
    if not thread then return end
    thread.wakeup = now() + math.max(1, samples or 1)
    insert(thread)
    yield()
end

function _waitForRelease()
    local thread = _Thread.current
    if not thread or not isNoteCreator(thread) then return end
    waitForRelease_threads[#waitForRelease_threads + 1] = thread
    yield()
end

function _spawn(fn, ...)
    local thread = _Thread.new(fn, _Thread.current or nil, ...)
    insert(thread)
    return thread
end

function _run(fn, ...)
    local thread = _Thread.new(fn, _Thread.current or nil, ...)
    resumeThread(thread)
    return thread
end

function _registerNoteId(id)
    local thread = _Thread.current
    while thread do
        if isNoteCreator(thread) then
            thread.noteids[#thread.noteids + 1] = id
            return true
        end
        thread = type(thread.creator) == "table" and getmetatable(thread.creator) == _Thread and thread.creator or nil
    end
    return false
end

function enable_rpn_as_cc(flag) filters.rpn = flag ~= true end
function enable_nrpn_as_cc(flag) filters.nrpn = flag ~= true end
function enable_data_entry_as_cc(flag) filters.data_entry = flag ~= true end

function wait(ms) _wait(ms2samples(ms)) end
function waitForRelease() _waitForRelease() end
