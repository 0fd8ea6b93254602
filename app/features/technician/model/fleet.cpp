/*
 * Turns loosely typed computer records into what the fleet page shows: filtered rows, sort order,
 * texts, badges and allowed actions. FleetIndex first works each record into a FleetEntry with
 * lower-cased keys; filter() then returns positions in that index, and compareEntries() orders
 * entries by the same keys. Presence comes in through callbacks and is asked anew on each call.
 * The action tests build on one another, from account and identity checks through connectable() to
 * menuEntries(). Apart from the index, the functions keep no state between calls.
 */
#include "features/technician/model/fleet.h"

#include <QJsonValue>
#include <QRegularExpression>
#include <algorithm>
#include <cmath>

#include "features/technician/model/glimmerstead_local_host.h"
#include "session/glimmerstead_presence.h"
#include "session/glimmerstead_records.h"

namespace app::technician {

using models::isFalseFlag;
using models::isTrueFlag;

// Numbers go through QVariant, so an id of 42 reads as "42"; booleans, arrays, objects and null
// read as empty.
QString fieldText(const QJsonObject& record, const char* key) {
  const QJsonValue v = record.value(QLatin1String(key));
  if (v.isString()) return v.toString();
  if (v.isDouble()) return v.toVariant().toString();
  return {};
}

bool hasHostUpdate(const QJsonObject& computer) {
  const QJsonValue v = computer.value(QLatin1String("hostUpdate"));
  return !v.isUndefined() && !v.isNull();
}

bool can(const std::optional<QJsonObject>& account, const char* capability) {
  return account && models::hasCapability(*account, capability);
}

bool remoteAllowed(const std::optional<QJsonObject>& account) {
  return account && isTrueFlag(*account, "remoteEnabled");
}

bool isThisComputer(const QJsonObject& localIdentity, const QJsonObject& computer) {
  const QJsonValue device = localIdentity.value(QLatin1String("deviceId"));
  const QJsonValue id = computer.value(QLatin1String("id"));
  // QJsonValue equality also compares types, so the text "7" does not equal the number 7. A
  // missing or null deviceId must not count as equal to an equally missing id; those cases, like a
  // mismatch, go on to the peer ID test.
  if (!device.isUndefined() && !device.isNull() && device == id) return true;
  return GlimmersteadLocalHost::matchesPeer(localIdentity, fieldText(computer, "velmoranId"));
}

// ---- the fleet view ----------------------------------------------------------------

PresenceTests PresenceTests::of(const models::GlimmersteadPresence& presence) {
  // The callbacks hold a plain pointer, so `presence` must outlive the returned tests and every
  // copy of them.
  const models::GlimmersteadPresence* p = &presence;
  return {[p](const QJsonObject& c) { return p->online(c); },
          [p](const QJsonObject& c) { return p->checking(c); },
          [p](const QJsonObject& c) { return p->reportedOnline(c); }};
}

namespace {

QSet<QString> listedGroupIds(const QJsonArray& groups) {
  QSet<QString> ids;
  for (const QJsonValue& g : groups) {
    const QJsonValue id = g.toObject().value(QLatin1String("id"));
    if (id.isString()) ids.insert(id.toString());
  }
  return ids;
}

}  // namespace

QJsonArray filterComputers(const QJsonArray& computers, const FleetFilter& filter, const QJsonArray& groups,
                           const PresenceTests& presence) {
  // Builds a whole index for a single use; a caller that filters the same fleet repeatedly should
  // keep its own FleetIndex.
  FleetIndex index;
  index.reset(computers);
  QJsonArray shown;
  for (int i : index.filter(filter, groups, presence)) shown.append(index.entries()[std::size_t(i)].record);
  return shown;
}

QString fleetSummary(const QJsonArray& computers, int shown, const QString& search,
                     const PresenceTests& presence) {
  const QString query = search.trimmed();
  // The query is filled in last, so a "%1" typed into the search is shown as typed and not taken
  // for a placeholder.
  if (!query.isEmpty()) return QStringLiteral("Showing %1 results for \u201c%2\u201d").arg(shown).arg(query);
  int online = 0, reported = 0;
  bool anyChecking = false;
  for (const QJsonValue& v : computers) {
    const QJsonObject c = v.toObject();
    if (presence.checking(c)) anyChecking = true;
    if (presence.online(c)) ++online;
    if (presence.reportedOnline(c)) ++reported;
  }
  const int total = int(computers.size());
  // One computer still being checked switches the whole line to the last reported count. With 10
  // computers, 4 online, 6 reported online and one checking, it reads "Last reported 6 online" and
  // "10 enrolled".
  if (anyChecking)
    return QStringLiteral("Status delayed \u00b7 Last reported %1 online \u00b7 %2 enrolled")
        .arg(reported)
        .arg(total);
  return QStringLiteral("%1 online \u00b7 %2 enrolled").arg(online).arg(total);
}

QString emptyListText(const QJsonArray& computers) {
  return computers.isEmpty()
             ? QStringLiteral(
                   "No computers assigned. Install Host on a computer and sign in during setup, "
                   "or ask your administrator for access.")
             : QStringLiteral("No computers match your filters.");
}

QString groupFilterLabel(const QJsonArray& groups, const QSet<QString>& hiddenGroupIds) {
  const int total = int(groups.size());
  // Five groups with two hidden give "Groups (3/5)". The subtraction holds only while each hidden
  // id is in `groups`, which keptHiddenGroupIds() sees to.
  return QStringLiteral("Groups (%1/%2)").arg(total - int(hiddenGroupIds.size())).arg(total);
}

QSet<QString> keptHiddenGroupIds(const QSet<QString>& hidden, const QJsonArray& groups) {
  // With a single group nothing may stay hidden, or filter() would drop each computer of that
  // group.
  if (groups.size() <= 1) return {};
  const QSet<QString> listed = listedGroupIds(groups);
  QSet<QString> kept;
  for (const QString& id : hidden)
    if (listed.contains(id)) kept.insert(id);
  return kept;
}

// ---- the computer list -------------------------------------------------------------

QString sortKeyName(SortColumn column) {
  switch (column) {
    case SortColumn::siteName:
      return QStringLiteral("siteName");
    case SortColumn::groupName:
      return QStringLiteral("groupName");
    case SortColumn::pcName:
      return QStringLiteral("pcName");
    case SortColumn::status:
      return QStringLiteral("status");
    case SortColumn::none:
      break;
  }
  return {};
}

QString statusTextOf(const QJsonObject& computer, bool online, bool checking) {
  // Any non-null hostUpdate counts, and it outranks the rest: a paused computer that is updating
  // reads "Updating", and a paused one that is online reads "Paused".
  if (hasHostUpdate(computer)) return QStringLiteral("Updating");
  if (isTrueFlag(computer, "paused")) return QStringLiteral("Paused");
  if (checking) return QStringLiteral("Checking\u2026");
  if (online) return QStringLiteral("Online");
  return QStringLiteral("Offline");
}

double recencyOf(const QJsonObject& computer) {
  auto counted = [&](const char* key) {
    const QJsonValue v = computer.value(QLatin1String(key));
    const double t = v.isDouble() ? v.toDouble() : 0;
    // Missing, mistyped, negative and non-finite times all become 0, so compareEntries() never
    // meets a NaN, which would break the ordering. Times of 100 and -5 give 100.
    return std::isfinite(t) && t > 0 ? t : 0.0;
  };
  return std::max(counted("enrolledAt"), counted("lastConnectedAt"));
}

FleetEntry fleetEntry(const QJsonObject& computer) {
  FleetEntry e;
  e.record = computer;
  e.site = fieldText(computer, "siteName").toLower();
  e.group = fieldText(computer, "groupName").toLower();
  e.pc = fieldText(computer, "pcName").toLower();
  // The fields are joined by spaces in the order computer, site, group, so the query "desk1 north"
  // finds computer "Desk1" at site "North", while "north desk1" does not.
  e.haystack = e.pc + QLatin1Char(' ') + e.site + QLatin1Char(' ') + e.group;
  e.id = fieldText(computer, "id");
  e.recency = recencyOf(computer);
  for (const QJsonValue& g : computer.value(QLatin1String("groups")).toArray()) {
    const QJsonValue id = g.toObject().value(QLatin1String("id"));
    if (id.isString()) e.groupIds << id.toString();
  }
  return e;
}

void FleetIndex::reset(const QJsonArray& computers) {
  // Positions returned by an earlier filter(), and references into entries(), no longer hold after
  // this.
  m_entries.clear();
  m_entries.reserve(std::size_t(computers.size()));
  for (const QJsonValue& v : computers) m_entries.push_back(fleetEntry(v.toObject()));
}

std::vector<int> FleetIndex::filter(const FleetFilter& filter, const QJsonArray& groups,
                                    const PresenceTests& presence) const {
  // Lower-cased to match the haystack, which is lower-cased already; a query of blanks alone
  // filters nothing.
  const QString query = filter.search.trimmed().toLower();
  const QSet<QString>& hidden = filter.hiddenGroupIds;
  const QSet<QString> listed = hidden.isEmpty() ? QSet<QString>() : listedGroupIds(groups);
  std::vector<int> shown;
  shown.reserve(m_entries.size());
  for (std::size_t i = 0; i < m_entries.size(); ++i) {
    const FleetEntry& e = m_entries[i];
    if (!query.isEmpty() && !e.haystack.contains(query)) continue;
    // Once any group is hidden, a computer needs at least one group that is listed and not hidden.
    // With a and b listed and a hidden, a computer in both stays, while one in a alone, or in no
    // group, is dropped.
    if (!hidden.isEmpty() && std::none_of(e.groupIds.begin(), e.groupIds.end(), [&](const QString& id) {
          return listed.contains(id) && !hidden.contains(id);
        }))
      continue;
    // A computer still being checked passes if it was last reported online, so it does not vanish
    // from the list while its state is in doubt.
    if (filter.onlineOnly && !presence.online(e.record) &&
        !(presence.checking(e.record) && presence.reportedOnline(e.record)))
      continue;
    shown.push_back(int(i));
  }
  return shown;
}

int compareEntries(const FleetEntry& a, const FleetEntry& b, SortColumn column, bool descending,
                   const QString& statusA, const QString& statusB) {
  int order = 0;
  switch (column) {
    case SortColumn::none:
      // The larger recency comes first: 200 against 100 gives -1. Computers without a usable time
      // count as 0 and come last.
      order = a.recency > b.recency ? -1 : (a.recency < b.recency ? 1 : 0);
      break;
    case SortColumn::status:
      order = statusA.compare(statusB);
      break;
    case SortColumn::siteName:
      // Left at 0 on purpose of the tie-break below, which compares the site anyway.
      break;
    case SortColumn::groupName:
      order = a.group.compare(b.group);
      break;
    case SortColumn::pcName:
      order = a.pc.compare(b.pc);
      break;
  }
  if (order == 0) order = a.site.compare(b.site);
  if (order == 0) order = a.id.compare(b.id);
  // Descending also reverses the site and id tie-breaks, making the list an exact mirror. Recency
  // order ignores the direction.
  return descending && column != SortColumn::none ? -order : order;
}

PlatformIcon platformIconOf(const QJsonObject& computer) {
  // Trimmed and lower-cased first, so " Ubuntu" still gets the Linux logo; an empty or unknown
  // platform gets the generic icon.
  const QString platform = fieldText(computer, "platform").trimmed().toLower();
  if (platform == QLatin1String("linux") || platform == QLatin1String("ubuntu"))
    return PlatformIcon::linuxLogo;
  if (platform == QLatin1String("windows")) return PlatformIcon::windows;
  if (platform == QLatin1String("darwin")) return PlatformIcon::apple;
  return PlatformIcon::generic;
}

std::optional<QString> windowsBadge(const std::optional<QString>& version) {
  static const QStringList known{"7", "8", "8.1", "10", "11"};
  // Only exact matches carry a badge: "8.1" does, while "server", "10.0" and an absent version do
  // not.
  if (version && known.contains(*version)) return *version;
  return std::nullopt;
}

QString windowsLabel(const std::optional<QString>& version) {
  if (windowsBadge(version)) return QStringLiteral("Windows ") + *version;
  // An absent version compares unequal here and falls through to the not yet reported text, as
  // does any unknown one.
  if (version == QStringLiteral("server")) return QStringLiteral("Windows Server");
  return QStringLiteral("Windows \u2014 version not yet reported");
}

std::optional<bool> backupBadgeNeedsAttention(const QJsonObject& computer) {
  if (!isTrueFlag(computer, "wrenfoldEnabled")) return std::nullopt;
  const QJsonValue error = computer.value(QLatin1String("wrenfoldError"));
  // A wrenfoldError that is present and not null decides alone; the missing folder is looked at
  // only without one.
  if (!error.isUndefined() && !error.isNull()) return error == QJsonValue(true);
  return isTrueFlag(computer, "wrenfoldFolderMissing");
}

// ---- per-computer actions ----------------------------------------------------------

bool connectable(const QJsonObject& computer, const ActionContext& c) {
  // The two remoteEnabled flags are read differently: the account's must be true, while the
  // computer's rules it out only when it is false. Without an account nothing is connectable.
  return !isThisComputer(c.localIdentity, computer) && remoteAllowed(c.account) &&
         !isTrueFlag(computer, "paused") && !isFalseFlag(computer, "remoteEnabled") &&
         !hasHostUpdate(computer);
}

bool connectionAvailable(const QJsonObject& computer, const ActionContext& c) {
  // Adds the passing state to connectable(), which judges only the records: the page must be idle
  // and the computer online.
  return !c.busy && c.online && connectable(computer, c);
}

bool groupsActionAvailable(const QJsonObject& computer, const ActionContext& c) {
  return !c.busy && can(c.account, "manageGroups") && isTrueFlag(computer, "canManageGroups");
}

bool wakeOffered(const QJsonObject& computer, const ActionContext& c) {
  // A computer still being checked is not offered waking, since it may turn out to be online. The
  // platform must be exactly "windows", without the trimming and lower-casing of platformIconOf().
  return !c.online && !c.checking && !isThisComputer(c.localIdentity, computer) && remoteAllowed(c.account) &&
         computer.value(QLatin1String("platform")) == QJsonValue(QStringLiteral("windows")) &&
         !isTrueFlag(computer, "paused") && !isFalseFlag(computer, "remoteEnabled");
}

QList<MenuEntry> menuEntries(const QJsonObject& computer, const ActionContext& c,
                             const std::function<bool(const QString&)>& offered) {
  QList<MenuEntry> entries;
  // Adds an entry only if its condition holds and its dialog is offered. An empty action marks a
  // submenu, which has no dialog to ask about. `offered` must be callable, because the first entry
  // already asks it.
  auto add = [&](bool shown, MenuEntry entry) {
    if (shown && (entry.action.isEmpty() || offered(entry.action))) entries.append(std::move(entry));
  };
  add(true, {QStringLiteral("Get WAN IP"), QStringLiteral("wan-ip")});
  add(can(c.account, "manageModules"), {QStringLiteral("Manage Modules"), QStringLiteral("modules")});
  add(wakeOffered(computer, c), {QStringLiteral("Wake PC"), QStringLiteral("wake")});
  add(can(c.account, "updateHost"), {QStringLiteral("Update Host"), QStringLiteral("update")});
  // The children are tested one by one before the submenu is added, so Share is left out when
  // neither remains.
  MenuEntry share{QStringLiteral("Share"), QString()};
  if (can(c.account, "shareComputer") && offered(QStringLiteral("share-computer")))
    share.children.append({QStringLiteral("Share Computer"), QStringLiteral("share-computer")});
  if (can(c.account, "shareGroup") && offered(QStringLiteral("share-group")))
    share.children.append({QStringLiteral("Share Group"), QStringLiteral("share-group")});
  add(!share.children.isEmpty(), share);
  add(isTrueFlag(computer, "canManageGroups"), {QStringLiteral("Groups"), QStringLiteral("groups")});
  const bool filesReady = isTrueFlag(computer, "fileTransferAvailable");
  const bool endUser =
      c.account && c.account->value(QLatin1String("userLevel")) == QJsonValue(QStringLiteral("end_user"));
  // The entry stays visible but disabled when the computer is offline, not connectable or its host
  // cannot transfer files; only the last case changes the label. Without an account it is shown,
  // yet disabled through connectable().
  add(!endUser,
      {filesReady ? QStringLiteral("Transfer File") : QStringLiteral("Transfer File (update Host first)"),
       QStringLiteral("files"), c.online && connectable(computer, c) && filesReady});
  add(can(c.account, "renameComputer"), {QStringLiteral("Rename"), QStringLiteral("rename")});
  const bool admin =
      c.account && c.account->value(QLatin1String("role")) == QJsonValue(QStringLiteral("admin"));
  // The capability decides whether Delete is shown, the admin role whether it is enabled. Passing
  // `admin` twice gives the error colour just when it can be pressed.
  add(can(c.account, "deleteComputer"), {QStringLiteral("Delete"), QStringLiteral("delete"), admin, admin});
  return entries;
}

}  // namespace app::technician
