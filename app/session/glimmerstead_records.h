// The account server's fleet records, kept as the decoded JSON maps and read
// leniently: an absent key reads as null, and a flag counts only when it
// equals the literal tested, so a missing flag is neither true nor false.
#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <optional>

namespace app::models {

// Whether the key holds exactly true, resp. exactly false.
bool isTrueFlag(const QJsonObject& record, const char* key);
bool isFalseFlag(const QJsonObject& record, const char* key);
// The key's value when it is text, else none.
std::optional<QString> recordText(const QJsonObject& record, const char* key);

// The `devices` of an inventory answer. Throws std::invalid_argument when it
// is no list or holds an element that is no object.
QJsonArray inventoryDevices(const QJsonObject& answer);
// The `groups` of a group list answer; absent means none. Throws
// std::invalid_argument for a non-list or a group whose `id` is no text.
QJsonArray groupList(const QJsonObject& answer);

// `siteName` trimmed, else `pcName`, else "Remote computer".
QString computerDisplayName(const QJsonObject& computer);
// "<velmoranId>/r@<service host>:21216"; none when `velmoranId` is not a text
// of 6 to 16 digits, so no record can name another peer's options.
std::optional<QString> peerTextOf(const QJsonObject& computer);

// A capability of the account counts only when its value is exactly true.
bool hasCapability(const QJsonObject& account, const char* name);
// The capability to manage users, with the admin role or the end-user admin level.
bool canManageUsers(const QJsonObject& account);
// What the header shows of the account: a non-blank `name`, else `email`.
QString accountLabel(const QJsonObject& account);

}  // namespace app::models
