// The web client over libcurl against an HTTP server the test runs on a loopback port: a file
// transfer cut in the middle and resumed, cancelling, a host that does not answer, replies it
// must not take. Nothing leaves the machine.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/platform/CurlHttpTransport.h"
#include "app/platform/QELWebService.h"

namespace qel
{
namespace
{

/** Serves one body at every path but "/missing" (404), with byte ranges ("Range: bytes=N-"), on
    127.0.0.1. It can cut its first full reply after some bytes and pace its blocks. */
class WebTransferServer
{
public:
    explicit WebTransferServer(std::string bodyToServe) : body(std::move(bodyToServe))
    {
        listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
            || ::listen(listener, 8) != 0
            || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            ADD_FAILURE() << "no loopback port";
        port = ntohs(address.sin_port);
        thread = std::thread([this] { Serve(); });
    }

    ~WebTransferServer()
    {
        stop = true;
        thread.join();
        ::close(listener);
    }

    [[nodiscard]] juce::String Url(const char* path) const
    {
        return "http://127.0.0.1:" + juce::String(port) + path;
    }

    [[nodiscard]] std::vector<std::string> Requests()
    {
        const std::scoped_lock scope(lock);
        return requests;
    }

    std::atomic<std::size_t> cutFirstReplyAfter { std::string::npos };
    std::atomic<int> blockDelayMs { 0 };
    std::atomic<int> connectionsOpen { 0 };

private:
    void Serve()
    {
        // Bounded: the test's end stops it, and a connection serves at most one request.
        while (! stop)
        {
            pollfd ready { listener, POLLIN, 0 };
            if (::poll(&ready, 1, 20) <= 0)
                continue;
            const int connection = ::accept(listener, nullptr, nullptr);
            if (connection >= 0)
                Answer(connection);
        }
    }

    void Answer(int connection)
    {
        ++connectionsOpen;
        std::string request;
        char buffer[2048];
        while (request.find("\r\n\r\n") == std::string::npos && request.size() < 16384)
        {
            pollfd ready { connection, POLLIN, 0 };
            if (::poll(&ready, 1, 2000) <= 0)
                break;
            const ssize_t got = ::recv(connection, buffer, sizeof buffer, 0);
            if (got <= 0)
                break;
            request.append(buffer, static_cast<std::size_t>(got));
        }
        {
            const std::scoped_lock scope(lock);
            requests.push_back(request);
        }

        std::size_t from = 0;
        if (const auto range = request.find("Range: bytes="); range != std::string::npos)
            from = std::stoul(request.substr(range + 13));
        std::string head;
        if (request.find(" /missing ") != std::string::npos)
            head = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";
        else if (from > 0)
            head = "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " + std::to_string(from) + "-"
                 + std::to_string(body.size() - 1) + "/" + std::to_string(body.size())
                 + "\r\nContent-Length: " + std::to_string(body.size() - from) + "\r\n\r\n";
        else
            head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
        Write(connection, head.data(), head.size());

        std::size_t end = head.find(" 404 ") != std::string::npos ? from : body.size();
        if (from == 0 && cutFirstReplyAfter.load() != std::string::npos)
            end = cutFirstReplyAfter.exchange(std::string::npos);
        for (std::size_t at = from; at < end && ! stop;)
        {
            const std::size_t block = std::min<std::size_t>(4096, end - at);
            if (! Write(connection, body.data() + at, block))
                break;
            at += block;
            if (const int delay = blockDelayMs.load(); delay > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        }
        ::close(connection);
        --connectionsOpen;
    }

    static bool Write(int connection, const char* data, std::size_t size)
    {
        while (size > 0)
        {
            const ssize_t sent = ::send(connection, data, size, MSG_NOSIGNAL);
            if (sent <= 0)
                return false;
            data += sent;
            size -= static_cast<std::size_t>(sent);
        }
        return true;
    }

    const std::string body;
    int listener = -1;
    int port = 0;
    std::atomic<bool> stop { false };
    std::mutex lock;
    std::vector<std::string> requests;
    std::thread thread;
};

/** Runs the message loop until the condition holds or the time is up (a guard against a hang). */
bool WebTransferPumpUntil(const std::function<bool()>& done, int milliseconds = 10000)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (! done() && std::chrono::steady_clock::now() < until)
        juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
    return done();
}

std::string WebTransferBody(std::size_t size)
{
    std::string body(size, '\0');
    std::uint32_t state = 12345;
    for (char& c : body)
        c = static_cast<char>((state = state * 1664525u + 1013904223u) >> 24);
    return body;
}

/** The client with a loopback service, and what its signals said. */
struct WebTransferFixture : ::testing::Test
{
    WebTransferFixture()
    {
        auto curl = std::make_unique<CurlHttpTransport>(CurlHttpTransport::Timeouts { 2000, 5 });
        transport = curl.get();
        service = std::make_unique<QELWebService>(
            std::move(curl), WebServiceConfig::Parse("host=127.0.0.1\nuser=someone@example.org\npassword=s3cret\n"));
        service->downloadStarted.Connect(this, [this](juce::String, std::uint64_t total, std::uint64_t start) {
            started.push_back({ total, start });
            offset = start;
        });
        service->downloadData.Connect(this, [this](juce::String, std::uint64_t size, const void* data) {
            if (file.size() < offset + size)
                file.resize(offset + size);
            file.replace(offset, size, static_cast<const char*>(data), size);
            offset += size;
            ++chunks;
        });
        service->downloadFailed.Connect(this, [this](juce::String, bool) { ++failed; });
        service->downloadFinished.Connect(this, [this](juce::String) { ++finished; });
    }

    CurlHttpTransport* transport = nullptr;
    std::unique_ptr<QELWebService> service;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> started; // total, start
    std::string file;
    std::uint64_t offset = 0;
    int chunks = 0, failed = 0, finished = 0;
};

TEST_F(WebTransferFixture, ACutTransferResumedGivesTheWholeFileByteForByte)
{
    const std::string body = WebTransferBody(300'000);
    WebTransferServer server(body);
    server.cutFirstReplyAfter = 100'000;
    const int typeId = service->getNewTypeId();

    ASSERT_TRUE(service->downloadFile(server.Url("/bank.qfs2"), "bank.qfs2", typeId, ""));
    EXPECT_FALSE(service->downloadFile(server.Url("/bank.qfs2"), "bank.qfs2", typeId, "")) << "the same file twice";
    EXPECT_EQ(service->getNumberOfFileTransfert(), 1);
    ASSERT_TRUE(WebTransferPumpUntil([&] { return failed + finished > 0; }));
    EXPECT_EQ(failed, 1) << "a reply shorter than its length is a failure";
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0], std::make_pair(std::uint64_t { 300'000 }, std::uint64_t { 0 }));
    EXPECT_EQ(file.size(), 100'000u);

    ASSERT_TRUE(service->downloadFile(server.Url("/bank.qfs2"), "bank.qfs2", typeId, "", file.size()));
    ASSERT_TRUE(WebTransferPumpUntil([&] { return finished > 0 || failed > 1; }));
    EXPECT_EQ(finished, 1);
    ASSERT_EQ(started.size(), 2u);
    EXPECT_EQ(started[1], std::make_pair(std::uint64_t { 300'000 }, std::uint64_t { 100'000 }));
    EXPECT_TRUE(file == body) << "the resumed file differs";
    EXPECT_EQ(service->getNumberOfFileTransfert(), 0);

    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    // "someone@example.org:s3cret" in Base64, on every request; the range only on the second.
    for (const std::string& request : requests)
        EXPECT_NE(request.find("Authorization: Basic c29tZW9uZUBleGFtcGxlLm9yZzpzM2NyZXQ="), std::string::npos);
    EXPECT_EQ(requests[0].find("Range:"), std::string::npos);
    EXPECT_NE(requests[1].find("Range: bytes=100000-"), std::string::npos);
}

TEST_F(WebTransferFixture, CancellingStopsTheTransferWithinABlockAndSignalsNothing)
{
    WebTransferServer server(WebTransferBody(2'000'000));
    server.blockDelayMs = 10; // 4 KB every 10 ms: minutes for the whole body
    EXPECT_FALSE(service->cancelDownloadFile("bank.qfs2")) << "nothing in flight";

    ASSERT_TRUE(service->downloadFile(server.Url("/bank.qfs2"), "bank.qfs2", service->getNewTypeId(), ""));
    ASSERT_TRUE(WebTransferPumpUntil([&] { return chunks > 0; }));
    EXPECT_TRUE(service->cancelDownloadFile("bank.qfs2"));
    EXPECT_EQ(service->getNumberOfFileTransfert(), 0);
    const int chunksAtCancel = chunks;

    EXPECT_TRUE(WebTransferPumpUntil([&] { return transport->GetNumRunning() == 0 && server.connectionsOpen == 0; },
                                     3000))
        << "the transfer did not stop";
    WebTransferPumpUntil([] { return false; }, 100);
    EXPECT_EQ(chunks, chunksAtCancel);
    EXPECT_EQ(failed + finished, 0);
}

TEST_F(WebTransferFixture, AHostThatDoesNotAnswerIsReportedOnceAndNotRetried)
{
    int port = 0;
    {
        // A port that was free a moment ago: nothing listens there.
        WebTransferServer closed("");
        port = juce::URL(closed.Url("/")).getPort();
    }
    const juce::String url = "http://127.0.0.1:" + juce::String(port) + "/bank.qfs2";
    ASSERT_TRUE(service->downloadFile(url, "bank.qfs2", service->getNewTypeId(), ""));
    ASSERT_TRUE(WebTransferPumpUntil([&] { return failed > 0; }));
    WebTransferPumpUntil([] { return false; }, 200);
    EXPECT_EQ(failed, 1);
    EXPECT_TRUE(started.empty());
    EXPECT_EQ(service->getNumberOfFileTransfert(), 0);
}

TEST_F(WebTransferFixture, AnotherStatusEndsTheTransferWithoutASignalAndFormPostsGetTheirReply)
{
    WebTransferServer server("registered");
    ASSERT_TRUE(service->downloadFile(server.Url("/missing"), "gone.qfs2", service->getNewTypeId(), ""));
    ASSERT_TRUE(WebTransferPumpUntil([&] { return service->getNumberOfFileTransfert() == 0; }));
    WebTransferPumpUntil([] { return false; }, 200);
    EXPECT_TRUE(started.empty());
    EXPECT_EQ(failed + finished + chunks, 0);

    juce::String reply;
    const int typeId = service->getNewTypeId();
    service->requestDone.Connect(this, [&](juce::String text, int id, juce::String) {
        if (id == typeId)
            reply = text;
    });
    ASSERT_TRUE(service->postRequest(server.Url("/register"), "token=ab01", typeId, "push"));
    ASSERT_TRUE(WebTransferPumpUntil([&] { return reply.isNotEmpty(); }));
    EXPECT_EQ(reply, "registered");
    const auto requests = server.Requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back().rfind("POST /register ", 0), 0u);
}

TEST(WebService, ContentRangesReadTheirStartAndTotalAndMalformedPartsAsZero)
{
    struct Case
    {
        const char* header;
        std::uint64_t start, total;
    };
    for (const Case& c : { Case { "bytes 100-199/1000", 100, 1000 }, Case { "BYTES 5-9/10", 5, 10 },
                           Case { "bytes x-9/10", 0, 10 }, Case { "bytes 5-9/*", 5, 0 }, Case { "bytes */1000", 0, 0 },
                           Case { "items 1-2/3", 0, 0 }, Case { "", 0, 0 },
                           Case { "bytes 99999999999999999999-1/2", 0, 2 } })
    {
        const auto range = QELWebService::ParseContentRange(c.header);
        EXPECT_EQ(range.start, c.start) << c.header;
        EXPECT_EQ(range.total, c.total) << c.header;
    }
}

TEST(WebService, PlainHttpCarriesTheCredentialsOnlyToTheLoopbackAddress)
{
    const QELWebService loopback(std::make_unique<NoNetworkHttpTransport>(),
                                 WebServiceConfig::Parse("host=127.0.0.1\nuser=a\npassword=b\n"));
    EXPECT_EQ(loopback.CheckUrl("http://127.0.0.1:8080/x"), "");
    const QELWebService remote(std::make_unique<NoNetworkHttpTransport>(),
                               WebServiceConfig::Parse("host=api.example.org\nuser=a\npassword=b\n"));
    EXPECT_EQ(remote.CheckUrl("http://api.example.org/x"), "only https is allowed");
    EXPECT_EQ(remote.CheckUrl("https://api.example.org/x"), "");
}

} // namespace
} // namespace qel
