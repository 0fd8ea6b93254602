// The login dialog in the tour: empty, with the server's providers, with a
// refused login, with the providers' error and Retry, both code dialogs, and a
// provider's sign-in address when no browser opens it, folded and whole.
// The API server's answers come from the stand-in core's HTTP results.
#include <dlfcn.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <nlohmann/json.hpp>

#include "core/window_context.h"
#include "features/account/view/login_dialog.h"
#include "kit/widgets/dialog.h"
#include "kit/widgets/overlay.h"
#include "session/account_sign_in.h"
#include "session/peer_tab_model.h"
#include "shell/tour/tour.h"

namespace app::tour {

namespace {

// Drives the real account dialogs against canned server answers and leaves them in a chosen state.
// A stop first sets the core's answers, then opens the dialog, pumps events until the wanted
// widget appears, and only then types or clicks. The answers belong to the whole process, so they
// are tied to the stop's content and reset when it is destroyed. The running dialog task is kept
// in the stop, because the dialog stays open after the setup function returns.
constexpr QSize kLoginSize{900, 640};

// The condition is tested before events are processed, so one that already holds costs nothing. A
// timeout after 5 seconds is silent, and callers have to look at the result themselves.
template <class Pred>
void waitFor(Pred done) {
  QElapsedTimer timer;
  timer.start();
  while (!done() && timer.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// Wraps the map of call names as {"answers": ...}. Without the symbol in this process nothing is
// configured.
void configure(const nlohmann::json& answers) {
  using Configure = bool (*)(const char*);
  // The dumped string is a temporary that lives until the call ends, so the pointer is good only
  // during the call.
  if (auto f = reinterpret_cast<Configure>(dlsym(RTLD_DEFAULT, "standin_configure")))
    f(nlohmann::json{{"answers", answers}}.dump().c_str());
}

// The reset function is looked up when the owner dies, not when the connection is made. Two calls
// for one owner, as in the login-error stop, make the reset run twice.
void resetAnswers(QObject* owner) {
  QObject::connect(owner, &QObject::destroyed, [] {
    using Reset = void (*)();
    if (auto reset = reinterpret_cast<Reset>(dlsym(RTLD_DEFAULT, "standin_reset"))) reset();
  });
}

// Every request through the core gets this answer.
void serverAnswers(QObject* owner, int status, const std::string& body) {
  // The status answer is itself a string of JSON, with the body as a string inside it. For 404 and
  // "{}" the value is the text of an object whose status_code is 404, whose body is the two
  // characters {} and whose headers are empty.
  configure({{"main_get_api_server", {{"value", "http://api.invalid"}}},
             {"main_http_request", {{"value", nullptr}}},
             {"main_get_http_status",
              {{"value",
                nlohmann::json{{"status_code", status}, {"body", body}, {"headers", nlohmann::json::object()}}
                    .dump()}}}});
  resetAnswers(owner);
}

// Drops the dialog's result so that both dialogs fit the one Task<void> type. The task is taken by
// value and so lives in this coroutine's frame for as long as it is awaited.
QCoro::Task<void> hold(QCoro::Task<std::optional<bool>> task) {
  co_await std::move(task);
}

// Returns null when the dialog has not registered under its tag within the time limit, so callers
// check before using it.
QWidget* openLogin(TourStop& stop) {
  models::PeerLists::of(stop.ctx);
  stop.keep = std::make_shared<QCoro::Task<void>>(hold(account::loginDialog(stop.ctx)));
  QWidget* dialog = nullptr;
  waitFor([&] { return (dialog = stop.ctx.dialogManager().dialogOf(account::kLoginDialogTag)) != nullptr; });
  return dialog;
}

// The child is searched for again on each pass, since it may be created only after an answer
// arrives. isVisibleTo asks whether it would show if the dialog did, so a child that exists but is
// hidden does not end the wait. The dialog is returned even if the child never appeared.
QWidget* settled(TourStop& stop, const char* shown) {
  QWidget* dialog = openLogin(stop);
  waitFor([&] {
    auto* w = dialog ? dialog->findChild<QWidget*>(QString::fromLatin1(shown)) : nullptr;
    return w && w->isVisibleTo(dialog);
  });
  return dialog;
}

void codeDialog(TourStop& stop, bool email) {
  models::PeerLists::of(stop.ctx);
  auto* account = stop.ctx.container().find<models::AccountSignIn>();
  models::UserPayload user;
  user.name = QStringLiteral("eva");
  user.email = QStringLiteral("eva@example.invalid");
  // The task goes into stop.keep before the wait, so it is still held once this function has
  // returned.
  stop.keep = std::make_shared<QCoro::Task<void>>(
      hold(account::verificationCodeDialog(stop.ctx, *account, user, QStringLiteral("s"), email)));
  QWidget* dialog = nullptr;
  waitFor([&] {
    return (dialog = stop.ctx.dialogManager().dialogOf(account::kVerificationDialogTag)) != nullptr;
  });
  // The name belongs to a wrapper widget; the line edit that takes the text is inside it.
  auto* code = dialog ? dialog->findChild<QWidget*>(QStringLiteral("codeField")) : nullptr;
  if (auto* field = code ? code->findChild<QLineEdit*>() : nullptr) field->setText(QStringLiteral("12345"));
}

// A provider's sign-in started on a machine whose browser does not open.
void browserFallback(TourStop& stop, bool expand) {
  // Put in place before the dialog opens. It reports failure for every address, so no browser
  // starts.
  stop.ctx.container().put(
      std::make_shared<account::UrlOpener>(account::UrlOpener{[](const QUrl&) { return false; }}));
  serverAnswers(stop.content, 200, R"(["oidc/Lumen","oidc/Quarry"])");
  QWidget* dialog = settled(stop, "oidcOr");
  if (!dialog) return;
  // Set after the provider buttons are there and before the click that starts the sign-in.
  // serverAnswers has already tied the reset to this stop's content, so no second one is needed.
  configure({{"main_account_auth_result",
              {{"value", nlohmann::json{{"state_msg", "Waiting for the browser"},
                                        {"url",
                                         "https://sso.lumen.example/authorize?client_id=glimmerstead&state="
                                         "5f2c9a7e41d84b0f9c3e6a1d2b7f8e90&redirect_uri=https%3A%2F%2Fapi."
                                         "invalid%2Fapi%2Foidc%2Fcallback"}}
                             .dump()}}}});
  auto* provider = dialog->findChild<QPushButton*>(QStringLiteral("provider"));
  if (!provider) return;
  provider->click();
  auto* link = dialog->findChild<QPushButton*>(QStringLiteral("oidcFallbackLink"));
  waitFor([&] { return link && link->isVisibleTo(dialog); });
  // The click unfolds the address; without it the stop keeps the link folded.
  if (expand && link) link->click();
}

}  // namespace

void addLoginStops(Tour& tour) {
  const QString w = QStringLiteral("login");
  tour.add(w, QStringLiteral("empty"), kLoginSize, [](TourStop& stop) {
    serverAnswers(stop.content, 200, "[]");
    openLogin(stop);
  });
  tour.add(w, QStringLiteral("providers"), kLoginSize, [](TourStop& stop) {
    serverAnswers(stop.content, 200, R"(["oidc/Lumen","oidc/Quarry"])");
    settled(stop, "oidcOr");
  });
  tour.add(w, QStringLiteral("login-error"), kLoginSize, [](TourStop& stop) {
    // The providers' query gets a good, empty answer first, so the 401 set later meets only the
    // login.
    serverAnswers(stop.content, 200, "[]");
    QWidget* dialog = openLogin(stop);
    if (!dialog) return;
    // The providers' query ends before the login is answered otherwise.
    QElapsedTimer settle;
    settle.start();
    waitFor([&] { return settle.elapsed() > 500; });
    // This replaces the answer for every request, so it must come after the pause and before the
    // login button is clicked.
    serverAnswers(stop.content, 401, R"({"error":"Wrong username or password"})");
    auto* user = dialog->findChild<QWidget*>(QStringLiteral("loginUser"))->findChild<QLineEdit*>();
    auto* password = dialog->findChild<QWidget*>(QStringLiteral("loginPassword"))->findChild<QLineEdit*>();
    user->setText(QStringLiteral("ana"));
    password->setText(QStringLiteral("not-it"));
    dialog->findChild<QPushButton*>(QStringLiteral("loginButton"))->click();
    auto* field = dialog->findChild<common::PasswordWidget*>(QStringLiteral("loginPassword"));
    // The error is an optional that is filled once the refusal has reached the field.
    waitFor([&] { return field->errorText().has_value(); });
  });
  tour.add(w, QStringLiteral("options-error"), kLoginSize, [](TourStop& stop) {
    // The 404 also goes to the providers' query, which brings up Retry.
    serverAnswers(stop.content, 404, "{}");
    settled(stop, "oidcRetry");
  });
  tour.add(w, QStringLiteral("email-code"), kLoginSize, [](TourStop& stop) { codeDialog(stop, true); });
  tour.add(w, QStringLiteral("authenticator-code"), kLoginSize,
           [](TourStop& stop) { codeDialog(stop, false); });
  tour.add(w, QStringLiteral("browser-fallback"), kLoginSize,
           [](TourStop& stop) { browserFallback(stop, false); });
  tour.add(w, QStringLiteral("browser-fallback-open"), kLoginSize,
           [](TourStop& stop) { browserFallback(stop, true); });
}

}  // namespace app::tour
