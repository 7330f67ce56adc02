/*
 * Each call looks the environment variable up afresh and picks between standard output and a
 * stream buffer that drops everything written.
 */
#include "foundation/TraceLog.h"

#include <cstdlib>
#include <iostream>
#include <streambuf>

namespace qel
{
namespace
{
/** Swallows whatever is written to it. */
class TraceLogDiscard : public std::streambuf
{
protected:
    // Returning eof here would put the stream into its bad state, so even eof reports success.
    int_type overflow(int_type c) override { return traits_type::not_eof(c); }
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};
} // namespace

bool TraceEnabled() noexcept
{
    return std::getenv("QEL_STANDALONE_TRACE") != nullptr;
}

void TraceLog(std::string_view line)
{
    if (TraceEnabled())
        std::cout << line << std::endl;
}

std::ostream& TraceStream()
{
    static TraceLogDiscard discard;
    static std::ostream discarding(&discard);
    return TraceEnabled() ? std::cout : discarding;
}

} // namespace qel
