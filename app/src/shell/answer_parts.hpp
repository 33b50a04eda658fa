#pragma once
// Large answers handed to the page in parts.
//
// Every answer reaches the page as one script text, made on the window's thread: for the
// listing of a repository of 8,000 documents (3.7 MB) that took the thread 60–100 ms, turning
// the text into a script string and handing it over. An answer longer than one part is kept here
// instead, and the page gets `{"parts":{"id":<n>,"count":<k>}}`; it then asks for each part with
// `shell:answer_part` ({"id":<n>,"index":<i>}), one reply each, and joins them in order into the
// answer's text. Between two parts the window's thread draws and takes input.
//
// Used on the window's thread only. A part never splits a UTF-8 sequence. The last part lets go
// of its answer; of answers the page never takes up (it was reloaded), only the last few are kept.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::app::shell {

inline constexpr std::size_t kAnswerPartBytes = std::size_t{256} << 10;
inline constexpr std::string_view kAnswerPartService = "answer_part";

class AnswerParts {
 public:
  explicit AnswerParts(std::size_t part_bytes = kAnswerPartBytes) : part_bytes_(part_bytes) {}

  // What the page receives for `text`: the text itself when it fits in one part, else the
  // envelope that names its parts (and the text is kept).
  std::string hand_over(std::string text);

  // Part `index` of the kept answer `id`; none when there is no such answer or part.
  std::optional<std::string> take(std::uint64_t id, std::size_t index);

  // The part asked for by the arguments of `shell:answer_part`; none when they name none.
  std::optional<std::string> take(std::string_view args);

  std::size_t kept() const { return kept_.size(); }

 private:
  struct Kept {
    std::uint64_t id = 0;
    std::string text;
    std::vector<std::size_t> starts;  // of each part, then the text's end
  };
  static constexpr std::size_t kMaxKept = 4;

  std::size_t part_bytes_;
  std::uint64_t next_id_ = 1;
  std::deque<Kept> kept_;
};

}  // namespace tarvo::app::shell
