// Scripted faults: each fires once (or its count) in the order queued; after-effect faults keep
// the effect; closed connections and stalls reach the client as transport failures; latency
// never makes the server handle one request at a time; stopping the fake ends what waits in it
// as a service that went away would.
#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <thread>

#include "base/strings.h"
#include "fixture.h"
#include "raw_connection.h"

namespace qb::fakecloud::testing {
namespace {

using std::chrono::milliseconds;

constexpr const char* kFolderList = "/kelvaron-server-folioscribe/literature/folder/list";
constexpr const char* kFolderAdd = "/kelvaron-server-folioscribe/literature/folder/add";

// Gives each test its own running fake and a fresh login, so faults queued or folders made in one
// test don't reach the next. A test may call StartFake again, which replaces fake_; the tests that
// do so also log in again, because tokens_ still holds the tokens of the replaced fake.
class FaultsTest : public FakeCloudTest {
 protected:
  void SetUp() override {
    // The order matters: the base SetUp creates clock_, whose raw pointer goes into the options,
    // and Login needs the running fake for its URL.
    FakeCloudTest::SetUp();
    StartFake(StandardOptions(clock_.get()));
    Login();
  }

  // Builds the call itself because Call() takes no time limit. It just reads tokens_ and fake_, so
  // a test may run it on another thread as long as it doesn't log in or restart the fake
  // meanwhile.
  HttpReply AddFolder(const std::string& name, long timeout_ms = 10000) {
    HttpCall call;
    call.method = "POST";
    call.url = Url(kFolderAdd);
    call.body = json::Dump(json::Json{{"description", ""}, {"name", name}, {"pid", "0"}});
    call.headers = {BasicHeader(), "Kelvaron-Auth: " + tokens_.access, "Accept-Language: zh-CN",
                    "Content-Type: application/json"};
    call.timeout_ms = timeout_ms;
    return Send(call);
  }

  // A request as it goes over the wire, with every header the client sends.
  std::string RawRequest(const std::string& method, const std::string& path, const std::string& body = "") const {
    const std::string url = Url(path);
    const std::string target = url.substr(url.find('/', url.find("//") + 2));
    std::string r = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + BasicHeader() +
                    "\r\nKelvaron-Auth: " + tokens_.access + "\r\nAccept-Language: zh-CN\r\n";
    if (!body.empty()) r += "Content-Type: application/json\r\n";
    // The length is the body's size in bytes and is sent as 0 when there is no body, so the server
    // knows where the request ends on a connection that stays open.
    return r + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  }

  // Asks the fake object directly instead of over HTTP, so it also works while requests are held
  // and after Stop(). It looks through every workspace, since AddFolder doesn't name one.
  bool FolderExists(const std::string& name) {
    // Kept in a named variable because the loops below hold references into it.
    json::Json dump = fake_->Dump();
    for (const json::Json& ws : dump["workspaces"]) {
      for (const json::Json& f : ws["folders"]) {
        if (f["name"] == name) return true;
      }
    }
    return false;
  }
};

TEST_F(FaultsTest, FireOnceEachInTheOrderQueued) {
  ASSERT_TRUE(fake_->AddFault("FolderList", Fault::Status(503, "upstream busy", "text/plain")).has_value());
  ASSERT_TRUE(fake_->AddFault("FolderList", Fault::Shape("ids_as_text")).has_value());
  ASSERT_TRUE(fake_->AddFault("FolderList", Fault::Status(502, "").Times(2)).has_value());
  ASSERT_TRUE(fake_->AddFault("TagList", Fault::Status(500, "{}")).has_value());
  // A fault queued with Times(2) counts twice: 1 + 1 + 2 = 4. The TagList fault is not part of
  // this route's count.
  EXPECT_EQ(fake_->PendingFaults("FolderList"), 4u);

  std::vector<long> statuses;
  std::vector<std::string> bodies;
  // One call more than there are faults, so the last one shows what the route answers once its
  // queue is empty.
  for (int i = 0; i < 5; ++i) {
    HttpReply r = Call("GET", kFolderList);
    statuses.push_back(r.status);
    bodies.push_back(r.body);
  }
  EXPECT_EQ(statuses, (std::vector<long>{503, 200, 502, 502, 200}));
  EXPECT_EQ(bodies[0], "upstream busy");
  // Folder 101 comes from the standard seed. The shape fault leaves the status at 200 and changes
  // just the form of the id, so the body has to be searched: quoted here, bare in the last answer.
  EXPECT_NE(bodies[1].find("\"id\":\"101\""), std::string::npos) << bodies[1];
  EXPECT_NE(bodies[4].find("\"id\":101"), std::string::npos) << "the normal form returns";
  EXPECT_EQ(fake_->PendingFaults("FolderList"), 0u);
  EXPECT_EQ(fake_->PendingFaults("TagList"), 1u) << "another route's fault waits for its own route";

  std::vector<std::string> applied;
  for (const JournalEntry& e : fake_->Journal()) {
    if (e.route == "FolderList") applied.push_back(e.fault);
  }
  // The journal names the kind of fault applied to each request, with an empty string where none
  // was. The Times(2) fault therefore appears as two entries.
  EXPECT_EQ(applied, (std::vector<std::string>{"status", "shape", "status", "status", ""}));
}

TEST_F(FaultsTest, AMatchingFaultFiresOnlyForRequestsThatCarryItsText) {
  // The text is compared with the body as json::Dump writes it, so it has no space after the
  // colon. Including the quotes and the key ties it to the whole name.
  ASSERT_TRUE(fake_->AddFault("FolderAdd", Fault::Status(500, "{}").Times(2).Matching("\"name\":\"refused\"")).has_value());
  ASSERT_TRUE(fake_->AddFault("FolderAdd", Fault::Status(503, "")).has_value());
  std::vector<long> statuses;
  for (const char* name : {"accepted", "refused", "accepted too", "refused"}) statuses.push_back(AddFolder(name).status);
  // "accepted" doesn't match the first fault and so takes the 503 queued behind it. "refused"
  // takes the first 500, "accepted too" finds no fault that applies to it, and the second
  // "refused" uses up the remaining 500.
  EXPECT_EQ(statuses, (std::vector<long>{503, 500, 200, 500})) << "the unmatched fault fires for the first request it meets";
  EXPECT_EQ(fake_->PendingFaults("FolderAdd"), 0u);
  // The name "accepted" would not do here, as that request was answered 503 without effect.
  EXPECT_TRUE(FolderExists("accepted too"));
  EXPECT_FALSE(FolderExists("refused"));
  EXPECT_EQ(FaultFromJson(json::Json{{"kind", "status"}, {"match", "Generated article 00042"}})->match, "Generated article 00042");
}

TEST_F(FaultsTest, FaultsFireBeforeTheGatewayChecks) {
  // A dropped request never reached the service, so even one without a token meets the fault.
  ASSERT_TRUE(fake_->AddFault("FolderList", Fault::Status(504, "")).has_value());
  // Replaces the good token from SetUp. The first call still gets the fault's 504; with the fault
  // used up, the second reaches the token check and gets 401.
  tokens_.access = "not-a-token";
  EXPECT_EQ(Call("GET", kFolderList).status, 504);
  EXPECT_EQ(Call("GET", kFolderList).status, 401);
}

TEST_F(FaultsTest, AnswerAfterTheEffect) {
  ASSERT_TRUE(fake_->AddFault("FolderAdd", Fault::StatusAfterEffect(504, "<html>Gateway Time-out</html>")).has_value());
  HttpReply r = AddFolder("made despite 504");
  EXPECT_EQ(r.status, 504);
  EXPECT_EQ(r.body, "<html>Gateway Time-out</html>");
  EXPECT_TRUE(FolderExists("made despite 504"));

  // The counterpart without the effect. The client sees 504 both times, so the status alone can't
  // tell it whether the folder was made.
  ASSERT_TRUE(fake_->AddFault("FolderAdd", Fault::Status(504, "")).has_value());
  EXPECT_EQ(AddFolder("never made").status, 504);
  EXPECT_FALSE(FolderExists("never made"));
}

TEST_F(FaultsTest, ClosedConnectionsReachTheClientAsTransportFailures) {
  ASSERT_TRUE(fake_->AddFault("FolderAdd", Fault::Close()).has_value());
  ASSERT_TRUE(fake_->AddFault("FolderAdd", Fault::CloseAfterEffect()).has_value());
  HttpReply dropped = AddFolder("dropped");
  EXPECT_FALSE(dropped.ok());
  // Status 0 stands for no HTTP answer at all, unlike a 5xx status that the server sent.
  EXPECT_EQ(dropped.status, 0);
  EXPECT_FALSE(FolderExists("dropped"));
  HttpReply lost = AddFolder("answer lost");
  EXPECT_FALSE(lost.ok());
  EXPECT_TRUE(FolderExists("answer lost"));

  // Over TLS too.
  ASSERT_TRUE(fake_->AddFault("OssPut", Fault::Close()).has_value());
  // Sts() goes through the gateway, whose routes have no fault left by now; the close hits just
  // the signed PUT, which uses an https URL.
  HttpReply put = SignedPut(Sts(), "Closedcdefghijklmnopq.pdf", "x");
  EXPECT_FALSE(put.ok());
  EXPECT_FALSE(fake_->ObjectContent("Closedcdefghijklmnopq.pdf").has_value());

  std::vector<int> journaled;
  for (const JournalEntry& e : fake_->Journal()) {
    if (e.route == "FolderAdd" || e.route == "OssPut") journaled.push_back(e.status);
  }
  // The request whose folder was made is also journaled as 0: the entry records the answer given,
  // not whether the effect took place.
  EXPECT_EQ(journaled, (std::vector<int>{0, 0, 0}));
  EXPECT_EQ(AddFolder("after").status, 200) << "the server keeps serving";
}

TEST_F(FaultsTest, DelaysAndStallsOutlastTheClientTimeOut) {
  // The delay is ten times the client's 300 ms limit, so a slow machine doesn't let the answer
  // arrive in time.
  ASSERT_TRUE(fake_->AddFault("FolderAdd", Fault::Delay(milliseconds(3000))).has_value());
  HttpReply delayed = AddFolder("delayed", 300);
  // Checks the curl code and not just the status, since a closed connection would give status 0 as
  // well.
  EXPECT_EQ(delayed.code, CURLE_OPERATION_TIMEDOUT);

  ASSERT_TRUE(fake_->AddFault("FolderAdd", Fault::StallAfterEffect(milliseconds(3000))).has_value());
  HttpReply stalled = AddFolder("stalled", 300);
  EXPECT_EQ(stalled.code, CURLE_OPERATION_TIMEDOUT);
  EXPECT_TRUE(FolderExists("stalled")) << "the effect happened before the stall";
  // Stop() wakes the waiting requests instead of waiting them out.
}

TEST_F(FaultsTest, LatencyDoesNotSerializeRequests) {
  // Longer than the clients' own limit of 120 s, so none of the calls can get a regular answer
  // during the test.
  fake_->SetLatency("FolderList", std::chrono::minutes(5));
  std::vector<std::future<HttpReply>> calls;
  for (int i = 0; i < 4; ++i) {
    calls.push_back(std::async(std::launch::async, [this] {
      HttpCall call;
      call.url = Url(kFolderList);
      call.headers = {BasicHeader(), "Kelvaron-Auth: " + tokens_.access, "Accept-Language: zh-CN"};
      call.timeout_ms = 120000;
      return Send(call);
    }));
  }
  // All four wait inside the server at the same time.
  for (int i = 0; i < 2000 && fake_->InFlight() < 4; ++i) std::this_thread::sleep_for(milliseconds(5));
  EXPECT_EQ(fake_->InFlight(), 4);
  ASSERT_TRUE(fake_->Stop().has_value());
  // The calls are collected after the stop because it is what ends them; waiting for them first
  // would last until the client limit of 120 s.
  for (auto& f : calls) EXPECT_EQ(f.get().status, 0) << "the stop came before their answers";
}

TEST_F(FaultsTest, HoldsKeepRequestsAtTheirPointUntilReleased) {
  for (HoldPoint point : {HoldPoint::kBeforeEffect, HoldPoint::kAfterEffect}) {
    const bool after = point == HoldPoint::kAfterEffect;
    SCOPED_TRACE(after ? "after effect" : "before effect");
    const std::string name = after ? "held-after" : "held-before";
    // The first round leaves two answered FolderAdd requests behind, which would spoil the zero
    // expected from Count() in the second.
    fake_->ClearJournal();
    auto hold = fake_->Hold("FolderAdd", point);
    ASSERT_TRUE(hold.has_value()) << hold.error().Text();
    // The lambda refers to the loop's local name, which stays valid because call.get() is reached
    // within the same round.
    auto call = std::async(std::launch::async, [&] { return AddFolder(name); });
    ASSERT_TRUE((*hold)->AwaitArrivals(1));
    EXPECT_EQ((*hold)->Waiting(), 1);
    EXPECT_EQ(FolderExists(name), after) << "the effect is applied only past the hold point";
    EXPECT_EQ(fake_->Count("FolderAdd"), 0u) << "a held request has not been answered";
    (*hold)->Release();
    EXPECT_EQ(call.get().status, 200);
    EXPECT_TRUE(FolderExists(name));
    // Once released, the hold lets later requests through.
    EXPECT_EQ(AddFolder(name + "-2").status, 200);
    // Arrivals() counts the held request and the one that passed after the release, while
    // Waiting() counts those stopped at the point.
    EXPECT_EQ((*hold)->Arrivals(), 2);
    fake_->ClearHolds();
  }
  // A misspelt route gives an error at once instead of a hold that no request would ever reach.
  EXPECT_FALSE(fake_->Hold("NoSuchRoute", HoldPoint::kBeforeEffect).has_value());
}

TEST_F(FaultsTest, AHoldLetsTheFirstRequestsByWhenAsked) {
  // The third argument is the number of requests to let by before the hold takes effect.
  auto hold = fake_->Hold("FolderAdd", HoldPoint::kBeforeEffect, 2);
  ASSERT_TRUE(hold.has_value()) << hold.error().Text();
  EXPECT_EQ(AddFolder("first").status, 200);
  EXPECT_EQ(AddFolder("second").status, 200);
  auto third = std::async(std::launch::async, [&] { return AddFolder("third"); });
  // The two requests let by count as arrivals too, so the held one is number 3, though just one is
  // waiting.
  ASSERT_TRUE((*hold)->AwaitArrivals(3));
  EXPECT_EQ((*hold)->Waiting(), 1);
  EXPECT_FALSE(FolderExists("third"));
  (*hold)->Release();
  EXPECT_EQ(third.get().status, 200);
  EXPECT_TRUE(FolderExists("third"));
}

// Stopping the fake is the service going away: a request waiting inside it gets no answer, its
// connection is closed at once, and one that was not applied yet is never applied.
TEST_F(FaultsTest, StopEndsWaitingRequestsWithoutAnAnswerOrAnEffect) {
  using Arrange = std::function<void(FakeCloud&)>;
  // The fault is captured by value because the returned function outlives this call. A failed
  // ASSERT leaves just the inner lambda, not the test.
  auto fault = [](Fault f) -> Arrange { return [f](FakeCloud& fake) { ASSERT_TRUE(fake.AddFault("FolderAdd", f).has_value()); }; };
  auto hold = [](HoldPoint point) -> Arrange {
    // The returned handle is dropped at once; the case relies on the hold staying in force without
    // it.
    return [point](FakeCloud& fake) { ASSERT_TRUE(fake.Hold("FolderAdd", point).has_value()); };
  };
  struct Case {
    const char* name;
    Arrange arrange;
    bool applied;  // the request took effect before it began to wait
  };
  const Case cases[] = {
      {"delayed", fault(Fault::Delay(std::chrono::minutes(5))), false},
      {"slowed", [](FakeCloud& fake) { fake.SetLatency("FolderAdd", std::chrono::minutes(5)); }, false},
      {"held before its effect", hold(HoldPoint::kBeforeEffect), false},
      {"held after its effect", hold(HoldPoint::kAfterEffect), true},
      {"stalled after its effect", fault(Fault::StallAfterEffect(std::chrono::minutes(5))), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs a new fake, as the one before was stopped and may already have a folder
    // named "waiting".
    StartFake(StandardOptions(clock_.get()));
    Login();
    c.arrange(*fake_);
    // The 10 minute limit exceeds the 5 minute waits, so a client time-out can't pass for the
    // closed connection the test expects.
    auto call = std::async(std::launch::async, [this] { return AddFolder("waiting", 600000); });
    // A request counts as in flight before its effect is applied. For the cases with an effect the
    // folder must be there too, or the stop could come too early.
    auto waiting = [&] { return fake_->InFlight() == 1 && (!c.applied || FolderExists("waiting")); };
    for (int i = 0; i < 6000 && !waiting(); ++i) std::this_thread::sleep_for(milliseconds(5));
    ASSERT_TRUE(waiting());
    ASSERT_TRUE(fake_->Stop().has_value());
    HttpReply reply = call.get();
    EXPECT_FALSE(reply.ok());
    EXPECT_EQ(reply.status, 0) << reply.body;
    EXPECT_EQ(FolderExists("waiting"), c.applied);
    std::vector<int> journaled;
    for (const JournalEntry& e : fake_->Journal()) {
      if (e.route == "FolderAdd") journaled.push_back(e.status);
    }
    // Comparing the whole list also rules out a second entry for the same request.
    EXPECT_EQ(journaled, std::vector<int>{0}) << "journaled as closed without an answer";
  }
}

// A connection the stopped fake still holds carries no request to a handler: what comes on it
// after the stop is closed unanswered.
TEST_F(FaultsTest, AStoppedFakeServesNothingOnAConnectionOpenedBeforeTheStop) {
  Options options = StandardOptions(clock_.get());
  // The fake keeps the idle connection until the request after the stop has come.
  options.keep_alive_seconds = 600;
  StartFake(options);
  Login();
  RawConnection kept(fake_->GatewayPort());
  ASSERT_TRUE(kept.ok());
  // Sent before the hold is set up on this route, so it is answered normally and leaves the
  // connection open for the later request.
  ASSERT_TRUE(kept.Send(RawRequest("GET", kFolderList)));
  const std::string first = kept.ReadAnswer();
  ASSERT_TRUE(HasPrefix(first, "HTTP/1.1 200")) << "the connection is in use before the stop: " << first;

  // A held request shows when the stop has begun: the stop releases it before it waits for the
  // server's connections to end.
  auto hold = fake_->Hold("FolderList", HoldPoint::kBeforeEffect);
  ASSERT_TRUE(hold.has_value());
  auto held = std::async(std::launch::async, [this] { return Call("GET", kFolderList); });
  ASSERT_TRUE((*hold)->AwaitArrivals(1));
  // Runs on its own thread because the stop may not return while the kept connection is still
  // open, and the test has yet to send on it.
  auto stopped = std::async(std::launch::async, [this] { return fake_->Stop(); });
  // The hold is never released by the test, so the return of this call shows that the stop is
  // under way.
  held.get();

  const std::string body = json::Dump(json::Json{{"description", ""}, {"name", "after the stop"}, {"pid", "0"}});
  // Uses FolderAdd, which has no hold and leaves a visible folder, so a request that was handled
  // after all would show up in the last check.
  ASSERT_TRUE(kept.Send(RawRequest("POST", kFolderAdd, body)));
  EXPECT_EQ(kept.ReadToEnd(), "") << "no answer";
  EXPECT_TRUE(stopped.get().has_value());
  EXPECT_FALSE(FolderExists("after the stop"));
}

TEST(FaultJsonTest, ReadsFaultsAndRefusesBadOnes) {
  auto f = FaultFromJson(json::Json{{"route", "LiteratureAdd"}, {"kind", "stall_after_effect"}, {"delay_ms", 2500},
                                    {"times", 2}});
  ASSERT_TRUE(f.has_value()) << f.error().Text();
  EXPECT_EQ(f->kind, FaultKind::kStallAfterEffect);
  EXPECT_EQ(f->delay, milliseconds(2500));
  EXPECT_EQ(f->times, 2);
  // With no status given, this kind falls back to 504.
  EXPECT_EQ(FaultFromJson(json::Json{{"kind", "status_after_effect"}})->status, 504);
  // Each entry breaks one rule: an unknown kind, a status of 42, a negative delay, zero times, an
  // unknown key, and a body that is not text.
  for (const json::Json& bad : {json::Json{{"kind", "explode"}}, json::Json{{"kind", "status"}, {"status", 42}},
                                json::Json{{"kind", "delay"}, {"delay_ms", -1}},
                                json::Json{{"kind", "status"}, {"times", 0}},
                                json::Json{{"kind", "status"}, {"colour", "red"}},
                                json::Json{{"kind", "status"}, {"body", 5}}}) {
    EXPECT_FALSE(FaultFromJson(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace qb::fakecloud::testing
