// The chain walk: from the latest tip known to hold to the asked tip, oldest commit first, with
// the verdicts kept as derived data in the git folder.

#include "trust/chain/chain.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#include "base/fs.hpp"
#include "base/parallel.hpp"
#include "base/sha.hpp"
#include "git/git_call.hpp"
#include "git/git_ptr.hpp"
#include "git/repository.hpp"
#include "trust/chain/chain_rule.hpp"

namespace tarvo::core {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kChainHeader = "tarvo chain 1\n";
constexpr std::string_view kAnchorHeader = "tarvo anchor 1\n";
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

std::string checksum(std::string_view text) { return sha256_hex(text).substr(0, 16); }

// The text with its checksum line; `read_checked` gives the text back only when it matches.
std::string with_checksum(std::string text) { return text + "sum " + checksum(text) + "\n"; }

std::optional<std::string> read_checked(const fs::path& file) {
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) return std::nullopt;
  auto bytes = read_file_bytes(file);
  if (!bytes || bytes->size() > 4096) return std::nullopt;
  const std::size_t sum = bytes->rfind("sum ");
  if (sum == std::string::npos || (sum > 0 && (*bytes)[sum - 1] != '\n')) return std::nullopt;
  const std::string text = bytes->substr(0, sum);
  if (bytes->substr(sum) != "sum " + checksum(text) + "\n") return std::nullopt;
  return text;
}

std::string one_line(std::string text) {
  for (char& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return text;
}

struct Store {
  fs::path folder;  // <git folder>/tarvo
  std::string issuers;

  fs::path verdict_file(std::string_view tip) const { return folder / "chain" / std::string(tip); }

  std::optional<std::string> anchor() const {
    const auto text = read_checked(folder / "anchor");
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
    (void)write_file_atomic(folder / "anchor", with_checksum(std::string(kAnchorHeader) + hex + "\n"));
  }

  std::string record(std::string_view tip, std::string_view anchor, const ChainVerdict& verdict) const {
    std::string text(kChainHeader);
    text += "tip " + std::string(tip) + "\nanchor " + std::string(anchor) + "\nissuers " + issuers + "\n";
    text += verdict.holds() ? std::string("holds\n")
                            : "broken " + verdict.broken->commit + " " + one_line(verdict.broken->reason) + "\n";
    return with_checksum(std::move(text));
  }

  // The verdict stored for `tip` under this anchor and these issuers.
  std::optional<ChainVerdict> verdict(const fs::path& file, std::string_view tip, std::string_view anchor) const {
    const auto text = read_checked(file);
    const std::string head = std::string(kChainHeader) + "tip " + std::string(tip) + "\nanchor " + std::string(anchor) +
                             "\nissuers " + issuers + "\n";
    if (!text || !text->starts_with(head)) return std::nullopt;
    std::string_view rest = std::string_view(*text).substr(head.size());
    if (rest == "holds\n") return ChainVerdict{};
    if (!rest.starts_with("broken ") || !rest.ends_with('\n') || rest.size() < 7 + GIT_OID_HEXSZ + 2) return std::nullopt;
    rest.remove_prefix(7);
    rest.remove_suffix(1);
    return ChainVerdict{ChainBreak{std::string(rest.substr(0, GIT_OID_HEXSZ)), std::string(rest.substr(GIT_OID_HEXSZ + 1))}};
  }

  // The tip of `last` when it is stored for this anchor and these issuers.
  std::optional<git_oid> last(std::string_view anchor) const {
    const auto text = read_checked(folder / "chain" / "last");
    if (!text || !text->starts_with(std::string(kChainHeader) + "tip ")) return std::nullopt;
    const std::string hex = text->substr(kChainHeader.size() + 4, GIT_OID_HEXSZ);
    const auto stored = verdict(folder / "chain" / "last", hex, anchor);
    if (!stored || !stored->holds()) return std::nullopt;
    return oid_from(hex);
  }

  void save(std::string_view tip, std::string_view anchor, const ChainVerdict& verdict) const {
    std::error_code ec;
    fs::create_directories(folder / "chain", ec);
    const std::string text = record(tip, anchor, verdict);
    // Derived data: a failed write only costs the next check its time.
    (void)write_file_atomic(verdict_file(tip), text);
    if (verdict.holds()) (void)write_file_atomic(folder / "chain" / "last", text);
  }
};

std::string issuers_digest(const TrustedIssuers& issuers) {
  std::string joined;
  for (const std::string& text : issuers.key_texts) joined += text + "\n";
  return checksum(joined);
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

// Judges the commits `tip` reaches and `known` (a tip that held) does not, parents first. The
// signatures, the bulk of a first check's work and no business of libgit2, are checked a batch
// ahead on a few threads; the commits are still judged one by one, in order.
Result<ChainVerdict> walk(git_repository* repo, const git_oid& tip, const std::optional<git_oid>& known,
                          std::optional<std::string>& anchor, const TrustedIssuers& issuers) {
  const std::vector<git_oid> order = TRY(commits_after(repo, tip, known));
  ChainJudge judge(repo, issuers);
  std::vector<git_ptr<git_commit>> batch;
  std::vector<CommitSignature> signatures;
  std::vector<CommitKey> signers;
  for (std::size_t begin = 0; begin < order.size(); begin += kBatch) {
    const std::size_t end = std::min(order.size(), begin + kBatch);
    batch.clear();
    signatures.assign(end - begin, CommitSignature{});
    for (std::size_t i = begin; i < end; ++i) {
      batch.push_back(TRY(git_out("commit", git_commit_lookup, repo, &order[i])));
      if (git_commit_parentcount(batch.back().get()) > 0) signatures[i - begin] = read_commit_signature(repo, batch.back().get());
    }
    signers.assign(end - begin, CommitKey{});
    for_each_index(end - begin, [&](std::size_t i) { signers[i] = commit_key(signatures[i]); });
    for (std::size_t i = 0; i < batch.size(); ++i) {
      const git_commit* commit = batch[i].get();
      const std::string hex = hex_of(order[begin + i]);
      if (git_commit_parentcount(commit) == 0) {
        if (!anchor) {
          anchor = hex;
        } else if (*anchor != hex) {
          return ChainVerdict{ChainBreak{hex, "a first commit other than this repository's anchor"}};
        }
        continue;
      }
      if (auto reason = TRY(judge.judge(commit, signers[i]))) return ChainVerdict{ChainBreak{hex, std::move(*reason)}};
    }
  }
  // The tip comes last; the next check starts from it.
  if (!batch.empty() && git_commit_parentcount(batch.back().get()) > 0) {
    judge.remember_records(*git_commit_tree_id(batch.back().get()));
  }
  return ChainVerdict{};
}

}  // namespace

std::string ChainVerdict::detail() const { return broken ? broken->commit + ": " + broken->reason : std::string(); }

Result<ChainVerdict> check_chain(git_repository* repo, const git_oid& tip, const TrustedIssuers& issuers) {
  const char* common = git_repository_commondir(repo);
  if (common == nullptr) return fail(CoreErrorCode::git_failed, "repository has no git folder");
  const Store store{fs::path(common) / "tarvo", issuers_digest(issuers)};
  const std::string tip_hex = hex_of(tip);

  std::optional<std::string> anchor = store.anchor();
  std::optional<git_oid> known;
  if (anchor) {
    if (auto stored = store.verdict(store.verdict_file(tip_hex), tip_hex, *anchor)) return *stored;
    known = store.last(*anchor);
    if (known && git_oid_equal(&*known, &tip)) return ChainVerdict{};
    // A tip that was deleted from the object database is no starting point.
    if (known && !git_find(git_object_lookup, repo, &*known, GIT_OBJECT_COMMIT)) known.reset();
  }
  const bool new_anchor = !anchor;
  ChainVerdict verdict = TRY(walk(repo, tip, known, anchor, issuers));
  if (!anchor) return verdict;  // nothing was walked that has a first commit
  if (new_anchor) store.save_anchor(*anchor);
  store.save(tip_hex, *anchor, verdict);
  return verdict;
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
  if (trusted.verdict.holds()) {
    trusted.commit = tip;
    return trusted;
  }
  const auto broken = oid_from(trusted.verdict.broken->commit);
  if (!broken) return trusted;
  auto commit = TRY(git_out("commit", git_commit_lookup, repo, &*broken));
  if (git_commit_parentcount(commit.get()) > 0) trusted.commit = *git_commit_parent_id(commit.get(), 0);
  return trusted;
}

}  // namespace tarvo::core
