/*
 * Sends the user through the system browser and brings back what the browser delivers to a local
 * port. The port is bound first because the start request must name it, and the service's answer
 * supplies both the page to open and the id the listener waits for. Only the challenge goes out
 * with the start request; the caller gets the verifier together with the browser's code.
 */
#include "accounts/browser_round_trip.hpp"

#include <exception>
#include <memory>

#include "features/accounts/pkce.hpp"
#include "frame/file_services.hpp"
#include "net/loopback.hpp"

namespace tarvo::app {

AccountResult<BrowserReturn> browser_round_trip(const AppContext& app, std::string_view base,
                                                std::optional<std::string_view> bearer, std::string_view purpose,
                                                std::string_view locale) {
  std::string bind_error;
  auto socket = LoopbackSocket::bind(bind_error);
  if (!socket) return app_fail(AppError::described(codes::kOauthPortBusy, std::move(bind_error)));
  core::PkcePair pkce = core::new_pkce_pair();

  nlohmann::json body = {{"purpose", purpose}, {"locale", locale}, {"port", socket->port()}, {"challenge", pkce.challenge}};
  auto started = account_call(AccountRequest{base, "POST", "/v1/auth/browser/start", std::move(body), bearer},
                              core::read_started);
  if (!started) return std::unexpected(std::move(started).error());

  UrlOpener* opener = app.services.find<UrlOpener>();
  if (opener == nullptr) return app_fail(AppError::described(core::CoreErrorCode::read_failed, "no system browser is available"));
  if (auto opened = opener->open_url(started->url); !opened) return std::unexpected(std::move(opened).error());

  // The waiting step owns the socket from here on and closes it when the wait ends.
  auto owned = std::make_shared<LoopbackSocket>(std::move(*socket));
  std::optional<BrowserCallback> callback;
  try {
    // The id and the locale are copied into the task, so it depends on neither the caller's view
    // nor started, whose id is moved out below.
    callback = app.pools->run_blocking([owned, id = started->id, language = std::string(locale)] {
      return account_signin_listener(*owned, id, language);
    });
  } catch (const std::exception& e) {
    return app_fail(AppError::described(core::CoreErrorCode::read_failed, e.what()));
  }
  // An empty callback means the listener ended without a browser return; a return that carries no
  // code still passes, with code left empty.
  if (!callback) return app_fail(codes::kBrowserTimeout);
  return BrowserReturn{std::move(started->id), std::move(pkce.verifier), std::move(callback->code),
                       std::move(callback->outcome)};
}

}  // namespace tarvo::app
