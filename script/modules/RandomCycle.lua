require "qel.RandomCycle"
return RandomCycle
