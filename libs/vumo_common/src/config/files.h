// Where the configuration files live and how a record is read from and written
// to its TOML file. Loads never fail (a record's defaults stand in); stores
// replace the file atomically and never leave a partial one behind.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include <vumo_common/config/records.h>

namespace vumo_common::config {

inline constexpr std::string_view kLogTarget = "vumo_common::config";

// Naming values of the process's store (config/store.h). The application name may
// be replaced once at start-up by the custom-client loader; the organisation name
// never changes.
std::string config_app_name();
std::string config_org_name();
void set_app_name(std::string name);

// <home>/Library/Preferences/<org>.<app>/ joined with the sub-path; empty without a home.
std::filesystem::path config_path(std::string_view sub_path = {});
// <config dir>/<app name><suffix>.toml; empty without a home.
std::filesystem::path config_file_path(std::string_view suffix);
// The store's home when it was given one; else HOME when set and non-empty, else
// the user database entry of the real user id.
std::filesystem::path home_dir();

class ConfigFileError {
 public:
  enum class Kind {
    BadTomlData,
    DirectoryCreationFailed,
    GeneralLoadError,
    BadConfigDirectory,
    SerializeTomlError,
    WriteConfigurationFileError,
    ReadConfigurationFileError,
    OpenConfigurationFileError,
    SetPermissionsFileError,
  };
  ConfigFileError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}

  Kind kind() const { return kind_; }
  // The underlying error's text (or, for BadConfigDirectory, the carried text).
  const std::string& detail() const { return detail_; }
  // The fixed message of the kind, e.g. "Bad TOML data".
  std::string message() const;

 private:
  Kind kind_;
  std::string detail_;
};

// TOML text of a record in the file layout: plain keys in field order, then each
// table; literal strings where possible; arrays one element per line.
template <class Record>
tl::expected<std::string, ConfigFileError> to_toml(const Record& record);
template <class Record>
tl::expected<Record, ConfigFileError> from_toml(std::string_view text);

// The two halves of load and store on an explicit path, reporting their errors.
template <class Record>
tl::expected<Record, ConfigFileError> read_config_file(const std::filesystem::path& path);
template <class Record>
tl::expected<void, ConfigFileError> write_config_file(const Record& record,
                                                      const std::filesystem::path& path);

// The atomic owner-only store for any text file (temporary file, fsync, rename),
// and the matching read (UTF-8 only). A missing file reads as GeneralLoadError.
tl::expected<void, ConfigFileError> write_text_file(std::string_view text, const std::filesystem::path& path);
tl::expected<std::string, ConfigFileError> read_text_file(const std::filesystem::path& path);

// Reads <app><suffix>.toml; a missing file gives the defaults silently, any other
// failure is logged and gives the defaults.
template <class Record>
Record load_config_file(std::string_view suffix);
// Writes <app><suffix>.toml atomically; a failure is logged and the file keeps its old content.
template <class Record>
void store_config_file(const Record& record, std::string_view suffix);

}  // namespace vumo_common::config
