#include "plugin/standalone/StandaloneTrace.h"

#include <cstdlib>
#include <iostream>

namespace qel
{

void StandaloneTrace(const juce::String& line)
{
    if (std::getenv("QEL_STANDALONE_TRACE") == nullptr)
        return;

    std::cout << line.toStdString() << std::endl;
}

} // namespace qel
