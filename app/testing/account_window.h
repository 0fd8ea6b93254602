// A main window signed in to the stand-in API server as "ana", for the tests of
// the address books and the accessible devices: the server, the account's
// books, a pump that moves the fake clock past the core's polls, and the
// requests the server saw.
#pragma once

#include <standin_api/api_server.h>
#include <QJsonDocument>
#include <QJsonObject>
#include <functional>
#include <string>
#include <vector>

#include "core/bridge/velmoran_impl.h"
#include "session/peer_tab_model.h"
#include "testing/home_window.h"

namespace home_test {

class AccountWindow : public HomeWindow {
 public:
  void SetUp() override {
    HomeWindow::SetUp();
    ASSERT_TRUE(runner_test::finished(
        ctx->bind().mainSetOption(QStringLiteral("api-server"), QString::fromStdString(server.url()))));
    signIn();
  }

  void signIn() {
    token = server.issue_token("ana");
    setLocal(QStringLiteral("access_token"), QString::fromStdString(token));
    lists().user.userName = QStringLiteral("ana");
  }
  void setLocal(const QString& key, const QString& value) {
    ASSERT_TRUE(runner_test::finished(ctx->bind().mainSetLocalOption(key, value)));
  }
  QString local(const QString& key) { return ctx->bind().mainGetLocalOption(key); }
  app::models::PeerLists& lists() { return app::models::PeerLists::of(*ctx); }
  app::models::AbModel& ab() { return lists().ab; }
  app::models::GroupModel& group() { return lists().group; }

  // Runs the event loop, moving the fake clock past the pauses between the
  // core's polls, until `done` holds.
  bool pumpUntil(const std::function<bool()>& done) {
    return runner_test::spinUntil([&] {
      if (clock->pending() > 0) clock->advance(std::chrono::milliseconds(100));
      return done();
    });
  }
  bool run(QCoro::Task<> task) {
    auto finished = std::make_shared<bool>(false);
    auto running = runner_test::finishInto(std::move(task), finished);
    return pumpUntil([&] { return *finished; });
  }
  template <class T>
  std::optional<T> value(QCoro::Task<T> task) {
    auto out = std::make_shared<std::optional<T>>();
    auto running = runner_test::collectInto(std::move(task), out);
    pumpUntil([&] { return out->has_value(); });
    return *out;
  }

  // The requests whose path (without the query) is `path`.
  std::vector<standin::ApiRequest> requestsTo(const std::string& path) const {
    std::vector<standin::ApiRequest> out;
    for (const auto& r : server.requests())
      if (r.target.substr(0, r.target.find('?')) == path) out.push_back(r);
    return out;
  }
  static std::string header(const standin::ApiRequest& r, const std::string& name) {
    for (const auto& [key, value] : r.fields)
      if (QString::fromStdString(key).compare(QString::fromStdString(name), Qt::CaseInsensitive) == 0)
        return value;
    return "<none>";
  }
  // The core's address-book cache as stored.
  QJsonObject abCache() {
    auto text = runner_test::await(ctx->bind().mainLoadAb());
    return text ? QJsonDocument::fromJson(text->toUtf8()).object() : QJsonObject();
  }

  standin::ApiServer server{nullptr};
  std::string token;
};

}  // namespace home_test
