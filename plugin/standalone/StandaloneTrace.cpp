/*
 * Passes a line on to TraceLog as a std::string.
 */
#include "plugin/standalone/StandaloneTrace.h"

#include "foundation/TraceLog.h"

namespace qel
{

void StandaloneTrace(const juce::String& line)
{
    TraceLog(line.toStdString());
}

} // namespace qel
