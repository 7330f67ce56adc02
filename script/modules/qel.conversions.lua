-- Conversions between beats, milliseconds and samples.
function beat2ms(b) return b * getBeatDuration() end
function ms2beat(ms) return ms / getBeatDuration() end
function ms2samples(ms) return ms * 0.001 * getSamplingRate() end
function samples2ms(s) return 1000 * s / getSamplingRate() end
function waitBeat(b) wait(beat2ms(b)) end
