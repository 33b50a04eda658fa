// The command bridge's routing and answers, and the shell services' permission list.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "frame/dispatcher.hpp"
#include "base/credential_store.hpp"
#include "shell/answer_parts.hpp"
#include "shell/bridge.hpp"
#include "shell/opener.hpp"
#include "shell/permissions.hpp"
#include "shell/shell_services.hpp"
#include "support/test_env.hpp"

namespace tarvo::app::shell {
namespace {

// Takes the place of the desktop in these tests. `opened` stays empty until an address really
// reaches open_url, which lets a test tell a refused address from one that was passed on.
class RecordingOpener final : public Opener {
 public:
  bool open_url(std::string_view url) override {
    opened = std::string(url);
    return true;
  }
  bool reveal(const std::filesystem::path&) override { return true; }
  bool open_file(const std::filesystem::path&) override { return true; }
  std::optional<std::string> opened;
};

class ShellBridge : public ::testing::Test {
 protected:
  // The order matters: the registry is filled before it is moved into the dispatcher, and the
  // bridge comes last because it is built from the dispatcher and the host. Handlers that capture
  // `this` write into the fixture's fields, so they may only run while the fixture lives.
  ShellBridge() {
    app.config_folder = ConfigFolder(dir.path());
    app.credentials = &credentials;
    app.pools = &pools;
    CommandRegistry registry;
    // A handler returns JSON text, not a bare value. The inner quotes belong to the answer, and
    // the envelope puts the text behind "ok": as it stands.
    registry.add("core_version", [](const AppContext&, const CommandArgs&) -> CommandOutcome {
      return std::string("\"9.9.9\"");
    });
    registry.add("open_repository", [this](const AppContext&, const CommandArgs& args) -> CommandOutcome {
      opened.push_back(args.path("path"));
      opening_threads.push_back(std::this_thread::get_id());
      return std::string("null");
    });
    registry.add("list_templates", [this](const AppContext&, const CommandArgs&) -> CommandOutcome {
      template_threads.push_back(std::this_thread::get_id());
      return std::string("[]");
    });
    registry.add("render_markdown", [](const AppContext&, const CommandArgs& args) -> CommandOutcome {
      return nlohmann::json(args.text("markdown")).dump();
    });
    // Takes as long as it is told, and counts how many commands run at once.
    registry.add("knowledge_page", [this](const AppContext&, const CommandArgs& args) -> CommandOutcome {
      // The count goes up before the sleep and down after it, so two commands that overlap would
      // be seen as 2 here.
      const int at_once = ++running;
      most_at_once = std::max(most_at_once.load(), at_once);
      {
        std::lock_guard lock(slow_guard);
        slow_threads.push_back(std::this_thread::get_id());
      }
      // The id is both the delay and the answer: "60" sleeps 60 ms and returns 60, which ties each
      // answer to its request.
      const int ms = std::stoi(args.text("id"));
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
      --running;
      return std::to_string(ms);
    });
    dispatcher.emplace(app, std::move(registry));
    host.opener = &opener;
    bridge.emplace(*dispatcher, host);
  }

  // The one answer to a message, as the page would receive it.
  std::string send(std::string_view message) {
    std::optional<std::string> answer;
    int answers = 0;
    // The callback writes to locals of this call, so it must run before route returns. That holds
    // for the fixture's bridge, which is built without pools; tests that pass pools wait on a
    // promise instead.
    bridge->route(message, [&](Reply reply) {
      ++answers;
      answer = reply_envelope(reply);
    });
    // No answer and a second answer both fail here. The empty string returned when none came then
    // fails the caller's comparison too, without reading an empty optional.
    EXPECT_EQ(answers, 1) << message;
    return answer.value_or("");
  }

  // Fields are destroyed in reverse order: the bridge goes before the host and dispatcher it was
  // built from, and `app` before the pools and credentials whose addresses it holds.
  test::TempDir dir;
  core::MemoryCredentialStore credentials;
  Pools pools{1, 1};
  AppContext app;
  std::optional<Dispatcher> dispatcher;
  RecordingOpener opener;
  ShellServiceHost host;
  std::optional<CommandBridge> bridge;
  std::vector<std::string> opened;  // by the open_repository handler
  std::vector<std::thread::id> opening_threads;
  std::vector<std::thread::id> template_threads;
  std::atomic<int> running{0};
  std::atomic<int> most_at_once{0};
  std::mutex slow_guard;
  std::vector<std::thread::id> slow_threads;
};

TEST_F(ShellBridge, CommandsReachTheDispatcherWithTheirArguments) {
  EXPECT_EQ(send("core_version\n{}"), R"({"ok":"9.9.9"})");
  // A message without a line feed is a bare command name and counts as having no arguments.
  EXPECT_EQ(send("core_version"), R"({"ok":"9.9.9"})");
  // Everything after the first line feed is the argument object, line feeds included.
  EXPECT_EQ(send("render_markdown\n{\"markdown\":\"a\\nb\"}"), R"({"ok":"a\nb"})");
}

TEST_F(ShellBridge, CommandsRunOffTheRoutingThreadOneAtATimeAndAnswerInTheOrderAsked) {
  // A second bridge over the same dispatcher, this time with pools, so that commands leave the
  // calling thread.
  CommandBridge pooled(*dispatcher, host, &pools);
  pooled.first_frame_painted();
  std::mutex guard;
  std::vector<std::string> answers;
  std::promise<void> all_answered;
  // The delays fall from 60 to 30 to 1 ms, so answering in order of completion would put the last
  // request ahead of the first. The unknown command sits in the middle to show that an error keeps
  // its place in the line as well.
  const std::vector<std::string> messages = {"knowledge_page\n{\"id\":\"60\",\"locale\":\"en\"}", "core_version\n{}", "knowledge_page\n{\"id\":\"30\",\"locale\":\"en\"}",
                                             "no_such_command\n{}", "render_markdown\n{\"markdown\":\"b\"}",
                                             "knowledge_page\n{\"id\":\"1\",\"locale\":\"en\"}"};
  for (const std::string& message : messages) {
    pooled.route(message, [&](Reply reply) {
      std::lock_guard lock(guard);
      answers.push_back(reply_envelope(reply));
      // A promise can be set only once, so the signal is tied to the exact count, reached by the
      // sixth answer.
      if (answers.size() == messages.size()) all_answered.set_value();
    });
  }
  // Nothing ran on the routing thread (the window's, in the program): every answer is still to come.
  {
    std::lock_guard lock(guard);
    // Some answers may already be in by now, so the check is for fewer than all, not for none. The
    // three sleeps alone add up to 91 ms if run one after another, far longer than the routing
    // loop takes.
    EXPECT_LT(answers.size(), messages.size());
  }
  ASSERT_EQ(all_answered.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(answers, (std::vector<std::string>{R"({"ok":60})", R"({"ok":"9.9.9"})", R"({"ok":30})",
                                               R"({"error":"Command no_such_command not found"})", R"({"ok":"b"})",
                                               R"({"ok":1})"}));
  // A peak of 1 rules out overlap, which the order of the answers alone would not: commands could
  // run side by side and still be sorted afterwards.
  EXPECT_EQ(most_at_once.load(), 1);
  for (const std::thread::id& thread : slow_threads) EXPECT_NE(thread, std::this_thread::get_id());
}

TEST_F(ShellBridge, OpeningARepositoryWaitsForTheFirstFrameAndSoDoesWhatComesAfterIt) {
  CommandBridge pooled(*dispatcher, host, &pools);
  std::mutex guard;
  std::vector<std::string> answers;
  // Two signals split the test at the paint: the first two answers must come before it, all five
  // only after it.
  std::promise<void> first_two, all_five;
  auto ask = [&](const std::string& message) {
    pooled.route(message, [&](Reply reply) {
      std::lock_guard lock(guard);
      answers.push_back(reply_envelope(reply));
      // Compared with == because the callback runs for every answer, and setting the same promise
      // twice throws.
      if (answers.size() == 2) first_two.set_value();
      if (answers.size() == 5) all_five.set_value();
    });
  };
  // Before the paint: what the first view needs is answered, the opening waits.
  ask("core_version\n{}");
  ask("list_templates\n{\"locale\":\"en\"}");
  // Waiting here makes sure both early answers are in before an opening is asked for, so the count
  // of 2 checked below cannot be short because of a slow worker.
  ASSERT_EQ(first_two.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  ask("open_repository\n{\"path\":\"/q/first\"}");
  ask("core_version\n{}");  // after a held opening: held behind it
  ask("open_repository\n{\"path\":\"/q/second\"}");
  // That something does not happen can only be seen by giving it time: an opening let through too
  // early would show up within this pause.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  {
    std::lock_guard lock(guard);
    EXPECT_EQ(answers.size(), 2u);
    EXPECT_TRUE(opened.empty());
  }
  pooled.first_frame_painted();
  ASSERT_EQ(all_five.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  // The core_version asked between the two openings is answered between them, so release at the
  // paint keeps the order of the requests.
  EXPECT_EQ(answers, (std::vector<std::string>{R"({"ok":"9.9.9"})", R"({"ok":[]})", R"({"ok":null})",
                                               R"({"ok":"9.9.9"})", R"({"ok":null})"}));
  EXPECT_EQ(opened, (std::vector<std::string>{"/q/first", "/q/second"}));
  // A second signal runs nothing again, and once painted nothing waits.
  pooled.first_frame_painted();
  std::promise<std::string> third;
  pooled.route("open_repository\n{\"path\":\"/q/third\"}", [&](Reply reply) { third.set_value(reply_envelope(reply)); });
  EXPECT_EQ(third.get_future().get(), R"({"ok":null})");
  EXPECT_EQ(opened, (std::vector<std::string>{"/q/first", "/q/second", "/q/third"}));
  for (const std::thread::id& thread : opening_threads) EXPECT_NE(thread, std::this_thread::get_id());
  ASSERT_EQ(template_threads.size(), 1u);
  // list_templates was answered before the paint but still ran on a worker: not being held back
  // does not mean running on the routing thread.
  EXPECT_NE(template_threads[0], std::this_thread::get_id());
}

TEST_F(ShellBridge, FailuresArriveAsTexts) {
  EXPECT_EQ(send("no_such_command\n{}"), R"({"error":"Command no_such_command not found"})");
  // The text names the missing key and the command, so the page can show it without knowing which
  // call failed.
  EXPECT_EQ(send("render_markdown\n{}"),
            R"({"error":"invalid args `markdown` for command `render_markdown`: command render_markdown missing required key markdown"})");
  // The name is everything before the line feed and is not trimmed. "core_version " keeps its
  // space, and the space of the message follows it, hence two in the text.
  EXPECT_EQ(send("core_version \n{}"), R"({"error":"Command core_version  not found"})");
}

TEST_F(ShellBridge, ShellServicesOutsideThePermissionListAreRefused) {
  // "shell:opener" has a service but no operation, and is refused with the same text as a full
  // name that is not on the list.
  for (std::string_view name : {"shell:fs.read_file", "shell:dialog.save", "shell:process.exit", "shell:shell.execute",
                                "shell:opener", "shell:window.close", "shell:window.set_size"}) {
    const std::string answer = send(std::string(name) + "\n{}");
    // The prefix "shell:" is six characters, so "shell:fs.read_file" leaves "fs.read_file" for the
    // message.
    const nlohmann::json expected = {{"error", "shell operation " + std::string(name.substr(6)) + " is not allowed"}};
    EXPECT_EQ(answer, expected.dump()) << name;
  }
}

TEST_F(ShellBridge, TheOpenerTakesOnlyExternalAddresses) {
  // A raw string does not turn \n into a line feed, so the literal breaks across two lines to
  // supply the one between name and arguments.
  EXPECT_EQ(send(R"(shell:opener.open_url
{"url":"https://example.org/x"})"), R"({"ok":null})");
  EXPECT_EQ(opener.opened, "https://example.org/x");
  // Cleared after the accepted address, so that a value found after the loop could only come from
  // one of the refused ones.
  opener.opened.reset();
  for (std::string_view url : {"file:///etc/passwd", "javascript:alert(1)", "tarvo://localhost/", "ftp://x", ""}) {
    EXPECT_EQ(send(R"(shell:opener.open_url
{"url":)" + nlohmann::json(url).dump() + "}"),
              R"({"error":"the address was not opened"})")
        << url;
  }
  // The error text alone would not show where the address stopped; the empty record shows that the
  // opener was never called.
  EXPECT_FALSE(opener.opened);
}

TEST_F(ShellBridge, PathServices) {
  EXPECT_EQ(send(R"(shell:path.join
{"paths":["/home/a","QMS","x.md"]})"), R"({"ok":"/home/a/QMS/x.md"})");
  EXPECT_EQ(send(R"(shell:path.basename
{"path":"/a/b.md"})"), R"({"ok":"b.md"})");
  // The folder depends on the machine, so only its form is checked: a string holding an absolute
  // path.
  const auto documents = nlohmann::json::parse(send("shell:path.resolve_directory\n{\"directory\":\"document\"}"));
  ASSERT_TRUE(documents["ok"].is_string());
  EXPECT_TRUE(std::filesystem::path(documents["ok"].get<std::string>()).is_absolute());
  // An array is valid JSON but has no named arguments, and is refused before any joining.
  EXPECT_EQ(send("shell:path.join\n[1]"), R"({"error":"shell operation path.join needs an argument object"})");
}

TEST(ShellReplyEnvelope, Forms) {
  EXPECT_EQ(reply_envelope(Reply{true, "{\"a\":1}", false}), R"({"ok":{"a":1}})");
  // An empty success would leave nothing after "ok": and break the JSON, so it becomes null.
  EXPECT_EQ(reply_envelope(Reply{true, "", false}), R"({"ok":null})");
  EXPECT_EQ(reply_envelope(Reply{false, "provider_denied: \"no\"", false}), R"({"error":"provider_denied: \"no\""})");
  // The last flag marks the body as raw bytes, which JSON cannot hold. They travel as base64 under
  // "bytes": 00 FF becomes AP8=.
  EXPECT_EQ(reply_envelope(Reply{true, std::string("\x00\xff", 2), true}), R"({"bytes":"AP8="})");
  // A detail that is not UTF-8 still gives valid JSON.
  EXPECT_TRUE(nlohmann::json::accept(reply_envelope(Reply{false, "git_failed:\xff", false})));
}

TEST(ShellPermissions, TheListOfThePage) {
  // Permission goes by the pair of service and operation: being allowed to open a dialog gives no
  // right to save or message.
  EXPECT_TRUE(is_allowed("dialog", "open"));
  EXPECT_FALSE(is_allowed("dialog", "save"));
  EXPECT_FALSE(is_allowed("dialog", "message"));
  EXPECT_TRUE(is_allowed("process", "restart"));
  EXPECT_FALSE(is_allowed("process", "exit"));
  EXPECT_TRUE(is_allowed("window", "start_dragging"));
  EXPECT_TRUE(is_allowed("window", "toggle_maximize"));
  EXPECT_FALSE(is_allowed("window", "set_size"));
  EXPECT_FALSE(is_allowed("window", "close"));
  EXPECT_TRUE(is_allowed("updater", "download_and_install"));
  EXPECT_FALSE(is_allowed("fs", "read_file"));
  EXPECT_FALSE(is_allowed("shell", "execute"));
  EXPECT_FALSE(is_allowed("", ""));
}

// A long answer goes to the page in parts that join to its text, each cut before a UTF-8
// sequence, the last one letting go of it; a short one goes as it is.
TEST(ShellAnswerParts, HandsOverALongAnswerInParts) {
  // The limit is 8 bytes, and {"ok":1} is exactly 8 long, so an answer at the limit still goes out
  // whole and nothing is kept.
  AnswerParts parts(8);
  EXPECT_EQ(parts.hand_over("{\"ok\":1}"), "{\"ok\":1}");
  EXPECT_EQ(parts.kept(), 0u);

  const std::string text = "{\"ok\":\"Pr\u00fcfung \u2013 \u00c4nderung\"}";  // multi-byte letters across the cuts
  // For a longer text the page gets a small notice with an id and a count, and then fetches the
  // parts by index.
  const nlohmann::json notice = nlohmann::json::parse(parts.hand_over(text));
  ASSERT_TRUE(notice.contains("parts")) << notice.dump();
  const auto id = notice["parts"]["id"].get<std::uint64_t>();
  const auto count = notice["parts"]["count"].get<std::size_t>();
  ASSERT_GT(count, 2u);
  // Asking for a wrong id or index takes nothing away: the loop below still gets every part.
  EXPECT_FALSE(parts.take(id + 1, 0)) << "no such answer";
  EXPECT_FALSE(parts.take(id, count)) << "no such part";
  std::string joined;
  for (std::size_t index = 0; index < count; ++index) {
    const auto part = parts.take(nlohmann::json{{"id", id}, {"index", index}}.dump());
    ASSERT_TRUE(part) << index;
    // A UTF-8 sequence has at most three bytes after its first, so moving a cut to a letter's edge
    // can add no more than 3 to the limit.
    EXPECT_LE(part->size(), 8u + 3u);
    // Bytes inside a sequence have the form 10xxxxxx, which this mask turns into 0x80. For ü, C3
    // BC, the first byte gives C0 and passes, while BC gives 80 and would fail.
    EXPECT_NE(static_cast<unsigned char>(part->front()) & 0xC0, 0x80u) << "a part begins inside a letter: " << index;
    joined += *part;
  }
  EXPECT_EQ(joined, text);
  EXPECT_EQ(parts.kept(), 0u) << "the last part lets go of the answer";
  EXPECT_FALSE(parts.take(id, 0));
  // Text that is not JSON, a wrong type, a missing index, a negative id and an id given as a
  // string all end as no part, not as an exception.
  for (const std::string_view args : {"", "[]", "{\"id\":1}", "{\"id\":-1,\"index\":0}", "{\"id\":\"1\",\"index\":0}"}) {
    EXPECT_FALSE(parts.take(args)) << args;
  }

  // Answers the page never takes up: only the last few are kept.
  for (int n = 0; n < 10; ++n) (void)parts.hand_over(std::string(20, 'x'));
  // Each of the ten answers is 20 bytes, above the limit, and so is kept for fetching. Six have
  // been dropped by now, which bounds the memory a page that never fetches can hold.
  EXPECT_EQ(parts.kept(), 4u);
}

TEST(ShellOpener, ExternalAddresses) {
  // The scheme is matched without regard to case, and mailto: and tel: need no slashes.
  for (std::string_view url : {"http://a", "https://a.b/c", "HTTPS://A", "mailto:x@y.z", "tel:+41"}) {
    EXPECT_TRUE(is_external_url(url)) << url;
  }
  for (std::string_view url : {"", "https://", "file:///etc", "javascript:x", "tarvo://localhost/", "data:text/html,x",
                               "ftp://a", " https://a", "httpx://a"}) {
    EXPECT_FALSE(is_external_url(url)) << url;
  }
}

}  // namespace
}  // namespace tarvo::app::shell
