-- Draws 1..length in shuffled cycles, never repeating a value across the seam of two cycles.
class 'RandomCycle'

function RandomCycle:__init(length)
    self.length = length or 1
    self:reset()
end

function RandomCycle:reset()
    self.last = nil
    self.urn = { 1 }
end

function RandomCycle:gen()
    if #self.urn == 0 then
        for v = 1, self.length do
            if v ~= self.last then self.urn[#self.urn + 1] = v end
        end
        if #self.urn == 0 then self.urn[1] = self.last end
    end
    local value = table.remove(self.urn, math.random(#self.urn))
    self.last = value
    return value
end
return RandomCycle
