/*
 * Builds directory listings from JSON text and puts their entries in order. The text is parsed
 * first, then read member by member through small checked readers that throw ListingError at the
 * first mismatch, so a caller gets a whole listing or none. `format` then writes each entry's full
 * path and may sort. Entries are shared pointers: sorting moves pointers between lists, while
 * writing a path changes the one Entry for every holder.
 */
#include "features/file_transfer/model/file_directory.h"

#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>
#include <vector>

#include "core/path_util.h"

namespace app::models {

namespace {

using Json = nlohmann::json;

// The result refers into `object`, so the parsed document has to outlive it.
const Json& member(const Json& object, const char* key) {
  if (!object.is_object()) throw ListingError("listing: an object was expected");
  const auto it = object.find(key);
  if (it == object.end()) throw ListingError(std::string("listing: no member ") + key);
  return *it;
}

// The JSON library keeps non-negative numbers as unsigned, and reading 9223372036854775808 as
// int64_t would wrap to a negative value; the second test refuses it.
int64_t intMember(const Json& object, const char* key) {
  const Json& v = member(object, key);
  if (!v.is_number_integer() ||
      (v.is_number_unsigned() && v.get<uint64_t>() > uint64_t(std::numeric_limits<int64_t>::max())))
    throw ListingError(std::string("listing: ") + key + " is not an integer");
  return v.get<int64_t>();
}

QString textMember(const Json& object, const char* key) {
  const Json& v = member(object, key);
  if (!v.is_string()) throw ListingError(std::string("listing: ") + key + " is not a text");
  const auto& s = v.get_ref<const std::string&>();
  return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

EntryPtr entryFromJson(const Json& j) {
  auto e = std::make_shared<Entry>();
  const int64_t type = intMember(j, "entry_type");
  // Checked while still 64 bits wide, because the cast below would turn 4294967300 into 4.
  if (type < std::numeric_limits<int>::min() || type > std::numeric_limits<int>::max())
    throw ListingError("listing: entry_type out of range");
  e->entryType = int(type);
  e->modifiedTime = intMember(j, "modified_time");
  e->name = textMember(j, "name");
  e->size = intMember(j, "size");
  return e;
}

FileDirectory directoryFromJson(const Json& j) {
  FileDirectory d;
  d.id = intMember(j, "id");
  d.path = textMember(j, "path");
  const Json& entries = member(j, "entries");
  // A range-for over a JSON object would visit its values, so the kind has to be checked first.
  if (!entries.is_array()) throw ListingError("listing: entries is not a list");
  d.entries.reserve(qsizetype(entries.size()));
  for (const Json& e : entries) d.entries.push_back(entryFromJson(e));
  return d;
}

Json parse(std::string_view text) {
  try {
    return Json::parse(text.begin(), text.end());
  } catch (const Json::exception& e) {
    // Callers then have ListingError alone to catch, for bad syntax as for bad members.
    throw ListingError(std::string("listing: ") + e.what());
  }
}

// Entries in order of a key computed once per entry.
template <class Key, class Less>
QList<EntryPtr> sortedBy(const QList<EntryPtr>& entries, Key key, Less less) {
  using K = decltype(key(*entries.front()));
  // Keys are paired with their index, and the stable sort compares keys only, so equal keys keep
  // the order they came in. The decltype above is not evaluated, so an empty list may be passed.
  std::vector<std::pair<K, qsizetype>> keyed;
  keyed.reserve(size_t(entries.size()));
  for (qsizetype i = 0; i < entries.size(); ++i) keyed.emplace_back(key(*entries[i]), i);
  std::stable_sort(keyed.begin(), keyed.end(),
                   [&](const auto& a, const auto& b) { return less(a.first, b.first); });
  QList<EntryPtr> out;
  out.reserve(entries.size());
  for (const auto& k : keyed) out.push_back(entries[k.second]);
  return out;
}

QString lowerName(const Entry& e) {
  return e.name.toLower();
}

// The text after the last dot: "Photo.tar.GZ" gives "gz", "Makefile" without a dot gives its whole
// name "makefile", and "notes." gives an empty key, which sorts first.
QString typeKey(const Entry& e) {
  const QString lower = e.name.toLower();
  const qsizetype dot = lower.lastIndexOf(QChar('.'));
  return dot < 0 ? lower : lower.mid(dot + 1);
}

}  // namespace

QString toText(SortBy sort) {
  switch (sort) {
    case SortBy::name:
      return QStringLiteral("SortBy.name");
    case SortBy::modified:
      return QStringLiteral("SortBy.modified");
    case SortBy::type:
      return QStringLiteral("SortBy.type");
    case SortBy::size:
      return QStringLiteral("SortBy.size");
  }
  return {};
}

QString displayText(SortBy sort) {
  // The prefix "SortBy." is 7 characters long, so "SortBy.size" leaves "size"; the next line needs
  // at least one character left.
  QString name = toText(sort).mid(7);
  name[0] = name[0].toUpper();
  return name;
}

FileDirectory FileDirectory::fromJsonText(std::string_view text) {
  return directoryFromJson(parse(text));
}

QList<FileDirectory> FileDirectory::listFromJsonText(std::string_view text) {
  const Json j = parse(text);
  if (!j.is_array()) throw ListingError("listing: a list was expected");
  QList<FileDirectory> out;
  for (const Json& d : j) out.push_back(directoryFromJson(d));
  return out;
}

std::pair<QString, QList<FileDirectory>> FileDirectory::emptyDirsFromJsonText(std::string_view text) {
  const Json j = parse(text);
  const QString path = textMember(j, "path");
  const Json& dirs = member(j, "empty_dirs");
  if (!dirs.is_array()) throw ListingError("listing: empty_dirs is not a list");
  QList<FileDirectory> out;
  for (const Json& d : dirs) out.push_back(directoryFromJson(d));
  return {path, out};
}

void FileDirectory::format(bool isWindows, std::optional<SortBy> sort, bool ascending) {
  for (const EntryPtr& e : entries) e->path = PathUtil::join(path, e->name, isWindows);
  if (sort) changeSortStyle(*sort, ascending);
}

// `ascending` keeps each key's natural direction, which is A to Z for names and types but newest
// and largest first for times and sizes; false reverses that. Except by time, folders come first
// and go by name whatever the key.
void FileDirectory::changeSortStyle(SortBy sort, bool ascending) {
  if (entries.isEmpty()) return;
  const auto less = [](const auto& a, const auto& b) { return a < b; };
  if (sort == SortBy::modified) {
    // Newest first, folders and files mixed.
    entries = sortedBy(
        entries, [](const Entry& e) { return e.lastModified(); }, std::greater<>());
    if (!ascending) std::reverse(entries.begin(), entries.end());
    return;
  }
  QList<EntryPtr> folders, files;
  for (const EntryPtr& e : entries) (e->isFile() ? files : folders).push_back(e);
  folders = sortedBy(folders, lowerName, less);
  switch (sort) {
    case SortBy::name:
      files = sortedBy(files, lowerName, less);
      break;
    case SortBy::type:
      files = sortedBy(files, typeKey, less);
      break;
    case SortBy::size:
      files = sortedBy(
          files, [](const Entry& e) { return e.size; }, std::greater<>());
      break;
    case SortBy::modified:
      break;
  }
  // Folders stay on top either way.
  if (!ascending) {
    // Reversing after the sort also reverses entries with equal keys.
    std::reverse(folders.begin(), folders.end());
    std::reverse(files.begin(), files.end());
  }
  entries = folders + files;
}

void FileDirectory::clear() {
  entries.clear();
  id = 0;
  path.clear();
}

}  // namespace app::models
