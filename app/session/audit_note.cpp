/*
 * Finds the server's GUID for the current connection's audit record, decides whether to ask the
 * user for a closing note, and sends that note. installAuditGuidQuery sets the hook that starts
 * queryAuditGuid in the session's scope; askAuditGuid then polls the audit server and stores the
 * GUID in the session. allowAskForNoteAtEndOfConnection depends on that stored GUID, so no
 * question comes before a query has succeeded. updateAuditNoteByGuid needs no session, only the
 * window context and the GUID. Request failures are logged here and not passed to the caller.
 */
#include "session/audit_note.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QUrlQuery>
#include <exception>

#include "core/bridge/velmoran_impl.h"
#include "core/call_scope.h"
#include "core/http_service.h"
#include "core/option_helpers.h"
#include "core/scoped_task.h"
#include "core/window_context.h"
#include "session/log.h"
#include "session/model.h"

namespace app::models {

namespace {

constexpr int kAttempts = 6;
// Seconds to wait after each failed attempt but the last, 9 in total. It needs kAttempts - 1
// entries; raising kAttempts alone would read past its end.
constexpr int kWaits[] = {1, 1, 2, 2, 3};

http::HeaderMap headers(WindowContext& ctx) {
  return {{QStringLiteral("Authorization"),
           "Bearer " + ctx.bind().mainGetLocalOption(QStringLiteral("access_token"))},
          {QStringLiteral("Content-Type"), QStringLiteral("application/json")}};
}

}  // namespace

// Maps the connection type to the number sent as conn_type. Port forwarding and RDP share 2, and a
// missing session counts as a default connection.
int auditConnType(const FFI* ffi) {
  if (!ffi) return 0;
  switch (ffi->connType) {
    case ConnType::defaultConn:
      return 0;
    case ConnType::fileTransfer:
      return 1;
    case ConnType::portForward:
    case ConnType::rdp:
      return 2;
    case ConnType::viewCamera:
      return 3;
    case ConnType::terminal:
      return 4;
  }
  return 0;
}

bool sameOrigin(const QUrl& a, const QUrl& b) {
  // A missing port takes the scheme's default, so an https address without a port equals the same
  // one with 443. An invalid address matches nothing.
  return a.isValid() && b.isValid() && a.scheme() == b.scheme() && a.host() == b.host() &&
         a.port(a.scheme() == "https" ? 443 : 80) == b.port(b.scheme() == "https" ? 443 : 80);
}

QString auditGuidOf(const QByteArray& body) {
  QJsonParseError error{};
  // The answer is a bare JSON value, so brackets turn it into an array that QJsonDocument can
  // read: "abc" in quotes becomes a one-item array. An empty body becomes an empty array, whose
  // item 0 is undefined, and so gives an empty GUID.
  const QJsonDocument doc = QJsonDocument::fromJson("[" + body + "]", &error);
  if (error.error != QJsonParseError::NoError) throw std::runtime_error(error.errorString().toStdString());
  const QJsonValue v = doc.array().at(0);
  return v.isString() ? v.toString() : QString();
}

namespace {

// Runs in the session's scope: its waits end when the session goes.
QCoro::Task<void> askAuditGuid(FFI& ffi, QString peerId) {
  WindowContext& ctx = ffi.context();
  try {
    auto& bind = ctx.bind();
    const QUuid sid = ffi.sessionId;
    if (bind.isDisableAccount()) co_return;
    if (bind.sessionGetAuditServerSync(sid, QStringLiteral("conn/active")).isEmpty()) co_return;
    if (!common::mainGetLocalBoolOptionSync(ctx, QStringLiteral("allow-ask-for-note"))) co_return;
    // A GUID already stored for this session ends the query without a request.
    if (!bind.sessionGetAuditGuid(sid).isEmpty()) {
      qCDebug(lcSession).noquote() << "Get cached audit GUID";
      co_return;
    }
    const QString server = bind.sessionGetAuditServerSync(sid, QStringLiteral("conn/active"));
    if (server.isEmpty()) co_return;
    // Remembered before the first wait, so the loop can tell whether the session has since moved
    // to another connection.
    const QString connSessionId = bind.sessionGetConnSessionId(sid);
    const int connType = auditConnType(&ffi);
    const QUrl api(co_await bind.mainGetApiServer());
    QUrl url(server);
    // The request carries the account's access token, so it goes out only when the audit server
    // has the same scheme, host and port as the API server.
    if (!sameOrigin(url, api)) {
      qCWarning(lcSession).noquote() << "Audit server is not the API server, not querying audit GUID";
      co_return;
    }
    // Each value encoded: an id holding "&" or "#" must not change the query.
    QUrlQuery query;
    // An id "a&b" is added as "a%26b" and stays one value.
    query.addQueryItem("id", QString::fromLatin1(QUrl::toPercentEncoding(peerId)));
    query.addQueryItem("session_id", QString::fromLatin1(QUrl::toPercentEncoding(connSessionId)));
    query.addQueryItem("conn_type", QString::number(connType));
    // Replaces any query the audit server's address already had.
    url.setQuery(query);
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
      // Checked before each attempt: after a reconnect the remembered id belongs to the earlier
      // connection, and its GUID must not be stored for the new one.
      if (bind.sessionGetConnSessionId(sid) != connSessionId) {
        qCDebug(lcSession).noquote() << "connSessionId changed, stopping audit GUID query";
        co_return;
      }
      qCDebug(lcSession).noquote()
          << QStringLiteral("Querying audit GUID, attempt %1/%2").arg(attempt).arg(kAttempts);
      // A transport error or an unreadable body uses up one attempt and the loop goes on; without
      // this inner block the outer handler would end the query.
      try {
        const http::Response r = co_await scoped(http::get(ctx, url, headers(ctx)));
        // Any other status ends the query at once, while a 200 with an empty GUID is tried again.
        if (r.status != 200) {
          qCWarning(lcSession).noquote() << QStringLiteral("Failed to query audit GUID. Status: %1, Body: %2")
                                                .arg(r.status)
                                                .arg(http::decode_http_response(r).left(256));
          co_return;
        }
        const QString guid = auditGuidOf(r.body);
        if (!guid.isEmpty()) {
          co_await bind.sessionSetAuditGuid(sid, guid);
          qCDebug(lcSession).noquote() << "Successfully retrieved audit GUID";
          co_return;
        }
      } catch (const std::exception& e) {
        qCWarning(lcSession).noquote() << QStringLiteral("Error querying audit GUID (attempt %1): %2")
                                              .arg(attempt)
                                              .arg(QString::fromUtf8(e.what()));
      }
      // The wait stands outside the handler because C++ allows no co_await inside a catch block.
      // Attempt 1 uses entry 0 and attempt 5 entry 4; after attempt 6 there is no wait.
      if (attempt < kAttempts) co_await ffi.scope().sleep(std::chrono::seconds(kWaits[attempt - 1]));
    }
    qCWarning(lcSession).noquote()
        << QStringLiteral("Failed to retrieve audit GUID after %1 attempts").arg(kAttempts);
  } catch (const std::exception& e) {
    qCWarning(lcSession).noquote() << "Error in _queryAuditGuid: " + QString::fromUtf8(e.what());
  }
}

}  // namespace

QCoro::Task<void> queryAuditGuid(FFI* ffi, QString peerId) {
  // Without a session the caller still gets a task it can await, one that has already finished.
  if (!ffi) return []() -> QCoro::Task<void> { co_return; }();
  return ffi->scope().run([ffi, peerId] { return askAuditGuid(*ffi, peerId); });
}

void installAuditGuidQuery(FFI& ffi) {
  // The hook may be called after the session object is gone; the QPointer is then null and the
  // call does nothing.
  QPointer<FFI> guard(&ffi);
  ffi.siblings.queryAuditGuid = [guard](const QString& peerId) {
    if (guard)
      guard->scope().start([&] { return queryAuditGuid(guard, peerId); }, "FfiModel", "queryAuditGuid");
  };
}

bool allowAskForNoteAtEndOfConnection(FFI* ffi, bool closeSession) {
  if (!ffi) return false;
  WindowContext& ctx = ffi->context();
  auto& bind = ctx.bind();
  const QUuid sid = ffi->sessionId;
  if (!common::mainGetLocalBoolOptionSync(ctx, QStringLiteral("allow-ask-for-note"))) return false;
  if (bind.sessionGetAuditServerSync(sid, QStringLiteral("conn")).isEmpty()) return false;
  // A note is sent by GUID, so without one there is nothing to attach it to.
  if (bind.sessionGetAuditGuid(sid).isEmpty()) return false;
  // A note already written for this session means the user is not asked again.
  if (!bind.sessionGetLastAuditNote(sid).isEmpty()) return false;
  // Applies only when the caller is closing the session: the core must confirm that this really
  // ends it.
  if (closeSession && !bind.willSessionCloseCloseSession(sid)) return false;
  return true;
}

// Takes guid and note by value, so they last through the waits. The task finishes normally on
// failure too, so awaiting it does not tell whether the note was saved.
QCoro::Task<void> updateAuditNoteByGuid(WindowContext& ctx, QString guid, QString note) {
  qCDebug(lcSession).noquote() << "Updating audit note for GUID: " + guid + ", note: " + note;
  try {
    const QString api = co_await ctx.bind().mainGetApiServer();
    if (api.isEmpty()) {
      qCWarning(lcSession).noquote() << "API server is empty, cannot update audit note";
      co_return;
    }
    QJsonObject body{{"guid", guid}, {"note", note}};
    const http::Response r = co_await http::put(
        ctx, QUrl(api + "/api/audit"), QString::fromUtf8(QJsonDocument(body).toJson(QJsonDocument::Compact)),
        headers(ctx));
    if (r.status == 200)
      qCDebug(lcSession).noquote() << "Successfully updated audit note for GUID: " + guid;
    else
      qCWarning(lcSession).noquote() << QStringLiteral("Failed to update audit note. Status: %1, Body: %2")
                                            .arg(r.status)
                                            .arg(http::decode_http_response(r).left(256));
  } catch (const std::exception& e) {
    qCWarning(lcSession).noquote() << "Error updating audit note: " + QString::fromUtf8(e.what());
  }
}

}  // namespace app::models
