#pragma once
// TXT look-ups for domain verification. Each call makes its own resolver from the computer's
// DNS configuration (read anew, so a record published a moment ago is seen as soon as the
// servers serve it), asks once with a time-out of 5 seconds per attempt and 2 attempts, and
// keeps nothing afterwards.

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::app {

// Why a look-up gave no texts. Each is told apart, so that a server that did not answer is
// never reported as a domain without the record.
enum class DnsFailure {
  configuration,   // the resolver configuration cannot be read, or no resolver can be made
  bad_name,        // the text is no DNS name
  timeout,         // no answer within the attempts
  server_failure,  // the server answered SERVFAIL
  refused,         // the server refused the query
  unreachable,     // the server's port is closed
  no_such_domain,  // NXDOMAIN
  no_txt_record,   // the name exists and has no TXT record
  bad_answer,      // an answer that does not parse
};

// The fixed word for a failure ("timeout", "server_failure" ...), sent as the detail of
// `dns_failed`.
std::string_view dns_failure_word(DnsFailure failure);

// The name as it is asked: Unicode labels in their ASCII-compatible (A-label) form, one
// trailing dot (an absolute name) dropped. `bad_name` for an empty name, an empty or overlong
// label, a name longer than 253 characters, or a character a host name cannot hold.
std::expected<std::string, DnsFailure> dns_query_name(std::string_view domain);

// The TXT texts of the name itself: per record, its character-strings each decoded as UTF-8
// (ill-formed sequences replaced by U+FFFD) and joined with nothing between them. Records of
// other types are ignored; an answer without any TXT record is `no_txt_record`.
std::expected<std::vector<std::string>, DnsFailure> lookup_txt_texts(std::string_view domain);

// ---- test settings -------------------------------------------------------------------------

// The testing driver's server list ("127.0.0.1:5353", c-ares' CSV form) in place of the
// system's, and a shorter time-out per attempt. The program never calls this.
void set_dns_servers_for_tests(std::string servers, std::optional<std::chrono::milliseconds> timeout);

}  // namespace tarvo::app
