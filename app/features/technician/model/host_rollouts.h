// Host update rollouts: the administrator chooses up to 500 computers and the
// account server updates their Hosts one at a time. The state is read when the
// dialog opens and every 5 s; one busy flag covers reads, start and stop, and
// every request belongs to the model's call scope.
#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

#include "core/call_scope.h"

namespace app {
class WindowContext;
}
namespace app::models {
class GlimmersteadApi;
}

namespace app::technician {

struct RolloutGroup {
  QString id, name;
};

// The decoded server state, rebuilt at every read.
struct RolloutState {
  QList<QJsonObject> devices;
  std::optional<QJsonObject> rollout;
  int eligibleCount = 0;
  QList<RolloutGroup> groups;  // by name
  static RolloutState of(const QJsonObject& answer);
  bool running() const;
  bool hasGroup(const QString& id) const;
  bool eligible(const QString& id) const;
};

inline constexpr int kRolloutLimit = 500;

// "Host" for one, else "Hosts".
QString hostsWord(int n);
// The question asked before a start: title and text.
QString rolloutQuestionTitle(int n);
QString rolloutQuestionText();
// "C updated · S skipped · F failed".
QString rolloutCounts(const QJsonObject& rollout);

class HostRolloutsModel : public QObject {
  Q_OBJECT
 public:
  // `confirm`: asks the question (title, text); true for "Start updates".
  using Confirm = std::function<QCoro::Task<bool>(const QString& title, const QString& text)>;
  HostRolloutsModel(WindowContext& ctx, std::shared_ptr<models::GlimmersteadApi> api, Confirm confirm);
  ~HostRolloutsModel() override;

  // The first read and the 5-second timer.
  void open();
  void refresh() { read(false); }
  void setFilter(const QString& groupId);
  void setTicked(const QString& id, bool on);
  void selectAllEligible();
  void selectGroup();
  void clear();
  void showResults(bool on);
  void start();
  void stop();

  const RolloutState& state() const { return m_state; }
  bool hasRead() const { return m_read; }
  const QStringList& selection() const { return m_selection; }
  const QString& filter() const { return m_filter; }
  const std::optional<QString>& error() const { return m_error; }
  bool busy() const { return m_busy; }
  bool resultsShown() const { return m_resultsShown; }
  bool running() const { return m_state.running(); }
  QList<QJsonObject> visible() const;
  bool choosing() const { return !running() && !m_error; }
  bool startEnabled() const { return !m_busy && !m_selection.isEmpty() && !m_error; }
  bool stopEnabled() const;

 signals:
  void changed();

 private:
  void read(bool initial);
  QCoro::Task<void> reading(bool initial);
  QCoro::Task<void> starting();
  QCoro::Task<void> stopping(const QString& path);
  void replace(QStringList ids);

  WindowContext& m_ctx;
  std::shared_ptr<models::GlimmersteadApi> m_api;
  Confirm m_confirm;
  QJsonObject m_answer;
  RolloutState m_state;
  bool m_read = false;
  QStringList m_selection;
  QString m_filter;
  std::optional<QString> m_error;
  bool m_busy = false;
  bool m_resultsShown = false;
  models::CallScope m_scope;
};

}  // namespace app::technician
