#pragma once

#include <cstdint>

#include <lua.hpp>

#include "script/BoundedStringLibrary.h"

namespace qel
{

/** Instructions a number's conversion to text costs: glibc's printf works through every decimal
    digit of the exponent and of the precision, which for 1e308 is thousands of times one VM
    instruction. conversion is the printf letter ('f', 'e', 'g', ...). */
std::uint64_t NumberFormatCost(lua_Number value, int precision, char conversion) noexcept;

/** Wraps the C functions of the base, string, math and bit libraries in the state that do work
    growing with their arguments or results, so that each call counts that work through charge:
    bytes a function goes through one by one (upper, lower, reverse, tonumber, %q) one instruction
    each, bytes it copies one for each 16, values it returns or takes one each, and number
    conversions (format, tostring) by NumberFormatCost. A charge the budget cannot pay stops the
    call before its work where the work is known from the arguments. Results and messages stay
    those of Lua 5.1. Call after the libraries are open; loading thread; allocates. */
void InstallChargedLibraryFunctions(lua_State* L, InstructionCharge charge);

} // namespace qel
