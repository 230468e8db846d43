// The REST client base against an independent Beast HTTP server on loopback: every verb, redirects,
// failure statuses, refused connections, read timeouts, chunked and charset-declaring answers, and
// server-sent events.
#include "vyrHTTP_API.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "vyrHTTPServer.h"
#include "vyrMessageOf.h"
#include "vyrPlatformPeers.h"
#include "vyrRandom.h"

namespace vyr {
namespace {

using namespace vyrtest;
using namespace std::chrono_literals;

// The User-Agent every request is expected to carry by default; the raw-wire check at the end of
// the next test also fixes its place among the headers.
constexpr const char* cUserAgent = "Mozilla/5.0 (vyrWebSockets 2025.1.0)";

// The route echoes the method and body back, so each call's return value and the server's record
// of the request can both be checked against one table row.
TEST(RestClient, EachVerbSendsItsMethodBodyAndHeaders) {
  THTTPServer server;
  server.Route("/echo", [](const THTTPRequest& aRequest) {
    return Answer(200, aRequest.Method + " " + aRequest.Body, {{"Content-Type", "text/plain; charset=utf-8"}});
  });
  const std::string url = server.Url("/echo?x=1");
  TvyrHTTPAPI_client rest;
  const TvyrHeaderLines headers{"X-MBX-APIKEY: abc", "content-type: application/json"};
  // Headers marks the rows that pass the shared header lines, and HasBody the rows whose request
  // must carry a Content-Length; an empty POST body still counts and gives "0", while GET and a
  // body-less DELETE send none.
  const struct {
    const char* Name;
    std::function<std::string()> Call;
    std::string Method, Body;
    bool Headers, HasBody;
  } cases[] = {
      {"GET", [&] { return rest.Get(url); }, "GET", "", false, false},
      {"GET with headers", [&] { return rest.Get(url, headers); }, "GET", "", true, false},
      {"POST", [&] { return rest.Post(url, "a=1&b=2"); }, "POST", "a=1&b=2", false, true},
      {"POST, empty body", [&] { return rest.Post(url, ""); }, "POST", "", false, true},
      {"POST with headers", [&] { return rest.Post(url, "{\"a\":1}", headers); }, "POST", "{\"a\":1}", true, true},
      {"PUT", [&] { return rest.Put(url, "{\"p\":1}", headers); }, "PUT", "{\"p\":1}", true, true},
      {"PATCH", [&] { return rest.Patch(url, "{\"q\":2}"); }, "PATCH", "{\"q\":2}", false, true},
      {"DELETE, no body", [&] { return rest.Delete(url, headers); }, "DELETE", "", true, false},
      {"DELETE with a body", [&] { return rest.Delete(url, {}, "{\"id\":7}"); }, "DELETE", "{\"id\":7}", false, true},
  };
  // Each row is checked against LastRequest right after its own call, so the record read is the
  // one that row produced.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(c.Call(), c.Method + " " + c.Body);
    const THTTPRequest request = server.LastRequest();
    EXPECT_EQ(request.Method, c.Method);
    // The query string reaches the server unchanged in the request target.
    EXPECT_EQ(request.Target, "/echo?x=1");
    // The request line must be HTTP/1.1, as the raw check at the end spells out.
    EXPECT_EQ(request.Version, 11);
    EXPECT_EQ(request.Body, c.Body);
    EXPECT_EQ(request.Header("User-Agent"), cUserAgent);
    // Header lines are passed as "Name: value" strings; the lowercase "content-type" line is still
    // found under "Content-Type".
    EXPECT_EQ(request.Header("X-MBX-APIKEY"), c.Headers ? "abc" : "");
    // No type is invented for a body, and no "100 Continue" round trip is asked for.
    EXPECT_EQ(request.Header("Content-Type"), c.Headers ? "application/json" : "");
    EXPECT_FALSE(request.HasHeader("Expect"));
    EXPECT_EQ(request.Header("Content-Length"), c.HasBody ? std::to_string(c.Body.size()) : "");
  }
  // The wire form of the simplest request, byte for byte.
  rest.Get(url);
  EXPECT_EQ(server.LastRequest().Raw, "GET /echo?x=1 HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.Port()) +
                                          "\r\nAccept: */*\r\nUser-Agent: " + cUserAgent + "\r\n\r\n");
}

TEST(RestClient, BodiesGoOutAsUTF8) {
  THTTPServer server;
  server.Route("/b", Answer(200, "ok"));
  TvyrHTTPAPI_client rest;
  const std::string text = "pr\xC3\xA9" "cis \xE2\x82\xAC";  // "précis €"
  rest.Post(server.Url("/b"), text);
  // The server receives exactly the bytes passed in, not a re-encoded form, for POST and again for
  // PUT.
  EXPECT_EQ(server.LastRequest().Body, text);
  rest.Put(server.Url("/b"), text);  // the system's 8-bit code page is UTF-8
  EXPECT_EQ(server.LastRequest().Body, text);
}

// Every redirect chain ends at /final, which echoes the method it finally received.
TEST(RestClient, FollowsRedirects) {
  THTTPServer server;
  server.Route("/final", [](const THTTPRequest& aRequest) { return Answer(200, aRequest.Method + " final"); });
  server.Route("/302", Answer(302, "", {{"Location", "/final"}}));
  server.Route("/301", Answer(301, "", {{"Location", "/307"}}));
  server.Route("/307", Answer(307, "", {{"Location", "/final"}}));
  server.Route("/303", Answer(303, "", {{"Location", "/final"}}));
  server.Route("/loop", Answer(302, "", {{"Location", "/loop"}}));
  TvyrHTTPAPI_client rest;
  EXPECT_EQ(rest.Get(server.Url("/302")), "GET final");
  EXPECT_EQ(rest.Get(server.Url("/301")), "GET final");
  EXPECT_EQ(rest.Post(server.Url("/303"), "x=1"), "GET final");  // RFC 9110 15.4.4: 303 asks for GET
  // /302 then /final is 2 requests, /301 to /307 to /final is 3, and /303 to /final is 2, so 7 in
  // all; the count is taken before the /loop call adds more.
  EXPECT_EQ(server.Requests().size(), 7u);
  // /loop redirects to itself, so the call must end in a thrown error with a non-empty message.
  EXPECT_NE(MessageOf([&] { rest.Get(server.Url("/loop")); }), "");
}

// Without a handler a 400 is thrown as TvyrHTTPProtocolException; with one, the same error goes to
// the handler and the call returns an empty string.
TEST(RestClient, FailureStatusCarriesTheBody) {
  THTTPServer server;
  const std::string document = "{\"code\":-1121,\"msg\":\"Invalid symbol.\"}";
  server.Route("/bad", Answer(400, document, {{"Content-Type", "application/json"}}));
  TvyrHTTPAPI_client rest;
  try {
    rest.Get(server.Url("/bad"));
    // Reached only if the call returned normally, which fails the test.
    ADD_FAILURE() << "no exception";
  } catch (const TvyrHTTPProtocolException& e) {
    // The message is the status line, then ". ", then the response body as sent.
    EXPECT_STREQ(e.what(), ("HTTP/1.1 400 Bad Request. " + document).c_str());
    EXPECT_EQ(e.ErrorCode(), 400);
    EXPECT_EQ(e.ErrorMessage(), document);
  }
  std::vector<std::string> reported;
  // Once a handler is set, errors are passed to it instead of being thrown; aSender is the client
  // that made the call.
  rest.OnHTTPAPIException = [&](TvyrHTTPAPI_client& aSender, const std::exception& aError) {
    EXPECT_EQ(&aSender, &rest);
    reported.push_back(aError.what());
  };
  // A DELETE with a body takes the same failure path as the GET above.
  EXPECT_EQ(rest.Delete(server.Url("/bad"), {}, "{}"), "");
  EXPECT_EQ(reported, std::vector<std::string>{"HTTP/1.1 400 Bad Request. " + document});
}

TEST(RestClient, RefusedConnectionGoesToTheHandlerOnce) {
  // The port comes from FreeLoopbackPort, so the connection is expected to be refused.
  const std::string url = "http://127.0.0.1:" + std::to_string(FreeLoopbackPort()) + "/x";
  TvyrHTTPAPI_client rest;
  // With no handler set, the refusal surfaces as TvyrSocketException.
  EXPECT_THROW(rest.Get(url), TvyrSocketException);
  int calls = 0;
  std::string message;
  rest.OnHTTPAPIException = [&](TvyrHTTPAPI_client&, const std::exception& aError) {
    ++calls;
    message = aError.what();
  };
  EXPECT_EQ(rest.Post(url, "a=1"), "");
  // One failed call reports to the handler exactly once.
  EXPECT_EQ(calls, 1);
  EXPECT_NE(message, "");
}

TEST(RestClient, ReadTimeout) {
  THTTPServer server;
  // One response value serves two routes: /slow waits 10 s, /later 300 ms.
  THTTPResponse slow = Answer(200, "late");
  slow.Delay = 10s;
  server.Route("/slow", slow);
  // 300 ms is beyond the 200 ms limit set below, so /later can only answer because that limit is
  // then removed.
  slow.Delay = 300ms;
  server.Route("/later", slow);
  TvyrHTTPAPI_client rest;
  rest.SetReadTimeout(200);
  EXPECT_EQ(MessageOf([&] { rest.Get(server.Url("/slow")); }), "Read timed out: no answer from the server within 200 ms.");
  rest.SetReadTimeout(0);  // no limit
  EXPECT_EQ(rest.Get(server.Url("/later")), "late");
}

// The answer has no fixed length; its three chunks must be joined into one body, for GET and for
// PUT alike.
TEST(RestClient, ChunkedAnswer) {
  THTTPServer server;
  THTTPResponse chunked;
  chunked.Chunks = {"{\"a\":", "1,\"b\":", "[2,3]}"};
  server.Route("/c", chunked);
  TvyrHTTPAPI_client rest;
  EXPECT_EQ(rest.Get(server.Url("/c")), "{\"a\":1,\"b\":[2,3]}");
  EXPECT_EQ(rest.Put(server.Url("/c"), "{}"), "{\"a\":1,\"b\":[2,3]}");
}

// GET and POST read every answer as UTF-8 whatever charset it declares, while PUT, PATCH and
// DELETE honour a declared charset and fall back to UTF-8 without one.
TEST(RestClient, GetAndPostReadUTF8OthersTheDeclaredCharset) {
  THTTPServer server;
  // Under ISO-8859-1 the single byte 0xE9 becomes the two UTF-8 bytes C3 A9, so PUT turns this
  // body into cafe, while GET, reading UTF-8, gets replaced.
  server.Route("/latin1", Answer(200, "caf\xE9", {{"Content-Type", "text/plain; charset=ISO-8859-1"}}));
  server.Route("/utf8", Answer(200, "caf\xC3\xA9", {{"Content-Type", "application/json;charset=\"utf-8\""}}));
  server.Route("/none", Answer(200, "caf\xE9"));
  TvyrHTTPAPI_client rest;
  // cafe is the expected UTF-8 result of a correct decode; replaced is what the lone 0xE9 byte
  // becomes when read as UTF-8.
  const std::string cafe = "caf\xC3\xA9", replaced = "caf\xEF\xBF\xBD";
  const struct {
    const char* Path;
    std::string ByGet, ByPut;
  } cases[] = {
      {"/latin1", replaced, cafe},
      {"/utf8", cafe, cafe},
      {"/none", replaced, replaced},  // no charset: UTF-8, invalid bytes replaced
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Path);
    EXPECT_EQ(rest.Get(server.Url(c.Path)), c.ByGet);
    EXPECT_EQ(rest.Post(server.Url(c.Path), ""), c.ByGet);
    EXPECT_EQ(rest.Put(server.Url(c.Path), ""), c.ByPut);
    EXPECT_EQ(rest.Patch(server.Url(c.Path), ""), c.ByPut);
    EXPECT_EQ(rest.Delete(server.Url(c.Path)), c.ByPut);
  }
}

// The server sends two events in one chunk and then keeps the connection open, so only the
// handler's cancel ends each call.
TEST(RestClient, ServerSentEventsReachTheHandlerAndCancelCloses) {
  THTTPServer server;
  THTTPResponse stream;
  stream.Headers = {{"Content-Type", "text/event-stream"}};
  stream.Chunks = {"event: ticker\ndata: {\"p\":1}\nevent: trade\ndata: {\"p\":2}\n"};  // two events, one chunk
  stream.StayOpen = true;
  server.Route("/events", stream);
  TvyrHTTPAPI_client rest;
  std::vector<TvyrSSEEvent> events;
  // The handler gets the event name, its data and a cancel flag; setting the flag stops reading
  // the stream.
  rest.OnHTTPAPISSE = [&](TvyrHTTPAPI_client&, const std::string& aEvent, const std::string& aData, bool& aCancel) {
    events.push_back({aEvent, aData});
    // Cancelling on the second event means both events from the single chunk must be parsed and
    // delivered before the call returns.
    aCancel = events.size() == 2;
  };
  for (const bool post : {false, true}) {
    SCOPED_TRACE(post ? "POST" : "GET");
    events.clear();
    // A streamed call returns an empty string; the trailing true of each call asks for the stream.
    EXPECT_EQ(post ? rest.Post(server.Url("/events"), "{}", {}, nullptr, false, true) : rest.Get(server.Url("/events"), {}, true), "");
    EXPECT_EQ(events, (std::vector<TvyrSSEEvent>{{"ticker", "{\"p\":1}"}, {"trade", "{\"p\":2}"}}));
    const THTTPRequest request = server.LastRequest();
    // A streamed request asks for an event stream and forbids cached answers.
    EXPECT_EQ(request.Header("Accept"), "text/event-stream;charset=UTF-8");
    EXPECT_EQ(request.Header("Cache-Control"), "no-store");
  }
  // The stream never ends by itself: only the client's close ends the server's side.
  EXPECT_TRUE(server.WaitFor([&] { return server.ClosedConnections() == 2; }));
}

TEST(RestClient, SSEChunkParsing) {
  const struct {
    const char* Name;
    std::string Chunk;
    std::vector<TvyrSSEEvent> Events;
  } cases[] = {
      {"two events, one line feed apart", "event: a\ndata: 1\nevent: b\ndata: 2\n", {{"a", "1"}, {"b", "2"}}},
      {"two events, blank line apart", "event: a\ndata: 1\n\nevent: b\ndata: 2\n\n", {{"a", "1"}, {"b", "2"}}},
      {"CR LF and padding", "event: a\r\ndata:  x y \r\n\r\n", {{"a", "x y"}}},
      {"data only", "data: {\"k\":1}\n\n", {{"", "{\"k\":1}"}}},
      {"data over two lines", "data: one\ndata: two\n\n", {{"", "one\ntwo"}}},
      {"a comment only", ": keep-alive\n\n", {}},
      {"not an event stream", "plain text", {{"", "plain text"}}},
      {"empty", "", {}},
  };
  // A new event line starts a new event even without a blank line; CR LF ends lines like LF;
  // spaces around data are trimmed; several data lines join with a line feed; comment lines yield
  // nothing; text without field lines becomes one data-only event.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(ParseSSEChunk(c.Chunk), c.Events);
  }
}

TEST(RestClient, MultipartPost) {
  // The byte source is fixed only while the form is constructed and reset straight afterwards, so
  // code that runs later gets the default source back.
  SetRandomSource([](std::span<std::uint8_t> aBytes) {
    for (std::size_t i = 0; i < aBytes.size(); ++i) aBytes[i] = static_cast<std::uint8_t>(i);
  });
  TvyrMultipartFormData form;
  SetRandomSource({});
  form.AddFormField("symbol", "BTCUSDT");
  // The quote in the field name becomes %22 and the CR LF in the file name becomes %0D%0A, so
  // neither can break the header line.
  form.AddFile("file\"name", "a\r\nb.txt", "bytes\x01", "text/plain");
  THTTPServer server;
  server.Route("/upload", Answer(200, "stored", {{"Content-Type", "text/plain; charset=utf-8"}}));
  TvyrHTTPAPI_client rest;
  // With a form given, the form is sent as the body and the "ignored" string is not.
  EXPECT_EQ(rest.Post(server.Url("/upload"), "ignored", {}, &form), "stored");
  const THTTPRequest request = server.LastRequest();
  const std::string boundary = form.Boundary();
  EXPECT_EQ(boundary.rfind("vyrBoundary", 0), 0u);
  EXPECT_EQ(request.Header("Content-Type"), "multipart/form-data; boundary=" + boundary);
  // Each part opens with "--" and the boundary, then its headers, a blank line, the content and CR
  // LF; the final boundary ends with "--".
  EXPECT_EQ(request.Body, "--" + boundary + "\r\nContent-Disposition: form-data; name=\"symbol\"\r\n\r\nBTCUSDT\r\n--" +
                              boundary +
                              "\r\nContent-Disposition: form-data; name=\"file%22name\"; filename=\"a%0D%0Ab.txt\"\r\n"
                              "Content-Type: text/plain\r\n\r\nbytes\x01\r\n--" +
                              boundary + "--\r\n");
}

}  // namespace
}  // namespace vyr

// ---------------------------------------------------------------------------------------------
// REST operations as rows

namespace vyr {
namespace {

using namespace vyrtest;

// A venue made of rows and a Sign hook that shows what it saw.
class TRowVenue : public TvyrHTTPAPI_client {
public:
  // A row gives the method and the path below the endpoint's base URL.
  static constexpr TvyrRestOp cTime{TvyrHTTPMethod::hmGet, "/v1/time"};
  // {id} is filled from the argument of that name; the remaining arguments go to the query string.
  static constexpr TvyrRestOp cOrder{TvyrHTTPMethod::hmGet, "/v1/orders/{id}/fills", TvyrRestAuth::raSigned};
  // Arguments travel as a URL-encoded form body, and the row is keyed, so Sign runs for it.
  static constexpr TvyrRestOp cForm{TvyrHTTPMethod::hmPost, "/v1/form", TvyrRestAuth::raKey, TvyrRestArgs::raForm};
  // Arguments become a JSON object with string values.
  static constexpr TvyrRestOp cJSON{TvyrHTTPMethod::hmPut, "/v1/json", TvyrRestAuth::raSigned, TvyrRestArgs::raJSON};
  // A public row, so Sign is skipped, sent to the "Other" endpoint instead of "Rest".
  static constexpr TvyrRestOp cOther{TvyrHTTPMethod::hmDelete, "/v2/x", TvyrRestAuth::raPublic, TvyrRestArgs::raQuery,
                                     "Other"};

  explicit TRowVenue(const THTTPServer& aServer) {
    // Two REST endpoints in one table named ROWS, rooted at /base and /other on the test server.
    SetEndpoints(std::make_shared<TvyrEndpointTable>(
        "ROWS", std::vector<TvyrEndpoint>{{"Rest", TvyrEndpointKind::ekRest, aServer.Url("/base")},
                                          {"Other", TvyrEndpointKind::ekRest, aServer.Url("/other")}}));
    // A fixed clock and nonce make the X-Seen text predictable.
    Clock = [] { return std::int64_t{1700000000123}; };
    // With every byte 0xAB, NonceHex(2) reads "ABAB".
    NonceSource = [](std::span<std::uint8_t> aBytes) {
      for (auto& b : aBytes) b = 0xAB;
    };
    OnHTTPAPIException = [](TvyrHTTPAPI_client&, const std::exception&) {};  // unrouted paths answer 404
  }

protected:
  // A row with no endpoint name falls back to "Rest".
  std::string BaseURL(const TvyrRestOp& aOp) const override {
    return Endpoints().URL(aOp.Endpoint.empty() ? std::string_view("Rest") : aOp.Endpoint);
  }
  // Target() leaves out the base path: the server sees /base/v1/form while Sign sees /v1/form; an
  // empty body leaves two spaces in a row.
  void Sign(TvyrRestRequest& aRequest) override {
    aRequest.Headers.push_back("X-Seen: " + std::string(aRequest.Verb()) + " " + aRequest.Target() + " " +
                               aRequest.Body + " " + std::to_string(Clock()) + " " + NonceHex(2));
  }
};

// Only /v1/time is routed; the other rows draw a 404 that the constructor's handler swallows,
// which is enough because only the sent request is checked.
TEST(RestRows, CallBuildsEachRowAndSignsOnlySignedOrKeyedRows) {
  THTTPServer server;
  server.Route("/base/v1/time", Answer(200, "t"));
  TRowVenue venue(server);
  const struct {
    const char* Name;
    std::function<std::string()> Call;
    // In the path a space becomes %20 and a slash %2F; in the query & and = become %26 and %3D, so
    // a value cannot add a parameter; a body passed to Call is sent as given.
    std::string Method, Target, Body, Seen;
  } cases[] = {
      {"public", [&] { return venue.Call(TRowVenue::cTime); }, "GET", "/base/v1/time", "", ""},
      {"path and query encoded", [&] { return venue.Call(TRowVenue::cOrder, {{"id", "a b/c"}, {"limit", "5&x=1"}}); },
       "GET", "/base/v1/orders/a%20b%2Fc/fills?limit=5%26x%3D1", "",
       "GET /v1/orders/a%20b%2Fc/fills?limit=5%26x%3D1  1700000000123 ABAB"},
      {"form body", [&] { return venue.Call(TRowVenue::cForm, {{"pair", "XBT/USD"}, {"n", "1"}}); }, "POST",
       "/base/v1/form", "pair=XBT%2FUSD&n=1", "POST /v1/form pair=XBT%2FUSD&n=1 1700000000123 ABAB"},
      {"JSON body", [&] { return venue.Call(TRowVenue::cJSON, {{"a", "\"q\""}}); }, "PUT", "/base/v1/json",
       R"({"a":"\"q\""})", R"(PUT /v1/json {"a":"\"q\""} 1700000000123 ABAB)"},
      {"given body", [&] { return venue.Call(TRowVenue::cJSON, {}, "[1]"); }, "PUT", "/base/v1/json", "[1]",
       "PUT /v1/json [1] 1700000000123 ABAB"},
      {"named endpoint", [&] { return venue.Call(TRowVenue::cOther, {{"k", "v"}}); }, "DELETE", "/other/v2/x?k=v", "",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    c.Call();
    const auto request = server.LastRequest();
    EXPECT_EQ(request.Method, c.Method);
    EXPECT_EQ(request.Target, c.Target);
    EXPECT_EQ(request.Body, c.Body);
    // Rows that Sign skips have no X-Seen header, which reads as "".
    EXPECT_EQ(request.Header("X-Seen"), c.Seen);
  }
}

TEST(RestRows, DotSegmentsAreRefusedBeforeAnythingIsSent) {
  THTTPServer server;
  TRowVenue venue(server);
  // "." or ".." as a path argument throws, naming the quoted value, before any request goes out.
  for (const char* id : {".", ".."}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(MessageOf([&] { venue.Call(TRowVenue::cOrder, {{"id", id}}); }),
              std::string("'") + id + "' cannot be a path segment");
  }
  // "..." is sent, draws a 404 and returns "" through the handler; it is the single request
  // counted next.
  EXPECT_EQ(venue.Call(TRowVenue::cOrder, {{"id", "..."}}), "");  // only the two dot segments are special
  EXPECT_EQ(server.Requests().size(), 1u);
}

TEST(RestRows, EndpointTableNamesAndUnknownNames) {
  TvyrEndpointTable table("VENUE", {{"Stream", TvyrEndpointKind::ekStream, "wss://a"},
                                    {"Rest", TvyrEndpointKind::ekRest, "https://b"}});
  // SetURL replaces an entry's URL by name.
  table.SetURL("Rest", "https://c");
  EXPECT_EQ(table.URL("Rest"), "https://c");
  // Names lists the entries in declaration order, joined by ", ".
  EXPECT_EQ(table.Names(), "Stream, Rest");
  // An unknown name throws a message naming both the table and the entry.
  EXPECT_EQ(MessageOf([&] { table.URL("Nope"); }), "Unknown endpoint VENUE.Nope");
}

// ---- Connections kept between calls ----

TEST(RestConnections, CallsOfOneClientShareAConnectionAndTLSSessionsOthersDoNot) {
  THTTPServer server({true});
  server.Route("/r", Answer(200, "ok"));
  THTTPResponse bye = Answer(200, "bye", {{"Connection", "close"}});
  bye.Close = true;  // with close_notify: OpenSSL forgets a TLS 1.2 session whose connection just drops
  server.Route("/bye", bye);
  TvyrHTTPAPI_client first, second;
  // Both clients trust the test CA; each must keep a connection of its own and must not take up
  // the other's TLS session.
  first.TLSOptions().RootCertFile = second.TLSOptions().RootCertFile = CaFile();
  // Three calls on one client share a single connection.
  for (int call = 0; call < 3; ++call) EXPECT_EQ(first.Get(server.Url("/r")), "ok");
  EXPECT_EQ(server.Connections(), 1);

  EXPECT_EQ(second.Get(server.Url("/r")), "ok");
  EXPECT_EQ(first.Get(server.Url("/r")), "ok");
  EXPECT_EQ(second.Post(server.Url("/r"), "x=1"), "ok");
  EXPECT_EQ(server.Connections(), 2);        // one each, kept
  EXPECT_EQ(server.ResumedHandshakes(), 0);  // nor did the second take up the first one's TLS session

  // A connection the server ends is opened anew, resuming the client's TLS session.
  EXPECT_EQ(first.Get(server.Url("/bye")), "bye");
  EXPECT_EQ(first.Get(server.Url("/r")), "ok");
  EXPECT_EQ(server.Connections(), 3);
  EXPECT_EQ(server.ResumedHandshakes(), 1);
  std::vector<int> connections;
  for (const auto& request : server.Requests()) connections.push_back(request.Connection);
  // first's three calls on 1, second on 2, first on 1, second on 2, first's /bye on 1, then first
  // on the new 3.
  EXPECT_EQ(connections, (std::vector<int>{1, 1, 1, 2, 1, 2, 1, 3}));
}

// libcurl does not support one connection cache used by two threads at once.
TEST(RestConnections, ACallWhileAnotherRunsGoesOnAConnectionOfItsOwn) {
  // The stream stays open while its handler blocks, and a GET from another thread in that time
  // must complete on a second connection.
  THTTPServer server({true});
  THTTPResponse stream;
  stream.Headers = {{"Content-Type", "text/event-stream"}};
  stream.Chunks = {"data: 1\n"};
  stream.StayOpen = true;
  server.Route("/events", stream);
  server.Route("/r", Answer(200, "ok"));
  TvyrHTTPAPI_client rest;
  rest.TLSOptions().RootCertFile = CaFile();
  std::mutex lock;  // guards the two flags
  std::condition_variable changed;
  bool streaming = false, done = false;
  rest.OnHTTPAPISSE = [&](TvyrHTTPAPI_client&, const std::string&, const std::string&, bool& aCancel) {
    // wait_for releases the lock while waiting, so the main thread can take it to set done.
    std::unique_lock held(lock);
    streaming = true;
    changed.notify_all();
    changed.wait_for(held, 10s, [&] { return done; });  // the stream's call stays on the share meanwhile
    aCancel = true;
  };
  std::jthread streamer([&] { rest.Get(server.Url("/events"), {}, true); });
  {
    std::unique_lock held(lock);
    // The test ends here if the stream delivers nothing within 10 s.
    ASSERT_TRUE(changed.wait_for(held, 10s, [&] { return streaming; }));
  }
  // Runs while the stream's handler is still blocked.
  EXPECT_EQ(rest.Get(server.Url("/r")), "ok");
  {
    std::scoped_lock held(lock);
    done = true;
  }
  changed.notify_all();
  // Joined before counting, so the stream's call has returned and its connection is closed.
  streamer.join();
  // The cancelled stream's connection is gone, and so is the one the second call opened for itself.
  for (int call = 0; call < 2; ++call) EXPECT_EQ(rest.Get(server.Url("/r")), "ok");
  std::vector<int> connections;
  for (const auto& request : server.Requests()) connections.push_back(request.Connection);
  // /events on 1, the concurrent GET on 2, and both later calls on a shared 3, so neither 1 nor 2
  // was kept.
  EXPECT_EQ(connections, (std::vector<int>{1, 2, 3, 3}));
}

// libcurl itself would reuse the connection in the TLS and proxy password cases: it sees neither the
// TLS settings (our context callback applies them) nor an HTTP proxy's credentials.
TEST(RestConnections, OtherSettingsOrAnotherServerGetANewConnection) {
  TTinyproxy tinyproxy;
  // The second proxy is started with the credentials "vyruser vyrpass", which the password row
  // relies on.
  TTinyproxy tinyproxyAuth("vyruser vyrpass");
  THTTPServer server({true});
  THTTPServer other({true});
  server.Route("/r", Answer(200, "ok"));
  other.Route("/r", Answer(200, "ok"));
  TTempDir dir;
  // The same roots under another path; a different file name alone must give a new connection.
  const std::string sameRoots = dir.Write("roots.pem", ReadFileText(CaFile()));
  const auto viaProxy = [](int aPort, std::string aUser = {}, std::string aPassword = {}) {
    TvyrHTTPProxy_Options p;
    p.Enabled = true;
    p.Host = "127.0.0.1";
    p.Port = aPort;
    p.Username = std::move(aUser);
    p.Password = std::move(aPassword);
    return p;
  };
  using TChange = std::function<void(TvyrHTTPAPI_client&)>;
  const TChange none = [](TvyrHTTPAPI_client&) {};
  const std::string here = server.Url("/r"), there = other.Url("/r");
  const std::string byName = "https://localhost:" + std::to_string(server.Port()) + "/r";
  const struct {
    const char* Name;
    TChange Setup, Change;  // before the first call (to here); between it and the second
    std::string SecondURL;
    // Reused says whether the second call may go on the first call's connection.
    bool Reused;
    std::string Failure;  // of the second call; "" = it succeeds
  } cases[] = {
      {"the same settings", none, none, here, true, ""},
      {"another port", none, none, there, false, ""},
      {"another name for the same server", none, none, byName, false, ""},
      {"a proxy", none, [&](auto& r) { r.SetProxy(viaProxy(tinyproxy.Port)); }, here, false, ""},
      {"no proxy any more", [&](auto& r) { r.SetProxy(viaProxy(tinyproxy.Port)); },
       [](auto& r) { r.Proxy().Enabled = false; }, here, false, ""},
      {"another verify depth", none, [](auto& r) { r.TLSOptions().VerifyDepth = 4; }, here, false, ""},
      {"another root file", none, [&](auto& r) { r.TLSOptions().RootCertFile = sameRoots; }, here, false, ""},
      {"another ALPN offer", none, [](auto& r) { r.TLSOptions().ALPNProtocols = {"http/1.1"}; }, here, false, ""},
      {"verification switched off", none, [](auto& r) { r.TLSOptions().VerifyCertificate = false; }, here, false, ""},
      {"another proxy password", [&](auto& r) { r.SetProxy(viaProxy(tinyproxyAuth.Port, "vyruser", "vyrpass")); },
       [](auto& r) { r.Proxy().Password = "wrong"; }, here, false, "HTTP/1.0 401 Unauthorized"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // A fresh client per row, so no connection or session carries over between rows.
    TvyrHTTPAPI_client rest;
    rest.TLSOptions().RootCertFile = CaFile();
    c.Setup(rest);
    // Baselines sum both servers, since the "another port" row ends on the other one.
    const int connections = server.Connections() + other.Connections();
    const int resumed = server.ResumedHandshakes() + other.ResumedHandshakes();
    EXPECT_EQ(rest.Get(here), "ok");
    c.Change(rest);
    // MessageOf turns a thrown error into text; an empty Failure is found in any message, so
    // succeeding rows pass the check.
    const std::string failure = MessageOf([&] { EXPECT_EQ(rest.Get(c.SecondURL), "ok"); });
    EXPECT_NE(failure.find(c.Failure), std::string::npos) << failure;  // a refused tunnel: no old one was taken
    // A failing row stops here, and its counts are not compared.
    if (!c.Failure.empty()) continue;
    // A reused connection adds one to the total over both calls, a fresh one adds two.
    EXPECT_EQ(server.Connections() + other.Connections(), connections + (c.Reused ? 1 : 2));
    // A TLS session is no more taken up than a connection.
    EXPECT_EQ(server.ResumedHandshakes() + other.ResumedHandshakes(), resumed);
  }
}

}  // namespace
}  // namespace vyr
