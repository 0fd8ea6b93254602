// The audit trail of connections: as soon as a session knows its peer, the
// id of the connection's audit record is looked up on the audit server and
// handed to the core; when the connection ends the technician's note goes to
// the account server under that id.
#pragma once

#include <qcoro/qcorotask.h>
#include <QString>
#include <QUrl>

namespace app {
class WindowContext;
}

namespace app::models {

class FFI;

// The connection-type code of the lookup; 0 also without a container.
int auditConnType(const FFI* ffi);
// The account's token goes only to the configured API server.
bool sameOrigin(const QUrl& a, const QUrl& b);
// The audit record's id in the audit server's answer (a JSON text); empty when
// it holds none. Throws std::runtime_error when the answer does not read.
QString auditGuidOf(const QByteArray& body);
// Up to six tries, 1, 1, 2, 2 and 3 s apart; never fails (errors are logged).
QCoro::Task<void> queryAuditGuid(FFI* ffi, QString peerId);
// Installs queryAuditGuid as the session's lookup when peer info arrives.
void installAuditGuidQuery(FFI& ffi);
bool allowAskForNoteAtEndOfConnection(FFI* ffi, bool closeSession);
// The PUT of the note; errors are logged, not thrown.
QCoro::Task<void> updateAuditNoteByGuid(WindowContext& ctx, QString guid, QString note);

}  // namespace app::models
