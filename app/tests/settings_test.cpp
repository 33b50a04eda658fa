// config.json: the file form, its strict reader, atomic writes and the settings commands.

#include "frame/device_config.hpp"

#include <cstdlib>
#include <limits>
#include <thread>

#include <gtest/gtest.h>

#include "frame/dispatcher.hpp"
#include "support/command_harness.hpp"
#include "support/test_env.hpp"

namespace tarvo::app {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Checks the settings from the text form up to the commands. parse_config and serialize_config are
// tried on plain strings, then load_config, save_config and update_config on a temporary folder,
// and last the locale and repository commands through the dispatcher. This default value is the
// expected result both when nothing is stored and when the reader discards what it finds, so
// reading never reports an error, while writing does.
const AppConfig kDefault{};

// The reader takes all or nothing. One known key with a wrong value discards the valid ones too: a
// repo_path of "/r" beside a window_size of one number gives the defaults, not "/r" alone. Unknown
// keys are skipped whatever they hold, even when repeated, but a repeated known key discards the
// file.
TEST(ConfigFile, ReadsWhatTheRulesAllowAndDiscardsEverythingElse) {
  AppConfig full{.repo_path = "C:\\qms",
                 .device_public_key = "ssh-ed25519 AAAA",
                 .remote_credential_set = true,
                 .remote_username = "ann",
                 .locale = "de",
                 .window_size = WindowSize{1000, 700}};
  // Expected where only the unknown keys are to be ignored. Cases that contain "/r" but expect
  // kDefault show that the whole file was refused.
  AppConfig repo_only{.repo_path = "/r"};
  struct Case {
    std::string name;
    std::string bytes;
    AppConfig expected;
  } cases[] = {
      {"empty file", "", kDefault},
      {"blank file", " \n", kDefault},
      {"empty object", "{}", kDefault},
      {"every key",
       R"({"repo_path":"C:\\qms","device_public_key":"ssh-ed25519 AAAA","remote_credential_set":true,)"
       R"("remote_username":"ann","locale":"de","window_size":[1000,700]})",
       full},
      {"keys in any order, whitespace around", " \t\r\n{\"locale\":\"de\",\"repo_path\":\"/r\"}\r\n\t ",
       AppConfig{.repo_path = "/r", .locale = "de"}},
      {"nulls", R"({"repo_path":null,"locale":null,"window_size":null})", kDefault},
      {"empty texts stay texts", R"({"repo_path":"","locale":""})", AppConfig{.repo_path = "", .locale = ""}},
      {"credential flag null", R"({"repo_path":"/r","remote_credential_set":null})", kDefault},
      {"credential flag as number", R"({"repo_path":"/r","remote_credential_set":1})", kDefault},
      {"repeated known key", R"({"repo_path":"/r","repo_path":"/s"})", kDefault},
      {"repeated unknown key", R"({"x":1,"repo_path":"/r","x":2})", repo_only},
      {"unknown key with an object", R"({"extra":{"a":{"b":[1,{"c":null}]},"a":2},"repo_path":"/r"})", repo_only},
      {"unknown key with an array", R"({"extra":[[],{}],"repo_path":"/r"})", repo_only},
      {"other case is another key", R"({"Repo_Path":"/s","repo_path":"/r"})", repo_only},
      {"text key with a number", R"({"repo_path":1})", kDefault},
      {"text key with an object", R"({"locale":{}})", kDefault},
      {"text key with an array", R"({"locale":["de"]})", kDefault},
      {"integers as floats", R"({"window_size":[1000,700]})", AppConfig{.window_size = WindowSize{1000.0, 700.0}}},
      {"fractions", R"({"window_size":[1333.5,-2e2]})", AppConfig{.window_size = WindowSize{1333.5, -200.0}}},
      {"zero size passes", R"({"window_size":[0,0]})", AppConfig{.window_size = WindowSize{0, 0}}},
      {"one number", R"({"repo_path":"/r","window_size":[1000]})", kDefault},
      {"three numbers", R"({"repo_path":"/r","window_size":[1,2,3]})", kDefault},
      {"empty array", R"({"window_size":[]})", kDefault},
      {"size as object", R"({"repo_path":"/r","window_size":{"width":1,"height":2}})", kDefault},
      {"size with a text", R"({"window_size":[1,"2"]})", kDefault},
      {"size with a nested array", R"({"window_size":[[1],2]})", kDefault},
      {"size with null", R"({"window_size":[1,null]})", kDefault},
      {"size as number", R"({"window_size":5})", kDefault},
      {"second value", R"({"repo_path":"/r"}{})", kDefault},
      {"trailing text", R"({"repo_path":"/r"} x)", kDefault},
      {"byte-order mark", "\xEF\xBB\xBF{\"repo_path\":\"/r\"}", kDefault},
      {"array at the top", R"([{"repo_path":"/r"}])", kDefault},
      {"text at the top", R"("/r")", kDefault},
      {"syntax error", R"({"repo_path":"/r",})", kDefault},
      {"not UTF-8", "{\"repo_path\":\"/r\xff\"}", kDefault},
  };
  // The case name is printed on failure, as the raw bytes may be blank or not valid text.
  for (const Case& c : cases) EXPECT_EQ(parse_config(c.bytes), c.expected) << c.name;
}

// Every key is written even when unset, as null, except the credential flag, which is written as
// false because the reader refuses null for it.
TEST(ConfigFile, IsWrittenInTableOrderWithTwoSpaceIndentAndNoFinalNewline) {
  EXPECT_EQ(serialize_config(kDefault),
            "{\n"
            "  \"repo_path\": null,\n"
            "  \"device_public_key\": null,\n"
            "  \"remote_credential_set\": false,\n"
            "  \"remote_username\": null,\n"
            "  \"locale\": null,\n"
            "  \"window_size\": null\n"
            "}");
  // The path holds backslashes and quotes to exercise escaping, and the whole-number sizes must
  // come out with a decimal part, as 1280.0.
  AppConfig config{.repo_path = "C:\\Users\\ann\\qms \"main\"",
                   .device_public_key = "ssh-ed25519 AAAAC3 tarvo",
                   .remote_credential_set = true,
                   .remote_username = "ann",
                   .locale = "de",
                   .window_size = WindowSize{1280, 800}};
  EXPECT_EQ(serialize_config(config),
            "{\n"
            "  \"repo_path\": \"C:\\\\Users\\\\ann\\\\qms \\\"main\\\"\",\n"
            "  \"device_public_key\": \"ssh-ed25519 AAAAC3 tarvo\",\n"
            "  \"remote_credential_set\": true,\n"
            "  \"remote_username\": \"ann\",\n"
            "  \"locale\": \"de\",\n"
            "  \"window_size\": [\n"
            "    1280.0,\n"
            "    800.0\n"
            "  ]\n"
            "}");
  // Reading the written text must give back an equal value, so the writer may produce nothing the
  // strict reader refuses.
  EXPECT_EQ(parse_config(serialize_config(config)), config);
}

TEST(ConfigFile, WindowSizesReadBackExactly) {
  // Picked for trouble in number text: many digits, very large and very small exponents, negative
  // zero, and 5e-324, the smallest positive double.
  for (WindowSize size : {WindowSize{1333.3333333333333, 801.5}, WindowSize{0.1, 1e-7}, WindowSize{1e21, 123456789.0},
                          WindowSize{-0.0, 5e-324}}) {
    AppConfig config{.window_size = size};
    std::string text = serialize_config(config);
    AppConfig back = parse_config(text);
    // Stops the test here, because the next lines dereference the optional.
    ASSERT_TRUE(back.window_size) << text;
    // Compared with plain equality, under which -0.0 and 0.0 are the same, so the sign of zero is
    // not judged.
    EXPECT_EQ(back.window_size->width, size.width) << text;
    EXPECT_EQ(back.window_size->height, size.height) << text;
  }
  EXPECT_NE(serialize_config(AppConfig{.window_size = WindowSize{0.1, 2}}).find("    0.1,\n    2.0\n"),
            std::string::npos);
  // Not finite: null, which makes the file read as defaults rather than as a wrong size.
  std::string text = serialize_config(AppConfig{.window_size = WindowSize{std::numeric_limits<double>::infinity(), 1}});
  // The four-space indent marks a null inside the window_size array; the null of an unset key
  // follows its name on the same line and would not match.
  EXPECT_NE(text.find("    null,\n"), std::string::npos);
}

TEST(ConfigFile, LoadsAndSavesInTheGivenFolder) {
  TempDir dir;
  // Neither level exists yet, so loading must cope with a missing folder and saving must create
  // both.
  ConfigFolder folder = dir.path() / "deep" / "com.kelbrin.tarvo";
  EXPECT_EQ(load_config(folder), kDefault);

  AppConfig config{.repo_path = "/qms", .locale = "fr"};
  ASSERT_TRUE(save_config(folder, config));
  // The file holds exactly the serialized text, with nothing added around it.
  EXPECT_EQ(test::read_file(*folder / "config.json"), serialize_config(config));
  EXPECT_EQ(load_config(folder), config);
  // The write goes through a temporary file that does not stay behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(*folder), fs::directory_iterator()), 1);

  // The null flag makes the reader drop the valid repo_path as well, now through the file instead
  // of a string.
  test::write_file(*folder / "config.json", "{\"repo_path\": \"/r\", \"remote_credential_set\": null}");
  EXPECT_EQ(load_config(folder), kDefault);
}

TEST(ConfigFile, WriteFailuresGiveTheSystemsText) {
  TempDir dir;
  test::write_file(dir / "file", "x");
  // The parent of "sub" is a regular file, so the folder cannot be created and the system's own
  // message must reach the caller.
  auto saved = save_config(ConfigFolder(dir / "file" / "sub"), kDefault);
  ASSERT_FALSE(saved);
  EXPECT_NE(saved.error().answer_text().find("Not a directory"), std::string::npos) << saved.error();

  // A ConfigFolder can hold a failure instead of a path. Saving passes that failure's text on,
  // while loading falls back to the defaults.
  auto unknown = save_config(ConfigFolder(file_failure("no folder")), kDefault);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().answer_text(), "no folder");
  EXPECT_EQ(load_config(ConfigFolder(file_failure("no folder"))), kDefault);
}

// Each update reads the file, appends one x and writes it back. If two threads read the same
// state, one x would be lost, so the final length shows whether update_config keeps the whole
// read, change and write together.
TEST(ConfigFile, ConcurrentWritersInOneProcessLoseNothing) {
  TempDir dir;
  ConfigFolder folder = dir.path();
  constexpr int kThreads = 8;
  constexpr int kRounds = 25;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        auto saved = update_config(folder, [](AppConfig& config) {
          config.repo_path = config.repo_path.value_or("") + "x";
          // Returning true asks for the write; the last part of the test returns false instead.
          return true;
        });
        EXPECT_TRUE(saved);
      }
    });
  }
  // The threads use folder by reference and must all be done before the result is read.
  for (auto& thread : threads) thread.join();
  // 8 threads of 25 rounds give 200 x's; a shorter text means an update was overwritten.
  EXPECT_EQ(load_config(folder).repo_path, std::string(kThreads * kRounds, 'x'));

  // A change that asks for no write leaves the file untouched.
  test::write_file(dir / "config.json", "{}");
  // Skipping the write still counts as success. The file holds "{}", which the serializer never
  // produces because it writes every key, so even a rewrite of unchanged settings would show.
  ASSERT_TRUE(update_config(folder, [](AppConfig& config) {
    config.locale = "it";
    return false;
  }));
  EXPECT_EQ(test::read_file(dir / "config.json"), "{}");
}

// An absolute XDG_CONFIG_HOME wins, a relative one is ignored in favour of .config under HOME, and
// with neither variable there is no folder. The variables belong to the whole process and each
// check builds on the previous settings, so the order matters.
TEST(ConfigFile, DefaultFolderFollowsTheXdgRules) {
  ::setenv("HOME", "/home/ann", 1);
  ::setenv("XDG_CONFIG_HOME", "/xdg", 1);
  EXPECT_EQ(default_config_folder(), ConfigFolder(fs::path("/xdg/com.kelbrin.tarvo")));
  ::setenv("XDG_CONFIG_HOME", "relative", 1);
  EXPECT_EQ(default_config_folder(), ConfigFolder(fs::path("/home/ann/.config/com.kelbrin.tarvo")));
  ::unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(default_config_folder(), ConfigFolder(fs::path("/home/ann/.config/com.kelbrin.tarvo")));
  ::unsetenv("HOME");
  EXPECT_FALSE(default_config_folder());
}

// ---- the settings commands, called by name as the front end calls them ----------------------

class SettingsCommandsTest : public ::testing::Test {
 protected:
  // The reply itself, not the driver's line: the tests judge the answer's exact text.
  Reply call(std::string_view name, std::string_view args = "{}") {
    // The callback stores into this local vector, so the helper suits only commands that reply
    // before invoke returns. Collecting in a vector shows a missing reply as well as a double one.
    std::vector<Reply> replies;
    harness_.dispatcher->invoke(name, args, [&](Reply reply) { replies.push_back(std::move(reply)); });
    EXPECT_EQ(replies.size(), 1u);
    // After a missing reply an empty Reply is returned, because front on an empty vector is
    // undefined.
    return replies.empty() ? Reply{} : replies.front();
  }
  fs::path file() const { return *harness_.context.config_folder / "config.json"; }

  // A config folder not yet created, inside the temporary folder.
  test::CommandHarness harness_{"com.kelbrin.tarvo"};
};

// Asking for a setting must not create the file as a side effect.
TEST_F(SettingsCommandsTest, AnswerNullWithoutAFile) {
  for (std::string_view name : {"app_locale", "connected_repo"}) {
    Reply reply = call(name);
    EXPECT_TRUE(reply.ok);
    EXPECT_EQ(reply.body, "null");
  }
  EXPECT_FALSE(fs::exists(file()));
}

TEST_F(SettingsCommandsTest, SetAppLocaleStoresTheLanguageAndKeepsTheOtherSettings) {
  // The harness leaves the config folder uncreated, so it has to exist before the test can place a
  // file in it.
  fs::create_directories(file().parent_path());
  // Starts with an unknown key and two known settings. Storing the locale rewrites the file in
  // full, so the known settings survive and the unknown key is gone from the expected text.
  test::write_file(file(), R"({"repo_path":"/qms \"x\"","unknown":{"dropped":true},"remote_credential_set":true})");

  Reply set = call("set_app_locale", R"({"locale":"de"})");
  EXPECT_TRUE(set.ok) << set.body;
  EXPECT_EQ(set.body, "null");
  EXPECT_EQ(call("app_locale").body, R"("de")");
  EXPECT_EQ(call("connected_repo").body, R"("/qms \"x\"")");
  EXPECT_EQ(test::read_file(file()),
            "{\n"
            "  \"repo_path\": \"/qms \\\"x\\\"\",\n"
            "  \"device_public_key\": null,\n"
            "  \"remote_credential_set\": true,\n"
            "  \"remote_username\": null,\n"
            "  \"locale\": \"de\",\n"
            "  \"window_size\": null\n"
            "}");
}

TEST_F(SettingsCommandsTest, SetAppLocaleRefusesAnythingButTheFiveLanguages) {
  // Each entry is a complete JSON string with its quotes, which lets the last one carry an escaped
  // quote. The match is exact: other case, a leading space or a region suffix is refused.
  for (std::string_view locale : {R"("")", R"("xx")", R"("DE")", R"(" de")", R"("de-CH")", R"("de\" --inspect")"}) {
    Reply reply = call("set_app_locale", std::string(R"({"locale":)") + std::string(locale) + "}");
    EXPECT_FALSE(reply.ok) << locale;
    EXPECT_EQ(reply.body, "unsupported locale: expected one of en, de, fr, it, es");
  }
  // None of the refused values may have caused a write, so the check comes before the accepted
  // languages create the file.
  EXPECT_FALSE(fs::exists(file()));
  for (std::string_view locale : {"en", "de", "fr", "it", "es"}) {
    EXPECT_TRUE(call("set_app_locale", std::string(R"({"locale":")") + std::string(locale) + "\"}").ok);
    EXPECT_EQ(call("app_locale").body, "\"" + std::string(locale) + "\"");
  }

  // Without the key the request fails on its arguments, with a different text from the one for an
  // unsupported language.
  Reply missing = call("set_app_locale");
  EXPECT_EQ(missing.body,
            "invalid args `locale` for command `set_app_locale`: command set_app_locale missing required key locale");
}

TEST_F(SettingsCommandsTest, SetAppLocaleAnswersTheWriteError) {
  // A regular file with the config folder's name makes the folder impossible to create, so the
  // command has to fail on writing.
  test::write_file(harness_.config_dir / "com.kelbrin.tarvo", "a file where the folder should be");
  Reply reply = call("set_app_locale", R"({"locale":"it"})");
  EXPECT_FALSE(reply.ok);
  // Only some text is required, as its wording comes from the system.
  EXPECT_FALSE(reply.body.empty());
  // The refused language is not kept in memory either: the next question still answers null.
  EXPECT_EQ(call("app_locale").body, "null");
}

}  // namespace
}  // namespace tarvo::app
