/*
 * Lets one process per user be the running instance and carries a later start's command line to
 * it. TryClaim takes a file lock; the process that gets it calls Listen, one that finds it taken
 * calls Send, and both derive the same socket path from folder. Listen starts a thread in Accept,
 * which gives one connection at a time to TakeMessage. The destructor ends that thread before it
 * closes the descriptors the thread waits on.
 */
#include "plugin/standalone/InstanceChannel.h"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace qel
{

namespace
{

// A sender that connected and then says nothing cannot hold the listener for longer than this.
constexpr int instanceChannelTimeoutSeconds = 2;
// A refused connection is tried again this many times, this far apart: the running instance may
// be between taking the lock and listening.
constexpr int instanceChannelConnectTries = 100;
// With 100 tries there are 99 pauses, so Send keeps trying for about 2 seconds before it gives up.
constexpr auto instanceChannelConnectPause = std::chrono::milliseconds(20);

// Reads errno itself, so nothing that may change errno can come between the failing call and this
// one. Where a close does, TryClaimIn and Send keep the value and put it back first.
std::string InstanceChannelReason(const std::string& what)
{
    return what + ": " + std::strerror(errno);
}

bool InstanceChannelAddress(const std::string& folder, sockaddr_un& address, std::string& error)
{
    const std::string path = folder + "/" + InstanceChannel::socketFileName;
    address = {};
    address.sun_family = AF_UNIX;
    // Equal size is refused too, because the terminating zero needs a byte: the 108 bytes Linux
    // gives sun_path hold a path of at most 107.
    if (path.size() >= sizeof(address.sun_path))
    {
        error = "the socket path " + path + " is too long";
        return false;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

void InstanceChannelSetTimeouts(int socket, int seconds)
{
    // The limit counts for each recv or send call, not for a whole message. A call that runs out
    // with nothing transferred returns -1, and the read and write helpers then return false.
    const timeval limit { seconds, 0 };
    (void) ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    (void) ::setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

bool InstanceChannelPeerIsUser(int socket)
{
    // The kernel supplies this user id, so it does not depend on anything the other end sends. A
    // failed query counts as a different user.
    ucred peer {};
    socklen_t size = sizeof peer;
    return ::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::geteuid();
}

bool InstanceChannelReadAll(int socket, void* data, std::size_t size)
{
    auto* at = static_cast<char*>(data);
    while (size > 0)
    {
        // A stream may deliver a message in pieces: 4 bytes arriving as 1 and 3 take two rounds. A
        // result of 0 means the other end closed early, which is a failure. For size 0 the loop
        // never runs, so an empty text succeeds.
        const ssize_t got = ::recv(socket, at, size, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        at += got;
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

bool InstanceChannelWriteAll(int socket, const void* data, std::size_t size)
{
    const auto* at = static_cast<const char*>(data);
    while (size > 0)
    {
        // Without MSG_NOSIGNAL, writing to a peer that has closed would raise SIGPIPE, which ends
        // the process by default.
        const ssize_t sent = ::send(socket, at, size, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            return false;
        at += sent;
        size -= static_cast<std::size_t>(sent);
    }
    return true;
}

} // namespace

InstanceChannel::InstanceChannel(std::string programName) : name(std::move(programName)) {}

InstanceChannel::~InstanceChannel()
{
    if (listening.joinable())
    {
        const char stop = 0;
        (void) ::write(wakePipe[1], &stop, 1);
        // The descriptors may be closed only after the thread has ended, or it could poll a number
        // already reused. If a message is being read, this waits for TakeMessage to return.
        listening.join();
    }
    // The socket goes before the lock: a new instance that takes the lock makes its own.
    if (listener >= 0)
    {
        ::close(listener);
        // Reached only with a listener of its own, so a start that merely called Send leaves the
        // running instance's socket in place.
        sockaddr_un address {};
        std::string ignored;
        if (InstanceChannelAddress(folder, address, ignored))
            (void) ::unlink(address.sun_path);
    }
    for (const int end : wakePipe)
        if (end >= 0)
            ::close(end);
    // Closing the descriptor releases the lock. The file stays, because removing it could let two
    // processes lock different files under one name.
    if (lockFile >= 0)
        ::close(lockFile);
}

std::string InstanceChannel::FindFolder(const std::string& programName, const char* runtimeFolder,
                                        const char* temporaryFolder, std::string& error)
{
    const uid_t user = ::geteuid();
    std::string path;
    // A relative path is passed over, since starts from different working folders would get
    // different results. For "MySynth" and user 1000, "/run/user/1000" gives
    // "/run/user/1000/MySynth", and no folders at all give "/tmp/MySynth-1000".
    if (runtimeFolder != nullptr && runtimeFolder[0] == '/')
        path = std::string(runtimeFolder) + "/" + programName;
    else
        path = std::string(temporaryFolder != nullptr && temporaryFolder[0] == '/' ? temporaryFolder : "/tmp") + "/"
               + programName + "-" + std::to_string(user);

    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
    {
        error = InstanceChannelReason("cannot make " + path);
        return {};
    }
    // lstat: a link planted in a shared folder is never followed.
    struct stat info {};
    // The first check that fails sets the error. Mode 0700 passes the last one; 0750 leaves 050
    // under the mask and is refused.
    if (::lstat(path.c_str(), &info) != 0)
        error = InstanceChannelReason("cannot read " + path);
    else if (! S_ISDIR(info.st_mode))
        error = path + " is not a folder";
    else if (info.st_uid != user)
        error = path + " belongs to another user";
    else if ((info.st_mode & 077) != 0)
        error = path + " is open to other users";
    else
        return path;
    return {};
}

InstanceChannel::Claim InstanceChannel::TryClaim()
{
    const std::string found = FindFolder(name, std::getenv("XDG_RUNTIME_DIR"), std::getenv("TMPDIR"), error);
    return found.empty() ? Claim::unavailable : TryClaimIn(found);
}

InstanceChannel::Claim InstanceChannel::TryClaimIn(const std::string& userFolder)
{
    folder = userFolder;
    const std::string path = folder + "/" + lockFileName;
    // A child program that inherited this descriptor would keep the lock after this process ended;
    // O_CLOEXEC prevents that.
    lockFile = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lockFile < 0)
    {
        error = InstanceChannelReason("cannot open " + path);
        return Claim::unavailable;
    }
    // LOCK_NB answers at once instead of waiting for the holder. The kernel drops the lock when
    // its holder ends, even by a crash, so a lock file left behind does not block the next start.
    if (::flock(lockFile, LOCK_EX | LOCK_NB) == 0)
        return Claim::first;

    const int reason = errno;
    ::close(lockFile);
    // Listen takes a descriptor of 0 or more as proof that the lock is held, and the destructor
    // would close it a second time.
    lockFile = -1;
    if (reason == EWOULDBLOCK)
        return Claim::running;
    errno = reason;
    error = InstanceChannelReason("cannot lock " + path);
    return Claim::unavailable;
}

bool InstanceChannel::Listen(std::function<void(std::string text)> received)
{
    // Without the lock, the unlink below could remove the socket of the instance that is running.
    if (lockFile < 0)
    {
        error = "this process does not hold the lock";
        return false;
    }
    sockaddr_un address {};
    if (! InstanceChannelAddress(folder, address, error))
        return false;
    // The lock is ours, so a socket still there was left by an instance that ended.
    (void) ::unlink(address.sun_path);
    listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // bind fails if the path exists, hence the unlink first. The mode is set before listen, so no
    // connection is accepted under a wider one. On failure, whatever was opened stays in the
    // members for the destructor to close.
    if (listener < 0 || ::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0
        || ::chmod(address.sun_path, 0600) != 0 || ::listen(listener, 8) != 0 || ::pipe2(wakePipe, O_CLOEXEC) != 0)
    {
        error = InstanceChannelReason("cannot listen on " + std::string(address.sun_path));
        return false;
    }
    // Set before the thread starts, because that thread reads it without a lock.
    onReceived = std::move(received);
    listening = std::thread([this] { Accept(); });
    return true;
}

void InstanceChannel::Accept()
{
    for (;;)
    {
        pollfd waiting[2] = { { listener, POLLIN, 0 }, { wakePipe[0], POLLIN, 0 } };
        if (::poll(waiting, 2, -1) < 0)
        {
            if (errno == EINTR)
                continue;
            return;
        }
        // The wake pipe is tested before the connection, so a stop wins over a sender that is
        // still waiting.
        if (waiting[1].revents != 0 || (waiting[0].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0)
            return;
        if ((waiting[0].revents & POLLIN) == 0)
            continue;
        const int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0)
            continue;
        TakeMessage(connection);
        ::close(connection);
    }
}

void InstanceChannel::TakeMessage(int connection)
{
    if (! InstanceChannelPeerIsUser(connection))
        return;
    InstanceChannelSetTimeouts(connection, instanceChannelTimeoutSeconds);
    unsigned char head[4] {};
    if (! InstanceChannelReadAll(connection, head, sizeof head))
        return;
    // Head bytes 0, 0, 1, 44 give 256 + 44 = 300.
    const std::uint32_t length = (std::uint32_t { head[0] } << 24) | (std::uint32_t { head[1] } << 16)
                                 | (std::uint32_t { head[2] } << 8) | std::uint32_t { head[3] };
    // Tested before the string is made, since four bytes can announce almost 4 GiB. 65536 is still
    // accepted.
    if (length > maxMessageBytes)
        return;
    std::string text(length, '\0');
    if (! InstanceChannelReadAll(connection, text.data(), text.size()))
        return;
    // The answer tells the sender that the text arrived, not that it was acted on. If it cannot be
    // delivered, the text is still passed on.
    const char taken = 1;
    (void) InstanceChannelWriteAll(connection, &taken, 1);
    onReceived(std::move(text));
}

bool InstanceChannel::Send(const std::string& text)
{
    // The same limit as on the receiving side; it also means the cast to 32 bits below loses
    // nothing.
    if (text.size() > maxMessageBytes)
    {
        error = "the command line is longer than " + std::to_string(maxMessageBytes) + " bytes";
        return false;
    }
    sockaddr_un address {};
    if (! InstanceChannelAddress(folder, address, error))
        return false;

    int connection = -1;
    for (int attempt = 1;; ++attempt)
    {
        // Each try needs a new socket, as one whose connect failed cannot be relied on for
        // another.
        connection = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (connection < 0)
        {
            error = InstanceChannelReason("cannot make a socket");
            return false;
        }
        if (::connect(connection, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
            break;
        const int reason = errno;
        ::close(connection);
        // ECONNREFUSED means a socket file nobody listens on, ENOENT that there is none yet. Both
        // can pass while the other process sets up; other errors end the tries at once.
        if ((reason != ECONNREFUSED && reason != ENOENT) || attempt == instanceChannelConnectTries)
        {
            errno = reason;
            error = InstanceChannelReason("cannot reach the running instance at " + std::string(address.sun_path));
            return false;
        }
        std::this_thread::sleep_for(instanceChannelConnectPause);
    }

    bool taken = false;
    if (! InstanceChannelPeerIsUser(connection))
    {
        error = "the socket " + std::string(address.sun_path) + " belongs to another user";
    }
    else
    {
        // Twice the listener's limit, 4 seconds, leaves it time to give up on a silent sender
        // ahead of this one.
        InstanceChannelSetTimeouts(connection, instanceChannelTimeoutSeconds * 2);
        const auto length = static_cast<std::uint32_t>(text.size());
        const unsigned char head[4] = { static_cast<unsigned char>(length >> 24), static_cast<unsigned char>(length >> 16),
                                        static_cast<unsigned char>(length >> 8), static_cast<unsigned char>(length) };
        char answer = 0;
        taken = InstanceChannelWriteAll(connection, head, sizeof head) && InstanceChannelWriteAll(connection, text.data(), text.size())
                && InstanceChannelReadAll(connection, &answer, 1) && answer == 1;
        if (! taken)
            error = "the running instance did not take the command line";
    }
    ::close(connection);
    return taken;
}

} // namespace qel
