#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <thread>

namespace qel
{

/** The standalone's one-instance rule on Linux, per user, where the toolkit's message broadcast
    between instances does nothing: the running instance holds a lock file in the user's runtime
    folder and listens on a Unix-domain socket beside it; a later start of the same user finds the
    lock taken and hands its command line through the socket instead of starting.

    The folder is "$XDG_RUNTIME_DIR/<name>", or "<temporary folder>/<name>-<uid>" when there is no
    runtime folder. It is made with mode 0700 and used only when it is a folder (not a link) that
    the user owns and that others cannot enter. It holds "instance.lock" and "instance.socket"
    (mode 0600). A message is its length (4 bytes, most significant first) and at most
    maxMessageBytes of text, answered by one byte once taken; the listener takes messages from the
    same user only (SO_PEERCRED), and the sender checks that it talks to the same user too.

    Thread safety: TryClaim, Listen, Send and the destructor on one thread; the listener's callback
    runs on the channel's own thread.
*/
class InstanceChannel
{
public:
    static constexpr std::size_t maxMessageBytes = 64 * 1024;
    static constexpr const char* lockFileName = "instance.lock";
    static constexpr const char* socketFileName = "instance.socket";

    enum class Claim
    {
        first,      ///< this process holds the lock: it is the running instance and may Listen
        running,    ///< another process of this user holds it: Send the command line there
        unavailable ///< no usable folder or lock; GetError says why
    };

    /** name: the program's folder name in the runtime folder. */
    explicit InstanceChannel(std::string name);
    /** Stops listening, removes the socket and gives the lock back. */
    ~InstanceChannel();

    InstanceChannel(const InstanceChannel&) = delete;
    InstanceChannel& operator=(const InstanceChannel&) = delete;

    /** The user's folder for name, made when missing: under runtimeFolder when that is an
        absolute path, else "<name>-<uid>" under temporaryFolder ("/tmp" when null or not
        absolute). Empty, with the reason in error, when the folder is not the user's own. */
    [[nodiscard]] static std::string FindFolder(const std::string& name, const char* runtimeFolder,
                                                const char* temporaryFolder, std::string& error);

    /** Takes the lock in the folder that $XDG_RUNTIME_DIR and $TMPDIR give (FindFolder). */
    Claim TryClaim();
    /** Takes the lock in the given folder (already checked). */
    Claim TryClaimIn(const std::string& folder);

    /** The running instance: replaces a socket left by an instance that ended without removing
        it, then takes hand-overs on a thread of its own, calling received there with each text.
        False, with the reason in GetError, when the socket cannot be made. */
    bool Listen(std::function<void(std::string text)> received);

    /** Another instance runs: hands it the text and waits for its answer; false, with the reason
        in GetError, when the text is too long or no instance took it. The running one may be
        between taking the lock and listening, so a refused connection is tried again a few times. */
    bool Send(const std::string& text);

    [[nodiscard]] const std::string& GetFolder() const noexcept { return folder; }
    [[nodiscard]] const std::string& GetError() const noexcept { return error; }

private:
    void Accept();
    void TakeMessage(int connection);

    std::string name;
    std::string folder;
    std::string error;
    int lockFile = -1;
    int listener = -1;
    int wakePipe[2] { -1, -1 }; // written by the destructor to end the listening thread
    std::function<void(std::string)> onReceived;
    std::thread listening;
};

} // namespace qel
