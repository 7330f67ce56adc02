-- Finds a layer of the script's program by its display name (1-based position, or nil).
function findLayer(name)
    if not Program then return nil end
    for i, layer in ipairs(Program.layers) do
        if layer.displayName == name then return i end
    end
    return nil
end
