-- The engine's entry points and the routing of events to the script's callbacks.
require "qel.thread"
local json = require "qel.json"

onInit, onEvent, onNote, onRelease, onController, onProgramChange = nil, nil, nil, nil, nil, nil
onPitchBend, onAfterTouch, onPolyAfterTouch, onLoad, onSave, onAsync, onTransport = nil, nil, nil, nil, nil, nil, nil

local handlerNames = {
    [144] = "onNote", [128] = "onRelease", [176] = "onController", [224] = "onPitchBend",
    [192] = "onProgramChange", [160] = "onPolyAfterTouch", [208] = "onAfterTouch",
}

function _onInit()
    if onInit then onInit() end
end

function _onEvent(e)
    if onEvent then return onEvent(e) end
    local name = handlerNames[e.type]
    local handler = name and _G[name]
    if handler then
        handler(e)
    else
        postEvent(e)
    end
end

function _processEvent(e) _Thread.processEvent(e) end
function _processUntil(t) _Thread.processUntil(t) end

function _onLoad(text)
    if onLoad then onLoad(json.decode(text)) end
end

function _onSave()
    if onSave then
        local data = onSave()
        local kind = type(data)
        if kind == "table" or kind == "string" or kind == "number" or kind == "boolean" then
            return json.encode(data)
        end
    end
    return nil
end

function _onTransport(playing)
    if onTransport then _run(onTransport, playing) end
end

local asyncCallbacks = {}

function __registerAsyncCallback(command, callback)
    assert(command ~= nil, "null command", 2)
    if type(callback) == "function" then asyncCallbacks[command.id] = callback end
end

function _onAsync(command)
    local callback = asyncCallbacks[command.id]
    asyncCallbacks[command.id] = nil
    if callback then _spawn(callback, command) end
end
