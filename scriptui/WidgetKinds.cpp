/*
 * Gathers the registration functions of the widget kinds into one list, so the code that binds the
 * script UI to Lua needs no include per kind.
 */
#include "scriptui/WidgetKinds.h"

#include "scriptui/AudioMeterScript.h"
#include "scriptui/FileSelector.h"
#include "scriptui/Image.h"
#include "scriptui/Knob.h"
#include "scriptui/Label.h"
#include "scriptui/LuaSlider.h"
#include "scriptui/Menu.h"
#include "scriptui/MultiStateButton.h"
#include "scriptui/OnOffButton.h"
#include "scriptui/PushButton.h"
#include "scriptui/SVG.h"
#include "scriptui/Spinner.h"
#include "scriptui/Table.h"
#include "scriptui/XY.h"

namespace qel::ScriptUI
{

std::vector<WidgetKindRegistration> AllWidgetKinds()
{
    // Nothing is registered here: the entries are function addresses, to be called later with a
    // Lua state. A kind missing from this list is not registered through it.
    return { &RegisterPushButtons, &RegisterOnOffButtons, &RegisterKnobs,  &RegisterSliders, &RegisterSpinners,
             &RegisterLabels,      &RegisterTables,       &RegisterMenus,  &RegisterMultiStateButtons,
             &RegisterImages,      &RegisterSVGs,         &RegisterXYs,    &RegisterAudioMeters,
             &RegisterFileSelectors };
}

} // namespace qel::ScriptUI
