#pragma once

#include <string>
#include <vector>

#include "engine/element/ElementExtras.h"
#include "engine/element/Error.h"
#include "engine/synth/Program.h"

namespace qel::test
{

/** The program's load messages, "title: message" each, as the engine will announce them. */
inline std::vector<std::string> LoadMessages(const Program& program)
{
    std::vector<std::string> messages;
    if (const auto* extras = program.FindExtras())
        for (const auto& error : extras->storedErrors)
            messages.push_back(std::string(error->GetTitle().CStr()) + ": " + error->GetMessage().CStr());
    return messages;
}

} // namespace qel::test
