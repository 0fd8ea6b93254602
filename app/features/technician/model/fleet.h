// What the fleet view and its list decide about computers, without widgets:
// the filters and the summary line, the list's order and status texts, the
// Windows labels, the capability and this-computer tests, and which entries
// the per-computer menu offers. Records are read leniently: a key of the wrong
// type reads as absent, so a mistyped record still shows and filters.
#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QString>
#include <functional>
#include <optional>
#include <vector>

namespace app::models {
class GlimmersteadPresence;
}

namespace app::technician {

// A text or a number as text; anything else as the empty text.
QString fieldText(const QJsonObject& record, const char* key);
// Whether the record has a `hostUpdate` value (present and not null).
bool hasHostUpdate(const QJsonObject& computer);

// ---- account and this computer -----------------------------------------------------

// The capability's entry is exactly true.
bool can(const std::optional<QJsonObject>& account, const char* capability);
// `remoteEnabled` of the account is exactly true.
bool remoteAllowed(const std::optional<QJsonObject>& account);
// The local identity's `deviceId` is the computer's `id`, or its `velmoranId`
// is the computer's peer ID.
bool isThisComputer(const QJsonObject& localIdentity, const QJsonObject& computer);

// ---- the fleet view ----------------------------------------------------------------

struct FleetFilter {
  QString search;
  QSet<QString> hiddenGroupIds;
  bool onlineOnly = false;
};

// The presence tests of the page.
struct PresenceTests {
  std::function<bool(const QJsonObject&)> online;
  std::function<bool(const QJsonObject&)> checking;
  std::function<bool(const QJsonObject&)> reportedOnline;
  static PresenceTests of(const models::GlimmersteadPresence& presence);
};

// The computers that pass the search, group and online-only tests, in the order
// received (FleetIndex, for a fleet filtered again and again).
QJsonArray filterComputers(const QJsonArray& computers, const FleetFilter& filter, const QJsonArray& groups,
                           const PresenceTests& presence);
// The header's summary line.
QString fleetSummary(const QJsonArray& computers, int shown, const QString& search,
                     const PresenceTests& presence);
// The text shown instead of rows when none passes.
QString emptyListText(const QJsonArray& computers);
// The groups menu button: "Groups ({selected}/{total})".
QString groupFilterLabel(const QJsonArray& groups, const QSet<QString>& hiddenGroupIds);
// The hidden group ids after a new groups list: only listed ones stay, none
// when the list holds one group or none.
QSet<QString> keptHiddenGroupIds(const QSet<QString>& hidden, const QJsonArray& groups);

// ---- the computer list -------------------------------------------------------------

enum class SortColumn { none, siteName, groupName, pcName, status };
// The record key a column sorts by ("siteName", ...; "status").
QString sortKeyName(SortColumn column);

// "Updating", "Paused", "Checking…", "Online" or "Offline", first match wins.
QString statusTextOf(const QJsonObject& computer, bool online, bool checking);
// The larger of `enrolledAt` and `lastConnectedAt`, each counted only when a
// finite number above 0.
double recencyOf(const QJsonObject& computer);

// One computer with what the search and the list read of it, worked out once
// per inventory: a keystroke then costs a substring test and a sort by keys.
struct FleetEntry {
  QJsonObject record;
  QString haystack;  // `pcName`, `siteName` and `groupName`, lower-cased
  QStringList groupIds;
  double recency = 0;
  QString site, group, pc;  // lower-cased
  QString id;
};
FleetEntry fleetEntry(const QJsonObject& computer);

// The fleet as the view filters it.
class FleetIndex {
 public:
  void reset(const QJsonArray& computers);
  const std::vector<FleetEntry>& entries() const { return m_entries; }
  // The entries that pass, in the order received.
  std::vector<int> filter(const FleetFilter& filter, const QJsonArray& groups,
                          const PresenceTests& presence) const;

 private:
  std::vector<FleetEntry> m_entries;
};

// The list's comparison of two entries: negative when a comes first. With the
// status column, `statusA` and `statusB` are their status texts.
int compareEntries(const FleetEntry& a, const FleetEntry& b, SortColumn column, bool descending,
                   const QString& statusA = {}, const QString& statusB = {});

enum class PlatformIcon { linuxLogo, windows, apple, generic };
PlatformIcon platformIconOf(const QJsonObject& computer);
// "Windows {version}", "Windows Server" or "Windows — version not yet reported".
QString windowsLabel(const std::optional<QString>& version);
// The version text a badge carries, none without a badge.
std::optional<QString> windowsBadge(const std::optional<QString>& version);
// The cloud-backup badge: none unless `wrenfoldEnabled`; true when it needs attention.
std::optional<bool> backupBadgeNeedsAttention(const QJsonObject& computer);

// ---- per-computer actions ----------------------------------------------------------

// What the page knows when it offers actions for one computer.
struct ActionContext {
  std::optional<QJsonObject> account;
  QJsonObject localIdentity;
  bool busy = false;
  bool online = false;
  bool checking = false;
};

bool connectable(const QJsonObject& computer, const ActionContext& c);
bool connectionAvailable(const QJsonObject& computer, const ActionContext& c);
bool groupsActionAvailable(const QJsonObject& computer, const ActionContext& c);
bool wakeOffered(const QJsonObject& computer, const ActionContext& c);

struct MenuEntry {
  QString label;
  QString action;  // the dispatcher's action name; empty for a submenu
  bool enabled = true;
  bool danger = false;  // shown in the error colour while enabled
  QList<MenuEntry> children;
};
// The "More options" entries for the computer, in their order. Entries
// whose dialog is not offered are left out (`offered` answers by action name).
QList<MenuEntry> menuEntries(const QJsonObject& computer, const ActionContext& c,
                             const std::function<bool(const QString&)>& offered);

}  // namespace app::technician
