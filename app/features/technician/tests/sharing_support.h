// The page signed in to the account stand-in's fixture, with the dialogs the
// settings, sharing and rollout tests look into, and the client's own
// requests for what a test sets up on the server.
#pragma once

#include <QComboBox>
#include <QLabel>
#include <QPushButton>

#include <standin_account/sharing_fixture.h>

#include "features/technician/model/technician_model.h"
#include "kit/widgets/overlay.h"
#include "session/glimmerstead_api.h"
#include "technician_support.h"

namespace technician_test {

class SignedInDialogs : public TechnicianPage {
 protected:
  void signedIn(const char* email = standin::kFixtureEmail) {
    open();
    ASSERT_TRUE(signIn(email));
  }
  QWidget* top() {
    const QStringList tags = ctx->dialogManager().tags();
    return tags.isEmpty() ? nullptr : ctx->dialogManager().dialogOf(tags.last());
  }
  // The newest dialog once it has this name, else none.
  QWidget* dialogNamed(const char* name) {
    waitUntil([&] { return top() && top()->objectName() == QLatin1String(name); }, 10s);
    QWidget* d = top();
    return d && d->objectName() == QLatin1String(name) ? d : nullptr;
  }
  template <class W>
  static W* in(QWidget* d, const QString& name) {
    return d ? d->findChild<W*>(name) : nullptr;
  }
  // The label's text while it shows, else empty.
  static QString shown(QWidget* d, const QString& name) {
    auto* label = in<QLabel>(d, name);
    return label && label->isVisibleTo(d) ? label->text() : QString();
  }
  static void choose(QComboBox* box, const QString& value) {
    const int i = box->findData(value);
    ASSERT_GE(i, 0) << value.toStdString();
    box->setCurrentIndex(i);
    emit box->activated(i);
  }
  std::vector<standin::AccountRequest> sent(const std::string& method, const std::string& path) const {
    std::vector<standin::AccountRequest> out;
    for (const auto& r : server.requests())
      if (r.method == method && r.path == path) out.push_back(r);
    return out;
  }
  // A request of the signed-in client: the answer's status (200 or the error's) and body.
  std::pair<int, QJsonObject> call(const QString& path,
                                   std::optional<app::models::GlimmersteadBody> body = {}) {
    std::optional<std::pair<int, QJsonObject>> out;
    auto run = [&]() -> QCoro::Task<void> {
      try {
        QJsonObject answer;
        if (body) {
          QCoro::Task<QJsonObject> posting = model().client()->request(path, *body);
          answer = co_await std::move(posting);
        } else {
          QCoro::Task<QJsonObject> getting = model().client()->request(path);
          answer = co_await std::move(getting);
        }
        out.emplace(200, answer);
      } catch (const app::models::GlimmersteadError& e) {
        out.emplace(e.status, QJsonObject{{"error", e.message}});
      }
    };
    auto running = run();
    EXPECT_TRUE(waitUntil([&] { return out.has_value(); }, 10s));
    return out.value_or(std::pair<int, QJsonObject>{0, {}});
  }
};

}  // namespace technician_test
