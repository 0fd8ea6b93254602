// Reading and writing the records as TOML. The reader is toml++ (it refuses
// duplicate keys); the writer is our own because the file layout is fixed:
// literal strings where possible and arrays one element per line with a
// trailing comma, which toml++'s formatter does not produce.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <limits>

#include <fmt/format.h>
#include <toml++/toml.h>

#include <vumo_common/config/files.h>
#include <vumo_common/utf8.h>

namespace vumo_common::config {
namespace {

using Kind = ConfigFileError::Kind;

// Thrown from inside the writer and turned into a SerializeTomlError by guarded_write.
struct SerializeError {
  std::string what;
};

// Appends to one text in the order of the calls. In TOML every key after a table header belongs to
// that table, so a record's top-level values must be written before its first table.
class TomlWriter {
 public:
  void string(std::string_view key, std::string_view value) { line(key, quoted(value)); }
  void integer(std::string_view key, int64_t value) { line(key, std::to_string(value)); }
  void boolean(std::string_view key, bool value) { line(key, value ? "true" : "false"); }

  template <class Items, class Write>
  void array(std::string_view key, const Items& items, Write write_item) {
    out_ += bare_or_quoted(key) + " = ";
    array_value(items, write_item, 0);
    out_ += '\n';
  }

  // An array nested inside an array, written at the given depth.
  template <class Items, class Write>
  void array_value(const Items& items, Write write_item, int depth) {
    // An empty array stays on one line at any depth.
    if (items.empty()) {
      out_ += "[]";
      return;
    }
    out_ += "[\n";
    for (const auto& item : items) {
      // At depth 0 the elements are indented by 4 spaces and the closing bracket by none; an array
      // nested in it has its elements at 8 and its bracket at 4. The item writer adds only the
      // value, since the comma and line end come from here.
      out_.append(4 * (depth + 1), ' ');
      write_item(*this, item, depth + 1);
      out_ += ",\n";
    }
    out_.append(4 * depth, ' ');
    out_ += ']';
  }
  // Nothing is quoted or checked here, so the caller must pass finished TOML.
  void raw(std::string_view text) { out_ += text; }

  void table(std::string_view name) { out_ += "\n[" + bare_or_quoted(name) + "]\n"; }
  template <class Map, class Write>
  void table(std::string_view name, const Map& map, Write write_value) {
    table(name);
    for (const auto& [key, value] : map) write_value(*this, key, value);
  }

  // Moves the text out, so this is the last call on a writer.
  std::string take() { return std::move(out_); }

  // Prefers a literal string, in which TOML knows no escapes: C:\tmp becomes 'C:\tmp' with its
  // backslash untouched. A single quote, DEL or a control character other than tab cannot stand
  // there, so it's becomes "it's" in double quotes with escapes.
  static std::string quoted(std::string_view text) {
    // TOML text must be UTF-8, so one bad string fails the whole record instead of producing a
    // file that cannot be read back.
    if (!is_valid_utf8(text)) throw SerializeError{"string is not valid UTF-8"};
    bool literal_ok = true;
    // Unsigned, because the bytes of multi-byte characters could otherwise be negative and pass
    // for control characters below 0x20.
    for (unsigned char c : text) {
      if (c == '\'' || c == 0x7F || (c < 0x20 && c != '\t')) literal_ok = false;
    }
    std::string out;
    out.reserve(text.size() + 2);
    if (literal_ok) return out.append("'").append(text).append("'");
    out += '"';
    for (unsigned char c : text) {
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\b':
          out += "\\b";
          break;
        // Reached only when another character has already ruled out the literal form, as a tab
        // alone does not.
        case '\t':
          out += "\\t";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\r':
          out += "\\r";
          break;
        default:
          if (c < 0x20 || c == 0x7F) {
            out += fmt::format("\\u{:04X}", c);
          } else {
            out += static_cast<char>(c);
          }
      }
    }
    out += '"';
    return out;
  }

  static std::string bare_or_quoted(std::string_view key) {
    // A key such as a.b must be quoted, since bare it would mean key b inside table a. An empty
    // key is quoted too, as TOML has no empty bare key.
    const bool bare = !key.empty() && std::all_of(key.begin(), key.end(), [](unsigned char c) {
      return std::isalnum(c) || c == '_' || c == '-';
    });
    return bare ? std::string(key) : quoted(key);
  }

 private:
  void line(std::string_view key, std::string_view value) {
    out_ += bare_or_quoted(key);
    out_ += " = ";
    out_ += value;
    out_ += '\n';
  }

  std::string out_;
};

void write_string_entry(TomlWriter& w, const std::string& key, const std::string& value) {
  w.string(key, value);
}

// The depth is unused, but array_value passes it to each item writer.
void write_byte(TomlWriter& w, uint8_t byte, int) {
  w.raw(std::to_string(byte));
}

// --- Reading ------------------------------------------------------------------

struct BadData {
  std::string what;
};

toml::table parse_document(std::string_view text) {
  try {
    return toml::parse(text);
  } catch (const toml::parse_error& e) {
    // Syntax errors take the same exception type as field errors, so guarded_parse has one kind to
    // catch.
    throw BadData{std::string(e.description())};
  }
}

// Strict field readers: a present key of the wrong type makes the whole file unreadable.
template <class T>
const T* strict(const toml::table& table, std::string_view key, const char* type_name) {
  // An absent key gives null and is no error, which lets callers keep the field's default; only a
  // present key of another type throws.
  const toml::node* node = table.get(key);
  if (!node) return nullptr;
  const T* value = node->as<T>();
  if (!value) throw BadData{fmt::format("invalid type for `{}`: expected {}", key, type_name)};
  return value;
}

void read_string(const toml::table& table, std::string_view key, std::string& field) {
  if (auto* v = strict<toml::value<std::string>>(table, key, "a string")) field = v->get();
}

Bytes read_byte_list(const toml::node& node, std::string_view key) {
  const toml::array* array = node.as_array();
  if (!array) throw BadData{fmt::format("invalid type for `{}`: expected an array of bytes", key)};
  Bytes bytes;
  bytes.reserve(array->size());
  for (const toml::node& element : *array) {
    // The range is checked before the cast, so 256 is refused and does not wrap to 0. A float such
    // as 1.0 is not an integer node and is refused as well.
    const auto* value = element.as_integer();
    if (!value || value->get() < 0 || value->get() > 255) {
      throw BadData{fmt::format("invalid value in `{}`: expected an integer from 0 to 255", key)};
    }
    bytes.push_back(static_cast<uint8_t>(value->get()));
  }
  return bytes;
}

// The document is dropped after the read, so its strings move into the map;
// its keys come in the map's order, so each entry goes in at the end.
std::map<std::string, std::string> read_string_map(toml::table& table, std::string_view key) {
  std::map<std::string, std::string> map;
  // This call only checks the type and handles an absent table, which gives an empty map. The
  // table is then fetched again because strict returns it as const, and the strings could not be
  // moved out of that.
  if (!strict<toml::table>(table, key, "a table")) return map;
  for (auto&& [k, v] : *table.get_as<toml::table>(key)) {
    auto* value = v.as_string();
    if (!value) throw BadData{fmt::format("invalid type for `{}.{}`: expected a string", key, k.str())};
    map.emplace_hint(map.end(), std::string(k.str()), std::move(value->get()));
  }
  return map;
}

// Lenient readers for the service settings: a value of the wrong kind gives the default.
std::string lenient_string(const toml::table& table, std::string_view key) {
  const toml::node* node = table.get(key);
  // Absent and wrongly typed are treated alike: both give an empty string.
  return node && node->is_string() ? node->as_string()->get() : std::string();
}

int32_t lenient_i32(const toml::table& table, std::string_view key) {
  const toml::node* node = table.get(key);
  if (!node || !node->is_integer()) return 0;
  const int64_t value = node->as_integer()->get();
  // A number outside 32 bits counts as unusable and gives 0: 3000000000 is not wrapped to a
  // negative value.
  if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max()) return 0;
  return static_cast<int32_t>(value);
}

template <class Record, class Parse>
tl::expected<Record, ConfigFileError> guarded_parse(std::string_view text, Parse parse) {
  try {
    // The document lives until the parse function has returned, so that function may move strings
    // out of it but must not keep references into it.
    toml::table document = parse_document(text);
    return parse(document);
  } catch (const BadData& e) {
    return tl::unexpected(ConfigFileError(Kind::BadTomlData, e.what));
  }
}

template <class Record, class Write>
tl::expected<std::string, ConfigFileError> guarded_write(const Record& record, Write write) {
  try {
    // A failure part way drops the writer with its partial text; the caller gets either the whole
    // document or an error.
    TomlWriter w;
    write(w, record);
    return w.take();
  } catch (const SerializeError& e) {
    return tl::unexpected(ConfigFileError(Kind::SerializeTomlError, e.what));
  }
}

}  // namespace

template <>
tl::expected<std::string, ConfigFileError> to_toml(const Config& config) {
  return guarded_write(config, [](TomlWriter& w, const Config& c) {
    // An empty id is left out entirely, while the other strings are written even when empty.
    if (!c.id.empty()) w.string("id", c.id);
    w.string("enc_id", c.enc_id);
    w.string("password", c.password);
    w.string("salt", c.salt);
    // Pointers, so that the key halves are not copied just to be iterated. With halves {1, 2} and
    // {} the outer array holds one nested array with 1 and 2 on their own lines, then "[]".
    const std::array<const Bytes*, 2> halves{&c.key_pair.first, &c.key_pair.second};
    w.array("key_pair", halves,
            [](TomlWriter& w, const Bytes* half, int depth) { w.array_value(*half, write_byte, depth); });
    w.boolean("key_confirmed", c.key_confirmed);
    // Last, because any value written after this header would become a member of the table.
    w.table("keys_confirmed", c.keys_confirmed,
            [](TomlWriter& w, const std::string& key, bool value) { w.boolean(key, value); });
  });
}

template <>
tl::expected<Config, ConfigFileError> from_toml(std::string_view text) {
  // Strict throughout: one field of the wrong type rejects the whole identity file, while a
  // missing field keeps the value a new Config has.
  return guarded_parse<Config>(text, [](const toml::table& t) {
    Config c;
    read_string(t, "id", c.id);
    read_string(t, "enc_id", c.enc_id);
    read_string(t, "password", c.password);
    read_string(t, "salt", c.salt);
    if (const auto* pair = strict<toml::array>(t, "key_pair", "an array of two byte arrays")) {
      // The length must be checked before the two elements are dereferenced below.
      if (pair->size() != 2) throw BadData{"invalid length for `key_pair`: expected two arrays"};
      c.key_pair = {read_byte_list(*pair->get(0), "key_pair"), read_byte_list(*pair->get(1), "key_pair")};
    }
    if (auto* v = strict<toml::value<bool>>(t, "key_confirmed", "a boolean")) c.key_confirmed = v->get();
    if (const auto* flags = strict<toml::table>(t, "keys_confirmed", "a table")) {
      for (const auto& [k, v] : *flags) {
        const auto* value = v.as_boolean();
        if (!value)
          throw BadData{fmt::format("invalid type for `keys_confirmed.{}`: expected a boolean", k.str())};
        c.keys_confirmed.emplace(std::string(k.str()), value->get());
      }
    }
    return c;
  });
}

template <>
tl::expected<std::string, ConfigFileError> to_toml(const Config2& config) {
  return guarded_write(config, [](TomlWriter& w, const Config2& c) {
    w.string("rendezvous_server", c.rendezvous_server);
    w.integer("nat_type", c.nat_type);
    w.integer("serial", c.serial);
    w.string("unlock_pin", c.unlock_pin);
    w.string("trusted_devices", c.trusted_devices);
    // With no proxy the table is left out, and its absence is what the reader takes as none.
    if (c.socks) {
      w.table("socks");
      w.string("proxy", c.socks->proxy);
      w.string("username", c.socks->username);
      w.string("password", c.socks->password);
    }
    w.table("options", c.options, write_string_entry);
  });
}

template <>
tl::expected<Config2, ConfigFileError> from_toml(std::string_view text) {
  // Mostly lenient: a damaged value costs only that value. Text that is not valid TOML, or a
  // "socks" that is not a table, still fails the whole file.
  return guarded_parse<Config2>(text, [](toml::table& t) {
    Config2 c;
    c.rendezvous_server = lenient_string(t, "rendezvous_server");
    c.nat_type = lenient_i32(t, "nat_type");
    c.serial = lenient_i32(t, "serial");
    c.unlock_pin = lenient_string(t, "unlock_pin");
    c.trusted_devices = lenient_string(t, "trusted_devices");
    if (const toml::node* socks = t.get("socks")) {
      const toml::table* table = socks->as_table();
      if (!table) throw BadData{"invalid type for `socks`: expected a table"};
      // The table's presence decides, not its content: an empty one gives a record of three empty
      // strings, not none.
      c.socks = Socks5Server{lenient_string(*table, "proxy"), lenient_string(*table, "username"),
                             lenient_string(*table, "password")};
    }
    if (const toml::node* options = t.get("options"); options && options->is_table()) {
      try {
        // The strings may be moved out of the document even if a later entry throws, so "options"
        // must not be read from it again.
        c.options = read_string_map(t, "options");
      } catch (const BadData&) {
        c.options.clear();  // a table holding anything but strings counts as empty
      }
    }
    return c;
  });
}

template <>
tl::expected<std::string, ConfigFileError> to_toml(const LocalConfig& config) {
  return guarded_write(config, [](TomlWriter& w, const LocalConfig& c) {
    w.string("remote_id", c.remote_id);
    w.string("kb_layout_type", c.kb_layout_type);
    w.array("size", c.size, [](TomlWriter& w, int32_t n, int) { w.raw(std::to_string(n)); });
    // raw does no quoting, so each string is quoted here.
    w.array("fav", c.fav, [](TomlWriter& w, const std::string& s, int) { w.raw(TomlWriter::quoted(s)); });
    w.table("options", c.options, write_string_entry);
    w.table("ui_options", c.ui_options, write_string_entry);
  });
}

template <>
tl::expected<LocalConfig, ConfigFileError> from_toml(std::string_view text) {
  // Strict like the identity record, apart from absent keys, which leave their defaults; absent
  // tables give empty maps.
  return guarded_parse<LocalConfig>(text, [](toml::table& t) {
    LocalConfig c;
    read_string(t, "remote_id", c.remote_id);
    read_string(t, "kb_layout_type", c.kb_layout_type);
    if (const auto* size = strict<toml::array>(t, "size", "an array of four integers")) {
      // Exactly four elements, which also makes the unchecked access by index below valid.
      if (size->size() != 4) throw BadData{"invalid length for `size`: expected 4 elements"};
      for (size_t i = 0; i < 4; ++i) {
        const auto* n = size->get(i)->as_integer();
        // Unlike lenient_i32, a number outside 32 bits is an error here, not a 0.
        if (!n || n->get() < std::numeric_limits<int32_t>::min() ||
            n->get() > std::numeric_limits<int32_t>::max()) {
          throw BadData{"invalid value in `size`: expected a 32-bit integer"};
        }
        c.size[i] = static_cast<int32_t>(n->get());
      }
    }
    if (const auto* fav = strict<toml::array>(t, "fav", "an array of strings")) {
      for (const toml::node& element : *fav) {
        const auto* s = element.as_string();
        if (!s) throw BadData{"invalid value in `fav`: expected a string"};
        c.fav.push_back(s->get());
      }
    }
    c.options = read_string_map(t, "options");
    c.ui_options = read_string_map(t, "ui_options");
    return c;
  });
}

}  // namespace vumo_common::config
