-- Coalesces triggers: any number of triggers within the wait give one callback.
class 'AsyncUpdater'

function AsyncUpdater:__init(callback)
    self.callback = callback
    self.triggered = false
end

function AsyncUpdater:trigger(timeToWait)
    if self.triggered then return end
    self.triggered = true
    wait(timeToWait)
    self.callback()
    self.triggered = false
end
return AsyncUpdater
