// The chain walk: from the latest tip known to hold to the asked tip, oldest commit first, with
// the verdicts kept as derived data in the git folder.

#include "trust/chain/chain.hpp"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <memory>
#include <unordered_map>
#include <filesystem>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "base/fs.hpp"
#include "base/parallel.hpp"
#include "base/counted_fields.hpp"
#include "base/sha.hpp"
#include "git/git_call.hpp"
#include "git/git_ptr.hpp"
#include "git/repository.hpp"
#include "trust/chain/chain_rule.hpp"

namespace tarvo::core {
namespace fs = std::filesystem;
namespace {

// The rule's and the file's edition: a verdict stored under an earlier one is judged again (the
// last change: its checksum is BLAKE2b, which checks a verdict of many displaced paths, read on
// every command, in a fraction of SHA-256's time).
constexpr std::string_view kChainHeader = "tarvo chain 6\n";
constexpr std::string_view kAnchorHeader = "tarvo anchor 1\n";
constexpr std::size_t kStoredLimit = 4 * 1024 * 1024;
// Commits read ahead of the judging, and how their signatures are spread over threads.
constexpr std::size_t kBatch = 256;
constexpr ParallelLimits kSignatureThreads{.max_threads = 4, .items_per_thread = 32};
// How far back a check follows a line of single-parent commits before it walks the history.
constexpr std::size_t kLineLimit = 64;

std::string hex_of(const git_oid& id) {
  char text[GIT_OID_HEXSZ + 1];
  git_oid_tostr(text, sizeof text, &id);
  return text;
}

std::optional<git_oid> oid_from(std::string_view hex) {
  git_oid id;
  if (hex.size() != GIT_OID_HEXSZ || git_oid_fromstrn(&id, hex.data(), hex.size()) != 0) return std::nullopt;
  return id;
}

// Sixteen digits of SHA-256: the issuers' digest, and the anchor's checksum. The anchor keeps
// its first form: a new one would make every device take its anchor afresh from whatever
// history it holds at the time.
std::string short_sha256(std::string_view text) { return sha256_hex(text).substr(0, 16); }

// The text with its checksum line; `read_checked` gives the text back only when it matches.
std::string with_checksum(std::string text) {
  close_with_sum(text);
  return text;
}
std::string with_short_sha256(std::string text) { return text + "sum " + short_sha256(text) + "\n"; }

std::optional<std::string> read_stored(const fs::path& file) {
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) return std::nullopt;
  auto bytes = read_file_bytes(file);
  if (!bytes || bytes->size() > kStoredLimit) return std::nullopt;
  return std::move(*bytes);
}

// Checked and cut where it was read: a verdict of many displaced paths is read on every command.
std::optional<std::string> read_checked(const fs::path& file) {
  auto bytes = read_stored(file);
  if (!bytes) return std::nullopt;
  const auto body = checked_body(*bytes);
  if (!body) return std::nullopt;
  bytes->resize(body->size());
  return bytes;
}

std::optional<std::string> read_anchor_checked(const fs::path& file) {
  auto bytes = read_stored(file);
  if (!bytes) return std::nullopt;
  const std::size_t sum = bytes->rfind("sum ");
  if (sum == std::string::npos || (sum > 0 && (*bytes)[sum - 1] != '\n')) return std::nullopt;
  if (std::string_view(*bytes).substr(sum) != "sum " + short_sha256(std::string_view(*bytes).substr(0, sum)) + "\n") {
    return std::nullopt;
  }
  bytes->resize(sum);
  return bytes;
}

std::string one_line(std::string text) {
  for (char& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return text;
}

std::string optional_hex(const std::optional<git_oid>& id) { return id ? hex_of(*id) : std::string("-"); }

std::optional<std::optional<git_oid>> read_optional_hex(std::string_view text) {
  if (text == "-") return std::optional<git_oid>();
  const auto id = oid_from(text);
  if (!id) return std::nullopt;
  return std::optional<git_oid>(*id);
}

std::string records_text(const TrustedRecords& records) {
  std::string text = optional_hex(records.roster) + " " + optional_hex(records.company) + " ";
  if (records.readers.empty()) return text + "-";
  for (std::size_t i = 0; i < records.readers.size(); ++i) {
    if (i > 0) text += ',';
    text += std::to_string(records.readers[i]);
  }
  return text;
}

std::optional<TrustedRecords> read_records(std::string_view text) {
  if (text.size() < 5) return std::nullopt;
  const std::size_t first = text.find(' ');
  const std::size_t second = first == std::string_view::npos ? first : text.find(' ', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  TrustedRecords records;
  const auto roster = read_optional_hex(text.substr(0, first));
  const auto company = read_optional_hex(text.substr(first + 1, second - first - 1));
  if (!roster || !company) return std::nullopt;
  records.roster = *roster;
  records.company = *company;
  std::string_view readers = text.substr(second + 1);
  if (readers == "-") return records;
  while (!readers.empty()) {
    const std::size_t comma = readers.find(',');
    const std::string_view number = readers.substr(0, comma);
    if (number.empty() || number.size() > 9 || number.find_first_not_of("0123456789") != std::string_view::npos) {
      return std::nullopt;
    }
    std::uint32_t value = 0;
    std::from_chars(number.data(), number.data() + number.size(), value);
    records.readers.push_back(value);
    readers = comma == std::string_view::npos ? std::string_view() : readers.substr(comma + 1);
  }
  return records;
}

std::optional<std::string_view> after_prefix(std::string_view line, std::string_view prefix) {
  if (!line.starts_with(prefix)) return std::nullopt;
  return line.substr(prefix.size());
}

std::optional<ChainBreak> read_break(std::string_view text) {
  if (text.size() < GIT_OID_HEXSZ + 1 || text[GIT_OID_HEXSZ] != ' ' || !oid_from(text.substr(0, GIT_OID_HEXSZ))) {
    return std::nullopt;
  }
  return ChainBreak{std::string(text.substr(0, GIT_OID_HEXSZ)), std::string(text.substr(GIT_OID_HEXSZ + 1))};
}

// The verdict's lines after the head; none when a path cannot be kept on one line.
std::optional<std::string> verdict_lines(const ChainVerdict& verdict) {
  std::string text;
  if (verdict.broken) {
    text += "broken " + verdict.broken->commit + " " + one_line(verdict.broken->reason) + "\n";
    return text;
  }
  text += "records " + records_text(verdict.records) + "\n";
  for (const ChainBreak& refused : verdict.refused) text += "refused " + refused.commit + " " + one_line(refused.reason) + "\n";
  for (const DisplacedPath& path : verdict.displaced) {
    if (path.path.find_first_of("\n\r") != std::string::npos) return std::nullopt;
    text += "displaced ";
    if (path.trusted) {
      char mode[16];
      std::snprintf(mode, sizeof mode, "%o", path.trusted->mode);
      text += std::string(mode) + " " + hex_of(path.trusted->id);
    } else {
      text += "- -";
    }
    text += " " + path.path + "\n";
  }
  for (const ReleaseRecords& release : verdict.releases) {
    text += "release " + release.commit + " " + records_text(release.records) + "\n";
  }
  return text;
}

std::optional<ChainVerdict> read_verdict_lines(std::string_view rest) {
  ChainVerdict verdict;
  // One allocation however many paths a refused bulk commit displaced: nearly every line is one.
  verdict.displaced.reserve(static_cast<std::size_t>(std::count(rest.begin(), rest.end(), '\n')));
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    if (end == std::string_view::npos) return std::nullopt;
    const std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end + 1);
    // The displaced paths first: a verdict is mostly them.
    if (auto displaced = after_prefix(line, "displaced ")) {
      const std::size_t first = displaced->find(' ');
      const std::size_t second = first == std::string_view::npos ? first : displaced->find(' ', first + 1);
      if (second == std::string_view::npos) return std::nullopt;
      DisplacedPath& path = verdict.displaced.emplace_back(std::string(displaced->substr(second + 1)), std::nullopt);
      const std::string_view mode = displaced->substr(0, first);
      if (mode != "-") {
        const auto id = oid_from(displaced->substr(first + 1, second - first - 1));
        if (!id || mode.empty() || mode.size() > 7 || mode.find_first_not_of("01234567") != std::string_view::npos) {
          return std::nullopt;
        }
        std::uint32_t bits = 0;
        std::from_chars(mode.data(), mode.data() + mode.size(), bits, 8);
        path.trusted = TreeSide{*id, bits};
      }
    } else if (auto broken = after_prefix(line, "broken ")) {
      verdict.broken = read_break(*broken);
      if (!verdict.broken) return std::nullopt;
    } else if (auto records = after_prefix(line, "records ")) {
      const auto read = read_records(*records);
      if (!read) return std::nullopt;
      verdict.records = *read;
    } else if (auto refused = after_prefix(line, "refused ")) {
      auto read = read_break(*refused);
      if (!read) return std::nullopt;
      verdict.refused.push_back(std::move(*read));
    } else if (auto release = after_prefix(line, "release ")) {
      if (release->size() < GIT_OID_HEXSZ + 1 || (*release)[GIT_OID_HEXSZ] != ' ') return std::nullopt;
      const auto records = read_records(release->substr(GIT_OID_HEXSZ + 1));
      if (!records || !oid_from(release->substr(0, GIT_OID_HEXSZ))) return std::nullopt;
      verdict.releases.push_back({std::string(release->substr(0, GIT_OID_HEXSZ)), *records});
    } else {
      return std::nullopt;
    }
  }
  return verdict;
}

struct Store {
  fs::path folder;  // <git folder>/tarvo
  std::string issuers;

  fs::path verdict_file(std::string_view tip) const { return folder / "chain" / std::string(tip); }

  std::optional<std::string> anchor() const {
    const auto text = read_anchor_checked(folder / "anchor");
    if (!text || !text->starts_with(kAnchorHeader)) return std::nullopt;
    std::string hex = text->substr(kAnchorHeader.size());
    if (!hex.ends_with('\n')) return std::nullopt;
    hex.pop_back();
    if (!oid_from(hex)) return std::nullopt;
    return hex;
  }

  void save_anchor(const std::string& hex) const {
    std::error_code ec;
    fs::create_directories(folder, ec);
    (void)write_file_atomic(folder / "anchor", with_short_sha256(std::string(kAnchorHeader) + hex + "\n"));
  }

  std::string head(std::string_view tip, std::string_view anchor) const {
    return std::string(kChainHeader) + "tip " + std::string(tip) + "\nanchor " + std::string(anchor) + "\nissuers " +
           issuers + "\n";
  }

  // The verdict stored for `tip` under this anchor and these issuers.
  std::optional<ChainVerdict> verdict(const fs::path& file, std::string_view tip, std::string_view anchor) const {
    const auto text = read_checked(file);
    if (!text) return std::nullopt;
    return verdict_of(*text, tip, anchor);
  }

  // The verdict a checked file's text holds for `tip` under this anchor and these issuers.
  std::optional<ChainVerdict> verdict_of(std::string_view text, std::string_view tip, std::string_view anchor) const {
    const std::string expected = head(tip, anchor);
    if (!text.starts_with(expected)) return std::nullopt;
    return read_verdict_lines(text.substr(expected.size()));
  }

  // The tip of `last` and its verdict, when it is stored for this anchor and these issuers.
  std::optional<std::pair<git_oid, ChainVerdict>> last(std::string_view anchor) const {
    const auto text = read_checked(folder / "chain" / "last");
    if (!text || !text->starts_with(std::string(kChainHeader) + "tip ")) return std::nullopt;
    const std::string hex = text->substr(kChainHeader.size() + 4, GIT_OID_HEXSZ);
    auto stored = verdict_of(*text, hex, anchor);
    const auto id = oid_from(hex);
    if (!stored || !stored->usable() || !id) return std::nullopt;
    return std::pair{*id, std::move(*stored)};
  }

  void save(std::string_view tip, std::string_view anchor, const ChainVerdict& verdict) const {
    const auto lines = verdict_lines(verdict);
    if (!lines) return;  // derived data: the next check judges again
    std::error_code ec;
    fs::create_directories(folder / "chain", ec);
    const std::string text = with_checksum(head(tip, anchor) + *lines);
    // Derived data: a failed write only costs the next check its time.
    (void)write_file_atomic(verdict_file(tip), text);
    if (verdict.usable()) (void)write_file_atomic(folder / "chain" / "last", text);
  }
};

std::string issuers_digest(const TrustedIssuers& issuers) {
  std::string joined;
  for (const std::string& text : issuers.key_texts) joined += text + "\n";
  return short_sha256(joined);
}

// Calls work(i) for each i in [0, count), spread over a few threads when there are enough items
// to pay for them.
template <typename Work>
void for_each_index(std::size_t count, Work&& work) {
  run_in_parallel(count, kSignatureThreads, std::forward<Work>(work), [] {});
}

// The commits after `known` up to `tip`, oldest first, when they form one line of commits with
// one parent each (a sync or a local commit on a checked main): then nothing else is new, and no
// history walk is needed, which in libgit2 reads far into the hidden history before it answers.
// None otherwise.
std::optional<std::vector<git_oid>> line_after(git_repository* repo, const git_oid& tip, const git_oid& known) {
  std::vector<git_oid> line;
  git_oid at = tip;
  while (!git_oid_equal(&at, &known)) {
    if (line.size() == kLineLimit) return std::nullopt;
    auto commit = git_find(git_commit_lookup, repo, &at);
    if (!commit || git_commit_parentcount(commit.get()) != 1) return std::nullopt;
    line.push_back(at);
    at = *git_commit_parent_id(commit.get(), 0);
  }
  std::reverse(line.begin(), line.end());
  return line;
}

// The commits `tip` reaches and `known` (a tip that held) does not, parents first.
Result<std::vector<git_oid>> commits_after(git_repository* repo, const git_oid& tip, const std::optional<git_oid>& known) {
  if (known) {
    if (auto line = line_after(repo, tip, *known)) return std::move(*line);
  }
  auto walker = TRY(git_out("history walk", git_revwalk_new, repo));
  if (git_revwalk_sorting(walker.get(), GIT_SORT_TOPOLOGICAL | GIT_SORT_REVERSE) != 0) return git_failure("walk order");
  if (git_revwalk_push(walker.get(), &tip) != 0) return git_failure("walk from the tip");
  if (known && git_revwalk_hide(walker.get(), &*known) != 0) return git_failure("walk past the known tip");
  std::vector<git_oid> order;
  git_oid id;
  int rc = 0;
  while ((rc = git_revwalk_next(&id, walker.get())) == 0) order.push_back(id);
  if (rc != GIT_ITEROVER) return git_failure("history walk");
  return order;
}

TrustState state_of_verdict(const ChainVerdict& verdict) {
  TrustState state{verdict.records, {}};
  for (const DisplacedPath& path : verdict.displaced) state.displaced.emplace(path.path, path.trusted);
  return state;
}

bool same_records(const std::optional<git_oid>& trusted, const std::optional<TreeSide>& in_tree) {
  if (!trusted || !in_tree) return !trusted && !in_tree;
  return git_oid_equal(&*trusted, &in_tree->id);
}

// Judges the commits `tip` reaches and `known` (a tip checked before) does not, parents first,
// each against the state its parents left. The signatures, the bulk of a first check's work and
// no business of libgit2, are checked a batch ahead on a few threads, beside the judging of the
// batch before; the commits are still judged one by one, in order. None when a commit's parent
// lies behind `known` where no state is at hand: then the whole history is judged.
Result<std::optional<ChainVerdict>> walk(git_repository* repo, const git_oid& tip,
                                         const std::optional<std::pair<git_oid, ChainVerdict>>& known,
                                         std::optional<std::string>& anchor, const TrustedIssuers& issuers) {
  std::optional<git_oid> known_id;
  if (known) known_id = known->first;
  const std::vector<git_oid> order = TRY(commits_after(repo, tip, known_id));
  ChainJudge judge(repo, issuers);
  ChainVerdict verdict;
  std::unordered_map<std::string, std::shared_ptr<const TrustState>> states;
  if (known) {
    verdict.refused = known->second.refused;
    verdict.releases = known->second.releases;
    verdict.records = known->second.records;
    states.emplace(hex_of(known->first), std::make_shared<const TrustState>(state_of_verdict(known->second)));
  }
  // While one batch is judged, the next one's signatures are checked beside it.
  struct Batch {
    std::vector<git_ptr<git_commit>> commits;
    std::vector<CommitSignature> signatures;
    std::vector<CommitKey> signers;
  };
  const auto read_batch = [&](std::size_t begin, Batch& next) -> Result<void> {
    const std::size_t end = std::min(order.size(), begin + kBatch);
    next.commits.clear();
    next.signatures.assign(end - begin, CommitSignature{});
    next.signers.assign(end - begin, CommitKey{});
    for (std::size_t i = begin; i < end; ++i) {
      next.commits.push_back(TRY(git_out("commit", git_commit_lookup, repo, &order[i])));
      if (git_commit_parentcount(next.commits.back().get()) > 0) {
        next.signatures[i - begin] = read_commit_signature(repo, next.commits.back().get());
      }
    }
    return {};
  };
  const auto check_signatures = [](Batch& of) {
    for_each_index(of.signatures.size(), [&](std::size_t i) { of.signers[i] = commit_key(of.signatures[i]); });
  };
  Batch current, ahead;
  std::jthread checking;  // checks `ahead`'s signatures; joined before `ahead` is touched again
  const auto start_checking = [&] {
    if (order.size() <= kBatch) return check_signatures(ahead);  // nothing to judge meanwhile
    try {
      checking = std::jthread([&] { check_signatures(ahead); });
    } catch (const std::system_error&) {
      check_signatures(ahead);  // no thread: checked here
    }
  };
  if (!order.empty()) {
    TRY(read_batch(0, ahead));
    start_checking();
  }
  std::vector<git_ptr<git_commit>>& batch = current.commits;
  for (std::size_t begin = 0; begin < order.size(); begin += kBatch) {
    if (checking.joinable()) checking.join();
    std::swap(current, ahead);
    const std::vector<CommitKey>& signers = current.signers;
    if (begin + kBatch < order.size()) {
      TRY(read_batch(begin + kBatch, ahead));
      start_checking();
    }
    for (std::size_t i = 0; i < batch.size(); ++i) {
      const git_commit* commit = batch[i].get();
      std::string hex = hex_of(order[begin + i]);
      const unsigned parents = git_commit_parentcount(commit);
      if (parents == 0) {
        if (!anchor) {
          anchor = hex;
        } else if (*anchor != hex) {
          ChainVerdict foreign;
          foreign.broken = ChainBreak{hex, "a first commit other than this repository's anchor"};
          return std::optional<ChainVerdict>(std::move(foreign));
        }
        states.emplace(std::move(hex), std::make_shared<const TrustState>(TRY(judge.anchor_state(commit))));
        continue;
      }
      const auto first = states.find(hex_of(*git_commit_parent_id(commit, 0)));
      if (first == states.end()) return std::optional<ChainVerdict>();
      const TrustState* second = nullptr;
      if (parents == 2) {
        const auto found = states.find(hex_of(*git_commit_parent_id(commit, 1)));
        if (found == states.end()) return std::optional<ChainVerdict>();
        second = found->second.get();
      }
      Judgement judged = TRY(judge.judge(commit, signers[i], *first->second, second));
      if (judged.refusal) {
        verdict.refused.push_back(ChainBreak{hex, std::move(*judged.refusal)});
      } else if (judged.release) {
        // Where the release's own tree says other than the trusted state, keep what held.
        const git_oid tree = *git_commit_tree_id(commit);
        auto parent = TRY(git_out("parent commit", git_commit_lookup, repo, git_commit_parent_id(commit, 0)));
        const auto roster = TRY(judge.record_entry(tree, kSignersFileName));
        const auto company = TRY(judge.record_entry(*git_commit_tree_id(parent.get()), kCompanyFileName));
        const TrustedRecords& after = judged.after.records;
        if (!same_records(after.roster, roster) || !after.readers.empty() ||
            !same_records(first->second->records.company, company)) {
          TrustedRecords held = after;
          held.company = first->second->records.company;
          verdict.releases.push_back({hex, std::move(held)});
        }
      }
      // Most commits leave the state as they found it: they share it.
      const TrustState& before = *first->second;
      const bool same = judged.after.records == before.records && judged.after.displaced.size() == before.displaced.size() &&
                        std::equal(before.displaced.begin(), before.displaced.end(), judged.after.displaced.begin(),
                                   [](const auto& a, const auto& b) {
                                     return DisplacedPath{a.first, a.second} == DisplacedPath{b.first, b.second};
                                   });
      states.emplace(std::move(hex), same ? first->second : std::make_shared<const TrustState>(std::move(judged.after)));
    }
  }
  // A tip behind the known one (an older commit) has none of its state at hand: judged whole.
  const auto at_tip = states.find(hex_of(tip));
  if (at_tip == states.end()) return std::optional<ChainVerdict>();
  verdict.records = at_tip->second->records;
  verdict.displaced.clear();
  for (const auto& [path, side] : at_tip->second->displaced) verdict.displaced.push_back({path, side});
  // The tip comes last; the next check starts from it.
  if (!batch.empty() && git_commit_parentcount(batch.back().get()) > 0) {
    judge.remember_records(*git_commit_tree_id(batch.back().get()));
  }
  return std::optional<ChainVerdict>(std::move(verdict));
}

}  // namespace

bool TrustedRecords::operator==(const TrustedRecords& other) const {
  auto same = [](const std::optional<git_oid>& a, const std::optional<git_oid>& b) {
    return a && b ? git_oid_equal(&*a, &*b) != 0 : !a && !b;
  };
  return same(roster, other.roster) && same(company, other.company) && readers == other.readers;
}

bool DisplacedPath::operator==(const DisplacedPath& other) const {
  if (path != other.path || trusted.has_value() != other.trusted.has_value()) return false;
  return !trusted || (trusted->mode == other.trusted->mode && git_oid_equal(&trusted->id, &other.trusted->id));
}

std::optional<ChainBreak> ChainVerdict::first_break() const {
  if (broken) return broken;
  if (!refused.empty()) return refused.front();
  return std::nullopt;
}

bool ChainVerdict::is_refused(std::string_view commit) const {
  return std::any_of(refused.begin(), refused.end(), [&](const ChainBreak& b) { return b.commit == commit; });
}

const ReleaseRecords* ChainVerdict::release_records(std::string_view commit) const {
  for (const ReleaseRecords& release : releases) {
    if (release.commit == commit) return &release;
  }
  return nullptr;
}

std::string ChainVerdict::detail() const {
  const auto first = first_break();
  return first ? first->commit + ": " + first->reason : std::string();
}

Result<Roster> written_trusted_roster(git_repository* repo, const TrustedRecords& records) {
  if (!records.roster) return Roster{};
  TreeReader reader(repo);
  const auto bytes = TRY(reader.blob(*records.roster, 8 * 1024 * 1024));
  if (!bytes) return fail(CoreErrorCode::release_invalid, "trusted roster too large");
  return parse_roster(*bytes);
}

Result<Roster> trusted_roster(git_repository* repo, const TrustedRecords& records) {
  return applied_readers(TRY(written_trusted_roster(repo, records)), records.readers);
}

Result<CompanySettings> trusted_company_settings(git_repository* repo, const TrustedRecords& records) {
  if (!records.company) return default_company_settings();
  TreeReader reader(repo);
  const auto bytes = TRY(reader.blob(*records.company, 8 * 1024 * 1024));
  if (!bytes) return fail(CoreErrorCode::release_invalid, "trusted company settings too large");
  return parse_company_settings(*bytes);
}

Result<ChainVerdict> check_chain(git_repository* repo, const git_oid& tip, const TrustedIssuers& issuers) {
  const char* common = git_repository_commondir(repo);
  if (common == nullptr) return fail(CoreErrorCode::git_failed, "repository has no git folder");
  const Store store{fs::path(common) / "tarvo", issuers_digest(issuers)};
  const std::string tip_hex = hex_of(tip);

  std::optional<std::string> anchor = store.anchor();
  std::optional<std::pair<git_oid, ChainVerdict>> known;
  if (anchor) {
    if (auto stored = store.verdict(store.verdict_file(tip_hex), tip_hex, *anchor)) return std::move(*stored);
    known = store.last(*anchor);
    if (known && git_oid_equal(&known->first, &tip)) return std::move(known->second);
    // A new commit on a tip checked before (not the latest one) starts from that tip's verdict.
    if (auto commit = git_find(git_commit_lookup, repo, &tip); commit && git_commit_parentcount(commit.get()) == 1) {
      const git_oid parent = *git_commit_parent_id(commit.get(), 0);
      const std::string parent_hex = hex_of(parent);
      if (!known || !git_oid_equal(&known->first, &parent)) {
        if (auto stored = store.verdict(store.verdict_file(parent_hex), parent_hex, *anchor); stored && stored->usable()) {
          known = std::pair{parent, std::move(*stored)};
        }
      }
    }
    // A tip that was deleted from the object database is no starting point.
    if (known && !git_find(git_object_lookup, repo, &known->first, GIT_OBJECT_COMMIT)) known.reset();
  }
  const bool new_anchor = !anchor;
  std::optional<ChainVerdict> verdict = TRY(walk(repo, tip, known, anchor, issuers));
  if (!verdict) verdict = TRY(walk(repo, tip, std::nullopt, anchor, issuers));
  if (!verdict) return fail(CoreErrorCode::git_failed, "history walk without the first commit");
  if (!anchor) return *verdict;  // nothing was walked that has a first commit
  if (new_anchor) store.save_anchor(*anchor);
  store.save(tip_hex, *anchor, *verdict);
  return *verdict;
}

Result<ChainVerdict> check_main_chain(git_repository* repo, const TrustedIssuers& issuers) {
  git_ptr<git_reference> main = main_branch_ref(repo);
  if (!main) return ChainVerdict{};
  git_oid tip;
  if (git_reference_name_to_id(&tip, repo, git_reference_name(main.get())) != 0) return ChainVerdict{};
  return check_chain(repo, tip, issuers);
}

Result<TrustedMain> trusted_main(git_repository* repo, const TrustedIssuers& issuers) {
  TrustedMain trusted;
  git_ptr<git_reference> main = main_branch_ref(repo);
  if (!main) return trusted;
  git_oid tip;
  if (git_reference_name_to_id(&tip, repo, git_reference_name(main.get())) != 0) return trusted;
  trusted.verdict = TRY(check_chain(repo, tip, issuers));
  if (trusted.verdict.usable()) trusted.commit = tip;
  return trusted;
}

}  // namespace tarvo::core
