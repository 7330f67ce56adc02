-- Widget factories: the script's main chunk declares its control panel with these. The widget
-- constructors (_FloatKnob, ...) and the main panel come from the script UI and are looked up
-- when a factory runs; parameter widgets also create a script parameter of their name, so names
-- are checked before anything is made.
local manager = __LuaManager
local processor = rawget(_G, "this") -- the processor all uniqueness checks ask

local kColumnWidth, kMargin, kRowStep = 120, 5, 25

local creationAllowed = true

function _disableWidgetCreation() creationAllowed = false end

function _checkWidgetCreation()
    assert(creationAllowed, "Widget creation outside the main script chunk is not allowed.", 4)
end

local function checkName(name)
    if type(name) ~= "string" or not name:find("^[%a:_][%w_:.]*$") then
        local message = "'" .. tostring(name) .. "' is not a valid parameter name"
        local version = rawget(_G, "__SCRIPT_API_VERSION__")
        if type(version) == "number" and version < 11 then
            warning(false, message, 3)
        else
            assert(false, message, 4)
        end
    end
end

local function checkUnique(name)
    local inUse = false
    if processor ~= nil and processor.hasParameter ~= nil then
        inUse = processor:hasParameter(name)
    elseif rawget(_G, "__WidgetManager") ~= nil and __WidgetManager.hasParameter ~= nil then
        inUse = __WidgetManager.hasParameter(name) -- the widget model asks the processor
    end
    assert(not inUse, "parameter name already in use", 4)
end

local installFactories

-- Builds a factory: `make` constructs the widget from the positional arguments; `rules` says
-- whether the name rule and the uniqueness rule apply; `menuLike` gives option tables the
-- entry list { "--" } by default.
local function factory(make, named, unique, menuLike)
    return function(panel, first, ...)
        _checkWidgetCreation()
        local options
        local args = { n = select("#", ...) + 1, first, ... }
        if type(first) == "table" then
            options = first
            args = { n = #options }
            for i = 1, #options do args[i] = options[i] end
            if menuLike and args[2] == nil then args[2] = { "--" } end
        end
        if named then checkName(args[1]) end
        if unique then checkUnique(args[1]) end
        local widget = make(unpack(args, 1, math.max(args.n, 6)))
        panel = panel or __mainPanel
        if panel ~= nil then local _ = panel + widget end -- the panel's __add adds it
        if options then
            for k, v in pairs(options) do
                if type(k) == "string" then widget[k] = v end
            end
        end
        return widget
    end
end

local function ctor(name) return function(...) return _G[name](...) end end

local factories = {
    Button = factory(function(name) return _PushButton(name) end, true, true),
    OnOffButton = factory(function(name, default)
        if default == nil then default = false end
        assert(type(default) == "boolean", "default should be a boolean", 4)
        return _OnOffButton(name, default)
    end, true, true),
    Knob = factory(function(name, default, min, max, integer)
        return (integer and ctor("_IntKnob") or ctor("_FloatKnob"))(name, default, min, max)
    end, true, true),
    Slider = factory(function(name, default, min, max, integer, vertical)
        return (integer and ctor("_IntSlider") or ctor("_FloatSlider"))(name, default, min, max, vertical or false)
    end, true, true),
    NumBox = factory(function(name, default, min, max, integer)
        return (integer and ctor("_IntSpinner") or ctor("_FloatSpinner"))(name, default, min, max)
    end, true, true),
    Menu = factory(function(name, entries, default) return _Menu(name, entries or {}, default or 1) end, true, true, true),
    MultiStateButton = factory(function(name, entries, default)
        return _MultiStateButton(name, entries or {}, default or 1)
    end, true, true, true),
    Label = factory(function(name) return _Label(name) end, true, true),
    Table = factory(function(name, size, default, min, max, integer)
        return (integer and ctor("_IntTable") or ctor("_FloatTable"))(name, size, default, min, max)
    end, true, false),
    Image = factory(function(path)
        local image = _Image(path)
        image.image = path
        return image
    end, false, false),
    XY = factory(function(x, y)
        local xy = _XY("XY_" .. tostring(x) .. "_" .. tostring(y), x, y)
        xy.param1, xy.param2 = x, y
        return xy
    end, false, false),
    Panel = factory(function(name)
        local panel = _Panel(name or "")
        installFactories(panel)
        return panel
    end, false, false),
    FileSelector = factory(function(name) return _FileSelector(name) end, false, false),
}
local audioMeter = factory(function(name, element, vertical, bus, useOutput)
    if vertical == nil then vertical = true end
    if useOutput == nil then useOutput = true end
    return _AudioMeter(name, element, vertical, bus or 0, useOutput)
end, false, false)

-- Global and method forms put the same number of frames between a check and the script line
-- it blames (no tail calls: Lua 5.1 would drop the caller's position).
local methods = {}
for name, make in pairs(factories) do
    methods[name] = function(panel, ...)
        local widget = make(panel, ...)
        return widget
    end
    _G[name] = function(...)
        local widget = make(nil, ...)
        return widget
    end
end
function AudioMeter(...)
    local widget = audioMeter(nil, ...)
    return widget
end

installFactories = function(panel)
    for name, method in pairs(methods) do panel[name] = method end
end

function moveControl(widget, column, row)
    assert(widget ~= nil, "widget is nil", 2)
    assert(type(column) == "number" and column > 0, "xcol should be greater than 0", 2)
    assert(type(row) == "number" and row > 0, "yrow should be greater than 0", 2)
    widget.pos = { kMargin + (column - 1) * kColumnWidth, kMargin + (row - 1) * kRowStep }
end

function setHeight(height) __mainPanel.height = height end
function setSize(width, height) __mainPanel.size = { width, height } end
function setBackground(path) __mainPanel.backgroundImage = path end
function makePerformanceView() manager:setHasProgramUI(true) end

-- The main panel exists once the script UI is bound to this state.
if rawget(_G, "__mainPanel") ~= nil then
    installFactories(__mainPanel)
    __mainPanel.backgroundColour = "00000000"
end
