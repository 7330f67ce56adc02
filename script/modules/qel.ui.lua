-- Widget factories over the script UI; widgets exist only from the main chunk.
local creationAllowed = true

function _disableWidgetCreation() creationAllowed = false end

function _checkWidgetCreation()
    assert(creationAllowed, "Widget creation outside the main script chunk is not allowed.", 3)
end
