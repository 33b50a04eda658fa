#pragma once
// The line format of derived-data files: fields "<name> <length>:<bytes>\n", counted rather than
// delimited (a value may hold any byte, a line end included), closed by a line
// "sum <checksum_of every byte before it>\n".

#include <optional>
#include <string>
#include <string_view>

namespace tarvo::core {

void put_counted(std::string& out, std::string_view name, std::string_view value);
// The same for a value that is set; nothing for one that is not.
void put_counted_set(std::string& out, std::string_view name, const std::optional<std::string>& value);

struct CountedField {
  std::string_view name;
  std::string_view value;
};

// Sets a single-valued field once; false for a repeated one, which makes the file malformed.
inline bool set_once(std::optional<std::string>& slot, std::string_view value) {
  if (slot) return false;
  slot = std::string(value);
  return true;
}

// The field at the front of `rest`, which moves past it; none when it is malformed.
std::optional<CountedField> take_counted(std::string_view& rest);

// The checksum of a file's body: BLAKE2b-256 in hex. A stored listing is megabytes, and checking
// it with SHA-256 cost more than the rest of reading it.
std::string checksum_of(std::string_view body);

// Appends the checksum line.
void close_with_sum(std::string& text);

// What comes before the checksum line, when the checksum checks out; none otherwise.
std::optional<std::string_view> checked_body(std::string_view text);

}  // namespace tarvo::core
