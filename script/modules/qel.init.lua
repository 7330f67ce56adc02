-- Entry of the script framework: loads the core modules, hides coroutine and debug from scripts
-- and schedules the script's onInit for the first processing.
require "qel.utils"
require "qel.api"
require "qel.wrapper"
require "qel.conversions"
require "qel.ui"
require "qel.layer"
coroutine = nil
debug = nil
__resume = nil
spawn(_onInit)
