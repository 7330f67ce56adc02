#pragma once

#include <cstdint>

namespace qel
{

/** One built-in cabinet response: byteCount bytes of mono 16-bit little-endian PCM at 44.1 kHz
    (no alignment assumed) named "Model%1.dat%2" by model and microphone. Program data. */
struct BoxModelerImpulseRecord
{
    std::uint32_t byteCount;
    const unsigned char* data;
    const char* name;
};

/** 45 responses in the byte order of their names, then a terminating record (no data, no name). */
inline constexpr int kBoxModelerImpulseRecords = 46;

/** Written by tools/cabinetgen.cpp at build time. */
extern const BoxModelerImpulseRecord kBoxModelerImpulseTable[kBoxModelerImpulseRecords];

} // namespace qel
