#pragma once

#include <map>
#include <string>

namespace qel
{

/** The key material that version-2 containers are read with.

    The two name-cipher key texts are part of the container format: every container of a version
    uses the same one, so changing them makes existing containers unreadable. They are kept here,
    not in the cipher code, so an application can supply its own format constants.

    The content cipher of a container (for files stored in cipher mode 2 and up) is never taken
    from the container itself: the application registers it here under the container name stored
    in the container's header. A container with no entry gets no content cipher, and its files of
    those modes give no stream.

    Thread safety: Set at start-up on the message thread before containers are mounted; Get from
    any thread afterwards (a copy under a mutex).
*/
struct ContainerCipherSettings
{
    /** Content cipher of one container: a cipher name ("blowfish", "light", "stream") and its key. */
    struct ContentCipher
    {
        std::string cipherName;
        std::string key;
    };

    /** Version 3 on: 36 characters of lower-case hexadecimal in groups of 8-4-4-4-12, followed by
        the container name, hashed into the stream cipher's key. */
    std::string nameKeyText = "5d1f0b7e-93a2-4c68-b0e4-2a7c9f31d856";

    /** Before version 3: the Blowfish key of the name cipher, used as it is. */
    std::string legacyNameKeyText = "C6E29A0B-7D31-4F58-A6C3-19B7E0D24F8A";

    /** The pass phrase of the legacy version-1 soundbank "Folkora.qfs", enciphered with Blowfish.
        It is a property of that one product's files, kept here so an application can change it
        without a rebuild. */
    std::string legacyBankPassPhrase = "Vorlik, un jour sans une mare";

    /** Content ciphers by container name (as stored in the header; for version-1 containers, by
        the container's file name, "blowfish" or "light" only). */
    std::map<std::string, ContentCipher> contentCiphers;

    /** The content cipher registered for a container name, or null. */
    [[nodiscard]] const ContentCipher* FindContentCipher(const std::string& containerName) const;

    /** The process-wide settings (a copy). */
    [[nodiscard]] static ContainerCipherSettings Get();
    /** Replaces the process-wide settings. */
    static void Set(const ContainerCipherSettings& settings);
};

} // namespace qel
