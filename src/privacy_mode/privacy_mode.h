// Privacy mode's backend layer: the interface of an implementation, the macOS
// one (which records the connection that owns privacy mode), the registry of
// implementations and the holder of the active one.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <tl/expected.hpp>

#include <libvelmoran/ipc/data.h>

namespace libvelmoran::privacy_mode {

inline constexpr const char* kMacImplKey = "privacy_mode_impl_macos";
inline constexpr const char* kImplKeyOption = "privacy-mode-impl-key";

inline constexpr const char* kOccupiedError = "Privacy occupied by another one.";
inline constexpr const char* kTurnOnError = "Failed to turn on privacy mode";
inline constexpr const char* kNotOwnerError = "Failed to turn off privacy mode that belongs to someone else.";
inline constexpr const char* kTurnOffError = "Failed to turn off privacy mode";

using PrivacyError = std::string;

class PrivacyModeBackend {
 public:
  virtual ~PrivacyModeBackend() = default;
  virtual bool query_flag() const = 0;
  virtual tl::expected<void, PrivacyError> prepare_backend() = 0;
  // Turns privacy mode off and forgets the owner.
  virtual void clear_privacy() = 0;
  virtual tl::expected<bool, PrivacyError> turn_on_privacy(int32_t conn_id) = 0;
  virtual tl::expected<void, PrivacyError> turn_off_privacy(int32_t conn_id, ipc::PrivacyModeState state) = 0;
  // 0 when nobody owns privacy mode.
  virtual int32_t owner_conn_id() const = 0;
  virtual std::string impl_key() const = 0;
  virtual tl::expected<bool, PrivacyError> check_on_conn_id(int32_t conn_id) const = 0;
  virtual tl::expected<void, PrivacyError> check_off_conn_id(int32_t conn_id) const = 0;
};

class MacPrivacyMode : public PrivacyModeBackend {
 public:
  // The native switch; MacSetPrivacyMode unless a test gives another.
  using SetMode = std::function<bool(bool on)>;

  explicit MacPrivacyMode(std::string key, SetMode set_mode = {});
  // Turns privacy mode off.
  ~MacPrivacyMode() override;

  bool query_flag() const override { return false; }
  tl::expected<void, PrivacyError> prepare_backend() override { return {}; }
  void clear_privacy() override;
  tl::expected<bool, PrivacyError> turn_on_privacy(int32_t conn_id) override;
  tl::expected<void, PrivacyError> turn_off_privacy(int32_t conn_id, ipc::PrivacyModeState state) override;
  int32_t owner_conn_id() const override { return owner_; }
  std::string impl_key() const override { return key_; }
  tl::expected<bool, PrivacyError> check_on_conn_id(int32_t conn_id) const override;
  tl::expected<void, PrivacyError> check_off_conn_id(int32_t conn_id) const override;

 private:
  std::string key_;
  int32_t owner_ = 0;
  SetMode set_mode_;
};

using PrivacyModeConstructor = std::function<std::unique_ptr<PrivacyModeBackend>(const std::string& key)>;

// Keeps the active implementation when it has the key; otherwise replaces it by
// a new one of that key, when the key has a constructor.
void switch_privacy_mode_impl(const std::string& key);
// Turns privacy mode off through the active implementation: whether one was
// active, and what its turn-off answered.
std::pair<bool, std::optional<tl::expected<void, PrivacyError>>> turn_off_active_privacy_mode(
    int32_t conn_id, ipc::PrivacyModeState state);
// The key of the active implementation, if one is active.
std::optional<std::string> active_privacy_mode_key();
// Runs work on the active implementation under the holder's lock; false when none is active.
bool with_active_privacy_mode(const std::function<void(PrivacyModeBackend&)>& work);

// Adds (or replaces) a constructor in the registry; the registry starts with the macOS one.
void register_privacy_mode_impl(std::string key, PrivacyModeConstructor constructor);

}  // namespace libvelmoran::privacy_mode
