// What one account of the API stand-in holds of address books and accessible
// devices: its personal book, the shared books it may see (each with the
// account's rule), their peers and coloured tags, the limit of peers per book,
// and the device groups, users and peers it may reach. Lists are served in
// pages ("current", "pageSize") with their "total"; edits change what the next
// read gives.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace standin {

struct ApiBook {
  std::string guid;
  std::string name;
  std::string owner;
  int rule = 1;  // 1 read-only, 2 read/write, 3 full control; the personal book is always writable
  nlohmann::json info = nlohmann::json::object();
  std::vector<nlohmann::json> peers;                       // "id", "alias", "tags", "note", "hash", ...
  std::vector<std::pair<std::string, std::int64_t>> tags;  // name, ARGB colour
};

struct ApiAccountBooks {
  ApiBook personal;  // an empty guid becomes "ab-personal-<user>"
  std::vector<ApiBook> shared;
  int max_peer_one_ab = 0;
  bool legacy = false;      // 404 on "/api/ab/personal"; the whole book on "/api/ab/get" and "/api/ab"
  bool no_shared = false;   // 404 on "/api/ab/settings" and "/api/ab/shared/profiles"
  std::string legacy_data;  // the whole legacy book as the client last pushed it
  int licensed_devices = 0;
  std::vector<std::string> device_groups;
  std::vector<nlohmann::json> users;  // User records
  std::vector<nlohmann::json> peers;  // accessible peers (PeerPayload records)
};

// The answer of a book or group path for the signed-in `user`; none for any
// other path.
std::optional<std::pair<int, std::string>> address_book_answer(ApiAccountBooks& books,
                                                               const std::string& user,
                                                               const std::string& method,
                                                               const std::string& target,
                                                               const std::string& body);

}  // namespace standin
