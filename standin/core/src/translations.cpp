/*
 * Looks up interface texts by key in tables built into the program. translateText first reduces a
 * braced part of the name to "{}", then tries the table of the asked language, then the English
 * one, and at last gives the name back. The tables are built on first use and not changed
 * afterwards, and their keys and texts are views of string literals, so pointers and views into
 * them stay valid for the whole run. A new language needs its own table, a case in tableFor and an
 * entry in languagesJson.
 */
#include "translations.h"

#include <map>
#include <optional>

namespace standin_core {
namespace {

using Table = std::map<std::string_view, std::string_view>;

// Not a full list of keys. A key that already reads as English, such as "Cancel", needs no entry,
// because translateText returns an unknown name unchanged. Entries are needed where the key is
// only a label, like "desk_tip".
const Table& english() {
  // A local static is built once, on the first call, and C++ makes that first call thread-safe.
  // Table holds string_views, so entries must be literals or other text that lives as long as the
  // program; a temporary string would leave a dangling view.
  static const Table t = {
      {"powered_by_me", "Powered by Glimmerstead"},
      {"preset_password_warning",
       "This computer still uses the password it was shipped with. Set a password of your own in the "
       "settings."},
      {"terminal-clipboard-write-tip", "A program in this terminal wants to copy text to your clipboard."},
      {"not_close_tcp_tip",
       "Keep this window open while you use the tunnel; closing it ends the connection."},
      {"network_error_tip", "Please check your network connection, then click retry."},
      {"share_warning_tip", "The fields above are shared and visible to others."},
      {"pull_ab_failed_tip", "Failed to refresh address book"},
      {"push_ab_failed_tip", "Failed to sync address book to server"},
      {"pull_group_failed_tip", "Failed to refresh group"},
      {"whitelist_sep", "Separated by comma, semicolon, spaces or new line"},
      {"ab_web_console_tip", "More on web console"},
      {"exceed_max_devices", "You have reached the maximum number of managed devices."},
      {"synced_peer_readded_tip",
       "The devices that were present in the recent sessions will be synchronized back to the address book."},
      {"upgrade_velmoran_server_pro_to_{1.1.10}_tip",
       "Please upgrade the server to version 1.1.10 or later."},
      {"desk_tip", "Your desktop can be reached with this ID and password."},
      {"outgoing_only_desk_tip", "This copy can only connect to other computers."},
      {"install_daemon_tip", "To start with the system, install the background service."},
      {"config_screen", "To reach this desktop remotely, allow screen recording for this application."},
      {"config_acc", "To control this desktop remotely, allow accessibility for this application."},
      {"config_input", "To send keys remotely, allow input monitoring for this application."},
      {"wrong-2fa-code", "The code is wrong or has expired; check the time of this computer and try again."},
      {"enable-2fa-title", "Set up two-factor authentication"},
      {"password-hidden-tip", "A permanent password is set (hidden)."},
      {"allow-remote-toolbar-docking-any-edge", "Allow docking the remote toolbar on any edge"},
      {"allow-numeric-one-time-password", "Allow numeric one-time password"},
      {"preset-password-in-use-tip", "The preset password is in use."},
      {"resolution_fit_local_tip", "Fit the local resolution"},
      {"resolution_original_tip", "Original resolution"},
      {"resolution_custom_tip", "Custom resolution"},
      {"rel-mouse-lock-failed-tip", "The mouse could not be locked; relative mouse mode is off again."},
      {"synced_peer_readded_tip",
       "Devices from your recent sessions will be added to the address book again."},
      {"invalid_http", "must begin with http:// or https://"},
      {"shortcut-passthrough-tip", "Keys with a shortcut binding are also sent to the remote computer."},
      {"shortcut-page-description",
       "Keys bound here run their action in the remote session instead of reaching the remote computer."},
      {"shortcut-reset-confirm-tip", "Replace every shortcut with the default bindings?"},
      {"shortcut-recording-instruction", "Press the key combination for this action."},
      {"shortcut-recording-press-keys-tip", "Press a key with Cmd, Control, Option or Shift"},
      {"shortcut-key-not-supported", "\u201c{}\u201d cannot be part of a shortcut"},
      {"shortcut-must-include-modifiers", "A shortcut needs at least one of {}"},
      {"shortcut-already-bound-to", "Already bound to"},
      {"privacy_mode_impl_mag_tip", "Privacy mode 1"},
      {"privacy_mode_impl_virtual_display_tip", "Privacy mode 2"},
      {"swap-left-right-mouse", "Swap left and right mouse buttons"},
      {"new-version-of-{}-tip", "A new version of {} is available"},
      {"Downloading {}", "Downloading {}"},
      {"{} Update", "{} Update"},
      {"{}-to-update-tip", "{} will now close and install the new version."},
      {"download-new-version-failed-tip",
       "The new version could not be downloaded. Retry, or download it in your browser."},
      {"printer-requires-installed-{}-client-tip", "Printing needs {} to be installed on this computer."},
      {"kb_layout_iso", "ISO"},
      {"kb_layout_not_iso", "Not ISO"},
      {"input_source_1_tip", "Input source 1"},
      {"input_source_2_tip", "Input source 2"},
      {"verify_velmoran_password_tip", "Enter the connection password of the remote computer."},
      {"terminal-admin-login-tip", "Sign in with an administrator account of the remote computer."},
      {"enter-2fa-title", "Two-factor authentication"},
      {"request_elevation_tip", "You can also ask the remote side to raise the privileges of this session."},
      {"still_click_uac_tip", "The remote user still has to confirm the system prompt."},
      {"elevation_username_tip", "user name or domain\\user name"},
      {"wait_accept_uac_tip", "Please wait until the remote user confirms the system prompt."},
      {"relay_hint_tip",
       "A direct connection may not be possible here; try connecting through the relay server."},
      {"note-at-conn-end-tip", "Ask for a note at the end of each connection"},
      {"remote_restarting_tip",
       "The remote computer is restarting; the session connects again when it is back."},
      {"id_input_tip",
       "Enter the ID of the remote computer, or an IP address; add /r to connect through the relay."},
      {"not_ready_status", "Not ready. Please check your connection"},
      {"connecting_status", "Connecting to the network..."},
      {"setup_server_tip", "for a faster connection, set up your own server"},
      {"empty_recent_tip", "No recent sessions yet."},
      {"empty_favorite_tip", "No favorite peers yet? Find a peer and add it to your favorites."},
      {"empty_lan_tip", "No peers have been discovered on your network yet."},
      {"empty_address_book_tip", "There are no peers in this address book yet."},
      {"agreement_tip", "By installing, you accept the license agreement."},
      {"print-incoming-job-confirm-tip", "The remote computer sends a print job. Print it here?"},
      {"use-the-default-printer-tip", "Use the default printer"},
      {"use-the-selected-printer-tip", "Use the selected printer"},
      {"save-settings-tip", "Save the settings"},
      {"dont-show-again-tip", "Don't show this again"},
      {"wayland-keyboard-input-disabled-tip", "Keyboard input is off for this session"},
      {"wayland-keyboard-input-consent-tip",
       "The remote computer runs Wayland: keys can only be typed there after you allow it. Allow keyboard "
       "input to this computer?"},
      {"remember-wayland-keyboard-choice-tip", "Remember my choice for this computer"},
      {"screenshot-action-tip", "The screenshot is ready. Copy it to the clipboard or save it as a file."},
      {"JumpLink", "Open link"},
      {"Install {} Printer", "Install {} Printer"},
      {"ScrollAuto", "Scroll automatically"},
      {"Scrollbar", "Scroll bars"},
      {"ScrollEdge", "Scroll at the edges"},
      {"identical_file_tip", "This file is identical to the one on the other computer."},
  };
  return t;
}

// Holds only part of the keys. One missing here falls back to English: "desk_tip" asked for in
// German gives "Your desktop can be reached with this ID and password." Keys that are plain
// English, such as "Cancel", do need an entry here, or they would show up untranslated.
const Table& german() {
  static const Table t = {
      {"OK", "OK"},
      {"Cancel", "Abbrechen"},
      {"Settings", "Einstellungen"},
      {"Successful", "Erfolgreich"},
      {"Failed", "Fehlgeschlagen"},
      {"Password", "Passwort"},
      {"Connect", "Verbinden"},
      {"Default", "Standard"},
      {"Failed to connect", "Verbindung fehlgeschlagen"},
      {"network_error_tip", "Bitte prüfen Sie die Netzwerkverbindung und versuchen Sie es erneut."},
      {"wrong-2fa-code", "Der Code ist falsch oder abgelaufen; prüfen Sie die Uhrzeit dieses Computers."},
      {"new-version-of-{}-tip", "Eine neue Version von {} ist verfügbar"},
  };
  return t;
}

// Returns null for a language without a table, which find treats as a miss, so "fr" or an empty
// language ends up with the English texts. The comparison is case-sensitive: "DE" is not taken for
// German.
const Table* tableFor(std::string_view lang) {
  // Cuts the region off at the first underscore or hyphen: "de_DE" becomes "de". Without a
  // separator find_first_of gives npos, and substr then keeps the whole text. Because the full
  // code is compared, "den" does not match "de".
  const std::string_view code = lang.substr(0, lang.find_first_of("_-"));
  if (code == "de") return &german();
  if (code == "en") return &english();
  return nullptr;
}

// Gives nullopt both for a missing table and for a missing key, so the caller can chain its
// fallbacks without asking which it was. The returned view points at the table's literal, not at
// the key passed in.
std::optional<std::string_view> find(const Table* table, std::string_view key) {
  if (table == nullptr) return std::nullopt;
  auto it = table->find(key);
  if (it == table->end()) return std::nullopt;
  return it->second;
}

}  // namespace

// Expects at most one braced part. For "Downloading {Foo}" the brace opens at 12 and closes at 16,
// so inner is "Foo", the key becomes "Downloading {}" and the result is "Downloading Foo".
std::string translateText(std::string_view name, std::string_view lang) {
  std::string key(name);
  std::string inner;
  const auto open = name.find('{');
  // When there is no opening brace, close becomes npos as well, so testing close alone is enough
  // below. An opening brace that is never closed also gives npos, and the name is then looked up
  // as it stands.
  const auto close = open == std::string_view::npos ? open : name.find('}', open);
  if (close != std::string_view::npos) {
    inner = std::string(name.substr(open + 1, close - open - 1));
    // Both braces stay in the key: the first piece ends with the opening one and the second begins
    // with the closing one. Only the first pair is emptied; a later pair keeps its content and has
    // to match the table literally.
    key = std::string(name.substr(0, open + 1)) + std::string(name.substr(close));
  }
  auto text = find(tableFor(lang), key);
  // When the language is English this repeats the same lookup, which costs little and changes
  // nothing.
  if (!text) text = find(&english(), key);
  // Returns the name as it was passed and not the reduced key, so an unknown "Hello {Bob}" keeps
  // its "Bob" instead of turning into "Hello {}".
  if (!text) return std::string(name);
  std::string out(*text);
  // Only the first slot is filled, and only if the name had a braced part. The text of
  // "shortcut-key-not-supported" has a slot but its key has none, so its "{}" is left in the
  // result for the caller to fill. A text without a slot is returned as it is, and the inner part
  // is dropped.
  if (const auto slot = out.find("{}"); slot != std::string::npos && close != std::string_view::npos)
    out.replace(slot, 2, inner);
  return out;
}

// The codes must be ones tableFor knows; another code offered here would show English texts. Each
// display name is written in its own language.
std::string languagesJson() {
  return R"([["en","English"],["de","Deutsch"]])";
}

}  // namespace standin_core
