-- Coalesces triggers: any number of triggers within the wait give one callback.
AsyncUpdater = {}
AsyncUpdater.__index = AsyncUpdater
setmetatable(AsyncUpdater, { __call = function(cls, callback)
    return setmetatable({ callback = callback, triggered = false }, cls)
end })

function AsyncUpdater:trigger(timeToWait)
    if self.triggered then return end
    self.triggered = true
    wait(timeToWait)
    self.callback()
    self.triggered = false
end
return AsyncUpdater
