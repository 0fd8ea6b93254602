/*
 * Answers address-book API requests from the book state the caller passes in, and changes that
 * state in place. address_book_answer() first fills in the personal book's identity, then tries
 * the plain lists, the single-document legacy mode and the routes of separate books, in that
 * order. Lists go through page(), which reads its paging from the request target, while changes go
 * through edit(), which checks write permission first. Many refusals inside a book carry status
 * 200 with an "error" member, so a client has to read the body and not just the status.
 */
#include "standin_api/address_books.h"

#include <algorithm>
#include <map>

namespace standin {

using nlohmann::json;

namespace {

using Answer = std::pair<int, std::string>;

std::string error_json(const std::string& text) {
  return json{{"error", text}}.dump();
}

// Keys and values stay percent-encoded, and a repeated key keeps its last value. "?a=1&b" gives a
// = "1" and b = "".
std::map<std::string, std::string> query_of(const std::string& target) {
  std::map<std::string, std::string> query;
  const auto mark = target.find('?');
  if (mark == std::string::npos) return query;
  std::string rest = target.substr(mark + 1);
  while (!rest.empty()) {
    const auto amp = rest.find('&');
    const std::string pair = rest.substr(0, amp);
    const auto eq = pair.find('=');
    query[pair.substr(0, eq)] = eq == std::string::npos ? std::string() : pair.substr(eq + 1);
    rest = amp == std::string::npos ? std::string() : rest.substr(amp + 1);
  }
  return query;
}

// std::stoi throws on text that doesn't start with a number and on overflow, and both give the
// fallback. Trailing text is ignored, so "12x" reads as 12.
int number(const std::map<std::string, std::string>& query, const char* key, int fallback) {
  const auto it = query.find(key);
  if (it == query.end()) return fallback;
  try {
    return std::stoi(it->second);
  } catch (...) {
    return fallback;
  }
}

// One page of `items` as {"total", "data"}.
template <class Item, class ToJson>
Answer page(const std::vector<Item>& items, const std::string& target, ToJson to_json) {
  // Pages count from 1. With 25 items, current=3 and pageSize=10, the loop covers indexes 20 to
  // 24. A page past the end has empty data but still reports a total of 25. Clamping both values
  // to at least 1 keeps the start index from going below zero.
  const auto query = query_of(target);
  const int current = std::max(1, number(query, "current", 1));
  const int size = std::max(1, number(query, "pageSize", 10));
  json data = json::array();
  for (std::size_t i = std::size_t(current - 1) * size; i < items.size() && i < std::size_t(current) * size;
       ++i)
    data.push_back(to_json(items[i]));
  return {200, json{{"total", items.size()}, {"data", data}}.dump()};
}

// `rest` is written only on a match, so a caller can try several prefixes with the same variable.
bool starts(const std::string& path, const std::string& prefix, std::string& rest) {
  if (path.rfind(prefix, 0) != 0) return false;
  rest = path.substr(prefix.size());
  return true;
}

ApiBook* book_of(ApiAccountBooks& books, const std::string& guid) {
  if (books.personal.guid == guid) return &books.personal;
  for (ApiBook& b : books.shared)
    if (b.guid == guid) return &b;
  return nullptr;
}

// The personal book is recognised by its address, so `book` must be the object inside `books`, not
// a copy. A shared book takes edits only with rule 2 or 3.
bool writable(const ApiAccountBooks& books, const ApiBook& book) {
  return &book == &books.personal || book.rule == 2 || book.rule == 3;
}

// The pointer goes into book.peers and is good only until that vector changes.
json* peer_of(ApiBook& book, const json& id) {
  for (json& p : book.peers)
    if (p.value("id", json()) == id) return &p;
  return nullptr;
}

// The edits of one book.
Answer edit(ApiAccountBooks& books, ApiBook& book, const std::string& method, const std::string& kind,
            const json& body) {
  // Checked before the kind of edit, so a read-only book answers 403 even for an edit that doesn't
  // exist.
  if (!writable(books, book)) return {403, error_json("No permission")};
  if (kind == "peer/add" && method == "POST") {
    if (!body.is_object() || !body.contains("id") || !body["id"].is_string())
      return {400, error_json("Bad peer")};
    // Checked before the limit, so adding a known peer to a full book reports the duplicate, not
    // the limit.
    if (peer_of(book, body["id"])) return {200, error_json("Peer exists")};
    // Zero or less means no limit. With a limit of 100, the 100th peer is accepted and the 101st
    // refused.
    if (books.max_peer_one_ab > 0 && int(book.peers.size()) >= books.max_peer_one_ab)
      return {200, error_json("exceed_max_devices")};
    book.peers.push_back(body);
    return {200, "{}"};
  }
  if (kind == "peer/update" && method == "PUT") {
    if (!body.is_object() || !body.contains("id")) return {400, error_json("Bad peer")};
    json* peer = peer_of(book, body["id"]);
    if (!peer) return {200, error_json("Peer not found")};
    // A merge: members missing from the body keep their values, and a null is stored as null, not
    // removed.
    for (const auto& [key, value] : body.items()) (*peer)[key] = value;
    return {200, "{}"};
  }
  if (kind == "peer" && method == "DELETE") {
    if (!body.is_array()) return {400, error_json("Bad list")};
    // Ids that match no peer are ignored, so repeating a delete succeeds again.
    std::erase_if(book.peers, [&](const json& p) {
      return std::find(body.begin(), body.end(), p.value("id", json())) != body.end();
    });
    return {200, "{}"};
  }
  auto find_tag = [&](const std::string& name) {
    return std::find_if(book.tags.begin(), book.tags.end(), [&](const auto& t) { return t.first == name; });
  };
  // Rebuilds each peer's tag list from what `change` returns, where none drops the tag. Peers
  // without a tag array are left as they are.
  auto each_peer_tags = [&](auto change) {
    for (json& p : book.peers) {
      if (!p.contains("tags") || !p["tags"].is_array()) continue;
      json tags = json::array();
      for (const json& t : p["tags"])
        if (auto kept = change(t)) tags.push_back(*kept);
      p["tags"] = tags;
    }
  };
  if (kind == "tag/add" && method == "POST") {
    if (!body.is_object() || !body.contains("name") || !body["name"].is_string())
      return {400, error_json("Bad tag")};
    const std::string name = body["name"];
    // Adding an existing tag succeeds but keeps its old colour; tag/update changes it.
    if (find_tag(name) == book.tags.end()) book.tags.emplace_back(name, body.value("color", std::int64_t(0)));
    return {200, "{}"};
  }
  if (kind == "tag/rename" && method == "PUT") {
    const std::string old_name = body.value("old", ""), new_name = body.value("new", "");
    auto it = find_tag(old_name);
    if (it == book.tags.end() || new_name.empty()) return {200, error_json("Tag not found")};
    // This also refuses renaming a tag to its own name, since the search finds the tag itself.
    if (find_tag(new_name) != book.tags.end()) return {200, error_json("Tag exists")};
    it->first = new_name;
    // Peers refer to tags by name, so their lists must follow the rename or they would keep a name
    // the book no longer has.
    each_peer_tags([&](const json& t) -> std::optional<json> { return t == old_name ? json(new_name) : t; });
    return {200, "{}"};
  }
  if (kind == "tag/update" && method == "PUT") {
    auto it = find_tag(body.value("name", ""));
    if (it == book.tags.end()) return {200, error_json("Tag not found")};
    it->second = body.value("color", it->second);
    return {200, "{}"};
  }
  if (kind == "tag" && method == "DELETE") {
    if (!body.is_array()) return {400, error_json("Bad list")};
    auto gone = [&](const json& t) { return std::find(body.begin(), body.end(), t) != body.end(); };
    std::erase_if(book.tags, [&](const auto& t) { return gone(json(t.first)); });
    each_peer_tags([&](const json& t) -> std::optional<json> {
      if (gone(t)) return std::nullopt;
      return t;
    });
    return {200, "{}"};
  }
  return {404, error_json("Not found")};
}

}  // namespace

std::optional<Answer> address_book_answer(ApiAccountBooks& books, const std::string& user,
                                          const std::string& method, const std::string& target,
                                          const std::string& body) {
  const std::string path = target.substr(0, target.find('?'));
  // Done before any lookup, so the personal book has a non-empty guid by the time book_of()
  // compares against it.
  if (books.personal.guid.empty()) books.personal.guid = "ab-personal-" + user;
  if (books.personal.name.empty()) books.personal.name = "My address book";
  books.personal.owner = user;
  // Parsing without exceptions turns an empty or malformed body into a discarded value, which
  // fails the is_object() and is_array() checks.
  const json request = json::parse(body, nullptr, false);

  if (method == "GET" && path == "/api/device-group/accessible")
    return page(books.device_groups, target, [](const std::string& n) { return json{{"name", n}}; });
  if (method == "GET" && path == "/api/users")
    return page(books.users, target, [](const json& u) { return u; });
  if (method == "GET" && path == "/api/peers")
    return page(books.peers, target, [](const json& p) { return p; });
  // None tells the caller that the path isn't answered here. From this point on, every path gets
  // an answer, if only a 404.
  if (path.rfind("/api/ab", 0) != 0) return std::nullopt;

  // A legacy account has just these two routes, and its whole book is one string stored and
  // returned unparsed.
  if (books.legacy) {
    if (method == "POST" && path == "/api/ab/get")
      return Answer{200,
                    json{{"data", books.legacy_data}, {"licensed_devices", books.licensed_devices}}.dump()};
    if (method == "POST" && path == "/api/ab") {
      if (!request.is_object() || !request.contains("data") || !request["data"].is_string())
        return Answer{400, error_json("Bad book")};
      books.legacy_data = request["data"];
      return Answer{200, "{}"};
    }
    return Answer{404, "Not found"};
  }
  if (method == "POST" && path == "/api/ab/personal")
    return Answer{200, json{{"guid", books.personal.guid}}.dump()};
  // Must come before the two routes below, which would otherwise answer. The personal guid above
  // is still served.
  if (method == "POST" && (path == "/api/ab/settings" || path == "/api/ab/shared/profiles") &&
      books.no_shared)
    return Answer{404, "Not found"};
  if (method == "POST" && path == "/api/ab/settings")
    return Answer{200, json{{"max_peer_one_ab", books.max_peer_one_ab}}.dump()};
  if (method == "POST" && path == "/api/ab/shared/profiles")
    return page(books.shared, target, [](const ApiBook& b) {
      return json{{"guid", b.guid}, {"name", b.name}, {"owner", b.owner},
                  {"note", ""},     {"info", b.info}, {"rule", b.rule}};
    });
  if (method == "POST" && path == "/api/ab/peers") {
    const auto query = query_of(target);
    // A missing "ab" becomes an empty guid, which can't match the personal book.
    ApiBook* book = book_of(books, query.count("ab") ? query.at("ab") : std::string());
    if (!book) return Answer{200, error_json("No such address book")};
    return page(book->peers, target, [](const json& p) { return p; });
  }
  std::string guid;
  if (method == "POST" && starts(path, "/api/ab/tags/", guid)) {
    ApiBook* book = book_of(books, guid);
    if (!book) return Answer{200, error_json("No such address book")};
    json tags = json::array();
    for (const auto& [name, colour] : book->tags) tags.push_back({{"name", name}, {"color", colour}});
    return Answer{200, tags.dump()};
  }
  // The longer kinds come first: with "peer" ahead of "peer/add", the path "/api/ab/peer/add/G"
  // would yield the guid "add/G". The method isn't checked here; edit() answers 404 for a wrong
  // one.
  for (const char* kind : {"peer/add", "peer/update", "tag/add", "tag/rename", "tag/update", "peer", "tag"}) {
    if (!starts(path, std::string("/api/ab/") + kind + "/", guid)) continue;
    ApiBook* book = book_of(books, guid);
    if (!book) return Answer{200, error_json("No such address book")};
    return edit(books, *book, method, kind, request);
  }
  return Answer{404, "Not found"};
}

}  // namespace standin
