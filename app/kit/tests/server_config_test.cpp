// Server settings checked and saved through the stand-in core, taken from a
// pasted text, the account header, the service switch and the printers, in a
// shown window whose notices can be read.
#include "kit/server_config.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <algorithm>
#include <nlohmann/json.hpp>

#include "core/bridge/velmoran_impl.h"
#include "core/option_helpers.h"
#include "kit/tests/kit.h"
#include "kit/translate.h"
#include "testing/bridge_support.h"

namespace app::common {
namespace {

using app::testing::configureCore;
using app::testing::coreCallLog;
using json = nlohmann::json;

// Records the sign-outs the settings ask for.
class FakeAccount : public SignedInAccount {
 public:
  // Empty stands for signed out, which is how the sign-out test tells its rows apart.
  QString user;
  std::vector<std::optional<QString>> signOuts;
  QString userName() const override { return user; }
  QCoro::Task<void> logOut(std::optional<QString> apiServer) override {
    signOuts.push_back(std::move(apiServer));
    co_return;
  }
};

class ServerSettings : public kit_test::KitWindow {
 protected:
  // Later reads of the call log start here.
  void markCalls() { mark = coreCallLog().size(); }
  // Returns the arguments of the calls to one operation since the last mark. The log is copied
  // once up front, so the loop runs over a fixed state.
  std::vector<json> callsTo(const std::string& op) const {
    const json log = coreCallLog();
    std::vector<json> calls;
    for (std::size_t i = mark; i < log.size(); ++i)
      if (log[i]["op"] == op) calls.push_back(log[i]["args"]);
    return calls;
  }
  // The key/value pairs saved, in order.
  std::vector<std::pair<std::string, std::string>> savedOptions() const {
    std::vector<std::pair<std::string, std::string>> saved;
    for (const auto& args : callsTo("main_set_option")) saved.emplace_back(args["key"], args["value"]);
    return saved;
  }
  // Waits for the save to end. One that does not finish is reported as a failure and counts as
  // refused. The errors member is read at the call, so a test may put in a new object beforehand.
  bool save(ServerConfig config, std::optional<ServerConfigFields> fields = std::nullopt) {
    auto answer = runner_test::await(setServerConfig(*ctx, std::move(fields), errors, std::move(config)));
    EXPECT_TRUE(answer.has_value()) << "setServerConfig did not finish";
    return answer.value_or(false);
  }
  void presetApiServer(const QString& server) {
    // The coroutine takes the window and the text as parameters, which live in its frame, and not
    // as captures of a temporary lambda.
    ASSERT_TRUE(runner_test::finished([](WindowContext& c, QString s) -> QCoro::Task<> {
      co_await c.bind().mainSetOption(QStringLiteral("api-server"), s);
    }(*ctx, server)));
    // Moves the mark past the write made here, so that savedOptions shows what the code under test
    // saved and nothing else.
    markCalls();
  }
  QStringList toasts() const {
    QStringList texts;
    for (auto* label : content->findChildren<QLabel*>(QStringLiteral("toast"))) texts << label->text();
    return texts;
  }
  QString tr(const char* text) { return translate(*ctx, QString::fromLatin1(text)); }

  std::shared_ptr<ServerConfigErrors> errors = std::make_shared<ServerConfigErrors>();
  std::size_t mark = 0;
};

TEST_F(ServerSettings, TextsAreCleanedCheckedAndSavedInOrder) {
  // The fields hold bare pointers to these edits, so the edits have to outlive the save.
  std::array<QLineEdit, 4> edits;
  ServerConfigFields fields{&edits[0], &edits[1], &edits[2], &edits[3]};
  errors->relayServer = QStringLiteral("left from before");

  // Outer blanks go and then a single trailing slash: the ID server loses its one slash, while the
  // API server has two and keeps one. The "=" inside the key stays.
  ASSERT_TRUE(save({" 127.0.0.1:21116/ ", "", " https://api.example.test// ", "  k=ey \n"}, fields));

  const std::vector<std::pair<std::string, std::string>> expected{
      {"custom-rendezvous-server", "127.0.0.1:21116"},
      {"relay-server", ""},
      {"api-server", "https://api.example.test/"},
      {"key", "k=ey"}};
  EXPECT_EQ(savedOptions(), expected);
  // The cleaned texts are written back to the edits, so the user sees what was stored.
  EXPECT_EQ(edits[0].text(), "127.0.0.1:21116");
  EXPECT_EQ(edits[2].text(), "https://api.example.test/");
  EXPECT_EQ(edits[3].text(), "k=ey");
  // Only the ID server was there to check; an empty server keeps its old error.
  ASSERT_EQ(callsTo("main_test_if_valid_server").size(), 1u);
  EXPECT_EQ(callsTo("main_test_if_valid_server")[0]["testWithProxy"], true);
  EXPECT_EQ(errors->idServer.value(), "");
  EXPECT_EQ(errors->relayServer.value(), "left from before");
}

TEST_F(ServerSettings, RefusedServersSaveNothing) {
  const QString apiError = tr("API Server") + ": " + tr("invalid_http");
  struct Row {
    // A pointer to member lets the row name which error is expected, while the object it is read
    // from is replaced for each row.
    const char* name;
    ServerConfig config;
    QProperty<QString> ServerConfigErrors::*field;
    QString expectedError;  // empty: any text
    // The checks stop at the first refusal. A bad ID server takes one test, a bad relay server two
    // because the ID server passed first, and the API rows none because both servers are empty.
    int testsAsked;
  };
  const Row rows[] = {
      {"bad ID server", {"not a host!", "127.0.0.1", "", ""}, &ServerConfigErrors::idServer, {}, 1},
      {"bad relay server",
       {"127.0.0.1", "no such:host:here", "", ""},
       &ServerConfigErrors::relayServer,
       {},
       2},
      {"API server without scheme",
       {"", "", "api.example.test", ""},
       &ServerConfigErrors::apiServer,
       apiError,
       0},
      {"API server of another scheme",
       {"", "", "ftp://api.example.test", ""},
       &ServerConfigErrors::apiServer,
       apiError,
       0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A new object for each row, so that an error found below cannot be left over from the row
    // before.
    errors = std::make_shared<ServerConfigErrors>();
    markCalls();
    EXPECT_FALSE(save(row.config));
    const QString error = ((*errors).*row.field).value();
    if (row.expectedError.isEmpty())
      EXPECT_FALSE(error.isEmpty());
    else
      EXPECT_EQ(error, row.expectedError);
    // Checking comes before the first write: in the relay row the ID server was accepted, and
    // still it must not be saved.
    EXPECT_TRUE(savedOptions().empty());
    EXPECT_EQ(int(callsTo("main_test_if_valid_server").size()), row.testsAsked);
  }
}

// Empty texts are written out as well, which is how saving an empty form clears earlier settings.
TEST_F(ServerSettings, AllEmptyIsSavedWithoutChecks) {
  ASSERT_TRUE(save({}));
  EXPECT_TRUE(callsTo("main_test_if_valid_server").empty());
  const std::vector<std::pair<std::string, std::string>> expected{
      {"custom-rendezvous-server", ""}, {"relay-server", ""}, {"api-server", ""}, {"key", ""}};
  EXPECT_EQ(savedOptions(), expected);
}

TEST_F(ServerSettings, ChangedApiServerSignsOutOfTheOldOneOnlyWhenSignedIn) {
  struct Row {
    const char* name;
    QString user;
    QString newServer;
    bool signsOut;
  };
  const Row rows[] = {
      {"signed in, server changed", "alice", "https://new.example.test", true},
      {"signed out, server changed", "", "https://new.example.test", false},
      {"signed in, same server", "alice", "https://old.example.test", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto account = std::make_shared<FakeAccount>();
    account->user = row.user;
    ctx->container().put<SignedInAccount>(account);
    // The old address is stored again for each row, because the first row's save has replaced it.
    presetApiServer(QStringLiteral("https://old.example.test"));
    ASSERT_TRUE(save({"", "", row.newServer, ""}));
    // The sign-out may still be under way when the save answers, so pending work is run before the
    // account is looked at.
    runner_test::drain();
    if (row.signsOut) {
      ASSERT_EQ(account->signOuts.size(), 1u);
      // The old address has to be handed over explicitly, because the stored option already names
      // the new server.
      EXPECT_EQ(account->signOuts[0], QStringLiteral("https://old.example.test"));
    } else {
      EXPECT_TRUE(account->signOuts.empty());
    }
  }
}

// A missing or null member becomes an empty text, while a member of another kind makes the whole
// text invalid. Plain JSON and base64 with its characters in reverse order give the same result.
TEST(ServerConfigText, DecodesJsonOrItsReversedBase64) {
  const QByteArray plain = R"({"host":"id.example.test","relay":"relay.example.test","key":"abc="})";
  QByteArray encoded = plain.toBase64();
  std::reverse(encoded.begin(), encoded.end());
  const ServerConfig full{"id.example.test", "relay.example.test", "", "abc="};
  struct Row {
    const char* name;
    QString text;
    std::optional<ServerConfig> expected;
  };
  const Row rows[] = {
      {"JSON, missing api", QString::fromUtf8(plain), full},
      {"reversed base64", QString::fromLatin1(encoded), full},
      {"null member", R"({"host":"h","api":null})", ServerConfig{"h", "", "", ""}},
      {"JSON list", "[1,2]", std::nullopt},
      {"member of another kind", R"({"host":5})", std::nullopt},
      {"neither", "definitely not a config", std::nullopt},
      {"base64 of no object", QString::fromLatin1(QByteArray("=QM")), std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(ServerConfig::decode(row.text), row.expected);
  }
}

TEST_F(ServerSettings, ImportTellsWhatBecameOfTheText) {
  QByteArray good = R"({"host":"127.0.0.1","api":"https://api.example.test"})";
  QByteArray reversedGood = good.toBase64();
  std::reverse(reversedGood.begin(), reversedGood.end());
  // returnsRecord and saves differ on purpose: a text that parses gives a record even if its
  // servers are then refused, and a refused record writes nothing.
  struct Row {
    const char* name;
    std::optional<QString> text;
    bool returnsRecord;
    const char* toast;
    bool saves;
  };
  const Row rows[] = {
      {"no text", std::nullopt, false, "Clipboard is empty", false},
      {"only spaces", " \n\t ", false, "Clipboard is empty", false},
      {"not a configuration", "hello", false, "Invalid server configuration", false},
      {"no ID server", R"({"relay":"127.0.0.1"})", true, "Invalid server configuration", false},
      {"refused API server", R"({"host":"127.0.0.1","api":"api.example.test"})", true,
       "Invalid server configuration", false},
      {"valid", QString::fromLatin1(reversedGood) + "\n", true, "Import server configuration successfully",
       true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Old notices are deleted first, otherwise the wait below would end at once on the notice of
    // the previous row.
    for (auto* label : content->findChildren<QLabel*>(QStringLiteral("toast"))) delete label;
    markCalls();
    // The record comes back directly, while saving and the notice follow later, so the test waits
    // for the notice before it looks at the saved options.
    const auto record = importConfig(*ctx, std::nullopt, errors, row.text);
    EXPECT_EQ(record.has_value(), row.returnsRecord);
    ASSERT_TRUE(runner_test::spinUntil([&] { return !toasts().isEmpty(); }));
    EXPECT_EQ(toasts(), QStringList{tr(row.toast)});
    EXPECT_EQ(!savedOptions().empty(), row.saves);
  }
}

TEST_F(ServerSettings, HeaderCarriesTheAccountToken) {
  // Without a token the header is still sent, ending in the blank after "Bearer".
  EXPECT_EQ(getHttpHeaders(*ctx), (QMap<QString, QString>{{"Authorization", "Bearer "}}));
  ASSERT_TRUE(runner_test::finished([](WindowContext& c) -> QCoro::Task<> {
    co_await c.bind().mainSetLocalOption(QStringLiteral("access_token"), QStringLiteral("t0ken"));
  }(*ctx)));
  // The same window gives the new token, so the header is built from the stored option at each of
  // the two calls.
  EXPECT_EQ(getHttpHeaders(*ctx), (QMap<QString, QString>{{"Authorization", "Bearer t0ken"}}));
}

// The option stored is "stop-service", so the sense is turned round: starting writes the empty
// text and stopping writes "Y". A refused permission leaves the option as it was.
TEST_F(ServerSettings, ServiceSwitchAsksForPermissionWhenInstalled) {
  struct Row {
    const char* name;
    bool installed;
    bool granted;
    bool start;
    // None and the empty text differ: the empty text is a write that starts the service, none
    // means no write at all.
    std::optional<std::string> stored;  // none: nothing written
  };
  const Row rows[] = {
      {"not installed, stop", false, false, false, "Y"},
      {"installed, refused", true, false, true, std::nullopt},
      {"installed, granted, start", true, true, true, ""},
      {"installed, granted, stop", true, true, false, "Y"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Both answers are set for each row, so that a permission granted in one does not carry into
    // another.
    configureCore({{"main_is_installed", {{"value", row.installed}}},
                   {"main_check_super_user_permission", {{"value", row.granted}}}});
    markCalls();
    ASSERT_TRUE(runner_test::finished(start_service(*ctx, row.start)));
    // Permission is asked for exactly once when installed and not at all otherwise.
    EXPECT_EQ(callsTo("main_check_super_user_permission").size(), row.installed ? 1u : 0u);
    const auto saved = savedOptions();
    if (row.stored) {
      ASSERT_EQ(saved.size(), 1u);
      EXPECT_EQ(saved[0], std::make_pair(std::string("stop-service"), *row.stored));
    } else {
      EXPECT_TRUE(saved.empty());
    }
  }
}

TEST_F(ServerSettings, PrintersLeaveOutTheApplicationsOwn) {
  // Built from the name the core gives, so the test does not depend on what the application is
  // called.
  const std::string own = (appName(*ctx) + " Printer").toStdString();
  struct Row {
    const char* name;
    std::string answer;
    QStringList expected;
  };
  // An answer that is empty, not JSON or not a list gives an empty list and no error. In the good
  // list the order of the remaining printers is kept.
  const Row rows[] = {
      {"list", json{"Office", own, "Lab 2"}.dump(), {"Office", "Lab 2"}},
      {"empty text", "", {}},
      {"not JSON", "Office, Lab 2", {}},
      {"not a list", R"({"name":"Office"})", {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    configureCore({{"main_get_printer_names", {{"value", row.answer}}}});
    EXPECT_EQ(getPrinterNames(*ctx), row.expected);
  }
}

}  // namespace
}  // namespace app::common
