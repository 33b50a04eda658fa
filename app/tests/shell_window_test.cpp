// The real program in a real window: a fresh Xvfb, WebKitWebDriver starting `tarvo
// --automation`, and W3C WebDriver requests over loopback HTTP.
#include <gtest/gtest.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <sodium.h>

#include "base/base64.hpp"
#include "base/sha.hpp"
#include "support/https_remote.hpp"
#include "support/test_env.hpp"
#include "update/manifest.hpp"
#include "update/release_signature.hpp"
#include "x11_file_drag.hpp"
#include "shell/main_thread_probe.hpp"

extern char** environ;

namespace tarvo::app::shell {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// A child process, ended (SIGTERM, then SIGKILL) when the object goes.
class Child {
 public:
  Child() = default;
  Child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env, const fs::path& log,
        int fd_as_3 = -1) {
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e) {
      std::string entry = *e;
      if (!env.contains(entry.substr(0, entry.find('=')))) env_text.push_back(entry);
    }
    for (const auto& [key, value] : env) env_text.push_back(key + "=" + value);
    std::vector<char*> args, envp;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const auto& e : env_text) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (fd_as_3 >= 0) posix_spawn_file_actions_adddup2(&actions, fd_as_3, 3);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);  // its own group, ended as a whole
    if (posix_spawnp(&pid_, argv[0].c_str(), &actions, &attributes, args.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
  Child(Child&& other) noexcept : pid_(std::exchange(other.pid_, -1)) {}
  Child& operator=(Child&& other) noexcept {
    std::swap(pid_, other.pid_);
    return *this;
  }
  ~Child() {
    if (pid_ <= 0) return;
    kill(-pid_, SIGTERM);
    for (int i = 0; i < 50; ++i) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) return;
      std::this_thread::sleep_for(20ms);
    }
    kill(-pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  bool started() const { return pid_ > 0; }

  // The exit status once the child has ended by itself within `limit`; none otherwise.
  std::optional<int> wait_for_exit(std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (pid_ > 0 && std::chrono::steady_clock::now() < end) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        kill(-pid_, SIGKILL);  // what it left in its group
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(20ms);
    }
    return std::nullopt;
  }

 private:
  pid_t pid_ = -1;
};

int free_port() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t size = sizeof address;
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  close(fd);
  return ntohs(address.sin_port);
}

template <typename Predicate>
bool eventually(Predicate predicate, std::chrono::milliseconds limit = 20s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (predicate()) return true;
    std::this_thread::sleep_for(100ms);
  }
  return predicate();
}

struct Snapshot {
  int width = 0;
  int height = 0;
  int dark_pixels = 0;  // pixels of text colour on the light page
};

Snapshot inspect_png(const std::string& png) {
  Snapshot snapshot;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (!loader) return snapshot;
  const bool loaded = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr) &&
                      gdk_pixbuf_loader_close(loader, nullptr);
  GdkPixbuf* image = loaded ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  if (image) {
    snapshot.width = gdk_pixbuf_get_width(image);
    snapshot.height = gdk_pixbuf_get_height(image);
    const int channels = gdk_pixbuf_get_n_channels(image);
    const int stride = gdk_pixbuf_get_rowstride(image);
    const guchar* pixels = gdk_pixbuf_read_pixels(image);
    for (int y = 0; y < snapshot.height; ++y) {
      for (int x = 0; x < snapshot.width; ++x) {
        const guchar* p = pixels + y * stride + x * channels;
        if (p[0] < 100 && p[1] < 100 && p[2] < 100) ++snapshot.dark_pixels;
      }
    }
  }
  g_object_unref(loader);
  return snapshot;
}

class ShellWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fresh X server of our own; it names its display on fd 3.
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    xvfb_ = Child({"Xvfb", "-displayfd", "3", "-screen", "0", "1600x1000x24", "-nolisten", "tcp"}, {},
                  dir_ / "xvfb.log", pipe_fds[1]);
    close(pipe_fds[1]);
    std::string display;
    pollfd ready{pipe_fds[0], POLLIN, 0};
    while (xvfb_.started() && poll(&ready, 1, 10000) == 1) {
      char buffer[16];
      const ssize_t n = read(pipe_fds[0], buffer, sizeof buffer);
      if (n <= 0) break;
      display.append(buffer, static_cast<std::size_t>(n));
      if (display.find('\n') != std::string::npos) break;
    }
    close(pipe_fds[0]);
    while (!display.empty() && (display.back() == '\n' || display.back() == ' ')) display.pop_back();
    if (display.empty()) GTEST_SKIP() << "Xvfb could not start (is the package xvfb installed?)";

    env_ = {{"DISPLAY", ":" + display},
            {"GDK_BACKEND", "x11"},
            {"WAYLAND_DISPLAY", ""},
            {"XDG_CONFIG_HOME", (dir_ / "config").string()},
            {"XDG_DATA_HOME", (dir_ / "data").string()},
            {"XDG_CACHE_HOME", (dir_ / "cache").string()},
            {"NO_AT_BRIDGE", "1"},
            // The toolkit and the web engine keep caches for the life of the process.
            {"ASAN_OPTIONS", "detect_leaks=0"}};
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) env_["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=/nonexistent";
    port_ = free_port();
    driver_ = Child({"WebKitWebDriver", "--port=" + std::to_string(port_), "--host=127.0.0.1"}, env_,
                    dir_ / "driver.log");
    ASSERT_TRUE(driver_.started()) << "WebKitWebDriver did not start (package webkit2gtk-driver)";
    client_.emplace("127.0.0.1", port_);
    client_->set_read_timeout(60, 0);
    ASSERT_TRUE(eventually([&] { return client_->Get("/status") != nullptr; }, 10s)) << "WebKitWebDriver answers no";
  }

  void TearDown() override {
    if (!session_.empty()) client_->Delete("/session/" + session_);
  }

  fs::path config_file() const { return dir_ / "config" / "com.kelbrin.tarvo" / "config.json"; }
  void store_config(const json& config) { test::write_file(config_file(), config.dump(2)); }

  // Starts the program in a new WebDriver session, with `extra` options after --automation.
  void start_program(const std::vector<std::string>& extra = {}) {
    json args = {"--automation"};
    for (const std::string& option : extra) args.push_back(option);
    const json capabilities = {
        {"capabilities",
         {{"alwaysMatch", {{"webkitgtk:browserOptions", {{"binary", TARVO_PROGRAM}, {"args", args}}}}}}}};
    const json answer = post("/session", capabilities);
    ASSERT_TRUE(answer["value"].contains("sessionId")) << answer.dump() << "\n" << logs();
    session_ = answer["value"]["sessionId"];
  }

  json post(const std::string& path, const json& body) {
    auto result = client_->Post(path, body.dump(), "application/json");
    if (!result) return json{{"value", {{"error", "no answer"}}}};
    return json::parse(result->body, nullptr, false);
  }
  json get(const std::string& path) {
    auto result = client_->Get(path);
    if (!result) return json{{"value", {{"error", "no answer"}}}};
    return json::parse(result->body, nullptr, false);
  }
  std::string session_path(const std::string& rest) const { return "/session/" + session_ + rest; }

  // The text of the first element matching `css`, once it exists.
  std::optional<std::string> text_of(const std::string& css) {
    std::optional<std::string> text;
    eventually([&] {
      const json found = post(session_path("/element"), {{"using", "css selector"}, {"value", css}});
      if (!found["value"].is_object() || found["value"].contains("error")) return false;
      const std::string id = found["value"].begin().value();
      const json answer = get(session_path("/element/" + id + "/text"));
      if (!answer["value"].is_string()) return false;
      text = answer["value"].get<std::string>();
      return true;
    });
    return text;
  }

  // The text of the first element matching `css` once it reads `expected` (the page may show
  // it first in the default language and switch when its stored language has been read), or
  // the last text seen when it never does.
  std::optional<std::string> text_becomes(const std::string& css, const std::string& expected) {
    std::optional<std::string> text;
    eventually([&] {
      text = text_of(css);
      return text == expected;
    });
    return text;
  }

  // Runs an async script in the page; its last argument is the callback.
  json run_async(const std::string& script) {
    return post(session_path("/execute/async"), {{"script", script}, {"args", json::array()}})["value"];
  }
  json run_sync(const std::string& script) {
    return post(session_path("/execute/sync"), {{"script", script}, {"args", json::array()}})["value"];
  }

  // The page's bridge answer to one message: the text the shell answers, parsed.
  json bridge(const std::string& message) {
    const json text = run_async("const done = arguments[arguments.length - 1];"
                                "window.webkit.messageHandlers.tarvo.postMessage(" +
                                json(message).dump() +
                                ").then((a) => done(typeof a === 'string' ? a : 'not a text: ' + JSON.stringify(a)),"
                                " (e) => done('rejected: ' + e));");
    if (!text.is_string()) return text;
    const json parsed = json::parse(text.get<std::string>(), nullptr, false);
    return parsed.is_discarded() ? text : parsed;
  }

  std::string screenshot() {
    const json shot = get(session_path("/screenshot"));
    if (!shot["value"].is_string()) return {};
    gsize size = 0;
    guchar* decoded = g_base64_decode(shot["value"].get<std::string>().c_str(), &size);
    std::string png(reinterpret_cast<char*>(decoded), size);
    g_free(decoded);
    return png;
  }

  std::string logs() const {
    return "driver and program output:\n" + test::read_file(dir_ / "driver.log");
  }

  test::TempDir temp_;
  fs::path dir_ = temp_.path();
  Child xvfb_;
  Child driver_;
  int port_ = 0;
  std::optional<httplib::Client> client_;
  std::map<std::string, std::string> env_;
  std::string session_;
};

TEST_F(ShellWindow, FirstStartShowsTheWelcomeAtTheStoredSize) {
  store_config({{"locale", "de"}, {"window_size", {1000, 700}}});
  start_program();
  EXPECT_EQ(get(session_path("/url"))["value"], "tarvo://localhost/index.html");
  // Nothing stored but the language: the first-start screen, in German.
  EXPECT_EQ(text_becomes("h1", "Willkommen bei tarvo"), "Willkommen bei tarvo") << logs();
  EXPECT_EQ(bridge("core_version\n{}"), (json{{"ok", "0.5.0"}}));

  const json rect = get(session_path("/window/rect"))["value"];
  EXPECT_EQ(rect["width"], 1000);
  EXPECT_EQ(rect["height"], 700);

  // The web view's own snapshot of the rendered page, kept as a build artifact. Painting
  // follows the DOM by a frame or more: wait until the snapshot shows the dark text.
  std::string png;
  Snapshot snapshot;
  EXPECT_TRUE(eventually([&] {
    png = screenshot();
    snapshot = inspect_png(png);
    return snapshot.dark_pixels > 200;
  }, 45s)) << "the snapshot shows no text";
  EXPECT_EQ(snapshot.width, 1000);  // the page fills the window
  EXPECT_EQ(snapshot.height, 700);
  fs::create_directories(TARVO_ARTIFACT_DIR);
  test::write_file(fs::path(TARVO_ARTIFACT_DIR) / "shell-start-page.png", png);
}

TEST_F(ShellWindow, BridgeRoundTrip) {
  store_config({{"locale", "fr"}});
  start_program();
  ASSERT_TRUE(text_of("h1")) << logs();
  EXPECT_EQ(bridge("app_locale\n{}"), (json{{"ok", "fr"}})) << logs();
  EXPECT_EQ(bridge("connected_repo\n{}"), (json{{"ok", nullptr}}));
  EXPECT_EQ(bridge("no_such_command\n{}"), (json{{"error", "Command no_such_command not found"}}));
  EXPECT_EQ(bridge("shell:fs.read_file\n{}"), (json{{"error", "shell operation fs.read_file is not allowed"}}));
  EXPECT_EQ(bridge("shell:app.identifier\n{}"), (json{{"ok", "com.kelbrin.tarvo"}}));
  // Answered in the order asked, each exactly once, also when many are in flight.
  const json many = run_async(
      "const done = arguments[arguments.length - 1];"
      "Promise.all(Array.from({length: 50}, () => window.webkit.messageHandlers.tarvo.postMessage('app_locale\\n{}')))"
      ".then((all) => done(all.every((a) => JSON.parse(a).ok === 'fr') && all.length), (e) => done('rejected: ' + e));");
  EXPECT_EQ(many, 50);
  // A long answer comes in parts, each a text, which joined in order are the answer's JSON text.
  const json parted = run_async(
      "const done = arguments[arguments.length - 1];"
      "const post = (m) => window.webkit.messageHandlers.tarvo.postMessage(m);"
      "const markdown = '# Long\\n\\n' + 'A line of the long page about the Pr\u00fcfung.\\n\\n'.repeat(12000);"
      "post('render_markdown\\n' + JSON.stringify({markdown})).then(async (first) => {"
      "  const notice = JSON.parse(first);"
      "  if (!notice.parts) return done('not in parts: ' + first.slice(0, 80));"
      "  let text = '';"
      "  for (let index = 0; index < notice.parts.count; index++)"
      "    text += await post('shell:answer_part\\n' + JSON.stringify({id: notice.parts.id, index}));"
      "  const html = JSON.parse(text).ok;"
      "  done([notice.parts.count > 1, (html.match(/Pr\u00fcfung/g) || []).length]);"
      "}, (e) => done('rejected: ' + e));");
  EXPECT_EQ(parted, (json{true, 12000})) << logs();
  const json taken = bridge("shell:answer_part\n{\"id\":1,\"index\":0}");
  EXPECT_TRUE(taken.is_string() && taken.get<std::string>().starts_with("rejected")) << taken.dump() << ": taken already";
}

// Commands of every kind in flight at once, the slow opening of a repository first: the page
// receives their answers in the order it asked, each one once.
TEST_F(ShellWindow, AnswersReachThePageInTheOrderAsked) {
  start_program();
  ASSERT_TRUE(text_of("h1")) << logs();
  const fs::path repo = dir_ / "Acme QMS";
  const json created = bridge("create_repository\n" +
                              json{{"path", repo.string()}, {"companyName", "Acme"}, {"yourName", "Ana Lima"}}.dump());
  ASSERT_TRUE(created.contains("ok")) << created.dump() << logs();
  const json path = repo.string();
  const std::vector<std::string> messages = {
      "open_repository\n" + json{{"path", path}}.dump(),
      "core_version\n{}",
      "search_documents\n" + json{{"repoPath", path}, {"query", "quality"}}.dump(),
      "app_locale\n{}",
      "render_markdown\n" + json{{"markdown", "# A"}}.dump(),
      "no_such_command\n{}",
      "list_templates\n" + json{{"locale", "en"}}.dump(),
      "readiness\n" + json{{"repoPath", path}, {"today", "2026-03-02"}, {"locale", "en"}}.dump(),
      "connected_repo\n{}",
      "knowledge_overview\n" + json{{"locale", "en"}}.dump(),
      "open_repository\n" + json{{"path", path}}.dump(),
      "core_version\n{}",
  };
  const json order = run_async(
      "const done = arguments[arguments.length - 1]; const messages = " + json(messages).dump() + ";"
      "const seen = []; const kinds = [];"
      "Promise.all(messages.map((m, i) => window.webkit.messageHandlers.tarvo.postMessage(m).then((a) => {"
      "  seen.push(i); const parsed = JSON.parse(a); kinds[i] = 'ok' in parsed ? 'ok' : 'error'; })))"
      ".then(() => done({seen, kinds}), (e) => done('rejected: ' + e));");
  ASSERT_TRUE(order.is_object()) << order.dump() << logs();
  EXPECT_EQ(order["seen"], json({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
  EXPECT_EQ(order["kinds"], json({"ok", "ok", "ok", "ok", "ok", "error", "ok", "ok", "ok", "ok", "ok", "ok"}));
}

TEST_F(ShellWindow, TheLanguageAndThePolicyReachThePage) {
  store_config({{"locale", "it"}});
  start_program();
  ASSERT_TRUE(text_of("h1")) << logs();
  EXPECT_EQ(run_sync("return navigator.language"), "it");
  EXPECT_TRUE(eventually([&] { return run_sync("return document.documentElement.lang") == "it"; }));
  // The policy came with the page: an inline script is not run, a module script from the app was.
  EXPECT_EQ(run_sync("const s = document.createElement('script'); s.textContent = 'window.inlineRan = true';"
                     "document.head.appendChild(s); return window.inlineRan === true"),
            false);
  EXPECT_EQ(run_sync("return document.querySelectorAll('script[type=module][src^=\"/assets/\"]').length"), 1);
}

std::string tiny_png(int width, int height) {
  GdkPixbuf* image = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
  gdk_pixbuf_fill(image, 0x2060a0ff);
  gchar* buffer = nullptr;
  gsize size = 0;
  gdk_pixbuf_save_to_buffer(image, &buffer, &size, "png", nullptr, nullptr);
  std::string png(buffer, size);
  g_free(buffer);
  g_object_unref(image);
  return png;
}

TEST_F(ShellWindow, RepositoryImagesLoadOnlyFromItsAssets) {
  const fs::path repo = dir_ / "q m";  // a blank in the path travels percent-encoded
  fs::create_directories(repo / "assets");
  test::write_file(repo / "assets" / "pic.png", tiny_png(4, 3));
  test::write_file(repo / "outside.png", tiny_png(5, 5));
  fs::create_symlink(repo / "outside.png", repo / "assets" / "link.png");
  store_config({{"repo_path", repo.string()}});
  start_program();
  ASSERT_TRUE(text_of("h1")) << logs();
  auto load = [&](const fs::path& path) {
    return run_async("const done = arguments[arguments.length - 1]; const img = new Image();"
                     "img.onload = () => done(img.naturalWidth); img.onerror = () => done('refused');"
                     "img.src = 'tarvo-asset://localhost' + encodeURI(" + json(path.string()).dump() + ");");
  };
  EXPECT_EQ(load(repo / "assets" / "pic.png"), 4) << logs();
  EXPECT_EQ(load(repo / "outside.png"), "refused");
  EXPECT_EQ(load(repo / "assets" / "link.png"), "refused");
  EXPECT_EQ(load(repo / "assets" / ".." / "outside.png"), "refused");
  EXPECT_EQ(load(repo / "assets" / "missing.png"), "refused");
}

TEST_F(ShellWindow, ThePageNeverNavigatesAwayNorOpensWindows) {
  start_program();
  ASSERT_TRUE(text_of("h1")) << logs();
  for (const std::string href : {"file:///etc/hostname", "tel:+10000000000", "about:blank"}) {
    run_sync("const a = document.createElement('a'); a.id = 'probe'; a.textContent = 'probe'; a.href = " +
             json(href).dump() + "; a.style = 'position:fixed;left:10px;top:10px;font-size:40px';"
             "document.getElementById('probe')?.remove(); document.body.appendChild(a);");
    const json found = post(session_path("/element"), {{"using", "css selector"}, {"value", "#probe"}});
    ASSERT_TRUE(found["value"].is_object()) << found.dump();
    post(session_path("/element/" + found["value"].begin().value().get<std::string>() + "/click"), json::object());
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(get(session_path("/url"))["value"], "tarvo://localhost/index.html") << href;
  }
  EXPECT_EQ(run_sync("return window.open('tarvo://localhost/other') === null"), true);
  EXPECT_EQ(get(session_path("/window/handles"))["value"].size(), 1u);
  // Every permission the page asks for is denied.
  EXPECT_EQ(run_async("const done = arguments[arguments.length - 1];"
                      "Notification.requestPermission().then(done, (e) => done('rejected: ' + e));"),
            "denied");
}

TEST_F(ShellWindow, UnknownPathsAnswerThePage) {
  start_program();
  ASSERT_TRUE(text_of("h1")) << logs();
  post(session_path("/url"), {{"url", "tarvo://localhost/documents/POL-001/history"}});
  EXPECT_EQ(get(session_path("/url"))["value"], "tarvo://localhost/documents/POL-001/history");
  EXPECT_EQ(text_of("h1"), "Welcome to tarvo");
}

TEST_F(ShellWindow, TheSizeIsRememberedWhenTheWindowCloses) {
  store_config({{"locale", "de"}, {"repo_path", "/srv/qms"}});
  start_program();
  ASSERT_TRUE(text_of("h1")) << logs();
  post(session_path("/window/rect"), {{"width", 900}, {"height", 650}});
  ASSERT_TRUE(eventually([&] { return get(session_path("/window/rect"))["value"]["width"] == 900; }, 5s));
  client_->Delete("/session/" + session_);
  session_.clear();
  json stored;
  EXPECT_TRUE(eventually([&] {
    stored = json::parse(test::read_file(config_file()), nullptr, false);
    return stored.is_object() && stored["window_size"] == json({900.0, 650.0});
  }, 10s)) << stored.dump() << "\n" << logs();
  EXPECT_EQ(stored["locale"], "de");
  EXPECT_EQ(stored["repo_path"], "/srv/qms");
}

TEST_F(ShellWindow, AFirstStartClosedUnchangedWritesNothing) {
  start_program();
  ASSERT_TRUE(text_of("h1")) << logs();
  client_->Delete("/session/" + session_);
  session_.clear();
  std::this_thread::sleep_for(1s);
  EXPECT_FALSE(fs::exists(config_file()));
}

// Start-up of the real program to the first frame painted with the cockpit of a stored
// repository, and the longest time the window's thread was held from the first paint to that
// frame, as the program's probe reports it. The figures go to the artifacts; the bound only
// catches a start that hangs. TARVO_WINDOW_TEST_REPO names a prepared repository to start with
// instead of a new one (a generated 8,000-document one, for the figure).
TEST_F(ShellWindow, StartUpToThePaintedCockpit) {
  const char* prepared = std::getenv("TARVO_WINDOW_TEST_REPO");
  fs::path repo = dir_ / "Acme QMS";
  if (prepared != nullptr && *prepared != '\0') {
    repo = prepared;
    store_config({{"repo_path", repo.string()}});
  } else {
    start_program();
    ASSERT_TRUE(text_of("h1")) << logs();
    const json created = bridge("create_repository\n" +
                                json{{"path", repo.string()}, {"companyName", "Acme"}, {"yourName", "Ana Lima"}}.dump());
    ASSERT_TRUE(created.contains("ok")) << created.dump() << logs();
    // Opening it stores it as the repository of the next start.
    const json opened = bridge("open_repository\n" + json{{"path", repo.string()}}.dump());
    ASSERT_TRUE(opened.contains("ok")) << opened.dump() << logs();
    client_->Delete("/session/" + session_);
    session_.clear();
  }

  const std::size_t log_before = logs().size();
  const double launched_ms =
      std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
  start_program({"--report-main-thread-holds"});
  json painted;
  ASSERT_TRUE(eventually([&] {
    painted = run_sync(
        "const m = performance.getEntriesByName('tarvo:cockpit-painted')[0];"
        "return m ? [performance.timeOrigin, performance.timeOrigin + m.startTime] : null");
    return painted.is_array();
  }, 120s)) << logs() << "the page shows: " << run_sync("return document.body.innerText").dump();
  if (prepared == nullptr || *prepared == '\0') {
    EXPECT_TRUE(eventually([&] {
      return run_sync("return document.querySelector('.brand-company')?.textContent") == "Acme";
    })) << logs();
  }
  const double page_ms = painted[0].get<double>() - launched_ms;
  const double cockpit_ms = painted[1].get<double>() - launched_ms;
  // The probe's lines of this start: "main thread held <ms> ms from <Unix ms>", from the first paint on.
  const std::string output = logs().substr(log_before);
  double longest_ms = 0;
  int holds = 0;
  for (std::size_t at = output.find("main thread held "); at != std::string::npos;
       at = output.find("main thread held ", at + 1)) {
    double held = 0, from = 0;
    if (std::sscanf(output.c_str() + at, "main thread held %lf ms from %lf", &held, &from) != 2) continue;
    if (from >= painted[1].get<double>()) continue;  // began after the cockpit's frame
    ++holds;
    longest_ms = std::max(longest_ms, held);
  }
  const std::string report = fmt::format(
      "start-up to the painted cockpit: {:.0f} ms (program start to page navigation {:.0f} ms)\n"
      "window thread from the first paint to the painted cockpit: longest hold {:.1f} ms, {} holds over {:.0f} ms\n",
      cockpit_ms, page_ms, longest_ms, holds, kReportedHoldMs);
  std::fputs(report.c_str(), stdout);
  fs::create_directories(TARVO_ARTIFACT_DIR);
  test::write_file(fs::path(TARVO_ARTIFACT_DIR) / "startup-cockpit.txt", report);
  EXPECT_LT(cockpit_ms, 120000.0);
}

// The timing diagnostic: asked for, the program says once that its first view is painted and
// quits by itself, having written no settings; a start without it never says so.
TEST_F(ShellWindow, ReportsTheFirstPaintAndQuitsOnlyWhenAsked) {
  start_program();
  ASSERT_TRUE(text_of("h1")) << logs();
  client_->Delete("/session/" + session_);
  session_.clear();
  EXPECT_EQ(logs().find("first paint"), std::string::npos) << logs();

  const fs::path log = dir_ / "first-paint.log";
  Child program({TARVO_PROGRAM, "--exit-after-first-paint"}, env_, log);
  ASSERT_TRUE(program.started());
  const std::optional<int> status = program.wait_for_exit(60s);
  ASSERT_TRUE(status.has_value()) << "still running after 60 s:\n" << test::read_file(log);
  EXPECT_EQ(*status, 0) << test::read_file(log);
  const std::string output = test::read_file(log);
  const auto said = output.find("first paint\n");
  EXPECT_NE(said, std::string::npos) << output;
  EXPECT_EQ(output.find("first paint", said + 1), std::string::npos) << output;
  EXPECT_FALSE(fs::exists(config_file()));
}

// One draft written in the real window: open it from the tree, type into the editor, save,
// review and release; the repository shows the release with git.
TEST_F(ShellWindow, ADraftIsWrittenSavedAndReleasedInTheWindow) {
  start_program();
  ASSERT_TRUE(text_of("h1")) << logs();
  const fs::path repo = dir_ / "Acme QMS";
  const json created = bridge("create_repository\n" +
                              json{{"path", repo.string()}, {"companyName", "Acme"}, {"yourName", "Ana Lima"}}.dump());
  ASSERT_TRUE(created.contains("ok")) << created.dump() << logs();
  ASSERT_TRUE(bridge("open_repository\n" + json{{"path", repo.string()}}.dump()).contains("ok")) << logs();
  const json draft = bridge("new_document\n" + json{{"path", repo.string()},
                                                     {"docType", "PRO"},
                                                     {"title", "Calibration"},
                                                     {"created", "2026-03-02"},
                                                     {"locale", "en"}}
                                                   .dump());
  ASSERT_TRUE(draft.contains("ok")) << draft.dump() << logs();
  // The page starts afresh on the stored repository, checked out on the new draft.
  client_->Delete("/session/" + session_);
  session_.clear();
  start_program();

  // Clicks the first element matching `css` whose text is `text` (any text when empty).
  auto click = [&](const std::string& css, const std::string& text = "") {
    return eventually([&] {
      return run_sync("const want = " + json(text).dump() + ";"
                      "const el = [...document.querySelectorAll(" + json(css).dump() + ")]"
                      ".find((e) => !e.disabled && (want === '' || e.textContent.trim() === want));"
                      "if (!el) return false; el.click(); return true;") == true;
    }, 30s);
  };
  ASSERT_TRUE(click(".tree .navitem--draft")) << logs();
  ASSERT_TRUE(click(".controls .ui-btn", "Edit")) << logs();

  std::string surface;
  ASSERT_TRUE(eventually([&] {
    const json found = post(session_path("/element"), {{"using", "css selector"}, {"value", ".editor-surface .ProseMirror"}});
    if (!found["value"].is_object() || found["value"].contains("error")) return false;
    surface = found["value"].begin().value();
    return true;
  }, 30s)) << logs();
  post(session_path("/element/" + surface + "/click"), json::object());
  const json typed = post(session_path("/element/" + surface + "/value"), {{"text", "Gauges are calibrated before use."}});
  ASSERT_FALSE(typed["value"].is_object() && typed["value"].contains("error")) << typed.dump() << logs();

  // The editor reports after a pause in typing; then the draft can be saved.
  ASSERT_TRUE(click(".controls .ui-btn", "Save draft")) << logs();
  EXPECT_TRUE(text_of(".controls .saved-flag").value_or("") == "Saved") << logs();
  ASSERT_TRUE(click(".controls .ui-btn", "Review & release")) << logs();
  ASSERT_TRUE(text_of(".review .diff-line--add .diff-text")) << logs();
  ASSERT_TRUE(click(".controls .ui-btn", "Approve & release")) << logs();
  EXPECT_TRUE(eventually([&] {
    return run_sync("return document.querySelector('.reader .badge')?.textContent?.trim()") == "Released · v1.0";
  }, 30s)) << logs();

  const std::string id = draft["ok"]["doc_id"].get<std::string>();
  const auto git = [&](const std::string& args) {
    std::string out;
    FILE* pipe = popen(("git -C '" + repo.string() + "' " + args + " 2>/dev/null").c_str(), "r");
    if (!pipe) return out;
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
    pclose(pipe);
    return out;
  };
  EXPECT_EQ(git("log -1 --format=%s main"), "Release " + id + " v1.0\n");
  EXPECT_EQ(git("tag --list 'release/*'"), "release/" + id + "/1.0\n");
  EXPECT_NE(git("show main:" + id + ".md").find("Gauges are calibrated before use."), std::string::npos);
  fs::create_directories(TARVO_ARTIFACT_DIR);
  test::write_file(fs::path(TARVO_ARTIFACT_DIR) / "window-released.png", screenshot());
}

}  // namespace
// Two files dragged from another program onto the window: the shell takes the drop, grants
// the files to the import commands and tells the page, which opens the import wizard with both.
TEST_F(ShellWindow, TwoFilesDroppedOnTheWindowOpenTheImportWizard) {
  store_config({{"locale", "en"}, {"window_size", {1200, 800}}});
  start_program();
  ASSERT_TRUE(text_of("h1")) << logs();
  const fs::path repo = dir_ / "Acme QMS";
  const json created = bridge("create_repository\n" +
                              json{{"path", repo.string()}, {"companyName", "Acme"}, {"yourName", "Ana Lima"}}.dump());
  ASSERT_TRUE(created.contains("ok")) << created.dump() << logs();
  const json opened = bridge("open_repository\n" + json{{"path", repo.string()}}.dump());
  ASSERT_TRUE(opened.contains("ok")) << opened.dump() << logs();
  post(session_path("/url"), {{"url", "tarvo://localhost/index.html"}});
  ASSERT_TRUE(eventually([&] {
    return run_sync("return document.querySelector('.brand-company')?.textContent") == "Acme";
  }, 60s)) << logs();

  const fs::path incoming = dir_ / "incoming";
  fs::create_directories(incoming);
  test::write_file(incoming / "Quality manual.md", "# Quality manual\n");
  test::write_file(incoming / "Scan 2019.pdf", "%PDF-1.4\n%%EOF\n");
  // Before the drop the core describes neither file to the page.
  const json refused = bridge("stat_import_files\n" + json{{"paths", {(incoming / "Scan 2019.pdf").string()}}}.dump());
  EXPECT_EQ(refused, (json{{"error", "invalid_path"}}));

  // The drag runs in a child of its own: the toolkit keeps caches until the process ends,
  // which the leak check of this test program would count; the child leaves by _exit.
  const pid_t dragger = fork();
  ASSERT_GE(dragger, 0);
  if (dragger == 0) {
    test_support::X11FileDrag drag;
    if (!drag.open(env_["DISPLAY"])) _exit(2);
    drag.drag({incoming / "Quality manual.md", incoming / "Scan 2019.pdf"}, 60, 60, 600, 420);
    _exit(0);
  }
  int drag_status = 0;
  ASSERT_EQ(waitpid(dragger, &drag_status, 0), dragger);
  ASSERT_TRUE(WIFEXITED(drag_status) && WEXITSTATUS(drag_status) == 0) << "the drag source could not start";

  json names;
  EXPECT_TRUE(eventually([&] {
    names = run_sync("return [...document.querySelectorAll('.imp-name')].map((e) => e.textContent)");
    return names.is_array() && names.size() == 2;
  }, 20s)) << names.dump() << logs();
  EXPECT_EQ(names, (json{"Quality manual.md", "Scan 2019.pdf"}));
  // The page stayed where it was: the web view did not open a dropped file.
  EXPECT_EQ(get(session_path("/url"))["value"], "tarvo://localhost/index.html");
  fs::create_directories(TARVO_ARTIFACT_DIR);
  test::write_file(fs::path(TARVO_ARTIFACT_DIR) / "shell-import-drop.png", screenshot());
}

}  // namespace tarvo::app::shell

// ---- the update, end to end in the window ---------------------------------------------------
namespace tarvo::app::shell {
namespace {

// The download host: the manifest and the package over HTTPS (the test CA), the package in
// pieces with short pauses, so that the banner's progress can be seen.
class SlowDownloadHost {
 public:
  SlowDownloadHost(std::string manifest, std::string package)
      : server_(test::test_server_certificate_file().c_str(), test::test_server_key_file().c_str()),
        manifest_(std::move(manifest)),
        package_(std::move(package)) {
    server_.Get("/latest.json", [this](const httplib::Request&, httplib::Response& r) {
      r.set_content(manifest_, "application/json");
    });
    server_.Get("/tarvo-next.tar.gz", [this](const httplib::Request&, httplib::Response& r) {
      r.set_content_provider(package_.size(), "application/gzip", [this](std::size_t offset, std::size_t, httplib::DataSink& sink) {
        const std::size_t n = std::min<std::size_t>(package_.size() - offset, 4u << 20);
        std::this_thread::sleep_for(60ms);
        sink.write(package_.data() + offset, n);
        return true;
      });
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~SlowDownloadHost() {
    server_.stop();
    thread_.join();
  }
  std::string manifest_url() const { return fmt::format("https://127.0.0.1:{}/latest.json", port_); }

 private:
  httplib::SSLServer server_;
  std::string manifest_;
  std::string package_;
  int port_ = 0;
  std::thread thread_;
};

// Banner, Install, progress, and the restart into the new version, whose page then confirms
// it: the old version's folder goes once the new program's page talks to its shell.
TEST_F(ShellWindow, TheBannerInstallsASignedUpdateAndRestartsIntoIt) {
  const fs::path root = dir_ / "install";
  const fs::path old_tree = root / "versions" / "0.5.0";
  fs::create_directories(old_tree / "bin");
  // Linked, not copied, where the file system allows: the programs are large.
  const auto place = [](const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::create_hard_link(from, to, ec);
    if (ec) fs::copy_file(from, to);
  };
  place(TARVO_TESTING_PROGRAM, old_tree / "bin" / "tarvo");
  fs::create_directory_symlink("versions/0.5.0", root / "current");

  const fs::path stage = dir_ / "stage";
  fs::create_directories(stage / "bin");
  place(TARVO_TESTING_NEXT_PROGRAM, stage / "bin" / "tarvo");
  const fs::path package_file = dir_ / "tarvo-next.tar.gz";
  const auto packed = test::run({"tar", "-I", "gzip -1", "-cf", package_file.string(), "-C", stage.string(), "."});
  ASSERT_EQ(packed.exit_code, 0) << packed.err;
  const std::string package = test::read_file(package_file);

  update::ReleasePublicKey key;
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secret{};
  core::ensure_sodium_initialised();
  randombytes_buf(key.key_id.data(), key.key_id.size());
  crypto_sign_keypair(key.key.data(), secret.data());
  update::Prehash prehash;
  prehash.update(package);
  const std::string version = "0.5.99";
  const auto signature = update::sign_prehashed(key.key_id, secret.data(), prehash.finish(),
                                                update::release_trusted_comment(version, "tarvo-next.tar.gz", 1));
  const json manifest = {{"version", version},
                         {"file", "tarvo-next.tar.gz"},
                         {"size", package.size()},
                         {"sha256", core::sha256_hex(package)},
                         {"signature", core::base64_encode(update::format_signature_file(signature, "test"))}};
  SlowDownloadHost host(manifest.dump(), package);
  const fs::path started = dir_ / "starts.log";
  test::write_file(dir_ / "test-settings.json",
                   json{{"manifest_url", host.manifest_url()},
                        {"public_key", core::base64_encode(update::format_public_key_file(key))},
                        {"ca_file", test::test_ca_file().string()},
                        {"start_log", started.string()}}
                       .dump());
  // The driver hands its environment to the program it starts.
  env_["TARVO_SHELL_TEST_SETTINGS"] = (dir_ / "test-settings.json").string();
  driver_ = Child();
  driver_ = Child({"WebKitWebDriver", "--port=" + std::to_string(port_), "--host=127.0.0.1"}, env_, dir_ / "driver.log");
  ASSERT_TRUE(eventually([&] { return client_->Get("/status") != nullptr; }, 10s));
  const auto start_installed = [&] {
    const json capabilities = {{"capabilities",
                                {{"alwaysMatch",
                                  {{"webkitgtk:browserOptions",
                                    {{"binary", (root / "current" / "bin" / "tarvo").string()}, {"args", {"--automation"}}}}}}}}};
    const json answer = post("/session", capabilities);
    ASSERT_TRUE(answer["value"].contains("sessionId")) << answer.dump() << "\n" << logs();
    session_ = answer["value"]["sessionId"];
  };
  const auto snapshot_to = [&](const std::string& name) {
    fs::create_directories(TARVO_ARTIFACT_DIR);
    test::write_file(fs::path(TARVO_ARTIFACT_DIR) / name, screenshot());
  };

  // The offer, in German and in English.
  store_config({{"locale", "de"}, {"window_size", {1100, 700}}});
  start_installed();
  EXPECT_EQ(text_becomes(".update-banner .update-msg", "tarvo 0.5.99 ist verfügbar"), "tarvo 0.5.99 ist verfügbar") << logs();
  EXPECT_EQ(text_of(".update-install"), "Installieren");
  std::this_thread::sleep_for(400ms);  // the fade
  snapshot_to("update-banner-de.png");
  client_->Delete("/session/" + session_);
  session_.clear();

  store_config({{"locale", "en"}, {"window_size", {1100, 700}}});
  start_installed();
  EXPECT_EQ(text_becomes(".update-banner .update-msg", "tarvo 0.5.99 is available"), "tarvo 0.5.99 is available") << logs();
  std::this_thread::sleep_for(400ms);
  snapshot_to("update-banner-en.png");
  post(session_path("/window/rect"), {{"width", 1000}, {"height", 650}});
  ASSERT_TRUE(eventually([&] { return get(session_path("/window/rect"))["value"]["width"] == 1000; }, 5s));
  ASSERT_EQ(run_sync("const b = document.querySelector('.update-install'); if (!b) return false; b.click(); return true"), true);
  json progress;
  EXPECT_TRUE(eventually([&] {
    progress = run_sync("const bar = document.querySelector('.update-progress');"
                        "return bar ? [document.querySelector('.update-msg').textContent, bar.getAttribute('aria-valuenow')] : null");
    return progress.is_array() && progress[1].is_string() && progress[1] != "0";
  }, 30s)) << progress.dump() << logs();
  if (progress.is_array()) {
    EXPECT_EQ(progress[0], "Downloading…");
  }
  snapshot_to("update-downloading-en.png");

  // The restart runs the new program with the same arguments; its page ends the trial.
  EXPECT_TRUE(eventually([&] { return test::read_file(started).find("0.5.99 --automation\n") != std::string::npos; }, 90s))
      << test::read_file(started) << logs();
  EXPECT_TRUE(eventually([&] { return !fs::exists(old_tree); }, 60s)) << logs();
  std::error_code ec;
  EXPECT_EQ(fs::read_symlink(root / "current", ec), fs::path("versions") / version);
  EXPECT_FALSE(fs::exists(root / "update-state.json"));
  EXPECT_EQ(test::read_file(started), "0.5.0 --automation\n0.5.0 --automation\n0.5.99 --automation\n");
  // The window's size was saved before the restart.
  EXPECT_EQ(json::parse(test::read_file(config_file()), nullptr, false)["window_size"], json({1000.0, 650.0}));
  session_.clear();  // the session went with the program it started
}

}  // namespace
}  // namespace tarvo::app::shell
