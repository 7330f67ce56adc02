#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace qel
{

/** A block cipher over runs of whole 8-byte blocks, keyed by a byte string.

    Containers keep names and file contents enciphered with one of these, chosen by name
    ("blowfish", "light", "stream"). Callers always pass whole blocks: data that is not a multiple
    of 8 bytes is zero-padded by the caller.

    Each call stands alone: no keystream position carries from one call to the next. Light and
    stream output depends on where a call starts, so data must be deciphered with the same call
    boundaries (and, for the stream cipher, the same position values) it was enciphered with.

    Thread safety: Encrypt and Decrypt only read the key state, so one keyed object may serve
    several threads at once; SetKey must not run while another call on the object is in progress.
*/
class Crypter
{
public:
    Crypter() noexcept = default;
    virtual ~Crypter() = default;

    Crypter(const Crypter&) = delete;
    Crypter& operator=(const Crypter&) = delete;

    /** Replaces the whole key state. Every byte counts, as an unsigned value. Any thread, may
        allocate. */
    virtual void SetKey(const std::string& key) = 0;

    /** Enciphers 8 * blockCount bytes of source into destination. The two may be the same buffer;
        otherwise they must not overlap. position is used only by the stream cipher. A blockCount
        of 0 writes nothing. Always true for the ciphers of this family. Any thread, no allocation. */
    virtual bool Encrypt(void* destination, const void* source, std::uint32_t blockCount,
                         std::uint64_t position) const noexcept = 0;

    /** The inverse of Encrypt, with the same rules. */
    virtual bool Decrypt(void* destination, const void* source, std::uint32_t blockCount,
                         std::uint64_t position) const noexcept = 0;

    /** The cipher of that name, unkeyed: "blowfish", "light", and "stream" when allowStream is set
        (version-1 containers know only the first two). Names are case-sensitive; any other name
        gives null. Any thread, allocates. */
    [[nodiscard]] static std::unique_ptr<Crypter> CreateByName(std::string_view name, bool allowStream);
};

} // namespace qel
