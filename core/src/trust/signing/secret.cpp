#include "trust/signing/secret.hpp"

#include <sodium.h>

namespace tarvo::core {

void wipe_string(std::string& text) {
  // Growing to the capacity writes zeros into the spare bytes without reallocating; the
  // wipe then covers everything the allocation ever held.
  text.resize(text.capacity());
  sodium_memzero(text.data(), text.size());
  text.clear();
}

}  // namespace tarvo::core
