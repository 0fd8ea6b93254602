// The Host installed on this Mac, as the technician app sees it: its identity
// from the Host agent (and the Host's own `--get-id` when the agent names no
// peer ID), so that the technician never connects to the computer in front
// of them. Every failure reads as "nothing is known", never as this computer.
#pragma once

#include <QJsonObject>
#include <QString>
#include <optional>

#include <qcoro/qcorotask.h>

namespace app::models {
class Clock;
}

namespace app::technician {

class GlimmersteadLocalHost {
 public:
  // `root` goes before the fixed /Applications path: a folder of stand-ins in
  // tests and `make run`, empty on a Mac.
  explicit GlimmersteadLocalHost(models::Clock& clock, QString root = {});

  // The agent's `host-status` object, completed with `velmoranId`; the empty
  // object when nothing is known. Never throws but CallCancelled.
  QCoro::Task<QJsonObject> identity();
  // The identity's `velmoranId` (6 to 16 digits) is the peer text's ID.
  static bool matchesPeer(const QJsonObject& identity, const QString& peerText);
  // The refusal when the peer is this computer's own Host, else none.
  QCoro::Task<std::optional<QString>> requireOtherComputer(QString peerText);

  static const QString kThisComputer;

 private:
  models::Clock& m_clock;
  QString m_root;
};

}  // namespace app::technician
