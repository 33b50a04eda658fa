/*
 * Writes a RemoteStatus as one JSON object whose keys equal the struct's member names.
 */
#include "commands/remote_answers.hpp"

namespace tarvo::app {

void write_json(JsonWriter& w, const RemoteStatus& status) {
  w.begin_object();
  w.field("url", status.url);
  w.field("credential_set", status.credential_set);
  w.field("username", status.username);
  w.end_object();
}

}  // namespace tarvo::app
