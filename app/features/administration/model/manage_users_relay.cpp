/*
 * Sends messages to the main window, limits how long each reply is awaited, and turns replies into
 * JSON objects or errors. The limit rests on a slot shared by two coroutines: one awaits the reply
 * and fills the slot, the other sleeps until that happens or a timer wakes it. Requests and the
 * ready handshake both use this wait. A timeout or failed reply throws for a request, but costs
 * the handshake just one of its attempts.
 */
#include "features/administration/model/manage_users_relay.h"

#include <QJsonDocument>
#include <memory>

#include "core/call_scope.h"
#include "core/clock.h"

namespace app::administration {

namespace {

const QString kRelayGone =
    QStringLiteral("The Viewer window is no longer available. Close and reopen Manage Users.");
const QString kRelayNoAnswer = QStringLiteral("The Viewer window is no longer available.");

// Shared by both coroutines, because a reply may arrive after the waiting side has given up and
// still needs somewhere to be written.
struct ReplySlot {
  std::optional<runner::Reply> reply;
  bool done = false, timedOut = false;
  models::ScopedWaiter waiter;
  models::Timer timer;
};

QCoro::Task<void> feedReply(QCoro::Task<runner::Reply> task, std::shared_ptr<ReplySlot> slot) {
  try {
    slot->reply = co_await std::move(task);
  } catch (const std::exception& e) {
    // An exception becomes an error reply, so the waiting side wakes at once and not at the time
    // limit.
    slot->reply =
        tl::unexpected(runner::ChannelError{QStringLiteral("failed"), QString::fromUtf8(e.what()), {}});
  }
  slot->done = true;
  slot->waiter.resume();
}

}  // namespace

QCoro::Task<std::optional<runner::Reply>> replyWithin(models::Clock& clock, std::chrono::milliseconds limit,
                                                      QCoro::Task<runner::Reply> task) {
  auto slot = std::make_shared<ReplySlot>();
  {
    models::detail::ContextGuard unowned(nullptr);
    feedReply(std::move(task), slot);
  }
  // A task that finished without suspending has already filled the slot, so there is nothing left
  // to wait for.
  if (!slot->done) {
    // The timer is stored in the slot, so a strong pointer here would form a cycle and could keep
    // the slot alive.
    slot->timer = clock.oneShot(limit, [weak = std::weak_ptr<ReplySlot>(slot)] {
      if (auto s = weak.lock(); s && !s->done) {
        s->timedOut = true;
        s->waiter.resume();
      }
    });
    models::detail::AwaitSlot wait{slot->waiter, false};
    co_await wait;
  }
  slot->timer.cancel();
  // The filled slot decides, not the timer: a reply that is in by now is returned.
  if (!slot->done) co_return std::nullopt;
  co_return std::move(slot->reply);
}

GlimmersteadManageUsersWindowApi::GlimmersteadManageUsersWindowApi(models::Clock& clock,
                                                                   ManageUsersSender sender)
    : m_clock(clock), m_sender(std::move(sender)) {}

QCoro::Task<QJsonObject> GlimmersteadManageUsersWindowApi::request(QVariantMap message) {
  if (m_closed) throw models::GlimmersteadError(kRelayGone);
  // Copied before the first suspension: the client may go while a call is out.
  models::Clock& clock = m_clock;
  auto sending = m_sender(std::move(message));
  std::optional<runner::Reply> reply = co_await replyWithin(clock, kRelayLimit, std::move(sending));
  if (!reply || !reply->has_value()) throw models::GlimmersteadError(kRelayGone);
  const QVariantMap answer = (*reply)->toMap();
  const QVariant data = answer.value(QStringLiteral("data"));
  // A reply that is not a map gives an empty answer above, so it ends in the general error text
  // below.
  if ((*reply)->typeId() == QMetaType::QVariantMap && data.typeId() == QMetaType::QVariantMap) {
    // A fresh, plainly typed copy.
    const QByteArray text =
        QJsonDocument(QJsonObject::fromVariantMap(data.toMap())).toJson(QJsonDocument::Compact);
    co_return QJsonDocument::fromJson(text).object();
  }
  const QVariant error = answer.value(QStringLiteral("error"));
  throw models::GlimmersteadError(error.typeId() == QMetaType::QString ? error.toString() : kRelayNoAnswer,
                                  answer.value(QStringLiteral("signedOut")) == QVariant(true));
}

AccountRequest GlimmersteadManageUsersWindowApi::requests() {
  // The function holds a plain pointer to this client, which must outlive it.
  return [this](const QString&, std::optional<models::GlimmersteadBody> body) {
    QVariantMap message;
    if (body) {
      message.insert(QStringLiteral("operation"), QStringLiteral("save"));
      // The body goes through its JSON text to become Qt types, which the variant map needs.
      const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(body->dump()));
      message.insert(QStringLiteral("body"), doc.object().toVariantMap());
    } else {
      message.insert(QStringLiteral("operation"), QStringLiteral("load"));
    }
    return request(std::move(message));
  };
}

QCoro::Task<bool> prepareManageUsers(models::CallScope& scope, models::Clock& clock,
                                     ManageUsersSender sender) {
  // If each call times out, this takes 20 x 2 s plus 19 pauses of 100 ms, or 41.9 s, before it
  // answers false.
  for (int attempt = 0; attempt < kReadyAttempts; ++attempt) {
    if (attempt > 0) {
      co_await scope.sleep(kReadyRetry);
    }
    auto sending = sender(QVariantMap{{QStringLiteral("operation"), QStringLiteral("ready")}});
    std::optional<runner::Reply> reply = co_await replyWithin(clock, kReadyLimit, std::move(sending));
    if (reply && reply->has_value() && (*reply)->typeId() == QMetaType::QVariantMap &&
        (*reply)->toMap().value(QStringLiteral("ready")) == QVariant(true))
      co_return true;
  }
  co_return false;
}

}  // namespace app::administration
