-- General utilities installed as globals.
local println = function(s) __LuaManager:println(s) end
local rawpairs, rawipairs = pairs, ipairs
local getinfo = debug.getinfo

function table.tostring(t)
    local parts = {}
    for k, v in rawpairs(t) do
        parts[#parts + 1] = tostring(k) .. "=" .. tostring(v) .. " "
    end
    return table.concat(parts)
end

function table.copy(t)
    local c = {}
    for k, v in rawpairs(t) do c[k] = v end
    return c
end

function table.print(t)
    if type(t) == "table" then print("{" .. table.tostring(t) .. "}") end
end

function reverseMapping(t)
    local r = {}
    for k, v in rawpairs(t) do r[v] = k end
    return r
end

function print(...)
    local n = select("#", ...)
    local parts = {}
    for i = 1, n do
        local v = select(i, ...)
        local kind = type(v)
        local text
        if v == nil then text = "nil"
        elseif kind == "boolean" then text = v and "true" or "false"
        elseif kind == "table" and type(v.type) == "number" then text = table.tostring(v)
        elseif kind == "table" or kind == "userdata" then text = tostring(v)
        elseif kind == "number" or kind == "string" then text = v
        else text = kind end
        parts[#parts + 1] = text .. " "
    end
    println(table.concat(parts) .. "\n")
end

function print_table(t, printer, indent)
    printer = printer or print
    indent = indent or ""
    for k, v in rawpairs(t) do
        if type(v) == "table" then
            printer(indent .. tostring(k) .. ": table; ")
            print_table(v, printer, indent .. "  ")
        else
            local text
            if type(v) == "boolean" then text = v and "true" or "false"
            elseif type(v) == "number" or type(v) == "string" then text = v
            else text = type(v) end
            printer(indent .. tostring(k) .. ":" .. text .. "  ")
        end
    end
end

function assert(cond, msg, level)
    if not cond then
        error(msg or "error", (level or 1) + 1)
    end
    return cond
end

function warning(cond, msg, level)
    if cond then return end
    local info = getinfo((level or 1) + 2, "Sl")
    if info and info.what ~= "C" and info.currentline and info.currentline >= 0 then
        print(string.format("warning: [%s]:%d", info.short_src, info.currentline), msg)
    else
        print("warning:", msg)
    end
end

function pairs(t)
    local kind = type(t)
    if kind == "table" then return rawpairs(t) end
    if kind == "userdata" then return t.__pairs, t, 0 end
end

function ipairs(t)
    local kind = type(t)
    if kind == "table" then return rawipairs(t) end
    if kind == "userdata" then return t.__ipairs, t, 0 end
end

local maxn = table.maxn
function table.maxn(t)
    if type(t) == "userdata" then return #t end
    return maxn(t)
end
