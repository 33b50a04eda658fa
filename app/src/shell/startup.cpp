#include "shell/startup.hpp"

#include <gtk/gtk.h>
#include <pthread.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "frame/dispatcher.hpp"
#include "base/credential_store.hpp"
#include "frame/pools.hpp"
#include "features/remote/credential.hpp"
#include "features/accounts/session_store.hpp"
#include "trust/signing/device_key.hpp"
#include "frame/device_config.hpp"
#include "shell/app_assets.hpp"
#include "shell/bridge.hpp"
#include "shell/main_thread_probe.hpp"
#include "shell/command_file_services.hpp"
#include "shell/file_drops.hpp"
#include "shell/first_paint_report.hpp"
#include "shell/gtk_platform.hpp"
#include "shell/gtk_web_window.hpp"
#include "shell/main_thread.hpp"
#include "shell/painting.hpp"
#include "shell/schemes.hpp"
#include "shell/shell_services.hpp"
#include "shell/updater_service.hpp"
#include "shell/window_size.hpp"
#include "update/install_root.hpp"
#include "frame/version.hpp"

namespace tarvo::app::shell {
namespace {

constexpr std::size_t kContextStackSize = 8 * 1024 * 1024;
constexpr int kContextFailedExitCode = 101;
// How long, from the window's creation, the opening of a repository waits for the page's first frame.
constexpr guint kLongestFirstFrameWait = 10;

// The application context: what every command reaches, built once before the window.
// Members are destroyed in reverse order: the pools go first and wait for running tasks,
// while the context and the credential store those tasks use are still alive.
struct Context {
  std::unique_ptr<core::CredentialStore> credentials;
  // One keyring per process: the device key is read (or created) once, behind its lock.
  std::unique_ptr<core::DeviceKeyring> keyring;
  // The company remote's credential, cached behind its own lock for the process.
  std::unique_ptr<core::RemoteCredentials> remote_credentials;
  std::unique_ptr<core::AccountRecords> account_records;
  AppContext app;
  std::unique_ptr<Dispatcher> dispatcher;
  std::unique_ptr<Pools> pools;
};

std::expected<std::unique_ptr<Context>, std::string> generate_context() {
  // The embedded front end must at least hold its page.
  if (serve_app_path("/index.html").status != 200) return std::unexpected("the embedded front end has no page");
  auto context = std::make_unique<Context>();
  context->app.config_folder = default_config_folder();
  context->credentials = core::make_secret_service_store();
  if (!context->credentials) return std::unexpected("no credential store");
  context->pools = std::make_unique<Pools>();
  context->keyring = std::make_unique<core::DeviceKeyring>(*context->credentials);
  context->app.credentials = context->credentials.get();
  context->app.pools = context->pools.get();
  context->app.services.provide<core::DeviceKeyring>(context->keyring.get());
  context->remote_credentials = std::make_unique<core::RemoteCredentials>(*context->credentials);
  context->app.services.provide<core::RemoteCredentials>(context->remote_credentials.get());
  context->account_records = std::make_unique<core::AccountRecords>(*context->credentials);
  context->app.services.provide<core::AccountRecords>(context->account_records.get());
  CommandRegistry registry;
  register_all_commands(registry);
  context->dispatcher = std::make_unique<Dispatcher>(context->app, std::move(registry), on_main_thread);
  return context;
}

// Runs generate_context on a thread of its own with an 8 MiB stack and waits for it.
std::unique_ptr<Context> generate_context_on_thread() {
  struct Job {
    std::expected<std::unique_ptr<Context>, std::string> result = std::unexpected(std::string("not run"));
  } job;
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kContextStackSize);
  pthread_t thread;
  const int created = pthread_create(
      &thread, &attributes,
      [](void* data) -> void* {
        static_cast<Job*>(data)->result = generate_context();
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attributes);
  if (created != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", std::strerror(created));
    std::abort();
  }
  pthread_join(thread, nullptr);
  if (!job.result) {
    std::fprintf(stderr, "tarvo: the generated application context failed during creation: %s\n",
                 job.result.error().c_str());
    std::exit(kContextFailedExitCode);
  }
  return std::move(*job.result);
}

struct Options {
  bool automation = false;
  bool version = false;
  bool exit_after_first_paint = false;  // a diagnostic for timing the start
  bool report_main_thread_holds = false;  // a diagnostic: the window thread's holds from the first paint on
};

std::optional<Options> parse_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--automation") {
      options.automation = true;
    } else if (arg == "--version") {
      options.version = true;
    } else if (arg == "--exit-after-first-paint") {
      options.exit_after_first_paint = true;
    } else if (arg == "--report-main-thread-holds") {
      options.report_main_thread_holds = true;
    } else {
      return std::nullopt;
    }
  }
  return options;
}

// The running program on the main thread: the window, its web view and the shell services.
class Shell {
 public:
  Shell(Context& context, Options options, update::UpdaterSettings updater_settings, std::string program_version)
      : context_(context),
        options_(options),
        updater_(std::move(updater_settings), *context.pools, [this](const std::string& script) { tell_page(script); }) {
    host_.updater = &updater_;
    host_.program_version = std::move(program_version);
    // The first message of the page ends the trial of a freshly installed version.
    host_.page_alive = [this] {
      if (const auto& root = updater_.settings().root) update::confirm_start(*root, updater_.settings().running_version);
    };
    host_.opener = &opener_;
    host_.dialogs = &dialogs_;
    host_.restart = [this] {
      restart_ = true;
      g_application_quit(G_APPLICATION(application_));
    };
    context_.app.services.provide<Opener>(&opener_);
    context_.app.services.provide<Dialogs>(&dialogs_);
    context_.app.services.provide<FilePicker>(&file_picker_);
    context_.app.services.provide<FileOpener>(&file_opener_);
    context_.app.services.provide<UrlOpener>(&url_opener_);
    context_.app.services.provide<ImportGrants>(&import_grants_);
  }

  int run(const char* program) {
    application_ = gtk_application_new(kAppIdentifier.data(), G_APPLICATION_NON_UNIQUE);
    g_signal_connect(application_, "activate", G_CALLBACK(on_activate), this);
    g_signal_connect(application_, "shutdown", G_CALLBACK(on_shutdown), this);
    char* args[] = {const_cast<char*>(program), nullptr};
    return g_application_run(G_APPLICATION(application_), 1, args);
  }

  // The window and the platform services outlive the event loop until the pools have been
  // stopped: a command still running at the close may use them.
  ~Shell() {
    if (first_frame_wait_ != 0) g_source_remove(first_frame_wait_);
    window_.reset();
    if (content_manager_) g_object_unref(content_manager_);
    if (web_context_) g_object_unref(web_context_);
    if (application_) g_object_unref(application_);
  }

  bool restart_requested() const { return restart_; }
  const UpdaterService& updater() const { return updater_; }

 private:
  // The setup hook: once the event loop is ready, before any window exists.
  static void on_activate(GtkApplication*, gpointer self) {
    auto* shell = static_cast<Shell*>(self);
    if (shell->window_) return;  // one window only
    if (auto setup = shell->setup_app(); !setup) {
      std::fprintf(stderr, "tarvo: the setup failed: %s\n", setup.error().c_str());
      std::exit(EXIT_FAILURE);
    }
  }

  static void on_shutdown(GtkApplication*, gpointer self) {
    auto* shell = static_cast<Shell*>(self);
    save_window_size(shell->sizes_, shell->context_.app.config_folder);
  }

  std::expected<void, std::string> setup_app() {
    const AppConfig config = load_config(context_.app.config_folder);
    web_context_ = webkit_web_context_new();
    register_schemes(web_context_, &context_.app.config_folder);
    // The stored language reaches the web view only as one of the known codes.
    if (config.locale && is_supported_locale(*config.locale)) {
      const gchar* languages[] = {config.locale->c_str(), nullptr};
      webkit_web_context_set_preferred_languages(web_context_, languages);
    }
    if (options_.automation) {
      webkit_web_context_set_automation_allowed(web_context_, TRUE);
      g_signal_connect(web_context_, "automation-started", G_CALLBACK(on_automation_started), this);
    }
    content_manager_ = webkit_user_content_manager_new();
    bridge_ = std::make_unique<CommandBridge>(*context_.dispatcher, host_, context_.pools.get());
    bridge_->attach(content_manager_);
    watch_first_paint(content_manager_, [](void* self) { static_cast<Shell*>(self)->on_first_frame_painted(); }, this);
    // A window that is never shown gets no frames: what waits for the first one is not held for ever.
    first_frame_wait_ = g_timeout_add_seconds(
        kLongestFirstFrameWait,
        [](gpointer self) -> gboolean {
          auto* shell = static_cast<Shell*>(self);
          shell->first_frame_wait_ = 0;
          shell->bridge_->first_frame_painted();
          return G_SOURCE_REMOVE;
        },
        this);

    GtkWindowSetup setup;
    setup.options = WindowOptions{"main", "index.html", "tarvo", initial_window_size(config), kMinimumWindowSize};
    setup.context = web_context_;
    setup.content_manager = content_manager_;
    setup.automation = options_.automation;
    setup.opener = &opener_;
    setup.on_event = [this](WebWindow& window, const WindowEvent& event) { on_window_event(window, event); };
    window_ = GtkWebWindow::create(application_, std::move(setup));
    if (!window_->gtk_window()) return std::unexpected("the window could not be created");
    host_.window = window_.get();
    context_.app.services.provide<WebWindow>(window_.get());
    dialogs_.set_parent(window_->gtk_window());
    forward_file_drops(window_->web_view(), import_grants_);
    return {};
  }

  void on_first_frame_painted() {
    if (first_frame_wait_ != 0) {
      g_source_remove(first_frame_wait_);
      first_frame_wait_ = 0;
    }
    if (options_.exit_after_first_paint) {
      // Timing the start ends here: what waited for the frame would only make the exit wait.
      write_first_paint_line();
      g_application_quit(G_APPLICATION(application_));
      return;
    }
    if (options_.report_main_thread_holds) probe_.start();
    bridge_->first_frame_painted();
  }

  void tell_page(const std::string& script) {
    if (!window_ || !window_->web_view()) return;
    webkit_web_view_evaluate_javascript(window_->web_view(), script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
  }

  void on_window_event(WebWindow& window, const WindowEvent& event) {
    switch (event.kind) {
      case WindowEvent::Kind::resized:
        sizes_.on_resized(event.physical_width, event.physical_height, window.is_fullscreen(), window.scale_factor());
        break;
      case WindowEvent::Kind::close_requested:
        save_window_size(sizes_, context_.app.config_folder);
        break;
      case WindowEvent::Kind::other:
        break;
    }
  }

  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "tarvo");
    unsigned major = 0, minor = 0, micro = 0;
    std::sscanf(std::string(version()).c_str(), "%u.%u.%u", &major, &minor, &micro);
    webkit_application_info_set_version(info, static_cast<guint64>(major), static_cast<guint64>(minor),
                                        static_cast<guint64>(micro));
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), self);
  }

  static WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer self) {
    auto* shell = static_cast<Shell*>(self);
    return shell->window_ ? shell->window_->web_view() : nullptr;
  }

  Context& context_;
  Options options_;
  GtkApplication* application_ = nullptr;
  WebKitWebContext* web_context_ = nullptr;
  WebKitUserContentManager* content_manager_ = nullptr;
  WindowSizeMemory sizes_;
  GtkOpener opener_;
  GtkDialogs dialogs_;
  ShellFilePicker file_picker_{dialogs_};
  ShellFileOpener file_opener_{opener_};
  ShellUrlOpener url_opener_{opener_};
  ImportGrants import_grants_;
  UpdaterService updater_;
  ShellServiceHost host_;
  std::unique_ptr<CommandBridge> bridge_;
  std::unique_ptr<GtkWebWindow> window_;
  guint first_frame_wait_ = 0;
  MainThreadProbe probe_;
  bool restart_ = false;
};

}  // namespace

int run(int argc, char** argv, const StartOverrides* overrides) {
  choose_web_painting();  // before any thread: it sets the environment
  const std::optional<Options> options = parse_options(argc, argv);
  if (!options) {
    std::fprintf(stderr, "usage: tarvo [--automation] [--version] [--exit-after-first-paint] [--report-main-thread-holds]\n");
    return 2;
  }
  const std::string program_version =
      overrides && !overrides->program_version.empty() ? overrides->program_version : std::string(version());
  if (options->version) {
    std::printf("tarvo %s\n", program_version.c_str());
    return 0;
  }
  update::UpdaterSettings updater_settings = configured_updater_settings(program_version);
  {
    std::error_code ec;
    updater_settings.root = update::InstallRoot::of_program(std::filesystem::read_symlink("/proc/self/exe", ec),
                                                           program_version);
  }
  if (overrides && overrides->updater) overrides->updater(updater_settings);
  // A version on trial whose earlier start never got as far as the page hands over to the
  // version before it.
  if (updater_settings.root) {
    const update::StartDecision decision = update::settle_start(*updater_settings.root, program_version);
    if (decision.relaunch) {
      execv(decision.relaunch->c_str(), argv);
      std::perror("tarvo: starting the previous version failed");
    }
  }
  if (overrides && !overrides->start_log.empty()) {
    if (std::FILE* log = std::fopen(overrides->start_log.c_str(), "a")) {
      std::fprintf(log, "%s", program_version.c_str());
      for (int i = 1; i < argc; ++i) std::fprintf(log, " %s", argv[i]);
      std::fprintf(log, "\n");
      std::fclose(log);
    }
  }
  std::unique_ptr<Context> context = generate_context_on_thread();
  int status = 0;
  bool restart = false;
  std::filesystem::path restart_program = "/proc/self/exe";
  {
    Shell shell(*context, *options, updater_settings, program_version);
    status = shell.run(argv[0]);
    restart = shell.restart_requested();
    // A restart after an update starts the version just installed.
    if (const auto installed = shell.updater().installed_version(); installed && updater_settings.root) {
      restart_program = updater_settings.root->program_of(*installed);
    }
    // No answer is awaited any more: queued commands are dropped, running ones finish
    // while the shell's services still exist.
    context->pools->stop();
  }
  context.reset();
  if (restart) {
    execv(restart_program.c_str(), argv);
    std::perror("tarvo: restart failed");
    return EXIT_FAILURE;
  }
  return status;
}

}  // namespace tarvo::app::shell
