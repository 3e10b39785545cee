// The endpoint on loopback: /metrics plain and gzip, the page at /, 404 and 405 for the rest,
// and requests too long or too many: answered or refused, and the endpoint answers afterwards.
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>
#include <vector>

#include "HttpClient.h"
#include "uMetricsCollector.h"
#include "uMetricsEndpoint.h"

namespace {

// Runs a real endpoint on loopback and checks its replies to whole HTTP requests. SetUp feeds a
// collector one answered ping for the device "loop", then starts the endpoint on it, and the tests
// connect to the port it reports. Collector and endpoint stay linked, so a device list set through
// fCollector shows in the next scrape. Tests that strain the endpoint end with
// ExpectMetricsServed, which looks for the "loop" series with its count of 1, so a changed device
// list must still name that device.
class MetricsEndpoint : public testing::Test {
 protected:
  void SetUp() override {
    fCollector = std::make_shared<TMetricsCollector>("9.9");
    fCollector->SetDevices({{"127.0.0.1", "loop"}});
    TPingOutcome outcome;
    outcome.IP = "127.0.0.1";
    outcome.Name = "loop";
    outcome.Online = true;
    outcome.RoundTripMicros = 42;
    fCollector->AddResults({outcome});
    // Port 0 lets the system pick a free port, so runs side by side do not collide; Port() then
    // gives the real one.
    fEndpoint = std::make_unique<TMetricsEndpoint>(TListenAddress{"127.0.0.1", 0}, fCollector);
    fPort = fEndpoint->Port();
    // A fatal failure in SetUp keeps the test body from running, so no test connects to port 0.
    ASSERT_NE(fPort, 0);
  }

  void ExpectMetricsServed(const char* AAfter) {
    const THttpReply reply = Get(fPort, "/metrics");
    EXPECT_EQ(reply.Status, 200) << "after " << AAfter;
    EXPECT_NE(reply.Body.find(R"(ostavel_requests_total{host="loop",ip="127.0.0.1"} 1)"), std::string::npos)
        << "after " << AAfter;
  }

  // Shared with the endpoint, which keeps its own reference.
  std::shared_ptr<TMetricsCollector> fCollector;
  std::unique_ptr<TMetricsEndpoint> fEndpoint;
  std::uint16_t fPort = 0;
};

TEST_F(MetricsEndpoint, ServesMetricsPlainAndGzipped) {
  const THttpReply plain = Get(fPort, "/metrics");
  ASSERT_EQ(plain.Status, 200);
  EXPECT_NE(plain.Body.find("# TYPE ostavel_response_duration_seconds histogram"), std::string::npos);
  EXPECT_EQ(plain.Headers.find("Content-Encoding: gzip"), std::string::npos);

  const THttpReply zipped = Get(fPort, "/metrics", /*AGzip=*/true);
  ASSERT_EQ(zipped.Status, 200);
  EXPECT_NE(zipped.Headers.find("Content-Encoding: gzip"), std::string::npos) << zipped.Headers;
  // Gunzip gives an empty string for data that is no gzip stream, so a wrong header fails the
  // search below.
  const std::string unzipped = Gunzip(zipped.Body);
  EXPECT_NE(unzipped.find(R"(ostavel_requests_total{host="loop",ip="127.0.0.1"} 1)"), std::string::npos);
}

// Prometheus asks with "gzip"; other scrapers word it otherwise or refuse it.
TEST_F(MetricsEndpoint, CompressesExactlyWhenTheScraperAcceptsGzip) {
  struct TEncodingCase {
    const char* AcceptEncoding;
    bool Gzip;
  };
  // The coding is compared as a whole word and without regard to case: "GZip" and "x-gzip" count,
  // "gzipped" does not. A weight of zero refuses it in either spelling, 0 or 0.000, while 0.5
  // accepts.
  const TEncodingCase cases[] = {{"gzip", true},         {"GZip", true},         {"deflate, gzip;q=1.0", true},
                                 {"br,x-gzip", true},    {"gzip;q=0", false},    {"identity", false},
                                 {"deflate, br", false}, {"gzipped", false},
                                 {"gzip; q=0.000", false}, {"gzip;q=0.5", true}};
  for (const TEncodingCase& c : cases) {
    // Written out by hand because Get can only send the plain "gzip" form.
    const THttpReply reply = SendRaw(fPort, std::string("GET /metrics HTTP/1.1\r\nHost: x\r\nAccept-Encoding: ") +
                                                c.AcceptEncoding + "\r\nConnection: close\r\n\r\n");
    ASSERT_EQ(reply.Status, 200) << c.AcceptEncoding;
    EXPECT_EQ(reply.Headers.find("Content-Encoding: gzip") != std::string::npos, c.Gzip) << c.AcceptEncoding;
    // The body is read as the case expects, so a header that does not match its body is noticed.
    const std::string text = c.Gzip ? Gunzip(reply.Body) : reply.Body;
    EXPECT_NE(text.find(R"(ostavel_requests_total{host="loop",ip="127.0.0.1"} 1)"), std::string::npos)
        << c.AcceptEncoding;
  }
}

// A page of many slices comes whole (its last chunk sent), the same plain and compressed.
TEST_F(MetricsEndpoint, ALargePageComesWholeAndAlikeBothWays) {
  std::vector<TMetricLabels> devices;
  // Dividing by 256 keeps the last two parts in range and the addresses distinct: 3999 gives
  // 10.2.15.159. Equal labels would merge into one series and shrink the page.
  for (int i = 0; i < 4000; ++i) devices.push_back({QStringLiteral("10.2.%1.%2").arg(i / 256).arg(i % 256), "d"});
  fCollector->SetDevices(devices);
  const THttpReply plain = Get(fPort, "/metrics");
  const THttpReply zipped = Get(fPort, "/metrics", /*AGzip=*/true);
  ASSERT_EQ(plain.Status, 200);
  ASSERT_EQ(zipped.Status, 200);
  // Whole starts out true and says something only of a chunked reply, so Chunked is checked with
  // it.
  EXPECT_TRUE(plain.Chunked && plain.Whole);
  EXPECT_TRUE(zipped.Chunked && zipped.Whole);
  EXPECT_GT(plain.Body.size(), 2'000'000u);
  // Compared byte for byte over two scrapes, which works because nothing feeds the collector
  // between them.
  EXPECT_EQ(Gunzip(zipped.Body), plain.Body);
}

// Scrapers that leave in the middle of a large page: the endpoint goes on serving.
TEST_F(MetricsEndpoint, AScraperLeavingMidPageHarmsNothing) {
  std::vector<TMetricLabels> devices;
  for (int i = 0; i < 4000; ++i) devices.push_back({QStringLiteral("10.2.%1.%2").arg(i / 256).arg(i % 256), "d"});
  // ExpectMetricsServed needs this device; as it stays listed, it keeps the count of 1 from SetUp.
  devices.push_back({"127.0.0.1", "loop"});
  fCollector->SetDevices(devices);
  for (int i = 0; i < 5; ++i) {
    const THttpReply cut = SendRaw(fPort, "GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n", /*ATimeoutMs=*/1);
    (void)cut;  // read for at most a millisecond, then closed
  }
  ExpectMetricsServed("scrapers left mid-page");
}

struct TPathCase {
  const char* Request;
  int Status;
  const char* BodyHas;
};

TEST_F(MetricsEndpoint, AnswersOnlyItsPathsAndGet) {
  const std::string longPath(8000, 'a');
  // Paths must match exactly, so a trailing slash or an extra letter gives 404, while a query
  // after /metrics is ignored. The method is judged too: POST and DELETE get 405 even on paths
  // that exist.
  const TPathCase cases[] = {
      {"GET / HTTP/1.1\r\nHost: x\r\n\r\n", 200, "href=\"/metrics\""},
      {"GET /index.html HTTP/1.1\r\nHost: x\r\n\r\n", 404, ""},
      {"GET /metrics/ HTTP/1.1\r\nHost: x\r\n\r\n", 404, ""},
      {"GET /metricsx HTTP/1.1\r\nHost: x\r\n\r\n", 404, ""},
      {"GET /../etc/passwd HTTP/1.1\r\nHost: x\r\n\r\n", 404, ""},
      {"POST /metrics HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n", 405, ""},
      {"DELETE / HTTP/1.1\r\nHost: x\r\n\r\n", 405, ""},
      {"GET /metrics?x=1 HTTP/1.1\r\nHost: x\r\n\r\n", 200, "ostavel_up"},
  };
  for (const TPathCase& c : cases) {
    const THttpReply reply = SendRaw(fPort, c.Request);
    EXPECT_EQ(reply.Status, c.Status) << c.Request;
    EXPECT_NE(reply.Body.find(c.BodyHas), std::string::npos) << c.Request;
  }
  // 8000 letters are still an acceptable request, so the answer is the ordinary 404 for an unknown
  // path.
  const THttpReply longOne = SendRaw(fPort, "GET /" + longPath + " HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(longOne.Status, 404);
  ExpectMetricsServed("the paths");
}

// Too long or malformed: an error status or a closed connection, never a hang or a crash.
TEST_F(MetricsEndpoint, BadRequestsAreRefusedAndTheEndpointGoesOn) {
  const std::string hugeHeader = "GET /metrics HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(200'000, 'b') + "\r\n\r\n";
  const std::string hugePath = "GET /" + std::string(100'000, 'p') + " HTTP/1.1\r\nHost: x\r\n\r\n";
  const std::string manyHeaders = [] {
    std::string request = "GET /metrics HTTP/1.1\r\nHost: x\r\n";
    for (int i = 0; i < 500; ++i) request += "X-" + std::to_string(i) + ": y\r\n";
    return request + "\r\n";
  }();
  struct TBadCase {
    const char* Title;
    std::string Request;
    bool MayAnswer;  // within the size limit: a proper answer is fine too
  };
  // "unfinished" never sends the blank line that ends a request, so the endpoint has nothing
  // complete to answer.
  const TBadCase cases[] = {{"huge header", hugeHeader, false},
                            {"huge path", hugePath, false},
                            {"many headers", manyHeaders, true},
                            {"garbage", std::string("\x01\x02 nonsense\r\n\r\n"), false},
                            {"no version", "GET /metrics\r\n\r\n", false},
                            {"unfinished", "GET /metr", false}};
  for (const TBadCase& c : cases) {
    const THttpReply reply = SendRaw(fPort, c.Request, 3000);
    // Status 0 covers a closed connection and also the client's own wait of 3 s running out. That
    // the endpoint still works is shown by the scrape after each case.
    const bool refused = reply.Status == 0 || reply.Status >= 400;
    EXPECT_TRUE(refused || (c.MayAnswer && reply.Status == 200)) << c.Title << ": " << reply.Status;
    ExpectMetricsServed(c.Title);
  }
}

TEST_F(MetricsEndpoint, ManyConnectionsAtOnceAreAllAnswered) {
  constexpr int kClients = 40;
  std::vector<std::future<THttpReply>> replies;
  // launch::async gives each client its own thread. Without it the calls might be deferred and run
  // one by one inside get().
  for (int i = 0; i < kClients; ++i)
    replies.push_back(std::async(std::launch::async, [this] { return Get(fPort, "/metrics"); }));
  int answered = 0;
  for (auto& reply : replies) answered += reply.get().Status == 200 ? 1 : 0;
  EXPECT_EQ(answered, kClients);
}

TEST_F(MetricsEndpoint, APortInUseIsAnError) {
  // The fixture's endpoint is listening on fPort, so the constructor of a second one has to throw.
  EXPECT_THROW(TMetricsEndpoint(TListenAddress{"127.0.0.1", fPort}, fCollector), EMetricsError);
}

// IPv6 where the library has it; else refused with a reason that says so.
TEST_F(MetricsEndpoint, IPv6IsServedOrRefusedWithTheReason) {
  try {
    TMetricsEndpoint endpoint(TListenAddress{"::1", 0}, fCollector);
    EXPECT_NE(endpoint.Port(), 0);
  } catch (const EMetricsError& error) {
    // Both outcomes pass, but a refusal must name the missing IPv6 support; another reason fails
    // the test.
    EXPECT_NE(std::string(error.what()).find("without IPv6"), std::string::npos) << error.what();
  }
}

// Over IPv6 loopback; "[::]" is every address, so IPv4 clients reach it too.
TEST_F(MetricsEndpoint, ServesOverIPv6AndEveryAddressTakesIPv4Clients) {
  struct TListenCase {
    const char* Address;
    std::vector<const char*> Clients;
  };
  for (const TListenCase& c : {TListenCase{"::1", {"::1"}}, TListenCase{"::", {"::1", "127.0.0.1"}}}) {
    std::unique_ptr<TMetricsEndpoint> endpoint;
    try {
      endpoint = std::make_unique<TMetricsEndpoint>(TListenAddress{c.Address, 0}, fCollector);
    } catch (const EMetricsError& error) {
      // Ends the whole test as skipped, not just this address.
      GTEST_SKIP() << "no IPv6 loopback here: " << error.what();
    }
    for (const char* client : c.Clients) {
      const THttpReply reply = GetFrom(client, endpoint->Port(), "/metrics");
      EXPECT_EQ(reply.Status, 200) << c.Address << " from " << client;
      EXPECT_NE(reply.Body.find(R"(ostavel_requests_total{host="loop",ip="127.0.0.1"} 1)"), std::string::npos)
          << c.Address << " from " << client;
    }
  }
}

// The collector may die with its owner before the endpoint's last scrape: the endpoint holds it.
TEST_F(MetricsEndpoint, ServesAfterTheOwnerDroppedTheCollector) {
  // Drops the fixture's reference, which leaves the endpoint's own to keep the collector alive for
  // the scrape.
  fCollector.reset();
  ExpectMetricsServed("the owner let go");
}

}  // namespace
