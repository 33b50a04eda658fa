// The dispatcher as the front end calls it: command names and JSON argument texts in, answers
// out. The handlers here are stand-ins that echo what they were given, so the tests see the
// decoded arguments exactly.

#include "frame/dispatcher.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <tuple>

#include <gtest/gtest.h>

#include "error/error_codes.hpp"
#include "frame/command_args.hpp"

namespace tarvo::app {
namespace {

using namespace std::chrono_literals;

// This record keeps one member because a single string is enough to show that a reader ran and
// that its result reached the handler; echo prints it in place of the whole record.
struct Facts {
  std::string due;
};
struct Image {
  std::string token;
};

// Works as the reader registered for RecordKind::record_facts. A JSON array also ends in the
// missing-field branch, because nlohmann's find gives end() for anything that is not an object.
// The texts returned here appear word for word after "invalid args `facts` for command ...: ", so
// the argument error cases depend on their exact wording.
AppResult<Facts> read_facts(const nlohmann::json& value) {
  auto due = value.find("due");
  if (due == value.end()) return invalid_record("missing field `due`");
  if (!due->is_string()) return invalid_record("field `due` must be a string");
  return Facts{due->get<std::string>()};
}

// A token of the wrong type gets the same text as an absent one, unlike read_facts, which tells
// the two apart. Other members, such as `ext` and `base64` in the convert_document case, are
// passed over without complaint.
AppResult<Image> read_image(const nlohmann::json& value) {
  auto token = value.find("token");
  if (token == value.end() || !token->is_string()) return invalid_record("missing field `token`");
  return Image{token->get<std::string>()};
}

// Every decoded argument of a command, as JSON, in catalogue order.
std::string echo(const CommandArgs& args) {
  std::string out;
  JsonWriter w(out);
  w.begin_object();
  // The loop follows the command's specification and not the caller's JSON, which fixes the output
  // order: a body that starts with `changeNote` is still echoed from `repoPath` on. Optional
  // arguments that were left out are printed as well, as null.
  for (const ArgSpec& arg : args.spec().args) {
    w.key(arg.key);
    switch (arg.kind) {
      case ArgKind::text: w.value(args.text(arg.key)); break;
      case ArgKind::path: w.value(args.path(arg.key)); break;
      case ArgKind::optional_text: w.value(args.optional_text(arg.key)); break;
      case ArgKind::integer: w.value(args.integer(arg.key)); break;
      case ArgKind::boolean: w.value(args.boolean(arg.key)); break;
      case ArgKind::texts: w.value(args.texts(arg.key)); break;
      case ArgKind::paths: w.value(args.paths(arg.key)); break;
      case ArgKind::optional_record: {
        // A null pointer stands for a record that was absent or given as null, and both print as
        // null. The type named in the template has to be the one whose reader was registered for
        // this kind, here Facts.
        const Facts* facts = args.optional_record<Facts>(arg.key);
        if (facts) w.value(facts->due);
        else w.value(nullptr);
        break;
      }
      case ArgKind::record_list: {
        w.begin_array();
        // Each image is reduced to its token, so
        // `[{"token":"a","ext":"png","base64":""},{"token":"b"}]` is echoed as `["a","b"]`.
        for (const Image& image : args.records<Image>(arg.key)) w.value(image.token);
        w.end_array();
        break;
      }
      // A required record is only marked by a fixed word; its contents are not looked at here.
      case ArgKind::record: w.value("record"); break;
    }
  }
  w.end_object();
  return out;
}

// The echoed JSON text becomes the successful outcome. The context goes unused, but the parameter
// is part of the handler signature the registry takes.
CommandOutcome echo_handler(const AppContext&, const CommandArgs& args) { return echo(args); }

struct Answers {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Reply> replies;

  Responder responder() {
    return [this](Reply reply) {
      std::lock_guard lock(mutex);
      replies.push_back(std::move(reply));
      changed.notify_all();
    };
  }
  bool wait_for(std::size_t count, std::chrono::milliseconds limit = 5s) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, limit, [&] { return replies.size() >= count; });
  }
  std::size_t size() {
    std::lock_guard lock(mutex);
    return replies.size();
  }
};

// Gives each test its own thread pools and a context that points to them. The context holds only
// the pools' address, so pools_ is declared before app_ and is destroyed after it. The registry is
// not shared state: each test passes one to the dispatcher it builds.
class DispatcherTest : public ::testing::Test {
 protected:
  DispatcherTest() {
    // The settings folder is a stored failure, so a handler that asked for it would get an error
    // instead of reading settings from the machine the tests run on.
    app_.config_folder = file_failure("no settings in these tests");
    app_.pools = &pools_;
  }

  // A registry with stand-ins for a few commands of each argument shape.
  static CommandRegistry echo_registry() {
    CommandRegistry registry;
    for (std::string_view name : {"open_repository", "approve_document", "release_document", "save_document",
                                  "new_document", "offboard_account", "convert_document", "search_documents",
                                  "core_version", "stat_import_files"}) {
      registry.add(name, echo_handler);
    }
    // Both readers are needed for the names above: save_document and new_document take record
    // facts, convert_document takes a list of images. Building a dispatcher from a registry in
    // which save_document lacks its reader ends the process, as the last death test shows.
    registry.add_record_reader<Facts>(RecordKind::record_facts, read_facts);
    registry.add_record_reader<Image>(RecordKind::convert_image_payload, read_image);
    return registry;
  }

  // One synchronous call, answered before invoke returns.
  Reply call(Dispatcher& dispatcher, std::string_view name, std::string_view args) {
    // The responder writes to this local vector, so the helper fits only calls that are answered
    // before invoke returns. Commands that may be answered later from a pool thread are awaited
    // through a promise in the tests below.
    std::vector<Reply> replies;
    dispatcher.invoke(name, args, [&](Reply reply) { replies.push_back(std::move(reply)); });
    EXPECT_EQ(replies.size(), 1u) << name;
    // An empty reply is returned when none arrived, so the failed expectation above is reported
    // without reading the front of an empty vector.
    return replies.empty() ? Reply{} : replies.front();
  }

  Pools pools_{4, 4};
  AppContext app_;
};

TEST(CommandCatalogue, HoldsEveryCommandOnceWithItsRunMode) {
  auto catalogue = command_catalogue();
  ASSERT_FALSE(catalogue.empty());
  // Collects the names seen so far; insert reports false in its second member for a name already
  // present, which is how a duplicate row is noticed.
  std::set<std::string_view> names;
  bool async_seen = false;
  for (const CommandSpec& command : catalogue) {
    EXPECT_TRUE(names.insert(command.name).second) << command.name;
    EXPECT_GE(command.name.size(), 8u);
    EXPECT_LE(command.name.size(), 26u);
    // Compares addresses, not contents: the lookup has to hand out the catalogue's own row. A
    // duplicate name would fail here too, since one lookup cannot return both rows.
    EXPECT_EQ(find_command(command.name), &command);
    // The synchronous commands come first, the asynchronous ones after them.
    if (command.mode == RunMode::async) async_seen = true;
    else EXPECT_FALSE(async_seen) << command.name << " is synchronous among the asynchronous commands";
    EXPECT_EQ(command.answers_bytes, command.name == "read_import_file");
  }
  // Without this, a catalogue holding no asynchronous command at all would pass the order check in
  // the loop.
  EXPECT_TRUE(async_seen);
  EXPECT_EQ(find_command("sync_now")->mode, RunMode::async);
  EXPECT_EQ(find_command("app_locale")->mode, RunMode::sync);

  // Lists a command's argument keys in catalogue order. The lookup result is dereferenced
  // unchecked, so the name must exist. The order matters beyond looks, because decoding reports
  // the first argument in this order that fails.
  auto keys = [](std::string_view name) {
    std::vector<std::string_view> out;
    for (const ArgSpec& arg : find_command(name)->args) out.push_back(arg.key);
    return out;
  };
  EXPECT_EQ(keys("release_document"),
            (std::vector<std::string_view>{"repoPath", "docPath", "releasedOn", "signedAt", "changeNote"}));
  EXPECT_EQ(keys("convert_document"),
            (std::vector<std::string_view>{"repoPath", "source", "docType", "title", "legacyId", "supersedes",
                                           "created", "body", "hint", "images"}));
  EXPECT_EQ(keys("offboard_account"),
            (std::vector<std::string_view>{"repoPath", "accountId", "email", "name", "effective", "forCause"}));
  EXPECT_TRUE(keys("join_company") == std::vector<std::string_view>{"today"});
}

TEST(CommandCatalogue, MatchesWholeNamesExactly) {
  // Near misses of real names: other letter case, a space on either side, one character short or
  // one too many, a bare prefix, and the empty name. The last entry has 28 characters, two more
  // than the longest name the catalogue test allows, and extends a real name of exactly 26.
  for (std::string_view name : {"Open_Repository", "open_repository ", " open_repository", "open_repositor",
                                "open_repositoryy", "open", "", "sync_no", "begin_passkey_registration_x"}) {
    EXPECT_EQ(find_command(name), nullptr) << name;
  }
  EXPECT_NE(find_command("begin_passkey_registration"), nullptr);
  // The explicit length of 9 makes the NUL part of the name. Built from the literal alone, the
  // view would stop at the NUL and find sync_now.
  EXPECT_EQ(find_command(std::string_view("sync_now\0", 9)), nullptr);
}

TEST_F(DispatcherTest, UnknownAndUnbuiltCommandsAnswerNotFound) {
  Dispatcher dispatcher(app_, echo_registry());
  struct Case {
    std::string_view name;
    std::string_view text;
  } cases[] = {
      {"Open_Repository", "Command Open_Repository not found"},
      {"nope", "Command nope not found"},
      {"a_name_that_is_far_too_long_for_any_command", "Command a_name_that_is_far_too_long_for_any_command not found"},
      // In the catalogue, but its work is not registered here.
      {"verify_document", "Command verify_document not found"},
      {"sync_now", "Command sync_now not found"},
  };
  // Every case is answered before invoke returns, sync_now included: its row says asynchronous,
  // but with no work registered there is nothing to queue. The name is repeated in the answer
  // exactly as it was given, with its case and full length.
  for (const Case& c : cases) {
    Reply reply = call(dispatcher, c.name, "{}");
    EXPECT_FALSE(reply.ok) << c.name;
    EXPECT_EQ(reply.body, c.text);
  }

  bool answered = false;
  // Unlike invoke, which answers an unknown name with an error, invoke_handler returns false and
  // leaves the responder uncalled, so the caller can still deal with the request.
  EXPECT_FALSE(dispatcher.invoke_handler({.name = "Open_Repository", .body = "{}"}, [&](Reply) { answered = true; }));
  EXPECT_FALSE(answered);
  // True means the request was taken. open_repository runs synchronously, so the flag is already
  // set when the call returns.
  EXPECT_TRUE(dispatcher.invoke_handler({.name = "open_repository", .body = R"({"path":"/r"})"},
                                        [&](Reply) { answered = true; }));
  EXPECT_TRUE(answered);
}

TEST_F(DispatcherTest, DecodesArgumentsInCatalogueOrder) {
  Dispatcher dispatcher(app_, echo_registry());
  // The cases cover keys in any order, unknown keys that are ignored, and optional arguments,
  // where absent and null both decode to null. 9223372036854775807 is the largest signed 64-bit
  // value and must come through without rounding; the next integer up is refused in the error
  // test. An empty string and an empty list are values in their own right and do not count as
  // missing.
  struct Case {
    std::string_view name;
    std::string_view args;
    std::string_view answer;
  } cases[] = {
      {"open_repository", R"({"path":"C:\\qms","extra":{"ignored":[1,2]}})", R"({"path":"C:\\qms"})"},
      {"release_document", R"({"changeNote":null,"signedAt":-5,"releasedOn":"2024-01-02","docPath":"d","repoPath":"r"})",
       R"({"repoPath":"r","docPath":"d","releasedOn":"2024-01-02","signedAt":-5,"changeNote":null})"},
      {"release_document", R"({"repoPath":"r","docPath":"d","releasedOn":"x","signedAt":9223372036854775807})",
       R"({"repoPath":"r","docPath":"d","releasedOn":"x","signedAt":9223372036854775807,"changeNote":null})"},
      {"release_document", R"({"repoPath":"r","docPath":"d","releasedOn":"x","signedAt":1,"changeNote":"why"})",
       R"({"repoPath":"r","docPath":"d","releasedOn":"x","signedAt":1,"changeNote":"why"})"},
      {"save_document", R"({"repoPath":"r","docPath":"d","body":"","addresses":[],"facts":{"due":"2025-01-01"}})",
       R"({"repoPath":"r","docPath":"d","body":"","addresses":[],"process":null,"facts":"2025-01-01"})"},
      {"save_document", R"({"repoPath":"r","docPath":"d","body":"b","addresses":["4.1","9.2"],"facts":null})",
       R"({"repoPath":"r","docPath":"d","body":"b","addresses":["4.1","9.2"],"process":null,"facts":null})"},
      {"offboard_account",
       R"({"repoPath":"r","email":"e","name":"n","effective":"2024-05-01","forCause":false})",
       R"({"repoPath":"r","accountId":null,"email":"e","name":"n","effective":"2024-05-01","forCause":false})"},
      {"convert_document",
       R"({"repoPath":"r","source":"s","docType":"PRO","title":"t","created":"c","body":"b","hint":"h","images":[{"token":"a","ext":"png","base64":""},{"token":"b"}]})",
       R"({"repoPath":"r","source":"s","docType":"PRO","title":"t","legacyId":null,"supersedes":null,"created":"c","body":"b","hint":"h","images":["a","b"]})"},
      {"stat_import_files", R"({"paths":[]})", R"({"paths":[]})"},
      // A key given twice keeps its last value, at every level; no argument error.
      {"open_repository", R"({"path":"first","path":"second"})", R"({"path":"second"})"},
      {"save_document", R"({"repoPath":"r","docPath":"d","body":"b","addresses":[],"facts":{"due":"x","due":"y"}})",
       R"({"repoPath":"r","docPath":"d","body":"b","addresses":[],"process":null,"facts":"y"})"},
      // A command without arguments takes nothing, whatever the body.
      {"core_version", "", "{}"},
      {"core_version", "[1,2]", "{}"},
      {"core_version", "not json", "{}"},
  };
  for (const Case& c : cases) {
    // Waiting on a promise works whichever thread answers, so the table can mix commands without
    // regard to their run mode. A promise takes only one value, so a second answer would make
    // set_value throw.
    std::promise<Reply> answered;
    auto answer = answered.get_future();
    dispatcher.invoke(c.name, c.args, [&](Reply reply) { answered.set_value(std::move(reply)); });
    ASSERT_EQ(answer.wait_for(5s), std::future_status::ready) << c.name;
    Reply reply = answer.get();
    EXPECT_TRUE(reply.ok) << c.name << " " << c.args << ": " << reply.body;
    EXPECT_EQ(reply.body, c.answer) << c.name << " " << c.args;
  }
}

TEST_F(DispatcherTest, ArgumentErrorsNameTheFirstArgumentThatCannotBeTaken) {
  Dispatcher dispatcher(app_, echo_registry());
  // Arguments are judged in catalogue order and the first failure ends the decoding: with
  // `repoPath` and `docPath` both absent, only `repoPath` is named. An empty body and an array
  // body read as an object without keys. Types are not converted, so "1700000000" in quotes is no
  // integer. In lists, one bad element refuses the whole argument. The second new_document case
  // lacks `locale` too, yet names `supersedes`, which shows that `supersedes` comes earlier in the
  // catalogue.
  struct Case {
    std::string_view name;
    std::string_view args;
    std::string_view error;
  } cases[] = {
      {"open_repository", "{}",
       "invalid args `path` for command `open_repository`: command open_repository missing required key path"},
      {"open_repository", "", "invalid args `path` for command `open_repository`: command open_repository missing required key path"},
      {"open_repository", "[]", "invalid args `path` for command `open_repository`: command open_repository missing required key path"},
      {"open_repository", R"({"path":null})", "invalid args `path` for command `open_repository`: invalid type: null, expected a string"},
      {"open_repository", R"({"path":7})", "invalid args `path` for command `open_repository`: invalid type: integer `7`, expected a string"},
      {"open_repository", R"({"Path":"/r"})", "invalid args `path` for command `open_repository`: command open_repository missing required key path"},
      {"approve_document", R"({"repoPath":"r","docPath":"d","signedAt":"1700000000"})",
       "invalid args `signedAt` for command `approve_document`: invalid type: string, expected i64"},
      {"approve_document", R"({"repoPath":"r","docPath":"d","signedAt":1.5})",
       "invalid args `signedAt` for command `approve_document`: invalid type: floating point `1.5`, expected i64"},
      {"approve_document", R"({"repoPath":"r","docPath":"d","signedAt":9223372036854775808})",
       "invalid args `signedAt` for command `approve_document`: invalid value: integer `9223372036854775808`, expected i64"},
      {"release_document", R"({"releasedOn":"x","signedAt":1})",
       "invalid args `repoPath` for command `release_document`: command release_document missing required key repoPath"},
      {"release_document", R"({"repoPath":"r","docPath":"d","releasedOn":"x","signedAt":1,"changeNote":3})",
       "invalid args `changeNote` for command `release_document`: invalid type: integer `3`, expected a string"},
      {"save_document", R"({"repoPath":"r","docPath":"d","body":"b","addresses":"4.1"})",
       "invalid args `addresses` for command `save_document`: invalid type: string, expected a sequence"},
      {"save_document", R"({"repoPath":"r","docPath":"d","body":"b","addresses":["4.1",true]})",
       "invalid args `addresses` for command `save_document`: invalid type: boolean `true`, expected a string"},
      {"save_document", R"({"repoPath":"r","docPath":"d","body":"b","addresses":[],"facts":{}})",
       "invalid args `facts` for command `save_document`: missing field `due`"},
      // Record facts also have an array form: the record's reader judges it, not the dispatcher.
      {"save_document", R"({"repoPath":"r","docPath":"d","body":"b","addresses":[],"facts":[]})",
       "invalid args `facts` for command `save_document`: missing field `due`"},
      {"save_document", R"({"repoPath":"r","docPath":"d","body":"b","addresses":[],"facts":"x"})",
       "invalid args `facts` for command `save_document`: invalid type: string, expected struct RecordFacts"},
      // `locale` comes before the (also wrong) record, so only `locale` is reported.
      {"new_document", R"({"path":"p","docType":"POL","title":"t","created":"c","facts":{"due":1}})",
       "invalid args `locale` for command `new_document`: command new_document missing required key locale"},
      {"new_document", R"({"path":"p","docType":"POL","title":"t","created":"c","supersedes":{},"facts":{"due":1}})",
       "invalid args `supersedes` for command `new_document`: invalid type: map, expected a string"},
      {"offboard_account", R"({"repoPath":"r","email":"e","name":"n","effective":"x","forCause":"yes"})",
       "invalid args `forCause` for command `offboard_account`: invalid type: string, expected a boolean"},
      {"convert_document",
       R"({"repoPath":"r","source":"s","docType":"PRO","title":"t","created":"c","body":"b","hint":"h","images":[{"token":"a"},5]})",
       "invalid args `images` for command `convert_document`: invalid type: integer `5`, expected struct ConvertImagePayload"},
      {"convert_document",
       R"({"repoPath":"r","source":"s","docType":"PRO","title":"t","created":"c","body":"b","hint":"h","images":[{}]})",
       "invalid args `images` for command `convert_document`: missing field `token`"},
      {"convert_document",
       R"({"repoPath":"r","source":"s","docType":"PRO","title":"t","created":"c","body":"b","hint":"h"})",
       "invalid args `images` for command `convert_document`: command convert_document missing required key images"},
  };
  for (const Case& c : cases) {
    std::promise<Reply> answered;
    auto answer = answered.get_future();
    dispatcher.invoke(c.name, c.args, [&](Reply reply) { answered.set_value(std::move(reply)); });
    ASSERT_EQ(answer.wait_for(5s), std::future_status::ready) << c.name;
    Reply reply = answer.get();
    EXPECT_FALSE(reply.ok) << c.name << " " << c.args;
    // The whole text is compared, so the wording, the backquotes and the way a value is shown are
    // all part of what callers get.
    EXPECT_EQ(reply.body, c.error) << c.name << " " << c.args;
  }
}

TEST_F(DispatcherTest, MalformedBodiesAndBytesBodiesFailAtTheFirstArgument) {
  Dispatcher dispatcher(app_, echo_registry());
  // Puts 100 nested arrays under a key the command does not take. The body is refused all the
  // same, so the depth bound covers the whole text and not just the arguments that are used.
  const std::string deep = R"({"path":"a","x":)" + std::string(100, '[') + std::string(100, ']') + "}";
  // Trailing text, a byte-order mark, a NUL byte, invalid UTF-8, nesting beyond the bound.
  const std::string bodies[] = {R"({"path":"a"} trailing)", "\xEF\xBB\xBF{\"path\":\"a\"}",
                                std::string(R"({"path":"a"})") + '\0', "{\"path\":\"\xFF\"}", deep};
  // Only the common prefix is checked here; the test after this one pins down the full text for
  // each kind of fault. A malformed body is blamed on the command's first argument, as no single
  // key can be held responsible.
  for (const std::string& body : bodies) {
    Reply reply = call(dispatcher, "open_repository", body);
    EXPECT_FALSE(reply.ok) << body;
    EXPECT_TRUE(reply.body.starts_with("invalid args `path` for command `open_repository`: ")) << reply.body;
  }

  std::vector<Reply> replies;
  auto collect = [&](Reply r) { replies.push_back(std::move(r)); };
  // A body marked as bytes is not tried as JSON: a command with arguments fails at its first one
  // with a text of its own. core_version has no argument that would need a value, so the same two
  // bytes do it no harm.
  dispatcher.invoke({.name = "open_repository", .body = "\x01\x02", .bytes_body = true}, collect);
  dispatcher.invoke({.name = "core_version", .body = "\x01\x02", .bytes_body = true}, collect);
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_FALSE(replies[0].ok);
  EXPECT_EQ(replies[0].body,
            "invalid args `path` for command `open_repository`: command open_repository expected a value for key "
            "path but the IPC call used a bytes payload");
  EXPECT_TRUE(replies[1].ok);
  EXPECT_EQ(replies[1].body, "{}");
}

// The exact answer to each kind of malformed body: where the reading stopped, and why. Of
// several faults the first one met is named; a key given twice keeps its last value.
TEST_F(DispatcherTest, MalformedBodiesNameWhereTheReadingStopped) {
  Dispatcher dispatcher(app_, echo_registry());
  // Builds a body of chosen depth. The enclosing object counts as a level, so 63 arrays give the
  // 64 levels still accepted and 64 arrays give 65, which is too deep. The text in `after` lands
  // behind the closed arrays, still inside the object.
  auto nested = [](std::size_t arrays, std::string_view after = "") {
    return R"({"path":"a","x":)" + std::string(arrays, '[') + std::string(arrays, ']') + std::string(after) + "}";
  };
  const std::string kPrefix = "invalid args `path` for command `open_repository`: ";
  const std::string kNotJson = kPrefix + "the argument body is not valid JSON (";
  // Positions count bytes from 1. `{"path":"a"}` fills bytes 1 to 12, so a second value fails at
  // 13, while " trailing" fails at 16: its "tr" matches the start of `true` and the "a" does not.
  // In a broken UTF-8 sequence the byte that cannot continue it is named: after \xED at 10, \xA0
  // at 11. A text that ends too early fails one past its last byte, at 12 for the 11 bytes of
  // `{"path":"a"`.
  struct Case {
    std::string_view what;
    std::string body;
    bool ok;
    std::string answer;
  } cases[] = {
      {"trailing text", R"({"path":"a"} trailing)", false, kNotJson + "syntax error at byte 16)"},
      {"a second value", R"({"path":"a"}{})", false, kNotJson + "syntax error at byte 13)"},
      {"byte-order mark", "\xEF\xBB\xBF{\"path\":\"a\"}", false, kNotJson + "byte order mark)"},
      {"NUL byte after the value", std::string(R"({"path":"a"})") + '\0', false, kNotJson + "syntax error at byte 13)"},
      {"NUL byte inside a text", std::string(R"({"path":"a)") + '\0' + R"("})", false,
       kNotJson + "syntax error at byte 11)"},
      {"lone continuation byte", "{\"path\":\"\xFF\"}", false, kNotJson + "syntax error at byte 10)"},
      {"truncated sequence", "{\"path\":\"\xC3(\"}", false, kNotJson + "syntax error at byte 11)"},
      {"overlong form", "{\"path\":\"\xC0\xAF\"}", false, kNotJson + "syntax error at byte 10)"},
      {"encoded surrogate", "{\"path\":\"\xED\xA0\x80\"}", false, kNotJson + "syntax error at byte 11)"},
      {"beyond U+10FFFF", "{\"path\":\"\xF4\x90\x80\x80\"}", false, kNotJson + "syntax error at byte 11)"},
      {"non-ASCII outside a text", "{\"path\":\"a\"}\xC3\xA9", false, kNotJson + "syntax error at byte 13)"},
      {"escaped lone surrogate", R"({"path":"\ud800"})", false, kNotJson + "syntax error at byte 16)"},
      {"syntax error before bad UTF-8", "{\"path\":\"a\",,\"x\":\"\xFF\"}", false,
       kNotJson + "syntax error at byte 13)"},
      {"bad UTF-8 before a syntax error", "{\"path\":\"a\",\"x\":\"\xFF\",,}", false,
       kNotJson + "syntax error at byte 18)"},
      {"unterminated", R"({"path":"a")", false, kNotJson + "syntax error at byte 12)"},
      {"64 levels", nested(63), true, R"({"path":"a"})"},
      {"65 levels", nested(64), false, kNotJson + "too deeply nested (more than 64 levels))"},
      {"100 levels", nested(100), false, kNotJson + "too deeply nested (more than 64 levels))"},
      {"too deep, then a syntax error", nested(100, ",,"), false, kNotJson + "syntax error at byte 218)"},
      {"too deep, then bad UTF-8", nested(100, ",\"y\":\"\xFF\""), false, kNotJson + "syntax error at byte 223)"},
      {"repeated key, the last value fits", R"({"path":7,"path":"ok"})", true, R"({"path":"ok"})"},
      {"repeated key, the last value does not fit", R"({"path":"ok","path":7})", false,
       kPrefix + "invalid type: integer `7`, expected a string"},
      {"repeated key inside a deeper object", R"({"x":{"a":1,"a":[1,{"b":2,"b":3}]},"path":"p"})", true,
       R"({"path":"p"})"},
  };
  // Excess depth yields to a later fault: reading goes on past the bound, and the depth is
  // reported only when the rest is well formed. With 100 arrays, the 16 bytes before them and the
  // 200 brackets end at 216, so the second of two commas is byte 218.
  for (const Case& c : cases) {
    Reply reply = call(dispatcher, "open_repository", c.body);
    EXPECT_EQ(reply.ok, c.ok) << c.what;
    EXPECT_EQ(reply.body, c.answer) << c.what;
  }
}

TEST_F(DispatcherTest, CommandErrorsAndRawBytesAreAnsweredAsGiven) {
  CommandRegistry registry;
  registry.add("switch_branch", [](const AppContext&, const CommandArgs&) -> CommandOutcome {
    // The failure carries a code and a detail, and only the code may appear in the answer.
    return answer(core::Result<void>(core::fail(core::CoreErrorCode::git_failed, "detail stays inside")));
  });
  registry.add("core_version", [](const AppContext&, const CommandArgs&) -> CommandOutcome {
    // An exception leaving a handler must end as an error reply that names the command. The text
    // "boom" does not show up in it.
    throw std::runtime_error("boom");
  });
  registry.add("read_import_file", [](const AppContext&, const CommandArgs& args) -> CommandOutcome {
    // The length has to be given, because the literal begins with a NUL and would otherwise make
    // an empty string.
    std::string bytes("\x00\xFF", 2);
    return bytes + args.path("path");
  });
  Dispatcher dispatcher(app_, std::move(registry));

  Reply failed = call(dispatcher, "switch_branch", R"({"path":"p","branch":"b"})");
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.body, "git_failed");

  Reply thrown = call(dispatcher, "core_version", "{}");
  EXPECT_FALSE(thrown.ok);
  EXPECT_EQ(thrown.body, "internal error in command core_version");

  std::promise<Reply> answered;
  auto reply = answered.get_future();
  dispatcher.invoke("read_import_file", R"({"path":"x"})", [&](Reply r) { answered.set_value(std::move(r)); });
  ASSERT_EQ(reply.wait_for(5s), std::future_status::ready);
  Reply bytes = reply.get();
  EXPECT_TRUE(bytes.ok);
  // The handler returned a plain string, just as echo does, so nothing in its result says that
  // these are raw bytes. read_import_file is the one catalogue row with answers_bytes set.
  EXPECT_TRUE(bytes.bytes);
  // Three bytes: NUL, \xFF and the path "x". The hex escape stops before the x, which is no hex
  // digit.
  EXPECT_EQ(bytes.body, std::string("\x00\xFFx", 3));
}

// A failure reaches the front end as its answer text: its code, the code and the detail for a
// failure whose detail is part of the answer, the description for one without a code of its own;
// a detail meant for diagnostics never.
TEST_F(DispatcherTest, CommandFailuresAreAnsweredAsTheirAnswerText) {
  const struct {
    AppError failure;
    std::string answer;
  } cases[] = {
      {AppError(codes::kNoIdentity, "no roster entry for this key"), "no_identity"},
      {AppError(core::Error(core::CoreErrorCode::git_failed, "detail stays inside")), "git_failed"},
      {AppError::with_shown_detail(codes::kProviderDenied, "the project is archived"),
       "provider_denied:the project is archived"},
      {AppError::described(core::CoreErrorCode::read_failed, "create /x: Permission denied"),
       "create /x: Permission denied"},
  };
  // The handler keeps a copy of this pointer and the loop replaces the error behind it before each
  // call, so one registration serves all cases. That needs no lock because core_version is
  // answered within the call, on the same thread. The initial value is overwritten before it is
  // ever answered.
  auto failure = std::make_shared<AppError>(codes::kNoIdentity);
  CommandRegistry registry;
  registry.add("core_version", [failure](const AppContext&, const CommandArgs&) -> CommandOutcome {
    return app_fail(*failure);
  });
  Dispatcher dispatcher(app_, std::move(registry));
  for (const auto& one : cases) {
    *failure = one.failure;
    Reply reply = call(dispatcher, "core_version", "{}");
    EXPECT_FALSE(reply.ok) << one.failure;
    EXPECT_EQ(reply.body, one.answer) << one.failure;
  }
}

// An asynchronous command is queued and the caller is free at once; it runs on the task pool
// and is answered exactly once, through the caller's main loop when one is given.
TEST_F(DispatcherTest, AsynchronousCommandsRunOnTheTaskPoolAndAnswerOnceThroughTheMainLoop) {
  // Guards `started`, `open` and `worker_threads`, which the test's thread shares with both
  // running handlers. The condition variable is used in both directions: handlers announce that
  // they started, and the test announces that the gate is open.
  std::mutex gate_mutex;
  std::condition_variable gate_changed;
  int started = 0;
  bool open = false;
  std::set<std::thread::id> worker_threads;

  CommandRegistry registry;
  registry.add("sync_now", [&](const AppContext& app, const CommandArgs& args) -> CommandOutcome {
    // The wait below gives up this lock while it sleeps; otherwise the second handler could not
    // enter and raise `started` to 2. If the tasks ran one after the other, the first would time
    // out after five seconds and answer with a failure.
    std::unique_lock lock(gate_mutex);
    worker_threads.insert(std::this_thread::get_id());
    ++started;
    gate_changed.notify_all();
    // Both requests must be running at the same time before either may finish.
    if (!gate_changed.wait_for(lock, 5s, [&] { return open && started >= 2; })) {
      return app_fail(AppError::described(core::CoreErrorCode::read_failed, "not run concurrently"));
    }
    // The gate is released before the blocking work, so the other handler can leave its wait
    // meanwhile.
    lock.unlock();
    // The same question is asked in two places: inside run_blocking the answer must be true, and
    // back in the handler false. Together they show that blocking work is moved off the task
    // thread and that its result returns to it.
    bool blocking = app.pools->run_blocking([] { return Pools::on_blocking_thread(); });
    if (!blocking || Pools::on_blocking_thread()) return app_fail(AppError::described(core::CoreErrorCode::read_failed, "wrong thread"));
    std::string out;
    JsonWriter w(out);
    w.value(args.path("repoPath"));
    return out;
  });
  // This handler does not get to run: the request below has no `docId`, so decoding fails first.
  // That is also why its thread is missing from worker_threads.
  registry.add("discard_remote_draft", echo_handler);

  // The main loop of this test: a queue drained by the test's own thread.
  std::mutex queue_mutex;
  std::deque<std::function<void()>> main_queue;
  // Called from pool threads as well, hence the lock. It only stores the job, and the responder
  // runs later, when the test's own loop takes the job out.
  auto post = [&](std::function<void()> job) {
    std::lock_guard lock(queue_mutex);
    main_queue.push_back(std::move(job));
  };
  Dispatcher dispatcher(app_, std::move(registry), post);

  const auto main_thread = std::this_thread::get_id();
  std::vector<std::pair<Reply, std::thread::id>> replies;
  // The vector has no lock because the responder is meant to run on the test's thread alone. The
  // thread id stored with each reply lets the test check that at the end.
  auto responder = [&](Reply reply) { replies.emplace_back(std::move(reply), std::this_thread::get_id()); };

  dispatcher.invoke("sync_now", R"({"repoPath":"/one"})", responder);
  dispatcher.invoke("sync_now", R"({"repoPath":"/two"})", responder);
  dispatcher.invoke("discard_remote_draft", R"({"repoPath":"/r"})", responder);  // argument error, also async
  EXPECT_TRUE(replies.empty());  // nothing answered on the caller's thread

  {
    // Waits until both handlers are inside the gate before opening it. The gate is opened even
    // when this wait fails, so the handlers are not left waiting for it.
    std::unique_lock lock(gate_mutex);
    EXPECT_TRUE(gate_changed.wait_for(lock, 5s, [&] { return started == 2; }));
    open = true;
    gate_changed.notify_all();
  }

  auto deadline = std::chrono::steady_clock::now() + 5s;
  // Drains the queue until three replies are in or five seconds have passed, so a lost answer
  // fails the test instead of hanging it.
  while (replies.size() < 3 && std::chrono::steady_clock::now() < deadline) {
    std::function<void()> job;
    {
      std::lock_guard lock(queue_mutex);
      if (!main_queue.empty()) {
        // The job is moved out under the lock but run after the lock is released, so workers can
        // go on posting while a responder runs.
        job = std::move(main_queue.front());
        main_queue.pop_front();
      }
    }
    if (job) job();
    else std::this_thread::sleep_for(1ms);
  }
  // Leaves a short time for a wrong second answer to reach the queue before it is checked for
  // being empty.
  std::this_thread::sleep_for(20ms);
  {
    std::lock_guard lock(queue_mutex);
    EXPECT_TRUE(main_queue.empty());  // no second answer on its way
  }
  ASSERT_EQ(replies.size(), 3u);
  // A multiset, because the order in which the two workers finish is not fixed, and because it
  // would keep a repeated answer that a set would swallow.
  std::multiset<std::string> bodies;
  for (const auto& [reply, thread] : replies) {
    EXPECT_EQ(thread, main_thread);
    bodies.insert((reply.ok ? "ok " : "error ") + reply.body);
  }
  EXPECT_EQ(bodies, (std::multiset<std::string>{
                        "ok \"/one\"", "ok \"/two\"",
                        "error invalid args `docId` for command `discard_remote_draft`: command "
                        "discard_remote_draft missing required key docId"}));
  // Two ids mean that each sync_now request had a thread of its own; neither may be the caller's.
  EXPECT_EQ(worker_threads.size(), 2u);
  EXPECT_FALSE(worker_threads.contains(main_thread));
}

TEST_F(DispatcherTest, ManyConcurrentRequestsAreEachAnsweredOnce) {
  CommandRegistry registry;
  registry.add("sync_now", [](const AppContext& app, const CommandArgs& args) -> CommandOutcome {
    // Capturing the arguments by reference works because the handler waits here for the result, so
    // they outlive the blocking job.
    std::string path = app.pools->run_blocking([&] { return args.path("repoPath"); });
    return to_json(path);
  });
  registry.add("open_repository", echo_handler);
  // No main loop is passed, so replies to asynchronous commands may arrive on several pool threads
  // at once. The responder therefore locks before it touches the counters.
  Dispatcher dispatcher(app_, std::move(registry));

  constexpr int kRequests = 200;
  std::mutex mutex;
  std::vector<int> answers(kRequests, 0);
  std::atomic<int> total{0};
  // Every fourth request is the synchronous open_repository, 50 of the 200; the other 150 go to
  // the pool. Request 4 sends `{"path":"4"}` and request 5 sends `{"repoPath":"5"}`. Both strings
  // last for one round only, so queued work cannot lean on them.
  for (int i = 0; i < kRequests; ++i) {
    std::string args = R"({"repoPath":")" + std::to_string(i) + "\"}";
    std::string name = i % 4 == 0 ? "open_repository" : "sync_now";
    // The index is captured by value, since the loop has moved on by the time a queued request is
    // answered. The test holds no lock during invoke, because a synchronous answer takes the mutex
    // on this very thread.
    dispatcher.invoke(name, i % 4 == 0 ? R"({"path":")" + std::to_string(i) + "\"}" : args, [&, i](Reply reply) {
      std::lock_guard lock(mutex);
      ++answers[i];
      EXPECT_TRUE(reply.ok) << reply.body;
      ++total;
    });
  }
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (total < kRequests && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  // Reaching the total does not rule out a second answer still under way, so a little time is left
  // for it before the counts are read.
  std::this_thread::sleep_for(20ms);
  std::lock_guard lock(mutex);
  for (int i = 0; i < kRequests; ++i) EXPECT_EQ(answers[i], 1) << i;
}

// A struct with a field of every kind, and what the catalogue makes of each.
struct EveryKind {
  std::string repo_path, query;
  std::optional<std::string> note;
  std::int64_t at = 0;
  bool flag = false;
  std::vector<std::string> files, words;
  std::optional<core::RecordFacts> facts;
  core::CompanySettings settings;
  std::vector<ImagePayload> images;
  // The kind comes from the member's type, except that FilePath must be named explicitly:
  // `repo_path` and `query` are both std::string, and only the tag makes the first a path. The
  // same holds for `files` and `words`, which become paths and texts.
  static constexpr auto fields = std::tuple{
      arg<FilePath>("repoPath", &EveryKind::repo_path), arg("query", &EveryKind::query),
      arg("note", &EveryKind::note),                    arg("at", &EveryKind::at),
      arg("flag", &EveryKind::flag),                    arg<FilePath>("files", &EveryKind::files),
      arg("words", &EveryKind::words),                  arg("facts", &EveryKind::facts),
      arg("settings", &EveryKind::settings),            arg("images", &EveryKind::images)};
};

TEST(DeclaredArguments, TheCatalogueTakesEachKindFromItsFieldsType) {
  struct Expected {
    std::string_view key;
    ArgKind kind;
    RecordKind record;
  };
  const Expected expected[] = {
      {"repoPath", ArgKind::path, RecordKind::none},
      {"query", ArgKind::text, RecordKind::none},
      {"note", ArgKind::optional_text, RecordKind::none},
      {"at", ArgKind::integer, RecordKind::none},
      {"flag", ArgKind::boolean, RecordKind::none},
      {"files", ArgKind::paths, RecordKind::none},
      {"words", ArgKind::texts, RecordKind::none},
      {"facts", ArgKind::optional_record, RecordKind::record_facts},
      {"settings", ArgKind::record, RecordKind::company_settings},
      {"images", ArgKind::record_list, RecordKind::convert_image_payload},
  };
  // Derived from the struct alone; no command of this shape has to exist in the catalogue.
  const auto& specs = kArgSpecs<EveryKind>;
  // Fatal on purpose: with a different count, the loop would read past the end of the shorter list
  // or leave rows unchecked.
  ASSERT_EQ(specs.size(), std::size(expected));
  for (std::size_t i = 0; i < specs.size(); ++i) {
    EXPECT_EQ(specs[i].key, expected[i].key);
    EXPECT_EQ(specs[i].kind, expected[i].kind) << expected[i].key;
    EXPECT_EQ(specs[i].record, expected[i].record) << expected[i].key;
  }
  // A row's arguments are its struct's: commands with the same list share one.
  EXPECT_EQ(find_command("save_document")->args.data(), kArgSpecs<SaveDocumentArgs>.data());
  EXPECT_EQ(find_command("version_history")->declaration, find_command("discard_remote_draft")->declaration);
  EXPECT_NE(find_command("version_history")->declaration, find_command("rebase_draft")->declaration);
}

TEST(DeclaredArguments, HandlersReceiveTheDecodedValues) {
  Pools pools(1, 1);
  AppContext app;
  app.pools = &pools;
  CommandRegistry registry;
  // In this form of add the handler gets a filled struct instead of looking values up by key. The
  // struct must be the one that the command's catalogue row names.
  registry.add<ReleaseDocumentArgs>("release_document", [](const AppContext&, const ReleaseDocumentArgs& args) -> CommandOutcome {
    // Joins the members with bars so that one comparison covers all five, including the integer.
    // The null `changeNote` arrives as an empty optional and prints as "-", which an empty string
    // would not.
    return args.repo_path + "|" + args.doc_path + "|" + args.released_on + "|" + std::to_string(args.signed_at) + "|" +
           args.change_note.value_or("-");
  });
  Dispatcher dispatcher(app, std::move(registry));
  std::promise<Reply> answered;
  auto answer = answered.get_future();
  dispatcher.invoke("release_document",
                    R"({"repoPath":"r","docPath":"d","releasedOn":"2026-01-02","signedAt":7,"changeNote":null})",
                    [&](Reply reply) { answered.set_value(std::move(reply)); });
  ASSERT_EQ(answer.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(answer.get().body, "r|d|2026-01-02|7|-");
}

// A handler registered with another struct than its catalogue row names is refused; one whose
// parameter is not its struct does not compile (app_declared_args_compile_check).
TEST(CommandRegistryDeath, RefusesAnotherArgumentStructThanTheRowNames) {
  // In this style googletest starts the test program afresh for the child process instead of only
  // forking, which matters when threads may already be running.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The statement runs in a child process that must die with matching error output, so nothing it
  // registers is left in the test's own process.
  EXPECT_DEATH(
      {
        CommandRegistry registry;
        registry.add<RepoArgs>("open_repository", [](const AppContext&, const RepoArgs&) -> CommandOutcome {
          return std::string(kJsonNull);
        });
      },
      "open_repository .*another argument struct");
}

// Every command registered by the program passed the same check when it was registered.
TEST(DeclaredArguments, TheProgramsRegistrationsPassTheCheck) {
  CommandRegistry registry;
  // Coming back from this call is already most of the test, as a registration with the wrong
  // struct would have ended the process. The two lookups confirm that something was registered.
  register_all_commands(registry);
  EXPECT_TRUE(registry.has("open_repository"));
  EXPECT_TRUE(registry.has("release_document"));
}

// The catalogue and the program's handlers name the same commands (a name outside the
// catalogue cannot be registered at all), and no handler looks its arguments up by hand.
TEST(DeclaredArguments, EveryCommandOfTheCatalogueHasWorkThatDeclaresItsArguments) {
  CommandRegistry registry;
  register_all_commands(registry);
  // Walks the catalogue, not the registry, so a row without a handler is found. The second check
  // fails for a handler added in the plain form that receives CommandArgs, as echo_handler does in
  // these tests.
  for (const CommandSpec& command : command_catalogue()) {
    EXPECT_TRUE(registry.has(command.name)) << command.name << " has no registered work";
    EXPECT_TRUE(registry.declares_arguments(command.name)) << command.name << " reads its arguments by key";
  }
}

TEST(CommandRegistryDeath, RefusesNamesOutsideTheCatalogueAndDoubleRegistration) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        CommandRegistry registry;
        registry.add("not_a_command", echo_handler);
      },
      "not in the catalogue");
  // The first registration is valid, so it is the second one that must end the process, even
  // though the handler is the same.
  EXPECT_DEATH(
      {
        CommandRegistry registry;
        registry.add("open_repository", echo_handler);
        registry.add("open_repository", echo_handler);
      },
      "registered twice");
  // Here the registration passes and the dispatcher's construction dies. The check has to wait
  // until then, because readers may be added after the commands that need them, as echo_registry
  // does.
  EXPECT_DEATH(
      {
        Pools pools(1, 1);
        AppContext app;
        app.pools = &pools;
        CommandRegistry registry;
        registry.add("save_document", echo_handler);  // needs the RecordFacts reader
        Dispatcher dispatcher(app, std::move(registry));
      },
      "needs the reader of RecordFacts");
}

}  // namespace
}  // namespace tarvo::app
