// The app's platform layer: device texts, the web client's request building and reply handling
// against a fake transport, push-token registration and the host transport bar's drag maths.

#include <gtest/gtest.h>

#include <sstream>

#include "app/platform/HostTransportGeometry.h"
#include "app/platform/NativeHooks.h"
#include "app/platform/PushNotificationRegisterWrapper.h"
#include "app/platform/QELWebService.h"

namespace qel
{
namespace
{

TEST(NativeHooks, ProcessorTextFollowsTheMachineName)
{
    const std::pair<const char*, const char*> cases[] = {
        { "x86_64", "x86_64" }, { "i686", "x86" },   { "aarch64", "ARM64" }, { "arm64", "ARM64" },
        { "armv7l", "ARM7" },   { "armv6l", "ARM6" }, { "armv5tel", "ARM?" }, { "riscv64", "" },
        { "", "" },
    };
    for (const auto& [machine, text] : cases)
        EXPECT_EQ(NativeHooks::CpuTypeForMachine(machine), juce::String(text)) << machine;

    LinuxNativeHooks hooks;
    EXPECT_TRUE(hooks.getAppVersion().isNotEmpty());
    EXPECT_EQ(hooks.getCPUType(), NativeHooks::CpuTypeForMachine(hooks.getPlatformRawString()));
}

// Records what the client sends; the test answers each request when it likes.
class FakeTransport final : public HttpTransport
{
public:
    struct Sent
    {
        HttpRequest request;
        DoneCallback done;
        FailCallback fail;
    };

    bool Send(const HttpRequest& request, DoneCallback onDone, FailCallback onFail) override
    {
        sent->push_back({ request, std::move(onDone), std::move(onFail) });
        return true;
    }

    std::shared_ptr<std::vector<Sent>> sent = std::make_shared<std::vector<Sent>>();
};

WebServiceConfig TestConfig()
{
    return WebServiceConfig::Parse("# test service\nhost = api.example.org\nuser=someone@example.org\npassword = s3cret\n");
}

HttpResponse Reply(int status, const std::string& body)
{
    HttpResponse response;
    response.status = status;
    response.body.append(body.data(), body.size());
    return response;
}

struct WebServiceFixture : ::testing::Test
{
    WebServiceFixture()
    {
        auto fake = std::make_unique<FakeTransport>();
        sent = fake->sent;
        service = std::make_unique<QELWebService>(std::move(fake), TestConfig());
        service->requestDone.Connect(this, [this](juce::String text, int id, juce::String info) {
            events.add("done " + juce::String(id) + " " + info + " [" + text + "]");
        });
        service->requestFailed.Connect(this, [this](int id, juce::String info) {
            events.add("failed " + juce::String(id) + " " + info);
        });
    }

    std::shared_ptr<std::vector<FakeTransport::Sent>> sent;
    std::unique_ptr<QELWebService> service;
    juce::StringArray events;
};

TEST(WebServiceConfig, ReadsTheThreeKeysAndNeedsAllOfThem)
{
    const auto config = TestConfig();
    EXPECT_EQ(config.host, "api.example.org");
    EXPECT_EQ(config.userName, "someone@example.org");
    EXPECT_EQ(config.password, "s3cret");
    EXPECT_TRUE(config.IsComplete());
    EXPECT_FALSE(WebServiceConfig::Parse("host=a\nuser=b\n").IsComplete());
    EXPECT_FALSE(WebServiceConfig::Read(juce::File("/nonexistent/webservice.conf")).IsComplete());
    // Bytes that are not UTF-8 (here a six-byte lead with nothing after it) are no configuration.
    const std::string broken = "host=a\nuser=b\npassword=\xfc|";
    EXPECT_FALSE(WebServiceConfig::ParseBytes(broken.data(), broken.size()).IsComplete());
    const std::string good = "host=a\nuser=b\npassword=c";
    EXPECT_TRUE(WebServiceConfig::ParseBytes(good.data(), good.size()).IsComplete());
}

TEST_F(WebServiceFixture, PostsWithBasicCredentialsAndGetsWithoutBody)
{
    ASSERT_TRUE(service->postRequest("https://api.example.org/path", "a=1", 3, "info"));
    ASSERT_TRUE(service->postRequest("https://API.example.org/other", "", 3, "info"));
    ASSERT_EQ(sent->size(), 2u);
    const HttpRequest& post = (*sent)[0].request;
    EXPECT_EQ(post.method, "POST");
    EXPECT_EQ(post.body.toString(), "a=1");
    // base64("someone@example.org:s3cret")
    EXPECT_EQ(post.headers["Authorization"], "Basic c29tZW9uZUBleGFtcGxlLm9yZzpzM2NyZXQ=");
    const HttpRequest& get = (*sent)[1].request;
    EXPECT_EQ(get.method, "GET");
    EXPECT_EQ(get.body.getSize(), 0u);
    EXPECT_EQ(get.headers["Authorization"], post.headers["Authorization"]);
    EXPECT_EQ(service->GetNumRequestsInFlight(), 2);
}

TEST_F(WebServiceFixture, CredentialsGoOnlyToTheConfiguredHostOverHttps)
{
    for (const char* url : { "http://api.example.org/path", "https://other.example.org/path",
                             "https://api.example.org@evil.example.com/path", "ftp://api.example.org/",
                             "https://api.example.org.evil.com/" })
        EXPECT_FALSE(service->postRequest(url, "a=1", 0, "x")) << url;
    EXPECT_TRUE(sent->empty());

    QELWebService unconfigured(std::make_unique<FakeTransport>(), WebServiceConfig {});
    EXPECT_FALSE(unconfigured.postRequest("https://api.example.org/path", "a=1", 0, "x"));
}

TEST_F(WebServiceFixture, OnlyA2xxReplyIsDeliveredAsReply)
{
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(service->postRequest("https://api.example.org/p", "a", i, "c" + juce::String(i)));
    (*sent)[0].done(Reply(200, "ok"));
    (*sent)[1].done(Reply(500, "<html>Internal error</html>"));
    (*sent)[2].done(Reply(201, "\xff\xfe broken"));
    (*sent)[3].fail("offline", -1009);
    EXPECT_EQ(events.joinIntoString("|"), "done 0 c0 [ok]|failed 1 c1|done 2 c2 []|failed 3 c3");
    EXPECT_EQ(service->GetNumRequestsInFlight(), 0);
}

TEST_F(WebServiceFixture, AReplyAfterTheClientIsGoneIsIgnored)
{
    ASSERT_TRUE(service->postRequest("https://api.example.org/p", "a", 0, "c"));
    auto pending = (*sent)[0];
    service.reset();
    pending.done(Reply(200, "late"));
    pending.fail("late", 1);
    EXPECT_TRUE(events.isEmpty());
}

TEST(WebService, TheDesktopTransportSendsNothing)
{
    QELWebService service(std::make_unique<NoNetworkHttpTransport>(), TestConfig());
    EXPECT_FALSE(service.postRequest("https://api.example.org/p", "a", 0, "c"));
    EXPECT_EQ(service.GetNumRequestsInFlight(), 0);
    EXPECT_EQ(service.getNewTypeId(), 0);
    EXPECT_EQ(service.getNewTypeId(), 1);
}

// A token source the test fires by hand.
class ManualTokens final : public PushNotificationRegister
{
public:
    void Register(TokenCallback onToken) override { *callback = std::move(onToken); }
    std::shared_ptr<TokenCallback> callback = std::make_shared<TokenCallback>();
};

PushNotificationRegisterWrapper::DeviceFacts TestFacts(const juce::String& language = "en-GB")
{
    return { "Kestrova Zell Zezud", "x86_64", language, "Linux", "0.1.0" };
}

TEST(PushRegistration, RequestBodyIsTheTokenAndTheFactsAsJson)
{
    const juce::String body = PushNotificationRegisterWrapper::BuildRequestBody("<0a1b 2c3d>", TestFacts());
    ASSERT_TRUE(body.startsWith("token-data={"));
    const juce::String json = body.fromFirstOccurrenceOf("token-data=", false, false);
    EXPECT_TRUE(json.contains("\r\n")); // multi-line layout
    const juce::var parsed = juce::JSON::parse(json);
    EXPECT_EQ(parsed["devicetoken"].toString(), "0a1b 2c3d");
    EXPECT_TRUE(parsed["nb_inapp_purchased"].isInt());
    EXPECT_EQ(static_cast<int>(parsed["nb_inapp_purchased"]), 0);
    EXPECT_EQ(parsed["project"].toString(), "Kestrova Zell Zezud");
    EXPECT_EQ(parsed["devicetype"].toString(), "x86_64");
    EXPECT_EQ(parsed["countrycode"].toString(), "en");
    EXPECT_EQ(parsed["iosversion"].toString(), "Linux");
    EXPECT_EQ(parsed["appversion"].toString(), "0.1.0");
    // Members in the service's order.
    int last = -1;
    for (const char* key : { "devicetoken", "nb_inapp_purchased", "project", "devicetype", "countrycode", "iosversion",
                             "appversion" })
    {
        const int at = json.indexOf(juce::String("\"") + key + "\"");
        EXPECT_GT(at, last) << key;
        last = at;
    }

    const juce::var shortFacts = juce::JSON::parse(
        PushNotificationRegisterWrapper::BuildRequestBody("x", TestFacts("e")).fromFirstOccurrenceOf("=", false, false));
    EXPECT_EQ(shortFacts["countrycode"].toString(), "e");
    EXPECT_EQ(shortFacts["devicetoken"].toString(), "");
}

TEST(PushRegistration, EachTokenPostsOnceAndTheReplyIsLogged)
{
    auto fake = std::make_unique<FakeTransport>();
    auto sent = fake->sent;
    QELWebService service(std::move(fake), TestConfig());
    (void) service.getNewTypeId(); // another client holds id 0
    auto tokens = std::make_unique<ManualTokens>();
    auto fire = tokens->callback;
    std::ostringstream log;
    PushNotificationRegisterWrapper wrapper(service, std::move(tokens), TestFacts(), log);
    EXPECT_EQ(wrapper.GetTypeId(), 1);

    (*fire)("<aa>");
    (*fire)("<bb>");
    ASSERT_EQ(sent->size(), 2u);
    EXPECT_EQ((*sent)[0].request.url, "https://api.example.org/pulsekite/registerdevicetoken");
    EXPECT_EQ((*sent)[0].request.method, "POST");

    const std::pair<std::string, std::string> replies[] = {
        { R"({"type":"registerdevicetoken","return":"success"})", "Successfuly registered device for push\n" },
        { R"({"type":"registerdevicetoken","return":"denied","info":"bad token"})",
          "Failed to register device for push\nbad token\n" },
        { R"({"type":"other","return":"success"})", "Failed to register device for push\n" },
        { "<html>not json</html>", "Failed to register device for push\n" },
        { "[01111111111111111111111111]", "Failed to register device for push\n" }, // too long for the reader
        { R"({"type":"registerdevicetoken","return":"success","n":1e9999999999})",
          "Failed to register device for push\n" }, // the exponent overflows the reader
        { R"({"type":"registerdevicetoken","return":"success","n":[2.5E-0001, 3e+1000]})",
          "Failed to register device for push\n" },
        { R"({"type":"registerdevicetoken","return":"success","n":[1.5e300, 2E-12]})",
          "Successfuly registered device for push\n" },
        // After a minus the reader takes any character for a digit, and reads past the end.
        { R"({"type":"registerdevicetoken","return":"success","n":[-x999999999999999999]})",
          "Failed to register device for push\n" },
        { R"({"type":"registerdevicetoken","return":"success","n":[3,-)", "Failed to register device for push\n" },
        // Numbers, minus signs and digit runs inside strings are the strings' own.
        { R"({"type":"registerdevicetoken","return":"success","n":[- 2,-3.5e-3],"s":"a-b '-' 1e99999 12345678901234567890"})",
          "Successfuly registered device for push\n" },
        { R"({"type":"registerdevicetoken","return":"success","n":['\'',"\"",-x]})", "Failed to register device for push\n" },
    };
    for (const auto& [reply, expected] : replies)
    {
        log.str("");
        wrapper.onRequestDone(juce::String(reply), wrapper.GetTypeId(), "Register Push");
        EXPECT_EQ(log.str(), expected) << reply;
    }

    log.str("");
    wrapper.onRequestDone(R"({"type":"registerdevicetoken","return":"success"})", 0, "");
    wrapper.onRequestFailed(0, "");
    EXPECT_EQ(log.str(), ""); // another client's outcome
    (*sent)[0].fail("offline", -1009);
    (*sent)[1].done(Reply(503, "busy"));
    EXPECT_EQ(log.str(), "Failed to register device for push\nFailed to register device for push\n");
}

TEST(HostTransportGeometry, HandleHitAndDragAlongTheEdge)
{
    using G = HostTransportGeometry;
    EXPECT_EQ(G::ForDeviceCode(274), G::Orientation::vertical);
    EXPECT_EQ(G::ForDeviceCode(530), G::Orientation::horizontal);

    struct Hit
    {
        G::Orientation orientation;
        int x, y;
        bool onHandle;
    };
    const Hit hits[] = {
        { G::Orientation::vertical, 20, 180, true },    { G::Orientation::vertical, 20, 100, false },
        { G::Orientation::vertical, 0, 160, true },     { G::Orientation::vertical, 39, 199, true },
        { G::Orientation::vertical, 40, 180, false },   { G::Orientation::vertical, 20, 200, false },
        { G::Orientation::horizontal, 180, 20, true },  { G::Orientation::horizontal, 100, 20, false },
        { G::Orientation::horizontal, 180, -1, false },
    };
    for (const auto& hit : hits)
        EXPECT_EQ(G::IsOnHandle(hit.orientation, hit.x, hit.y), hit.onHandle) << hit.x << "," << hit.y;

    // Pressed at 190 along the bar, which starts at 300 in a 768-point parent.
    const int offset = G::DragOffset(G::Orientation::vertical, 5, 190);
    EXPECT_EQ(G::DraggedStart(300 + 190, offset, 768), 300); // no jump at the first move
    EXPECT_EQ(G::DraggedStart(350 + 190, offset, 768), 350); // follows the finger
    EXPECT_EQ(G::DraggedStart(10, offset, 768), 0);          // pinned at the start
    EXPECT_EQ(G::DraggedStart(2000, offset, 768), 568);      // and at the end
    EXPECT_EQ(G::DraggedStart(500, offset, 100), 0);         // parent shorter than the bar
}

} // namespace
} // namespace qel
