#pragma once
// The single entry through which the front end reaches the core: commands called by name with
// one JSON object of camelCase arguments, answered exactly once with a JSON value or an error
// text.
//
// The catalogue (command_catalogue()) fixes every command's name, its argument struct (whose
// fields give the arguments in decoding order), its result and whether it runs synchronously on
// the caller's thread or as a task on the task pool.
// The work of a command is registered by its own area: a file app/src/**/<area>_commands.cpp
// defines
//
//   void register_<area>_commands(CommandRegistry& registry);
//
// which the build collects into register_all_commands(). A command of the catalogue whose
// work is not registered is answered like an unknown name: "Command <name> not found".
//
// A handler receives its arguments already decoded and checked, as the struct its catalogue row
// names (see "declared arguments" below). A handler that acts in the user's name starts with as_signer or as_admin (identity.hpp).
//
// An asynchronous command's handler runs on the task pool and hands its blocking work (git,
// files, credential store, dialogs, loopback listeners) to app.pools->run_blocking(step).

#include <any>
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <tuple>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeindex>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "error/app_error.hpp"
#include "base/error.hpp"
#include "base/credential_store.hpp"
#include "frame/pools.hpp"
#include "frame/json_writer.hpp"
#include "frame/device_config.hpp"

namespace tarvo::app {

// ---- the catalogue ------------------------------------------------------------------------

enum class RunMode : std::uint8_t { sync, async };

enum class ArgKind : std::uint8_t {
  text,             // string
  path,             // string, a file-system path passed on as written
  optional_text,    // string, null or missing
  integer,          // signed 64-bit JSON integer
  boolean,          // true or false
  texts,            // array of strings
  paths,            // array of strings
  record,           // object (record facts: also an array), read by the record's registered reader
  optional_record,  // object, null or missing
  record_list,      // array of objects, each read by the record's registered reader
};

enum class RecordKind : std::uint8_t { none, record_facts, company_settings, export_strings, convert_image_payload };

struct ArgSpec {
  std::string_view key;
  ArgKind kind;
  RecordKind record = RecordKind::none;
};

struct CommandSpec {
  std::string_view name;
  RunMode mode;
  std::span<const ArgSpec> args;
  // What the command answers on success, in the notation of command_results.hpp ("null" for a
  // command that answers nothing).
  std::string_view result = "null";
  bool answers_bytes = false;  // the success value is raw bytes, not JSON text
  // The argument struct's identity (&kArgSpecs<Args>), which its handler must be registered with;
  // null for a row written by hand (the tests' own catalogues).
  const void* declaration = nullptr;
};

// Every command, synchronous ones first, each group in catalogue order. The catalogue is the
// one place that counts them: nothing else writes the number down.
std::span<const CommandSpec> command_catalogue();
// The record's name as argument errors give it ("RecordFacts", "CompanySettings" ...).
std::string_view record_kind_name(RecordKind kind);
// Exact, byte-for-byte match; nullptr for any other name.
const CommandSpec* find_command(std::string_view name);

// ---- the application context ---------------------------------------------------------------

// Shell services that some commands need besides their arguments (dialogs, opener, window):
// provided by type at start-up, before the first command; read-only afterwards.
class Services {
 public:
  template <typename T>
  void provide(T* service) {
    entries_[std::type_index(typeid(T))] = service;
  }
  template <typename T>
  T* find() const {
    auto it = entries_.find(std::type_index(typeid(T)));
    return it == entries_.end() ? nullptr : static_cast<T*>(it->second);
  }

 private:
  std::unordered_map<std::type_index, void*> entries_;
};

// What every handler can reach. Built once at start-up and shared by all threads; the pointed-to
// objects are thread-safe.
struct AppContext {
  ConfigFolder config_folder{};
  core::CredentialStore* credentials = nullptr;
  Pools* pools = nullptr;
  Services services{};
};

// ---- arguments -----------------------------------------------------------------------------

class CommandArgs {
 public:
  using Value = std::variant<std::string, std::optional<std::string>, std::int64_t, bool,
                             std::vector<std::string>, std::any>;

  CommandArgs(const CommandSpec& spec, std::vector<Value> values) : spec_(&spec), values_(std::move(values)) {}

  const std::string& text(std::string_view key) const;
  const std::string& path(std::string_view key) const;
  const std::optional<std::string>& optional_text(std::string_view key) const;
  // optional_text as a view into the stored argument, for requests that borrow their texts.
  std::optional<std::string_view> optional_view(std::string_view key) const {
    const std::optional<std::string>& text = optional_text(key);
    if (!text) return std::nullopt;
    return std::string_view(*text);
  }
  std::int64_t integer(std::string_view key) const;
  bool boolean(std::string_view key) const;
  const std::vector<std::string>& texts(std::string_view key) const;
  const std::vector<std::string>& paths(std::string_view key) const;

  template <typename T>
  const T& record(std::string_view key) const {
    return checked_any_cast<T>(any_at(key, ArgKind::record), key);
  }
  // nullptr when the argument was missing or null.
  template <typename T>
  const T* optional_record(std::string_view key) const {
    const std::any& stored = any_at(key, ArgKind::optional_record);
    return stored.has_value() ? &checked_any_cast<T>(stored, key) : nullptr;
  }
  template <typename T>
  const std::vector<T>& records(std::string_view key) const {
    return checked_any_cast<std::vector<T>>(any_at(key, ArgKind::record_list), key);
  }

  const CommandSpec& spec() const { return *spec_; }
  // The value of the index-th argument of the catalogue.
  const Value& value(std::size_t index) const { return values_.at(index); }

 private:
  const Value& at(std::string_view key, ArgKind kind) const;
  const std::any& any_at(std::string_view key, ArgKind kind) const;
  [[noreturn]] void mismatch(std::string_view key, std::string_view what) const;

  template <typename T>
  const T& checked_any_cast(const std::any& stored, std::string_view key) const {
    const T* value = std::any_cast<T>(&stored);
    if (value == nullptr) mismatch(key, "record read as another type");
    return *value;
  }

  const CommandSpec* spec_;
  std::vector<Value> values_;
};

// ---- declared arguments ---------------------------------------------------------------------
//
// A command's arguments are declared once, as a struct in frame/command_args.hpp; each field
// names its key, and the marker FilePath tells a file-system path from a text:
//
//   struct ApproveDocumentArgs {
//     std::string repo_path;
//     std::string doc_path;
//     std::int64_t signed_at = 0;
//     static constexpr auto fields = std::tuple{arg<FilePath>("repoPath", &ApproveDocumentArgs::repo_path),
//                                               arg<FilePath>("docPath", &ApproveDocumentArgs::doc_path),
//                                               arg("signedAt", &ApproveDocumentArgs::signed_at)};
//   };
//   command<ApproveDocumentArgs>("approve_document", sync, "null")  // its catalogue row
//   registry.add<ApproveDocumentArgs>("approve_document", [](const AppContext& app, const ApproveDocumentArgs& args) ...);
//
// The row's argument specs are computed from the fields at compile time, each kind from its
// field's type: std::string text (path with FilePath), std::optional<std::string> optional_text,
// std::int64_t integer, bool boolean, std::vector<std::string> texts (paths with FilePath), a
// record type T record, std::optional<T> optional_record, std::vector<T> record_list, T's record
// kind being kRecordKindOf<T>. A handler registered with another struct than its row names
// aborts at registration.

struct FilePath {};  // marks a path argument
struct PlainText {};

template <typename Struct, typename Member, typename Mark = PlainText>
struct ArgField {
  std::string_view key;
  Member Struct::*member;
};

template <typename Mark = PlainText, typename Struct, typename Member>
constexpr ArgField<Struct, Member, Mark> arg(std::string_view key, Member Struct::*member) {
  static_assert(std::is_same_v<Mark, PlainText> || std::is_same_v<Member, std::string> ||
                    std::is_same_v<Member, std::vector<std::string>>,
                "a path is a text or a list of texts");
  return {key, member};
}

// The record kind of a record argument's type; each record type names its own.
template <typename T>
inline constexpr RecordKind kRecordKindOf = RecordKind::none;

namespace detail {

template <typename T>
struct vector_of : std::false_type {};
template <typename T>
struct vector_of<std::vector<T>> : std::true_type {
  using type = T;
};
template <typename T>
struct optional_of : std::false_type {};
template <typename T>
struct optional_of<std::optional<T>> : std::true_type {
  using type = T;
};

template <typename T>
constexpr RecordKind record_kind() {
  static_assert(kRecordKindOf<T> != RecordKind::none, "a record argument's type needs its kRecordKindOf");
  return kRecordKindOf<T>;
}

template <typename Struct, typename Member, typename Mark>
constexpr ArgSpec arg_spec(const ArgField<Struct, Member, Mark>& field) {
  constexpr bool is_path = std::is_same_v<Mark, FilePath>;
  if constexpr (std::is_same_v<Member, std::string>) return {field.key, is_path ? ArgKind::path : ArgKind::text};
  else if constexpr (std::is_same_v<Member, std::optional<std::string>>) return {field.key, ArgKind::optional_text};
  else if constexpr (std::is_same_v<Member, std::int64_t>) return {field.key, ArgKind::integer};
  else if constexpr (std::is_same_v<Member, bool>) return {field.key, ArgKind::boolean};
  else if constexpr (std::is_same_v<Member, std::vector<std::string>>) {
    return {field.key, is_path ? ArgKind::paths : ArgKind::texts};
  } else if constexpr (optional_of<Member>::value) {
    return {field.key, ArgKind::optional_record, record_kind<typename optional_of<Member>::type>()};
  } else if constexpr (vector_of<Member>::value) {
    return {field.key, ArgKind::record_list, record_kind<typename vector_of<Member>::type>()};
  } else {
    return {field.key, ArgKind::record, record_kind<Member>()};
  }
}

template <typename Member>
Member member_value(const CommandArgs::Value& value) {
  if constexpr (std::is_same_v<Member, std::string> || std::is_same_v<Member, std::optional<std::string>> ||
                std::is_same_v<Member, std::int64_t> || std::is_same_v<Member, bool> ||
                std::is_same_v<Member, std::vector<std::string>>) {
    return std::get<Member>(value);
  } else if constexpr (optional_of<Member>::value) {
    const std::any& stored = std::get<std::any>(value);
    if (!stored.has_value()) return std::nullopt;
    return std::any_cast<const typename optional_of<Member>::type&>(stored);
  } else {
    return std::any_cast<const Member&>(std::get<std::any>(value));
  }
}

}  // namespace detail

// The argument specs of `Args`, in the order of its fields.
template <typename Args>
inline constexpr auto kArgSpecs = std::apply(
    [](const auto&... field) { return std::array<ArgSpec, sizeof...(field)>{detail::arg_spec(field)...}; },
    Args::fields);

// A catalogue row: the command's name, how it runs, its argument struct and its result.
template <typename Args>
constexpr CommandSpec command(std::string_view name, RunMode mode, std::string_view result,
                              bool answers_bytes = false) {
  return CommandSpec{name, mode, kArgSpecs<Args>, result, answers_bytes, &kArgSpecs<Args>};
}

// The declared struct filled from arguments decoded for the catalogue entry it matches.
template <typename Args>
Args read_declared_args([[maybe_unused]] const CommandArgs& args) {
  Args out{};
  if constexpr (std::tuple_size_v<std::remove_cvref_t<decltype(Args::fields)>> > 0) {
    std::size_t index = 0;
    std::apply([&](const auto&... field) {
      auto fill = [&](const auto& one) {
        using Member = std::remove_cvref_t<decltype(out.*(one.member))>;
        out.*(one.member) = detail::member_value<Member>(args.value(index++));
      };
      (fill(field), ...);
    }, Args::fields);
  }
  return out;
}

// ---- handlers and registration -------------------------------------------------------------

// A command's answer: its success value (compact JSON text, or the raw bytes of a command that
// answers bytes), or its failure, whose answer_text() the dispatcher answers.
using CommandOutcome = AppResult<std::string>;

using CommandHandler = std::function<CommandOutcome(const AppContext& app, const CommandArgs& args)>;

// The reader of one record argument: the value is already known to be a JSON object. Its
// failure answers the reader's message (a missing or repeated field, a wrong value ...), made
// with `invalid_record`.
template <typename T>
using RecordReader = std::function<AppResult<T>(const nlohmann::json& value)>;

// A record argument that cannot be read: the answer is the reason, which the dispatcher puts
// into its argument-error text.
inline std::unexpected<AppError> invalid_record(std::string reason) {
  return app_fail(AppError::described(core::CoreErrorCode::release_invalid, std::move(reason)));
}
// The answer of a reader whose failure is its reason as text (the core's record readers).
template <typename T, typename Reason>
AppResult<T> record_read(std::expected<T, Reason> read) {
  if (!read) return invalid_record(std::string(std::move(read).error()));
  return std::move(*read);
}

namespace detail {
// The wrong-type reason for a record argument that is not a JSON object; nullopt when it is one.
std::optional<std::string> record_type_error(const nlohmann::json& value, RecordKind kind);
}  // namespace detail

class CommandRegistry {
 public:
  // Registers the work of a catalogue command that reads its arguments by key (the program's
  // commands declare theirs instead: the overload below). A name outside the catalogue, or one
  // registered twice, is a programming error and aborts.
  void add(std::string_view name, CommandHandler handler);

  // Registers a command whose arguments are declared by `Args` (see "declared arguments"); the
  // handler is called as handler(app, const Args&). `Args` must be the struct of the command's
  // catalogue row; another aborts.
  template <typename Args, typename Handler>
  void add(std::string_view name, Handler handler) {
    const CommandSpec* spec = find_command(name);
    if (spec != nullptr && spec->declaration != &kArgSpecs<Args>) {
      declaration_error(name, "the handler takes another argument struct than its catalogue row names");
    }
    add(name, CommandHandler([handler = std::move(handler)](const AppContext& app, const CommandArgs& args) {
          return handler(app, read_declared_args<Args>(args));
        }));
    declared_.insert(spec->name);
  }

  // Registers the reader of a record kind; commands with that record kind need it. The record
  // type must be copyable.
  template <typename T>
  void add_record_reader(RecordKind kind, RecordReader<T> reader) {
    static_assert(std::is_copy_constructible_v<T>, "record arguments are held in std::any");
    set_reader(kind, [reader](const nlohmann::json& value) -> AppResult<std::any> {
      auto decoded = reader(value);
      if (!decoded) return app_fail(std::move(decoded).error());
      return std::any(std::move(*decoded));
    }, [reader, kind](const nlohmann::json& list) -> AppResult<std::any> {
      std::vector<T> out;
      out.reserve(list.size());
      for (const auto& item : list) {
        if (auto wrong = detail::record_type_error(item, kind)) return invalid_record(std::move(*wrong));
        auto decoded = reader(item);
        if (!decoded) return app_fail(std::move(decoded).error());
        out.push_back(std::move(*decoded));
      }
      return std::any(std::move(out));
    });
  }

  using ErasedReader = std::function<AppResult<std::any>(const nlohmann::json&)>;

  const CommandHandler* handler(const CommandSpec& spec) const;
  const ErasedReader* reader(RecordKind kind, bool list) const;
  bool has(std::string_view name) const;
  // Whether the command was registered with declared arguments.
  bool declares_arguments(std::string_view name) const { return declared_.contains(name); }

 private:
  void set_reader(RecordKind kind, ErasedReader single, ErasedReader list);
  [[noreturn]] static void declaration_error(std::string_view name, const std::string& reason);

  std::unordered_map<std::string_view, CommandHandler> handlers_;
  std::unordered_set<std::string_view> declared_;  // catalogue names
  struct Readers {
    ErasedReader single;
    ErasedReader list;
  };
  std::array<Readers, 5> readers_;  // by RecordKind
};

// Every area's registrations: generated by the build from the <area>_commands.cpp files.
void register_all_commands(CommandRegistry& registry);

// ---- answers -------------------------------------------------------------------------------

// The answer of a core operation: its value written as JSON, or its error (answered as its bare
// code). A command fails with app_fail(...) of a core error, a code or an AppError.
template <typename T>
CommandOutcome answer(const core::Result<T>& result) {
  if (!result) return app_fail(result.error());
  return to_json(*result);
}
inline CommandOutcome answer(const core::Result<void>& result) {
  if (!result) return app_fail(result.error());
  return std::string(kJsonNull);
}

// ---- the dispatcher ------------------------------------------------------------------------

struct CommandRequest {
  std::string name{};
  std::string body{};       // the argument object as JSON text (empty = {}), or raw bytes
  bool bytes_body = false;  // the shell delivered a raw byte body instead of an argument object
};

struct Reply {
  bool ok = false;
  // ok: the compact JSON answer, or raw bytes when `bytes`; failure: the error text itself
  // (plain, not JSON-encoded).
  std::string body{};
  bool bytes = false;
};

using Responder = std::function<void(Reply reply)>;

class Dispatcher {
 public:
  // Hands a closure to the caller's main loop; the answers of asynchronous commands go
  // through it. Empty: they are given on the task pool's thread.
  using PostToMain = std::function<void(std::function<void()>)>;

  // checked: every successful answer is compared with its command's declared result first, and
  // one that does not match is a programming error (for the tests; the comparison parses each
  // answer).
  enum class AnswerCheck : std::uint8_t { off, checked };

  // `app` is held by reference (services may still be provided until the first command) and
  // must outlive every request: destroy the pools, which wait for their tasks, before it.
  // Every record reader that a registered command needs must be registered (checked here; a
  // missing one aborts).
  Dispatcher(const AppContext& app, CommandRegistry registry, PostToMain post_to_main = {},
             AnswerCheck check = AnswerCheck::off);

  // Not handled (false, responder untouched) only for a name that matches no command with
  // registered work. A synchronous command is answered before this returns; an asynchronous one
  // is queued on the task pool and answered later, exactly once (unless the pools are stopped
  // before it starts, at the end of the process).
  bool invoke_handler(CommandRequest request, Responder responder);

  // invoke_handler, answering "Command <name> not found" itself when it was not handled.
  void invoke(std::string_view name, std::string_view args_json, Responder responder);
  void invoke(CommandRequest request, Responder responder);

 private:
  struct State;
  bool dispatch(CommandRequest&& request, Responder&& responder);

  std::shared_ptr<const State> state_;  // shared with queued tasks
};

// The argument-error text of the command layer.
std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view reason);
std::string not_found_text(std::string_view name);

}  // namespace tarvo::app
