// The main window's side of session recovery: it holds the account session,
// so remote windows ask it whether and how a broken session may resume.
#pragma once

#include <qcoro/qcorotask.h>
#include <QString>
#include <QVariant>
#include <functional>
#include <memory>

namespace app::models {

class Clock;
class GlimmersteadApi;

struct GlimmersteadRecoveryBridge {
  // The window's current account client, read afresh each time.
  using CurrentApi = std::function<std::shared_ptr<GlimmersteadApi>()>;

  // Answers "glimmerstead-recovery-inspect" or "-status" for a peer text.
  // Account-server failures become answers; anything else is thrown, and the
  // remote window then waits for the network.
  static QCoro::Task<QVariantMap> handle(Clock& clock, CurrentApi currentApi, QString method,
                                         QVariant argument);
  // The answer for a peer ID with a known QuickSupport connection. It reads the
  // argument itself: one that is no text gets "authorization changed", though
  // `handle` refuses such an argument before it comes here.
  static QCoro::Task<QVariantMap> quickSupportAnswer(CurrentApi currentApi,
                                                     std::shared_ptr<GlimmersteadApi> api, QString peerId,
                                                     QString connection, QVariant argument);
};

}  // namespace app::models
