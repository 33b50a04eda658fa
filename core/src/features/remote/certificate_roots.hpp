#pragma once
// Debian's libgit2 (on mbedTLS) reads and parses the whole system certificate bundle inside
// git_libgit2_init: some 50 million instructions, three quarters of a command that never goes on
// the network. This module puts that start-up load off until the first connection. Certificate
// checks are unchanged: the same bundle (or folder) is loaded, only later; until then libgit2
// trusts no certificate, so nothing can connect without it.

namespace tarvo::core {

// Loads what libgit2 asked for at start-up, when that was put off (once; later calls do
// nothing). Called before every remote operation (ensure_remote_transport). False when the
// bundle could not be loaded: connections then fail their certificate check, as with no bundle.
bool load_deferred_certificate_roots();

}  // namespace tarvo::core
