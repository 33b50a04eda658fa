/*
 * Looks up the TXT texts of a domain with c-ares, after libidn2 has turned the name into its ASCII
 * form; both libraries are loaded at run time. A look-up converts and checks the name, makes a
 * resolver channel, starts one query and drives the channel's sockets with poll on the calling
 * thread, which blocks until the callback has filled the query record or the deadline passes. The
 * loaded functions and the test settings are shared by the whole process, the settings under a
 * mutex; channel and query belong to one call.
 */
#include "net/dns_txt.hpp"

#include <ares.h>
#include <idn2.h>
#include <poll.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <mutex>

#include "base/shared_library.hpp"
#include "base/utf8.hpp"

namespace tarvo::app {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

constexpr milliseconds kAttemptTimeout{5000};
constexpr int kAttempts = 2;
constexpr int kClassIn = 1;
constexpr int kTypeTxt = 16;

// Settings shared by all look-ups: an empty list leaves the system's servers in place, and an
// absent time-out means kAttemptTimeout. Hold the mutex to read or write either field.
struct TestServers {
  std::mutex mutex;
  std::string servers;
  std::optional<milliseconds> timeout;
};

TestServers& test_servers() {
  static TestServers settings;
  return settings;
}

// c-ares and libidn2, loaded by the first look-up: only domain verification asks DNS.
struct DnsApi {
  // decltype takes each signature from the library's header without a link-time reference to the
  // function, so the program can start where the libraries are missing.
  decltype(&ares_library_init) library_init = nullptr;
  decltype(&ares_init_options) init_options = nullptr;
  decltype(&ares_set_servers_ports_csv) set_servers_ports_csv = nullptr;
  decltype(&ares_query) query = nullptr;
  decltype(&ares_getsock) getsock = nullptr;
  decltype(&ares_timeout) timeout = nullptr;
  decltype(&ares_process_fd) process_fd = nullptr;
  decltype(&ares_cancel) cancel = nullptr;
  decltype(&ares_destroy) destroy = nullptr;
  decltype(&ares_parse_txt_reply_ext) parse_txt_reply_ext = nullptr;
  decltype(&ares_free_data) free_data = nullptr;
  decltype(&idn2_to_ascii_8z) to_ascii_8z = nullptr;
  decltype(&idn2_free) free_name = nullptr;
  bool ready = false;  // every function found and the resolver library initialised
};

// Loads once, on first use; threads that arrive together wait for the static to be initialised,
// and a failed load is not tried again. The pointers are used after both SharedLibrary objects are
// gone, so the libraries have to stay loaded.
const DnsApi& dns_api() {
  static const DnsApi api = [] {
    DnsApi found;
    core::SharedLibrary ares("libcares.so.2");
    ares.bind(found.library_init, "ares_library_init");
    ares.bind(found.init_options, "ares_init_options");
    ares.bind(found.set_servers_ports_csv, "ares_set_servers_ports_csv");
    ares.bind(found.query, "ares_query");
    ares.bind(found.getsock, "ares_getsock");
    ares.bind(found.timeout, "ares_timeout");
    ares.bind(found.process_fd, "ares_process_fd");
    ares.bind(found.cancel, "ares_cancel");
    ares.bind(found.destroy, "ares_destroy");
    ares.bind(found.parse_txt_reply_ext, "ares_parse_txt_reply_ext");
    ares.bind(found.free_data, "ares_free_data");
    core::SharedLibrary idn2("libidn2.so.0");
    idn2.bind(found.to_ascii_8z, "idn2_to_ascii_8z");
    idn2.bind(found.free_name, "idn2_free");
    for (const core::SharedLibrary* library : {&ares, &idn2}) {
      if (!library->ok()) std::fprintf(stderr, "[tarvo] DNS look-ups are unavailable: %s\n", library->error().c_str());
    }
    // The order matters: library_init may be called only once both libraries are known to have
    // bound fully.
    found.ready = ares.ok() && idn2.ok() && found.library_init(ARES_LIB_INIT_ALL) == ARES_SUCCESS;
    return found;
  }();
  return api;
}


struct ChannelDeleter {
  void operator()(ares_channel channel) const { dns_api().destroy(channel); }
};
using Channel = std::unique_ptr<std::remove_pointer_t<ares_channel>, ChannelDeleter>;

// Filled by on_answer through the pointer given to the query. `done` ends the polling loop;
// `texts` counts only when `status` is ARES_SUCCESS.
struct Query {
  bool done = false;
  int status = ARES_SUCCESS;
  std::vector<std::string> texts;
};

DnsFailure failure_of(int status) {
  switch (status) {
    case ARES_ENOTFOUND: return DnsFailure::no_such_domain;
    case ARES_ENODATA: return DnsFailure::no_txt_record;
    case ARES_ESERVFAIL: return DnsFailure::server_failure;
    case ARES_EREFUSED: return DnsFailure::refused;
    case ARES_ECONNREFUSED: return DnsFailure::unreachable;
    // Cancelling a query and destroying its channel both end it without an answer, so they count
    // as a time-out.
    case ARES_ETIMEOUT:
    case ARES_ECANCELLED:
    case ARES_EDESTRUCTION: return DnsFailure::timeout;
    case ARES_EBADNAME: return DnsFailure::bad_name;
    case ARES_ENOMEM:
    case ARES_EFILE:
    case ARES_ENOTINITIALIZED: return DnsFailure::configuration;
    default: return DnsFailure::bad_answer;
  }
}

// c-ares runs this on the thread that drives the channel, possibly already inside the call that
// starts the query. The query is marked done first, so that the early returns end the polling loop
// too.
void on_answer(void* arg, int status, int /*timeouts*/, unsigned char* answer, int length) {
  const DnsApi& dns = dns_api();
  Query& query = *static_cast<Query*>(arg);
  query.done = true;
  query.status = status;
  if (status != ARES_SUCCESS) return;
  ares_txt_ext* head = nullptr;
  if (const int parsed = dns.parse_txt_reply_ext(answer, length, &head); parsed != ARES_SUCCESS) {
    query.status = parsed;
    return;
  }
  for (const ares_txt_ext* piece = head; piece != nullptr; piece = piece->next) {
    // record_start marks the first string of a record: the pieces "ab" (start), "cd" and "e"
    // (start) give the two texts "abcd" and "e". The empty check keeps back() valid if the first
    // piece lacks the mark.
    if (piece->record_start || query.texts.empty()) query.texts.emplace_back();
    query.texts.back() += core::utf8_lossy(
        std::string_view(reinterpret_cast<const char*>(piece->txt), piece->length));
  }
  dns.free_data(head);
  // A reply can parse well and still hold no TXT record, for instance just an alias; that becomes
  // a failure, not an empty success.
  if (query.texts.empty()) query.status = ARES_ENODATA;
}

bool host_name_character(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// Runs the channel's work until the query is answered or the deadline passes; a query still
// open at the deadline is cancelled (its callback then runs with ARES_ECANCELLED).
void run_until_answered(ares_channel channel, Query& query, steady_clock::time_point deadline) {
  const DnsApi& dns = dns_api();
  while (!query.done) {
    const auto now = steady_clock::now();
    if (now >= deadline) {
      dns.cancel(channel);
      break;
    }
    ares_socket_t sockets[ARES_GETSOCK_MAXNUM];
    const int mask = dns.getsock(channel, sockets, ARES_GETSOCK_MAXNUM);
    std::vector<pollfd> watched;
    for (int i = 0; i < ARES_GETSOCK_MAXNUM; ++i) {
      short events = 0;
      if (ARES_GETSOCK_READABLE(mask, i)) events |= POLLIN;
      if (ARES_GETSOCK_WRITABLE(mask, i)) events |= POLLOUT;
      if (events != 0) watched.push_back(pollfd{sockets[i], events, 0});
    }
    // The cast drops fractions, so 1 ms is added: with 0.4 ms left, poll waits 1 ms instead of
    // spinning on 0. The resolver's next time-out is rounded the same way, 1 s and 250500 µs
    // becoming 1251 ms. The shorter wait wins, so that a retry goes out on time.
    auto wait = std::chrono::duration_cast<milliseconds>(deadline - now) + milliseconds(1);
    timeval limit{};
    if (const timeval* next = dns.timeout(channel, nullptr, &limit); next != nullptr) {
      wait = std::min(wait, milliseconds(next->tv_sec * 1000 + next->tv_usec / 1000 + 1));
    }
    const int ready = poll(watched.data(), watched.size(), static_cast<int>(wait.count()));
    if (ready < 0 && errno != EINTR) {
      dns.cancel(channel);
      break;
    }
    if (ready <= 0) {
      dns.process_fd(channel, ARES_SOCKET_BAD, ARES_SOCKET_BAD);  // the resolver's own time-outs
      continue;
    }
    for (const pollfd& one : watched) {
      // An error or hang-up is passed on as readable, so that c-ares reads the socket and meets
      // the failure itself.
      const bool in = (one.revents & (POLLIN | POLLERR | POLLHUP)) != 0;
      const bool out = (one.revents & POLLOUT) != 0;
      if (in || out) dns.process_fd(channel, in ? one.fd : ARES_SOCKET_BAD, out ? one.fd : ARES_SOCKET_BAD);
    }
  }
}

}  // namespace

std::string_view dns_failure_word(DnsFailure failure) {
  switch (failure) {
    case DnsFailure::configuration: return "configuration";
    case DnsFailure::bad_name: return "bad_name";
    case DnsFailure::timeout: return "timeout";
    case DnsFailure::server_failure: return "server_failure";
    case DnsFailure::refused: return "refused";
    case DnsFailure::unreachable: return "unreachable";
    case DnsFailure::no_such_domain: return "no_such_domain";
    case DnsFailure::no_txt_record: return "no_txt_record";
    case DnsFailure::bad_answer: return "bad_answer";
  }
  return "bad_answer";
}

std::expected<std::string, DnsFailure> dns_query_name(std::string_view domain) {
  const DnsApi& dns = dns_api();
  if (!domain.empty() && domain.back() == '.') domain.remove_suffix(1);
  // A NUL would end the name early in c_str(), and a different name would be asked. These checks
  // come before `ready`, so an empty name is bad_name even without the libraries.
  if (domain.empty() || domain.find('\0') != std::string_view::npos) return std::unexpected(DnsFailure::bad_name);
  if (!dns.ready) return std::unexpected(DnsFailure::configuration);
  char* converted = nullptr;
  // Non-transitional processing keeps a character such as ß distinct instead of turning it into
  // ss, which would be another domain.
  const int rc = dns.to_ascii_8z(std::string(domain).c_str(), &converted, IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT);
  if (rc != IDN2_OK) return std::unexpected(DnsFailure::bad_name);
  std::string name(converted);
  dns.free_name(converted);
  if (name.size() > 253) return std::unexpected(DnsFailure::bad_name);
  std::size_t label = 0;
  // Lengths are checked after conversion, as an A-label can be longer than its Unicode form. The
  // loop runs one step past the end to test the last label: a.bc is tested at i = 1 (length 1) and
  // i = 4 (length 2), while a..b fails at i = 2 with length 0.
  for (std::size_t i = 0; i <= name.size(); ++i) {
    if (i == name.size() || name[i] == '.') {
      if (label == 0 || label > 63) return std::unexpected(DnsFailure::bad_name);
      label = 0;
    } else if (!host_name_character(static_cast<unsigned char>(name[i]))) {
      return std::unexpected(DnsFailure::bad_name);
    } else {
      ++label;
    }
  }
  return name;
}

std::expected<std::vector<std::string>, DnsFailure> lookup_txt_texts(std::string_view domain) {
  auto name = dns_query_name(domain);
  if (!name) return std::unexpected(name.error());
  const DnsApi& dns = dns_api();

  std::string servers;
  milliseconds timeout = kAttemptTimeout;
  {
    TestServers& test = test_servers();
    // Copied under the lock, which is released before the network wait, so that look-ups do not
    // hold each other up.
    const std::lock_guard lock(test.mutex);
    servers = test.servers;
    if (test.timeout) timeout = *test.timeout;
  }
  ares_options options{};
  options.timeout = static_cast<int>(timeout.count());
  options.tries = kAttempts;
  // The server's own answer is taken as it is: otherwise this resolver version moves on from a
  // SERVFAIL or REFUSED answer and, with no server left, reports a closed port instead.
  options.flags = ARES_FLAG_NOCHECKRESP;
  ares_channel raw = nullptr;
  if (dns.init_options(&raw, &options, ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES | ARES_OPT_FLAGS) != ARES_SUCCESS) {
    if (raw != nullptr) dns.destroy(raw);
    return std::unexpected(DnsFailure::configuration);
  }
  Channel channel(raw);
  if (!servers.empty() && dns.set_servers_ports_csv(channel.get(), servers.c_str()) != ARES_SUCCESS) {
    return std::unexpected(DnsFailure::configuration);
  }

  // The channel keeps this record's address. Being declared later, it would be destroyed before
  // the channel, hence the explicit reset below.
  Query query;
  dns.query(channel.get(), name->c_str(), kClassIn, kTypeTxt, on_answer, &query);
  // The resolver waits longer on each further attempt; the whole look-up is held to the
  // attempts' own time-outs.
  run_until_answered(channel.get(), query, steady_clock::now() + timeout * kAttempts);
  channel.reset();  // answers a query still open (ARES_EDESTRUCTION) before `query` goes
  if (!query.done || query.status != ARES_SUCCESS) {
    return std::unexpected(query.done ? failure_of(query.status) : DnsFailure::timeout);
  }
  return std::move(query.texts);
}

void set_dns_servers_for_tests(std::string servers, std::optional<milliseconds> timeout) {
  TestServers& test = test_servers();
  const std::lock_guard lock(test.mutex);
  test.servers = std::move(servers);
  test.timeout = timeout;
}

}  // namespace tarvo::app
