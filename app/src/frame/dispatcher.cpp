// Finding a command, taking its arguments out of the argument object, running it and answering.

#include "frame/dispatcher.hpp"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <limits>

#include <fmt/format.h>

#include "base/json.hpp"
#include "base/json_strict.hpp"
#include "frame/command_results.hpp"

namespace tarvo::app {
namespace {

using core::Json;

// Runs commands by name: a request is looked up in the catalogue, its JSON body is decoded into
// typed arguments, the handler runs on them and a Reply goes to the responder. Handlers and record
// readers must be registered before the Dispatcher is built, since its constructor checks them and
// then holds the registry in a const State shared with pool tasks. A bad request is answered with
// an error text; a mistake in the program itself, such as a handler for an uncatalogued command,
// prints a message and aborts through programming_error.
[[noreturn]] void programming_error(const std::string& message) {
  std::fprintf(stderr, "tarvo: %s\n", message.c_str());
  std::abort();
}

std::string_view record_name(RecordKind kind) { return record_kind_name(kind); }

// The value found, for a wrong-type message. The content of a text is left out: arguments
// carry tokens and secrets, and an error text may be shown or logged.
std::string describe(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return fmt::format("boolean `{}`", value.get<bool>());
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return fmt::format("integer `{}`", value.dump());
    case Json::value_t::number_float: return fmt::format("floating point `{}`", value.dump());
    case Json::value_t::string: return "string";
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return value.type_name();
  }
}

// For a boolean argument given 12, this reads: invalid type, integer 12, expected a boolean, with
// the number in backticks.
std::string invalid_type(const Json& found, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe(found), expected);
}

std::string missing_key(const CommandSpec& spec, std::string_view key) {
  return fmt::format("command {} missing required key {}", spec.name, key);
}

// One argument taken out of the object, or the reason it cannot be taken.
// Texts are moved out of the parsed body, which is not used again: a document body is copied once.
std::expected<CommandArgs::Value, std::string> take(const CommandSpec& spec, const ArgSpec& arg, Json& object,
                                                    const CommandRegistry& registry) {
  auto it = object.find(arg.key);
  const bool missing = it == object.end();
  // Required kinds test missing, optional kinds test absent. A null for a required text therefore
  // fails as a wrong type, while a null for an optional one counts as not given.
  const bool absent = missing || it->is_null();

  switch (arg.kind) {
    case ArgKind::text:
    case ArgKind::path:
      if (missing) return std::unexpected(missing_key(spec, arg.key));
      if (!it->is_string()) return std::unexpected(invalid_type(*it, "a string"));
      return std::move(it->get_ref<std::string&>());

    case ArgKind::optional_text:
      if (absent) return std::optional<std::string>();
      if (!it->is_string()) return std::unexpected(invalid_type(*it, "a string"));
      return std::optional<std::string>(std::move(it->get_ref<std::string&>()));

    case ArgKind::integer: {
      if (missing) return std::unexpected(missing_key(spec, arg.key));
      // The parser stores non-negative integers as unsigned, and reading one above the int64
      // maximum as signed would change its value. 9223372036854775807 passes; 9223372036854775808
      // is refused here.
      if (it->is_number_unsigned() &&
          it->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return std::unexpected(fmt::format("invalid value: integer `{}`, expected i64", it->dump()));
      }
      // True for signed and unsigned integers alike, but not for floating point: 3.0 is refused
      // although its value is whole.
      if (!it->is_number_integer()) return std::unexpected(invalid_type(*it, "i64"));
      return it->get<std::int64_t>();
    }

    case ArgKind::boolean:
      if (missing) return std::unexpected(missing_key(spec, arg.key));
      if (!it->is_boolean()) return std::unexpected(invalid_type(*it, "a boolean"));
      return it->get<bool>();

    case ArgKind::texts:
    case ArgKind::paths: {
      if (missing) return std::unexpected(missing_key(spec, arg.key));
      if (!it->is_array()) return std::unexpected(invalid_type(*it, "a sequence"));
      std::vector<std::string> items;
      items.reserve(it->size());
      for (Json& item : *it) {
        // One item of another type refuses the whole list; the items already moved out are dropped
        // with the request.
        if (!item.is_string()) return std::unexpected(invalid_type(item, "a string"));
        items.push_back(std::move(item.get_ref<std::string&>()));
      }
      return items;
    }

    case ArgKind::record:
    case ArgKind::optional_record: {
      // An empty any stands for a record not given, so a handler must test for a value before
      // casting it.
      if (arg.kind == ArgKind::optional_record && absent) return std::any();
      if (missing) return std::unexpected(missing_key(spec, arg.key));
      // Only the outer shape is judged here, which gives the common wrong-type text; the fields
      // are left to the reader.
      if (auto wrong = detail::record_type_error(*it, arg.record)) return std::unexpected(std::move(*wrong));
      // The pointer is not tested because the Dispatcher constructor has already refused a
      // registry in which a handled command lacks the reader of its record.
      auto decoded = (*registry.reader(arg.record, false))(*it);
      if (!decoded) return std::unexpected(std::move(decoded).error().answer_text());
      return std::move(*decoded);
    }

    case ArgKind::record_list: {
      if (missing) return std::unexpected(missing_key(spec, arg.key));
      if (!it->is_array()) return std::unexpected(invalid_type(*it, "a sequence"));
      // The list reader was stored together with the single one, so the constructor's check of the
      // single one covers this kind as well.
      auto decoded = (*registry.reader(arg.record, true))(*it);
      if (!decoded) return std::unexpected(std::move(decoded).error().answer_text());
      return std::move(*decoded);
    }
  }
  // Each case above returns, so only a kind without a case gets here.
  programming_error("unknown argument kind");
}

constexpr std::size_t kMaxBodyDepth = 64;

// A key given twice keeps its last value, at every level of the body.
struct LastValueWins {
  // Empty because the rule needs no memory of its own: the object being built already shows which
  // keys it has.
  struct Scope {};
  Scope open(const Scope*, const Json*, const std::string&) { return {}; }
  core::detail::KeyCheck check(Scope&, const Json& object, const std::string& key) {
    return object.contains(key) ? core::detail::KeyCheck::repeat_ignored : core::detail::KeyCheck::fresh;
  }
};

// The argument body read as the front end's JSON object: one value with only white space after
// it, no byte-order mark, nesting bounded. A key given twice keeps its last value, as the
// arguments' own records (the company settings among them) expect of the command layer.
// A refusal names the byte, not the text: arguments carry tokens and secrets. Ill-formed UTF-8
// and too deep a nesting are judged as the parser meets them, so the first fault of a body
// with several is the one named.
std::expected<Json, std::string> parse_argument_body(std::string_view body) {
  using core::detail::JsonFault;
  LastValueWins rule;
  core::JsonReadOptions options;
  options.max_depth = kMaxBodyDepth;
  auto value = core::detail::read_json_with_key_rule<Json>(
      body, options, rule, core::detail::JsonReadRules{.check_utf8_first = false, .depth_after_reading = true});
  if (value) return std::move(*value);
  const core::detail::JsonFailure& failure = value.error();
  switch (failure.fault) {
    case JsonFault::byte_order_mark: return std::unexpected(std::string("byte order mark"));
    case JsonFault::too_deep:
      return std::unexpected(fmt::format("too deeply nested (more than {} levels)", kMaxBodyDepth));
    // The NUL byte itself is counted, as the parser counts the byte it stops at.
    case JsonFault::nul_byte: return std::unexpected(fmt::format("syntax error at byte {}", failure.byte + 1));
    case JsonFault::syntax:
    case JsonFault::trailing_content:
      // A position of zero names no byte, so the plain text below is used instead.
      if (failure.byte > 0) return std::unexpected(fmt::format("syntax error at byte {}", failure.byte));
      break;
    // Any other fault, ill-formed text among them, is answered without a position.
    default: break;
  }
  return std::unexpected(std::string("syntax error"));
}

// All arguments in catalogue order; the first that cannot be taken ends the request.
std::expected<CommandArgs, std::string> decode_args(const CommandSpec& spec, const CommandRequest& request,
                                                   const CommandRegistry& registry) {
  std::vector<CommandArgs::Value> values;
  // A command without arguments does not look at the body at all, so even a malformed or bytes
  // body does not stop it.
  if (spec.args.empty()) return CommandArgs(spec, std::move(values));

  // The error text names an argument, so a fault of the body as a whole is reported under the
  // first one.
  const ArgSpec& first = spec.args.front();
  if (request.bytes_body) {
    return std::unexpected(invalid_args_text(
        first.key, spec.name,
        fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", spec.name,
                    first.key)));
  }

  // Stays empty when the body is blank or not an object. A command whose arguments are all
  // optional then still runs; otherwise the first required one is reported as missing.
  Json object = Json::object();
  if (request.body.find_first_not_of(" \t\r\n") != std::string::npos) {
    auto parsed = parse_argument_body(request.body);
    if (!parsed) {
      return std::unexpected(invalid_args_text(
          first.key, spec.name, fmt::format("the argument body is not valid JSON ({})", parsed.error())));
    }
    // A body that is not an object names no key: every required argument is then missing.
    if (parsed->is_object()) object = std::move(*parsed);
  }

  values.reserve(spec.args.size());
  for (const ArgSpec& arg : spec.args) {
    auto value = take(spec, arg, object, registry);
    if (!value) return std::unexpected(invalid_args_text(arg.key, spec.name, value.error()));
    // Pushed in catalogue order, without gaps, because CommandArgs::at uses the index of an
    // argument in the catalogue to find its value here.
    values.push_back(std::move(*value));
  }
  return CommandArgs(spec, std::move(values));
}

}  // namespace

// The names end up in messages to the caller, as in "expected struct CompanySettings", so changing
// one changes an error text.
std::string_view record_kind_name(RecordKind kind) {
  switch (kind) {
    case RecordKind::record_facts: return "RecordFacts";
    case RecordKind::company_settings: return "CompanySettings";
    case RecordKind::export_strings: return "ExportStrings";
    case RecordKind::convert_image_payload: return "ConvertImagePayload";
    case RecordKind::none: break;
  }
  return "record";
}

// ---- CommandArgs ----------------------------------------------------------------------------

const CommandArgs::Value& CommandArgs::at(std::string_view key, ArgKind kind) const {
  for (std::size_t i = 0; i < spec_->args.size(); ++i) {
    const ArgSpec& arg = spec_->args[i];
    if (arg.key != key) continue;
    // Path and text share one stored type, as do paths and texts, so either accessor of a pair may
    // read the other's argument. Any other difference of kind is a programming error.
    auto same_storage = [](ArgKind a, ArgKind b) {
      auto group = [](ArgKind k) {
        if (k == ArgKind::path) return ArgKind::text;
        if (k == ArgKind::paths) return ArgKind::texts;
        return k;
      };
      return group(a) == group(b);
    };
    if (!same_storage(arg.kind, kind)) mismatch(key, "asked for with another kind than the catalogue's");
    return values_[i];
  }
  // mismatch ends the process, which is why no return follows.
  mismatch(key, "not an argument of this command");
}

const std::any& CommandArgs::any_at(std::string_view key, ArgKind kind) const {
  return std::get<std::any>(at(key, kind));
}

void CommandArgs::mismatch(std::string_view key, std::string_view what) const {
  programming_error(fmt::format("argument {} of command {}: {}", key, spec_->name, what));
}

// The kind was checked in at, so the get finds the type it names. The reference points into this
// CommandArgs, which run keeps only until the request is answered; a handler that needs the text
// longer must copy it.
const std::string& CommandArgs::text(std::string_view key) const {
  return std::get<std::string>(at(key, ArgKind::text));
}
const std::string& CommandArgs::path(std::string_view key) const {
  return std::get<std::string>(at(key, ArgKind::path));
}
// Empty both when the key was left out and when it was given as null; the two cannot be told apart
// here.
const std::optional<std::string>& CommandArgs::optional_text(std::string_view key) const {
  return std::get<std::optional<std::string>>(at(key, ArgKind::optional_text));
}
std::int64_t CommandArgs::integer(std::string_view key) const {
  return std::get<std::int64_t>(at(key, ArgKind::integer));
}
bool CommandArgs::boolean(std::string_view key) const { return std::get<bool>(at(key, ArgKind::boolean)); }
const std::vector<std::string>& CommandArgs::texts(std::string_view key) const {
  return std::get<std::vector<std::string>>(at(key, ArgKind::texts));
}
const std::vector<std::string>& CommandArgs::paths(std::string_view key) const {
  return std::get<std::vector<std::string>>(at(key, ArgKind::paths));
}

// ---- CommandRegistry -------------------------------------------------------------------------

void CommandRegistry::add(std::string_view name, CommandHandler handler) {
  // Registration stops the process for a name outside the catalogue, an empty handler or a second
  // handler, so such mistakes show at start-up and not at the first request.
  const CommandSpec* spec = find_command(name);
  if (spec == nullptr) programming_error(fmt::format("registered command {} is not in the catalogue", name));
  if (!handler) programming_error(fmt::format("command {} registered without a handler", name));
  // Stored under the catalogue's own name, the one handler later searches by. An emplace on a
  // taken key changes nothing and reports false.
  if (!handlers_.emplace(spec->name, std::move(handler)).second) {
    programming_error(fmt::format("command {} registered twice", name));
  }
}

void CommandRegistry::declaration_error(std::string_view name, const std::string& reason) {
  programming_error(fmt::format("the arguments declared for command {} do not match the catalogue: {}", name, reason));
}

void CommandRegistry::set_reader(RecordKind kind, ErasedReader single, ErasedReader list) {
  Readers& slot = readers_.at(static_cast<std::size_t>(kind));
  if (kind == RecordKind::none) programming_error("a record reader needs a record kind");
  // A filled single reader is the mark that the kind is registered; reader relies on it for the
  // list form too.
  if (slot.single) programming_error(fmt::format("reader of {} registered twice", record_name(kind)));
  slot = Readers{std::move(single), std::move(list)};
}

// The pointer leads into the registry's own map. It stays usable in a pool task because the State
// that owns the map is const and kept alive by that task.
const CommandHandler* CommandRegistry::handler(const CommandSpec& spec) const {
  auto it = handlers_.find(spec.name);
  return it == handlers_.end() ? nullptr : &it->second;
}

const CommandRegistry::ErasedReader* CommandRegistry::reader(RecordKind kind, bool list) const {
  const Readers& slot = readers_.at(static_cast<std::size_t>(kind));
  if (!slot.single) return nullptr;
  return list ? &slot.list : &slot.single;
}

// False both for a name outside the catalogue and for a catalogued command that has no handler
// yet.
bool CommandRegistry::has(std::string_view name) const {
  const CommandSpec* spec = find_command(name);
  return spec != nullptr && handler(*spec) != nullptr;
}

// No value means the shape is acceptable, not that the record is valid. An array for the company
// settings gives "invalid type: sequence, expected struct CompanySettings".
std::optional<std::string> detail::record_type_error(const nlohmann::json& value, RecordKind kind) {
  if (value.is_object()) return std::nullopt;
  // Record facts also come as an array of their seven values in order; their reader judges it.
  if (kind == RecordKind::record_facts && value.is_array()) return std::nullopt;
  // So does a converted picture, as its three texts token, ext, base64.
  if (kind == RecordKind::convert_image_payload && value.is_array()) return std::nullopt;
  // The export labels come as an object or as an array of their forty values.
  if (kind == RecordKind::export_strings && value.is_array()) return std::nullopt;
  return invalid_type(value, fmt::format("struct {}", record_name(kind)));
}

// ---- Dispatcher ------------------------------------------------------------------------------

struct Dispatcher::State {
  // Held by reference, so the context must outlive the Dispatcher and also the tasks it has
  // posted.
  const AppContext& app;
  CommandRegistry registry;
  PostToMain post_to_main;
  AnswerCheck check;

  // Runs on the calling thread for sync commands and on a pool thread otherwise, perhaps for
  // several requests at once; it is const and changes nothing in State.
  Reply run(const CommandSpec& spec, const CommandHandler& handler, const CommandRequest& request) const {
    try {
      auto args = decode_args(spec, request, registry);
      // The handler is not called unless every argument was taken.
      if (!args) return Reply{.ok = false, .body = std::move(args).error()};
      CommandOutcome outcome = handler(app, *args);
      if (!outcome) return Reply{.ok = false, .body = outcome.error().answer_text()};
      // Compares the answer with the catalogue's declared result before it is moved into the
      // reply. A mismatch aborts the process; the catch below does not turn it into an answer.
      if (check == AnswerCheck::checked) {
        if (auto wrong = answer_mismatch(spec.result, *outcome)) {
          programming_error(fmt::format("the answer of command {} is not its declared {}: {}", spec.name,
                                        spec.result, *wrong));
        }
      }
      return Reply{.ok = true, .body = std::move(*outcome), .bytes = spec.answers_bytes};
    } catch (...) {
      // Handlers do not throw; should one still do so, the request is answered all the same.
      return Reply{.ok = false, .body = fmt::format("internal error in command {}", spec.name)};
    }
  }
};

Dispatcher::Dispatcher(const AppContext& app, CommandRegistry registry, PostToMain post_to_main, AnswerCheck check) {
  // Checked once here because dispatch uses the pointer without a test.
  if (app.pools == nullptr) programming_error("the dispatcher needs the task pools");
  for (const CommandSpec& spec : command_catalogue()) {
    // A command without a handler is passed over, so a partly filled registry is accepted;
    // requests for such a command are answered as not found.
    if (registry.handler(spec) == nullptr) continue;
    for (const ArgSpec& arg : spec.args) {
      if (arg.record != RecordKind::none && registry.reader(arg.record, false) == nullptr) {
        programming_error(fmt::format("command {} needs the reader of {}", spec.name, record_name(arg.record)));
      }
    }
  }
  // From here on the registry cannot change, so pool tasks look up readers without a lock.
  state_ = std::make_shared<const State>(State{app, std::move(registry), std::move(post_to_main), check});
}

// Returns false before anything is moved from the request or the responder, so the caller can
// still use both. True means the responder has been called or the task has been posted.
bool Dispatcher::dispatch(CommandRequest&& request, Responder&& responder) {
  const CommandSpec* spec = find_command(request.name);
  if (spec == nullptr) return false;
  const CommandHandler* handler = state_->registry.handler(*spec);
  if (handler == nullptr) return false;

  if (spec->mode == RunMode::sync) {
    // The responder is called before dispatch returns, on the caller's thread.
    responder(state_->run(*spec, *handler, request));
    return true;
  }
  // The task owns the request, the responder and a share of State, so it can finish after the
  // Dispatcher is gone. The handler pointer is valid only because of that share.
  state_->app.pools->post_task(
      [state = state_, spec, handler, request = std::move(request), responder = std::move(responder)]() mutable {
        Reply reply = state->run(*spec, *handler, request);
        // Without a way to reach the main thread the answer is given on the pool thread, so the
        // responder must be able to run there.
        if (!state->post_to_main) {
          responder(std::move(reply));
          return;
        }
        state->post_to_main([responder = std::move(responder), reply = std::move(reply)]() mutable {
          responder(std::move(reply));
        });
      });
  return true;
}

// On false the responder was not called and is destroyed with this call, so the caller has to
// answer the request in some other way.
bool Dispatcher::invoke_handler(CommandRequest request, Responder responder) {
  return dispatch(std::move(request), std::move(responder));
}

void Dispatcher::invoke(CommandRequest request, Responder responder) {
  std::string name = request.name;
  if (!dispatch(std::move(request), std::move(responder))) {
    // The responder is still whole here despite the move above: dispatch takes it by rvalue
    // reference and moves from it only on the path that returns true.
    responder(Reply{.ok = false, .body = not_found_text(name)});
  }
}

void Dispatcher::invoke(std::string_view name, std::string_view args_json, Responder responder) {
  // Both views are copied into the request, since a pool task may read them after the caller's
  // buffers are gone.
  invoke(CommandRequest{.name = std::string(name), .body = std::string(args_json)}, std::move(responder));
}

// The single form for every refusal of arguments in decode_args, whether the fault lies in one
// argument or in the whole body.
std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view reason) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

std::string not_found_text(std::string_view name) { return fmt::format("Command {} not found", name); }

}  // namespace tarvo::app
