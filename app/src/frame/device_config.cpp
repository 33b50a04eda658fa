// Reading and writing config.json.

#include "frame/device_config.hpp"

#include <algorithm>
#include <array>
#include <bitset>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "frame/json_writer.hpp"
#include "base/fs.hpp"
#include "base/languages.hpp"

namespace tarvo::app {
namespace {

namespace fs = std::filesystem;

// Turns the settings record into JSON text and back, and moves it between memory and disk. Loading
// goes from config_path through the file's bytes to parse_config, where ConfigReader fills a
// record from parser events; a failure at any of these steps yields a default AppConfig. Saving
// goes through save_unlocked, which expects its caller to hold config_write_lock: save_config and
// update_config take it, load_config does not. What serialize_config writes must stay within what
// ConfigReader accepts, or the next load drops the whole record.
constexpr std::string_view kBom = "\xEF\xBB\xBF";

// Every load-modify-save of this process runs under this lock.
std::mutex& config_write_lock() {
  // Created on first use and shared by the whole process; it does not keep other processes out. It
  // is not recursive, so code that holds it must not take it again.
  static std::mutex lock;
  return lock;
}

// The keys of the file, in the order they are written.
enum class Key : std::uint8_t {
  repo_path,
  device_public_key,
  remote_credential_set,
  remote_username,
  locale,
  window_size,
  managed_folders,
  unknown
};
// Positions must match the values of Key, because key_of casts the index: "locale" stands at index
// 4 and Key::locale is 4. A new key needs an entry in both, before unknown, and one more bit in
// seen_.
constexpr std::array<std::string_view, 7> kKeyNames = {"repo_path",       "device_public_key", "remote_credential_set",
                                                       "remote_username", "locale",            "window_size",
                                                       "managed_folders"};

Key key_of(std::string_view name) {
  for (std::size_t i = 0; i < kKeyNames.size(); ++i) {
    if (kKeyNames[i] == name) return static_cast<Key>(i);
  }
  return Key::unknown;
}

// Reads the file in one pass from the parser's events. Any rule broken stops the parse, and the
// caller then keeps the default record: nothing survives from a file that fails.
class ConfigReader {
 public:
  using Json = nlohmann::json;

  bool null() { return scalar(Kind::null); }
  bool boolean(bool v) {
    flag_ = v;
    return scalar(Kind::boolean);
  }
  bool number_integer(Json::number_integer_t v) { return number(static_cast<double>(v)); }
  bool number_unsigned(Json::number_unsigned_t v) { return number(static_cast<double>(v)); }
  bool number_float(Json::number_float_t v, const std::string&) { return number(v); }
  bool string(std::string& v) {
    if (in_folders_) return folder_path(v);
    text_ = std::move(v);
    return scalar(Kind::string);
  }
  bool binary(Json::binary_t&) { return false; }

  bool start_object(std::size_t) {
    if (depth_ == 0) {
      depth_ = 1;
      return true;
    }
    // Tested before the general refusal of objects under known keys below, which would otherwise
    // refuse the folders too.
    if (depth_ == 1 && current_ == Key::managed_folders) {
      in_folders_ = true;
      ++depth_;
      return true;
    }
    if (depth_ == 1 && current_ != Key::unknown) return false;  // no other known key holds an object
    // A container inside the window size or the folders breaks the file; inside an unknown key's
    // value it only deepens the nesting.
    if (in_window_ || in_folders_) return false;
    ++depth_;
    return true;
  }
  bool end_object() {
    --depth_;
    if (in_folders_ && depth_ == 1) in_folders_ = false;
    return true;
  }
  bool key(std::string& name) {
    if (in_folders_) {
      // One folder per company: a company id given twice is a broken file.
      for (const ManagedFolder& folder : config_.managed_folders) {
        if (folder.company_id == name) return false;
      }
      // Held until folder_path receives the text that follows and joins the two into one
      // ManagedFolder.
      folder_company_ = std::move(name);
      return true;
    }
    if (depth_ != 1) return true;  // inside a skipped value
    // Value events carry no key, so scalar, start_object and start_array decide by current_. Keys
    // at deeper levels leave it alone, so it still names the top-level key when a nested value
    // closes.
    current_ = key_of(name);
    if (current_ == Key::unknown) return true;
    auto index = static_cast<std::size_t>(current_);
    if (seen_[index]) return false;  // a known key given twice
    seen_[index] = true;
    return true;
  }
  bool start_array(std::size_t) {
    if (depth_ == 0) return false;  // the file must be an object
    if (in_window_ || in_folders_) return false;
    if (depth_ == 1 && current_ == Key::window_size) {
      in_window_ = true;
      window_count_ = 0;
    } else if (depth_ == 1 && current_ != Key::unknown) {
      return false;
    }
    ++depth_;
    return true;
  }
  bool end_array() {
    --depth_;
    if (in_window_ && depth_ == 1) {
      in_window_ = false;
      // number refuses a third entry and this refuses fewer: [800, 600] gives width 800 and height
      // 600, while [800] fails the file.
      if (window_count_ != 2) return false;
      config_.window_size = WindowSize{window_[0], window_[1]};
    }
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

  const AppConfig& config() const { return config_; }

 private:
  // Tells scalar only what sort of value arrived; the value itself waits in flag_ or text_.
  enum class Kind : std::uint8_t { null, boolean, string, number };

  bool number(double v) {
    if (in_window_ && depth_ == 2) {
      if (window_count_ == 2) return false;
      window_[window_count_++] = v;
      return true;
    }
    return scalar(Kind::number);
  }

  // Takes a single value by where it stands. A top-level key it belongs to must accept its kind;
  // null resets an optional field, and a mismatch ends the parse.
  bool scalar(Kind kind) {
    if (depth_ == 0) return false;  // the file must be an object
    if (in_window_) return false;   // only numbers inside the window size
    if (in_folders_) return false;  // only texts inside the managed folders
    if (depth_ != 1) return true;   // inside a skipped value
    switch (current_) {
      case Key::repo_path: return text(kind, config_.repo_path);
      case Key::device_public_key: return text(kind, config_.device_public_key);
      case Key::remote_username: return text(kind, config_.remote_username);
      case Key::locale: return text(kind, config_.locale);
      case Key::remote_credential_set:
        // Null is refused here, unlike for the optional fields: the flag has no unset state, and a
        // file that leaves the key out keeps false.
        if (kind != Kind::boolean) return false;
        config_.remote_credential_set = flag_;
        return true;
      case Key::window_size:
        if (kind != Kind::null) return false;
        config_.window_size.reset();
        return true;
      case Key::managed_folders:
        if (kind != Kind::null) return false;
        config_.managed_folders.clear();
        return true;
      case Key::unknown: return true;
    }
    return false;
  }

  bool text(Kind kind, std::optional<std::string>& slot) {
    if (kind == Kind::null) {
      slot.reset();
      return true;
    }
    if (kind != Kind::string) return false;
    slot = std::move(text_);
    return true;
  }

  bool folder_path(std::string& path) {
    if (depth_ != 2) return false;
    config_.managed_folders.push_back(ManagedFolder{std::move(folder_company_), std::move(path)});
    return true;
  }

  AppConfig config_;
  // 0 before the top object, 1 directly inside it, 2 inside the folders or the window size, and 2
  // or more inside a skipped value.
  std::size_t depth_ = 0;
  Key current_ = Key::unknown;
  std::bitset<7> seen_;
  bool in_folders_ = false;
  std::string folder_company_;
  bool in_window_ = false;
  std::size_t window_count_ = 0;
  std::array<double, 2> window_{};
  bool flag_ = false;
  std::string text_;
};

// The caller must hold config_write_lock. An unknown folder, a failed creation or a failed write
// each come back as a failure.
AppResult<void> save_unlocked(const ConfigFolder& folder, const AppConfig& config) {
  auto path = config_path(folder);
  if (!path) return app_fail(std::move(path).error());
  std::error_code error;
  // An existing folder is no error here, so this runs on each save and the first one needs no
  // special case.
  fs::create_directories(path->parent_path(), error);
  if (error) return file_failure(fmt::format("create {}: {}", path->parent_path().string(), error.message()));
  auto written = core::write_file_atomic(*path, serialize_config(config));
  if (!written) return file_failure(std::move(written).error().detail);
  return {};
}

}  // namespace

ConfigFolder default_config_folder() {
  // A relative XDG_CONFIG_HOME is invalid by the XDG rules and is ignored.
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/') {
    // The path is taken only when it starts with a slash; an empty variable falls through to HOME
    // just as a relative one does. With /cfg the result is /cfg followed by kAppIdentifier.
    return fs::path(xdg) / kAppIdentifier;
  }
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') {
    return fs::path(home) / ".config" / kAppIdentifier;
  }
  return file_failure("the configuration folder is unknown: neither XDG_CONFIG_HOME nor HOME is set");
}

AppResult<fs::path> config_path(const ConfigFolder& folder) {
  if (!folder) return app_fail(folder.error());
  return *folder / kConfigFileName;
}

AppConfig parse_config(std::string_view bytes) {
  // The parser would skip a byte-order mark; the file form has none.
  if (bytes.starts_with(kBom)) return {};
  ConfigReader reader;
  bool ok = false;
  try {
    // Strict reading refuses content after the closing brace, so a file with a valid record and
    // trailing text also gives the default record.
    ok = nlohmann::json::sax_parse(bytes.begin(), bytes.end(), &reader, nlohmann::detail::input_format_t::json,
                                   /*strict=*/true, /*ignore_comments=*/false);
  } catch (const std::exception&) {
    ok = false;
  }
  // A stopped parse may leave the reader half filled, so its record is used only after success.
  return ok ? reader.config() : AppConfig{};
}

std::string serialize_config(const AppConfig& config) {
  std::string out;
  JsonWriter w(out, JsonLayout::pretty);
  w.begin_object();
  w.field("repo_path", config.repo_path);
  w.field("device_public_key", config.device_public_key);
  w.field("remote_credential_set", config.remote_credential_set);
  w.field("remote_username", config.remote_username);
  w.field("locale", config.locale);
  w.key("window_size");
  if (config.window_size) {
    w.begin_array();
    w.value(config.window_size->width);
    w.value(config.window_size->height);
    w.end_array();
  } else {
    w.value(nullptr);
  }
  // Left out when empty; the reader then keeps its empty list, so the record reads back the same.
  if (!config.managed_folders.empty()) {
    w.key("managed_folders");
    w.begin_object();
    // The company id becomes the key, so ids must be unique in the list: ConfigReader refuses a
    // repeated one and the whole file with it.
    for (const ManagedFolder& folder : config.managed_folders) w.field(folder.company_id, folder.path);
    w.end_object();
  }
  w.end_object();
  return out;
}

AppConfig load_config(const ConfigFolder& folder) {
  auto path = config_path(folder);
  if (!path) return {};
  auto bytes = core::read_file_bytes(*path);
  if (!bytes) return {};
  return parse_config(*bytes);
}

AppResult<void> save_config(const ConfigFolder& folder, const AppConfig& config) {
  std::lock_guard guard(config_write_lock());
  return save_unlocked(folder, config);
}

AppResult<void> update_config(const ConfigFolder& folder, const std::function<bool(AppConfig&)>& change) {
  std::lock_guard guard(config_write_lock());
  // Read under the same lock as the save, so no other writer of this process can come between the
  // two. The change function runs under it as well and must not call save_config or update_config.
  AppConfig config = load_config(folder);
  if (!change(config)) return {};
  return save_unlocked(folder, config);
}

bool is_supported_locale(std::string_view locale) {
  // Parsing does not ask this: a locale read from the file is kept whatever its text.
  return core::is_language(locale);
}

}  // namespace tarvo::app
