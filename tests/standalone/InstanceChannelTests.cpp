#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "plugin/standalone/InstanceChannel.h"

namespace qel
{
namespace
{

/** A private folder for one test, removed with everything in it. */
class InstanceChannelFolder
{
public:
    InstanceChannelFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "qel-instance-XXXXXX").string();
        EXPECT_NE(::mkdtemp(pattern.data()), nullptr);
        path = pattern;
    }
    ~InstanceChannelFolder() { std::filesystem::remove_all(path); }

    std::string path;
};

/** The texts a listener received, waited for with a generous bound. */
class InstanceChannelInbox
{
public:
    std::function<void(std::string)> Receiver()
    {
        return [this](std::string text) {
            const std::lock_guard hold(lock);
            texts.push_back(std::move(text));
            arrived.notify_all();
        };
    }

    std::vector<std::string> WaitFor(std::size_t count)
    {
        std::unique_lock hold(lock);
        arrived.wait_for(hold, std::chrono::seconds(10), [&] { return texts.size() >= count; });
        return texts;
    }

private:
    std::mutex lock;
    std::condition_variable arrived;
    std::vector<std::string> texts;
};

std::string InstanceChannelSocketPath(const std::string& folder)
{
    return folder + "/" + InstanceChannel::socketFileName;
}

/** Connects to the listener and writes bytes as they are; true when it answered. */
bool InstanceChannelRawSend(const std::string& folder, const std::string& bytes)
{
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    const std::string path = InstanceChannelSocketPath(folder);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int connection = ::socket(AF_UNIX, SOCK_STREAM, 0);
    bool answered = false;
    if (::connect(connection, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0
        && ::send(connection, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size()))
    {
        pollfd reply { connection, POLLIN, 0 };
        char answer = 0;
        answered = ::poll(&reply, 1, 5000) == 1 && ::recv(connection, &answer, 1, 0) == 1;
    }
    ::close(connection);
    return answered;
}

TEST(InstanceChannel, TheFolderIsTheUsersOwn)
{
    InstanceChannelFolder work;
    const std::string uid = std::to_string(::geteuid());
    std::string error;

    // In the runtime folder, else in the temporary folder with the user's number.
    const std::string runtime = InstanceChannel::FindFolder("Piano", work.path.c_str(), "/nowhere", error);
    EXPECT_EQ(runtime, work.path + "/Piano") << error;
    const std::string temporary = InstanceChannel::FindFolder("Piano", nullptr, work.path.c_str(), error);
    EXPECT_EQ(temporary, work.path + "/Piano-" + uid) << error;
    EXPECT_EQ(InstanceChannel::FindFolder("Piano", "relative", work.path.c_str(), error), temporary) << error;
    for (const std::string& made : { runtime, temporary })
    {
        struct stat info {};
        ASSERT_EQ(::lstat(made.c_str(), &info), 0);
        EXPECT_TRUE(S_ISDIR(info.st_mode));
        EXPECT_EQ(info.st_mode & 0777, 0700u) << made;
    }

    // What someone else may have put in a shared temporary folder is not used.
    ASSERT_EQ(::symlink(work.path.c_str(), (work.path + "/Linked-" + uid).c_str()), 0);
    ASSERT_EQ(::mkdir((work.path + "/Open-" + uid).c_str(), 0700), 0);
    ASSERT_EQ(::chmod((work.path + "/Open-" + uid).c_str(), 0755), 0);
    ASSERT_TRUE(std::ofstream(work.path + "/File-" + uid).good());
    struct Case
    {
        const char* name;
        const char* reason;
    };
    std::vector<Case> refused { { "Linked", "is not a folder" }, { "Open", "is open to other users" },
                                { "File", "is not a folder" } };
    if (::geteuid() == 0)
    {
        ASSERT_EQ(::mkdir((work.path + "/Others-" + uid).c_str(), 0700), 0);
        ASSERT_EQ(::chown((work.path + "/Others-" + uid).c_str(), 65534, 65534), 0);
        refused.push_back({ "Others", "belongs to another user" });
    }
    for (const Case& c : refused)
    {
        error.clear();
        EXPECT_EQ(InstanceChannel::FindFolder(c.name, nullptr, work.path.c_str(), error), "") << c.name;
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.name << ": " << error;
    }
}

TEST(InstanceChannel, ALaterStartHandsItsTextToTheRunningOne)
{
    InstanceChannelFolder work;
    InstanceChannelInbox inbox;
    {
        InstanceChannel running("Piano");
        ASSERT_EQ(running.TryClaimIn(work.path), InstanceChannel::Claim::first) << running.GetError();
        ASSERT_TRUE(running.Listen(inbox.Receiver())) << running.GetError();
        struct stat info {};
        ASSERT_EQ(::stat(InstanceChannelSocketPath(work.path).c_str(), &info), 0);
        EXPECT_TRUE(S_ISSOCK(info.st_mode));
        EXPECT_EQ(info.st_mode & 0777, 0600u);

        // Texts of every length up to the limit arrive whole, bytes as they were.
        const std::vector<std::string> texts { "", "/home/u/Süße Nacht Ré ½.kszpreset",
                                               std::string(InstanceChannel::maxMessageBytes, 'x') };
        for (const std::string& text : texts)
        {
            InstanceChannel later("Piano");
            ASSERT_EQ(later.TryClaimIn(work.path), InstanceChannel::Claim::running);
            EXPECT_TRUE(later.Send(text)) << later.GetError();
        }
        EXPECT_EQ(inbox.WaitFor(texts.size()), texts);

        // Too long is refused on both sides: by the sender, and by the listener when a sender says so.
        InstanceChannel later("Piano");
        ASSERT_EQ(later.TryClaimIn(work.path), InstanceChannel::Claim::running);
        EXPECT_FALSE(later.Send(std::string(InstanceChannel::maxMessageBytes + 1, 'x')));
        EXPECT_NE(later.GetError().find("longer than"), std::string::npos) << later.GetError();
        const std::uint32_t tooLong = InstanceChannel::maxMessageBytes + 1;
        const std::string head { static_cast<char>(tooLong >> 24), static_cast<char>(tooLong >> 16),
                                 static_cast<char>(tooLong >> 8), static_cast<char>(tooLong) };
        EXPECT_FALSE(InstanceChannelRawSend(work.path, head + "x"));
        // Still listening after that.
        EXPECT_TRUE(later.Send("after")) << later.GetError();
        EXPECT_EQ(inbox.WaitFor(texts.size() + 1).back(), "after");
        EXPECT_EQ(inbox.WaitFor(texts.size() + 1).size(), texts.size() + 1);
    }

    // The running one ended: its socket is gone, and the next start is the running one.
    EXPECT_FALSE(std::filesystem::exists(InstanceChannelSocketPath(work.path)));
    InstanceChannel next("Piano");
    EXPECT_EQ(next.TryClaimIn(work.path), InstanceChannel::Claim::first);
}

TEST(InstanceChannel, ASocketLeftByAnEndedInstanceIsReplaced)
{
    InstanceChannelFolder work;
    // A socket nobody listens on, as an instance that was killed leaves it.
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    const std::string path = InstanceChannelSocketPath(work.path);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_EQ(::bind(stale, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ::close(stale);

    InstanceChannelInbox inbox;
    InstanceChannel running("Piano");
    ASSERT_EQ(running.TryClaimIn(work.path), InstanceChannel::Claim::first);
    ASSERT_TRUE(running.Listen(inbox.Receiver())) << running.GetError();
    InstanceChannel later("Piano");
    ASSERT_EQ(later.TryClaimIn(work.path), InstanceChannel::Claim::running);
    EXPECT_TRUE(later.Send("file")) << later.GetError();
    EXPECT_EQ(inbox.WaitFor(1), std::vector<std::string> { "file" });
}

TEST(InstanceChannel, AnotherUsersMessageIsNotTaken)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to send as another user";
    InstanceChannelFolder work;
    InstanceChannelInbox inbox;
    InstanceChannel running("Piano");
    ASSERT_EQ(running.TryClaimIn(work.path), InstanceChannel::Claim::first);
    ASSERT_TRUE(running.Listen(inbox.Receiver())) << running.GetError();
    // Opened to everyone, so that only the listener's own check stands in the other user's way.
    const std::string path = InstanceChannelSocketPath(work.path);
    ASSERT_EQ(::chmod(work.path.c_str(), 0711), 0);
    ASSERT_EQ(::chmod(path.c_str(), 0666), 0);

    // The child only makes system calls: everything it needs is prepared before the fork.
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const char message[] = { 0, 0, 0, 4, 'f', 'i', 'l', 'e' };
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(2);
        const int connection = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (::connect(connection, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
            ::_exit(3);
        // The listener may close the connection as soon as it sees the sender, before the message
        // is written: a send that fails is the same refusal.
        if (::send(connection, message, sizeof message, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof message))
            ::_exit(1);
        pollfd reply { connection, POLLIN, 0 };
        char answer = 0;
        ::_exit(::poll(&reply, 1, 5000) == 1 && ::recv(connection, &answer, 1, 0) == 1 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1) << "0: the listener answered; 2, 3: the child could not connect";

    // The user's own message after it still arrives, alone.
    InstanceChannel later("Piano");
    ASSERT_EQ(later.TryClaimIn(work.path), InstanceChannel::Claim::running);
    EXPECT_TRUE(later.Send("mine")) << later.GetError();
    EXPECT_EQ(inbox.WaitFor(1), std::vector<std::string> { "mine" });
}

} // namespace
} // namespace qel
