// The network side through the core: the proxy setting with its password kept back, the API
// server in effect, address tests, and HTTP carried out against a real loopback server.
#include <gmock/gmock.h>
#include <httplib.h>

#include <vumo_common/config/service_settings.h>
#include <vumo_common/config/socks.h>
#include <vumo_common/config/store.h>
#include <chrono>
#include <mutex>
#include <thread>

#include "wire_json.h"

namespace standin_test {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

// Shown by main_get_socks in place of a stored password. Sent back as the password, it means that
// the stored one stays.
const std::string kKept = "\u25CF\u25CF\u25CF\u25CF\u25CF\u25CF\u25CF\u25CF";

class Network : public CoreTest {
 protected:
  // What the service would read from the file right now.
  std::optional<vumo_common::config::Socks5Server> socksOnDisk() {
    // A fresh Store is installed before each read, so the answer does not rest on what an earlier
    // Store in this process had loaded.
    vumo_common::config::install_store(std::make_shared<vumo_common::config::Store>());
    return vumo_common::config::config_get_socks();
  }
  // Polls the result of a request started for `url`, as the UI does.
  json pollHttp(const std::string& url) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    json status;
    do {
      // A single space means the request is still running. Null ends the loop as well, and stands
      // for a failed or unknown request; at the deadline the last answer is returned as it is.
      status = value("main_get_http_status", {url});
    } while (status == " " && std::chrono::steady_clock::now() < deadline);
    return status;
  }
};

TEST_F(Network, TheProxyPasswordIsKeptBackAndBoundToItsAddress) {
  EXPECT_EQ(value("main_get_socks"), json::array());
  EXPECT_EQ(value("main_get_proxy_status"), false);
  value("main_set_socks", {"127.0.0.1:1080", "user", "pa55"});
  EXPECT_EQ(value("main_get_socks"), (json{"127.0.0.1:1080", "user", kKept}));
  EXPECT_EQ(value("main_get_proxy_status"), true);

  // The user name changes while the address stays, so the placeholder is accepted and pa55 remains
  // on disk under user2.
  value("main_set_socks", {"127.0.0.1:1080", "user2", kKept});
  EXPECT_EQ(socksOnDisk(), (vumo_common::config::Socks5Server{"127.0.0.1:1080", "user2", "pa55"}))
      << "the shown placeholder keeps the stored password";
  EXPECT_THAT(error("main_set_socks", {"10.9.9.9:1080", "user2", kKept}), "INVALID_ARGUMENT")
      << "a new address needs the password typed again";
  // The refused call must leave the earlier setting whole, so the old address is still the one on
  // disk.
  EXPECT_EQ(socksOnDisk()->proxy, "127.0.0.1:1080");
  // A new process has nothing in memory, so this answer comes from the files. A reply is a pair of
  // 0 and the value, and the password is held back there too.
  EXPECT_EQ(inNewProcess({{"main_get_socks", json::array()}})[0],
            (json{0, {"127.0.0.1:1080", "user2", kKept}}));

  // Three empty texts remove the proxy altogether, so the file yields no value and not a server
  // with empty fields.
  value("main_set_socks", {"", "", ""});
  EXPECT_EQ(value("main_get_socks"), json::array());
  EXPECT_EQ(value("main_get_proxy_status"), false);
  EXPECT_EQ(socksOnDisk(), std::nullopt);
}

TEST_F(Network, TheApiServerInEffect) {
  // An explicit API server wins and loses one trailing slash, so two slashes leave one. Without it
  // the address comes from the rendezvous host with port 21114, whether that host names port 21116
  // or none. Port 21114 is dropped from an https address but kept on an http one. The public
  // servers count as in use when the rendezvous option is empty.
  const struct {
    const char* api;
    const char* rendezvous;
    const char* expected;
    bool publicServers;
  } cases[] = {
      {"https://api.example/", "", "https://api.example", true},
      {"https://api.example//", "", "https://api.example/", true},
      {"", "rs.example:21116", "http://rs.example:21114", false},
      {"", "rs.example", "http://rs.example:21114", false},
      {"", "[::1]:21116", "http://[::1]:21114", false},
      {"https://api.example:21114", "", "https://api.example", true},
      {"http://api.example:21114", "", "http://api.example:21114", true},
      {"", "", "", true},
  };
  // Each row writes both options, empty ones included, so nothing carries over from the row
  // before.
  for (const auto& c : cases) {
    value("main_set_option", {"api-server", c.api});
    value("main_set_option", {"custom-rendezvous-server", c.rendezvous});
    EXPECT_EQ(value("main_get_api_server"), c.expected) << c.api << " | " << c.rendezvous;
    EXPECT_EQ(value("main_is_using_public_server"), c.publicServers) << c.rendezvous;
  }
  useClient({{"default-settings", {{"register-device", "N"}}}});
  value("main_set_option", {"api-server", "https://api.example"});
  EXPECT_EQ(value("main_get_api_server"), "") << "a device that is not registered has none";
}

TEST_F(Network, AddressTests) {
  // Port 99999 is above the limit of 65535, and a colon with no port after it is refused too. An
  // IPv6 address needs brackets to set its port apart.
  const struct {
    const char* server;
    bool withProxy;
    bool valid;
  } cases[] = {
      {"127.0.0.1:21116", false, true},       {"localhost", false, true},
      {"[::1]:21116", false, true},           {"bad host!", false, false},
      {"localhost:99999", false, false},      {"localhost:", false, false},
      {"no-such-host.invalid", false, false},
  };
  // The operation answers with an empty text for a valid server and with some other text for a bad
  // one, hence the comparison before the check.
  for (const auto& c : cases)
    EXPECT_EQ(value("main_test_if_valid_server", {c.server, c.withProxy}) == "", c.valid) << c.server;
  // The same name failed in the table with withProxy false; with a proxy set and the flag true it
  // passes unresolved.
  value("main_set_socks", {"127.0.0.1:1080", "", ""});
  EXPECT_EQ(value("main_test_if_valid_server", {"no-such-host.invalid", true}), "")
      << "through a proxy the name is resolved on the far side";
}

TEST_F(Network, HttpThroughTheCore) {
  httplib::Server server;
  // Method, body and Authorization header come back in the answer, so one response shows whether
  // all three were passed on.
  auto echo = [](const httplib::Request& req, httplib::Response& res) {
    res.status = req.path == "/missing" ? 404 : 200;
    res.set_header("X-Echo-Auth", req.get_header_value("Authorization"));
    res.set_content(req.method + " " + req.body, "text/plain");
  };
  server.Get(R"(/.*)", echo);
  server.Post(R"(/.*)", echo);
  server.Put(R"(/.*)", echo);
  server.Delete(R"(/.*)", echo);
  // Binding comes before the thread starts, so the port number is known when the URLs are built.
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { server.listen_after_bind(); });
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  const std::string headers = R"({"Authorization":"Bearer tok","Content-Type":"application/json"})";

  // A null body arrives as an empty one, which is why the expected answers for get and delete end
  // in a space. The 404 row shows that an error status is still a result and not a failed request.
  const struct {
    const char* method;
    json body;
    const char* path;
    int status;
    const char* answer;
  } cases[] = {{"get", nullptr, "/api/currentUser", 200, "GET "},
               {"post", R"({"id":"1"})", "/api/login", 200, R"(POST {"id":"1"})"},
               {"put", "x", "/api/ab", 200, "PUT x"},
               {"delete", nullptr, "/api/ab/1", 200, "DELETE "},
               {"get", nullptr, "/missing", 404, "GET "}};
  for (const auto& c : cases) {
    const std::string url = base + c.path;
    // Starting a request answers null at once; its outcome is fetched later under the same URL.
    EXPECT_EQ(call("main_http_request", {url, c.method, c.body, headers}), (json{0, nullptr})) << c.method;
    const json status = pollHttp(url);
    ASSERT_TRUE(status.is_string()) << c.method << " " << status.dump();
    // The status is a text that itself holds JSON, so it has to be parsed a second time.
    const json result = json::parse(status.get<std::string>());
    EXPECT_EQ(result["status_code"], c.status) << c.method;
    EXPECT_EQ(result["body"], c.answer) << c.method;
    EXPECT_EQ(result["headers"]["X-Echo-Auth"], "Bearer tok") << c.method;
    EXPECT_EQ(value("main_get_http_status", {url}), nullptr) << "a result is handed out once";
  }

  // The server is gone before the next request, so nothing answers on its port and the connection
  // fails. Stopping first is what lets the join return.
  server.stop();
  serving.join();
  value("main_http_request", {base + "/gone", "get", nullptr, "{}"});
  EXPECT_EQ(pollHttp(base + "/gone"), nullptr) << "a failed request answers none";
  EXPECT_EQ(value("main_get_http_status", {base + "/never-started"}), nullptr);

  // Each row breaks one rule and is refused by the call itself, with the code in the second place
  // of the reply and the reason in the third. The server is already stopped, so none of these
  // refusals can come from it.
  const struct {
    json args;
    const char* why;
  } refused[] = {{{base, "patch", nullptr, "{}"}, "Unsupported HTTP method"},
                 {{"file:///etc/passwd", "get", nullptr, "{}"}, "not an HTTP address"},
                 {{base, "get", nullptr, "[]"}, "not a JSON object"},
                 {{base, "get", nullptr, R"({"X":"a\r\nHost: evil"})"}, "line break"},
                 {{base, "get", nullptr, R"({"X":1})"}, "not a text"}};
  for (const auto& r : refused) {
    const json reply = call("main_http_request", r.args);
    EXPECT_EQ(reply[1], "INVALID_ARGUMENT") << r.args.dump();
    EXPECT_THAT(reply[2].get<std::string>(), HasSubstr(r.why));
  }
}

TEST_F(Network, HttpGoesThroughTheProxyInEffect) {
  httplib::Server proxy;
  // The handler writes seen on a server thread while the test reads it, so both sides take this
  // lock.
  std::mutex mutex;
  std::string seen;
  // A proxy is sent the whole URL as the request target, not a path starting with a slash, so the
  // pattern accepts anything and the target is recorded in full.
  proxy.Get(R"(.*)", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mutex);
    seen = req.target;
    res.set_content("answered by the proxy", "text/plain");
  });
  const int port = proxy.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { proxy.listen_after_bind(); });
  value("main_set_socks", {"http://127.0.0.1:" + std::to_string(port), "", ""});
  // Nothing listens at the target: only the proxy can answer.
  const std::string url = "http://127.0.0.1:9/api/peers";
  value("main_http_request", {url, "get", nullptr, "{}"});
  const json status = pollHttp(url);
  ASSERT_TRUE(status.is_string()) << status.dump();
  EXPECT_EQ(json::parse(status.get<std::string>())["body"], "answered by the proxy");
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(seen, url);
  }
  proxy.stop();
  serving.join();
}

TEST_F(Network, StatusQueries) {
  EXPECT_EQ(value("main_get_async_status"), "");
  // The status is empty until an operation leaves one; asking for the id x does so, and the text
  // is then no longer empty.
  value("main_change_id", {"x"});
  EXPECT_THAT(value("main_get_async_status").get<std::string>(), Not(IsEmpty()));
  const json status = json::parse(value("main_get_connect_status").get<std::string>());
  EXPECT_EQ(status, (json{{"status_num", 1}, {"video_conn_count", 0}}));
  EXPECT_EQ(value("main_check_connect_status"), nullptr);
  EXPECT_EQ(value("option_synced"), true);
}

}  // namespace
}  // namespace standin_test
