-- JSON text to Lua values and back: encode, decode and json.null.
local json = {}
json.null = setmetatable({}, { __tostring = function() return "null" end })

local escapes = { ['"'] = '\\"', ['\\'] = '\\\\', ['\b'] = '\\b', ['\f'] = '\\f',
                  ['\n'] = '\\n', ['\r'] = '\\r', ['\t'] = '\\t' }

local function isArray(t)
    local n = 0
    for k in pairs(t) do
        if type(k) ~= "number" or k < 1 or math.floor(k) ~= k then return false end
        n = math.max(n, k)
    end
    return true, n
end

local function encode(v, depth)
    depth = depth or 0
    assert(depth < 100, "json: nesting too deep", 3)
    local kind = type(v)
    if v == nil or v == json.null then return "null"
    elseif kind == "boolean" then return v and "true" or "false"
    elseif kind == "number" then
        if v ~= v or v == math.huge or v == -math.huge then return "null" end
        return string.format("%.14g", v)
    elseif kind == "string" then
        return '"' .. v:gsub('[%c"\\]', function(c)
            return escapes[c] or string.format("\\u%04x", c:byte())
        end) .. '"'
    elseif kind == "table" then
        local array, n = isArray(v)
        local parts = {}
        if array and (n > 0 or next(v) == nil) then
            for i = 1, n do parts[i] = encode(v[i], depth + 1) end
            return "[" .. table.concat(parts, ",") .. "]"
        end
        for k, value in pairs(v) do
            parts[#parts + 1] = encode(tostring(k), depth + 1) .. ":" .. encode(value, depth + 1)
        end
        return "{" .. table.concat(parts, ",") .. "}"
    end
    error("json: cannot encode a " .. kind, 2)
end

local decodeValue

local function skip(s, i)
    return s:find("[^ \t\r\n]", i) or #s + 1
end

local function decodeString(s, i)
    local parts = {}
    local j = i + 1
    while true do
        local c = s:sub(j, j)
        if c == "" then error("json: unterminated string", 0) end
        if c == '"' then return table.concat(parts), j + 1 end
        if c == "\\" then
            local e = s:sub(j + 1, j + 1)
            local map = { b = "\b", f = "\f", n = "\n", r = "\r", t = "\t", ['"'] = '"', ["\\"] = "\\", ["/"] = "/" }
            if map[e] then
                parts[#parts + 1] = map[e]
                j = j + 2
            elseif e == "u" then
                local code = tonumber(s:sub(j + 2, j + 5), 16)
                if not code then error("json: bad unicode escape", 0) end
                if code < 0x80 then parts[#parts + 1] = string.char(code)
                elseif code < 0x800 then
                    parts[#parts + 1] = string.char(0xc0 + math.floor(code / 64), 0x80 + code % 64)
                else
                    parts[#parts + 1] = string.char(0xe0 + math.floor(code / 4096),
                                                    0x80 + math.floor(code / 64) % 64, 0x80 + code % 64)
                end
                j = j + 6
            else
                error("json: bad escape", 0)
            end
        else
            parts[#parts + 1] = c
            j = j + 1
        end
    end
end

function decodeValue(s, i, depth)
    if depth > 100 then error("json: nesting too deep", 0) end
    i = skip(s, i)
    local c = s:sub(i, i)
    if c == "{" then
        local t = {}
        i = skip(s, i + 1)
        if s:sub(i, i) == "}" then return t, i + 1 end
        while true do
            i = skip(s, i)
            if s:sub(i, i) ~= '"' then error("json: object key expected", 0) end
            local key
            key, i = decodeString(s, i)
            i = skip(s, i)
            if s:sub(i, i) ~= ":" then error("json: ':' expected", 0) end
            t[key], i = decodeValue(s, i + 1, depth + 1)
            i = skip(s, i)
            local d = s:sub(i, i)
            if d == "}" then return t, i + 1 end
            if d ~= "," then error("json: ',' or '}' expected", 0) end
            i = i + 1
        end
    elseif c == "[" then
        local t = {}
        i = skip(s, i + 1)
        if s:sub(i, i) == "]" then return t, i + 1 end
        while true do
            t[#t + 1], i = decodeValue(s, i, depth + 1)
            i = skip(s, i)
            local d = s:sub(i, i)
            if d == "]" then return t, i + 1 end
            if d ~= "," then error("json: ',' or ']' expected", 0) end
            i = i + 1
        end
    elseif c == '"' then
        return decodeString(s, i)
    elseif s:sub(i, i + 3) == "true" then return true, i + 4
    elseif s:sub(i, i + 4) == "false" then return false, i + 5
    elseif s:sub(i, i + 3) == "null" then return nil, i + 4
    else
        local text = s:match("^-?%d+%.?%d*[eE]?[-+]?%d*", i)
        local n = text and tonumber(text)
        if not n then error("json: unexpected character at " .. i, 0) end
        return n, i + #text
    end
end

function json.encode(v) return encode(v) end

function json.decode(s)
    if type(s) ~= "string" then return nil end
    local value = decodeValue(s, 1, 0)
    return value
end

return json
