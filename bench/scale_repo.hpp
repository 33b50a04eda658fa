#pragma once
// Generated repositories whose history looks like a real one: a first commit with the signer
// roster, then one commit per released document on main, each with its signed annotated release
// tag, and 50 draft branches. Written once with `git fast-import` into a data folder and reused
// by later runs, in three storages:
//   written  as fast-import leaves it (one pack without deltas between documents, loose refs)
//   gc       after `git gc` (deltas, packed refs, commit graph)
//   loose    every object and every reference loose
// Every commit after the first is signed, as every tag, by one key made for the generation and
// not kept: its public key is in the roster, which is all that verification needs. Benchmarks that
// sign generate their scratch copy afresh with their own run's key as the roster's admin, so that
// main's signed chain holds through every commit they add.

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <span>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "bench_process.hpp"

#include "git/commit_text.hpp"
#include "git/commits.hpp"
#include "git/repository.hpp"
#include "base/credential_store.hpp"
#include "trust/signing/device_key.hpp"
#include "trust/signing/release_record.hpp"
#include "trust/roster/roster.hpp"
#include "base/sha.hpp"

extern char** environ;

namespace tarvo::bench {

namespace fs = std::filesystem;

// A setting from the environment; `fallback` when it is unset or empty.
inline std::string env_or(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : fallback;
}

// The non-empty parts of a comma-separated list.
inline std::vector<std::string> split(const std::string& text) {
  std::vector<std::string> parts;
  std::size_t at = 0;
  while (at <= text.size()) {
    const std::size_t comma = text.find(',', at);
    const std::string part = text.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
    if (!part.empty()) parts.push_back(part);
    if (comma == std::string::npos) break;
    at = comma + 1;
  }
  return parts;
}

// The words of a command line separated by spaces (TARVO_BENCH_CHILD_PREFIX).
inline std::vector<std::string> split_words(const std::string& text) {
  std::vector<std::string> words;
  std::size_t at = 0;
  while ((at = text.find_first_not_of(' ', at)) != std::string::npos) {
    const std::size_t end = text.find(' ', at);
    words.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
    at = end;
  }
  return words;
}

// Where the generated repositories are kept and reused between runs and benchmarks.
inline const fs::path& data_folder() {
  static const fs::path folder = env_or("TARVO_BENCH_DATA", "/tmp/tarvo-scale-bench");
  return folder;
}

constexpr int kDrafts = 50;
constexpr std::int64_t kReleasedAt = 1709294400;

// A small deterministic generator, so that every repository of a size holds the same text.
struct Random {
  std::uint64_t state;
  std::uint32_t next() {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<std::uint32_t>(state >> 33);
  }
  std::size_t below(std::size_t n) { return next() % n; }
};

inline const std::vector<std::string_view>& common_words() {
  static const std::vector<std::string_view> words = {
      "the", "of", "and", "to", "a", "in", "is", "for", "by", "with", "shall", "be", "are", "on", "as", "each",
      "quality", "management", "system", "process", "procedure", "record", "records", "document", "documents",
      "responsible", "role", "review", "approval", "release", "customer", "requirements", "product", "service",
      "supplier", "suppliers", "control", "information", "retained", "monitoring", "measurement", "analysis",
      "evaluation", "improvement", "nonconformity", "corrective", "action", "risk", "opportunities", "objectives",
      "planning", "resources", "competence", "awareness", "communication", "operation", "design", "production",
      "identification", "traceability", "delivery", "changes", "verification", "validation", "internal",
      "external", "provider", "organization", "leadership", "policy", "scope", "context", "performance",
      "criteria", "methods", "authority", "training", "team", "manager", "annual", "report", "Prüfung",
      "Maßnahme", "Lieferant", "Qualität", "Überprüfung", "Änderung"};
  return words;
}

inline const std::vector<std::string_view>& topic_words() {
  static const std::vector<std::string_view> words = {
      "calibration", "welding", "soldering", "painting", "packaging", "labelling", "storage", "transport",
      "inspection", "sampling", "testing", "cleanroom", "firmware", "software", "drawings", "tolerances", "gauges",
      "torque", "coating", "moulding", "casting", "machining", "assembly", "wiring", "adhesives", "chemicals",
      "waste", "energy", "emissions", "ergonomics", "forklifts", "evacuation", "backups", "passwords",
      "encryption", "archives", "invoices", "contracts", "complaints", "returns", "warranty", "recalls", "audits",
      "findings", "certificates", "surveys", "onboarding", "appraisals", "shifts", "visitors", "hygiene",
      "allergens", "batches", "serials", "barcodes", "pallets"};
  return words;
}

inline std::string document_id(int n) {
  static const char* kTypes[] = {"POL", "PRO", "SPEC", "REC", "WI"};
  return fmt::format("{}-{:05}", kTypes[n % 5], n + 1);
}

// A document of about 4 KB: the head of a released document and a body of running text with a
// few subject words.
inline std::string document_text(int n, std::string_view version, std::string_view status, bool changed = false) {
  Random random{static_cast<std::uint64_t>(n) * 7919 + 17};
  const auto& topics = topic_words();
  const auto& common = common_words();
  std::vector<std::string_view> mine;
  for (int t = 0; t < 5; ++t) mine.push_back(topics[random.below(topics.size())]);
  std::string text = fmt::format(
      "---\ndoc_id: {}\ntitle: {} of {} and {}\nversion: \"{}\"\nstatus: {}\nauthor: Ada Lovelace\n"
      "created: 2024-01-0{}\napproved_by: Grace Hopper\napproved_at: 2024-02-01\nnext_review: 2025-02-01\n"
      "addresses: [\"{}.{}\", \"7.5\"]\nprocess: Production\n---\n# Purpose\n\n",
      document_id(n), n % 3 == 0 ? "Procedure" : "Instruction", mine[0], mine[1], version, status, 1 + n % 9,
      4 + n % 7, 1 + n % 3);
  int line = 0;
  while (text.size() < 4000) {
    if (++line % 12 == 0) text += fmt::format("\n## Section {}\n\n", line / 12);
    std::string sentence = line % 5 == 0 ? "- " : "";
    const std::size_t words = 10 + random.below(10);
    for (std::size_t w = 0; w < words; ++w) {
      const bool topical = random.below(40) == 0;
      const std::string_view word = topical ? mine[random.below(mine.size())] : common[random.below(common.size())];
      if (w > 0) sentence += ' ';
      sentence += word;
    }
    text += sentence + ".\n";
  }
  if (changed) text += "\nChanged in the draft.\n";
  return text;
}

// The documents that have a draft branch: spread over the repository.
inline std::vector<int> drafted_documents(int documents) {
  std::vector<int> drafted;
  const int drafts = std::min(kDrafts, documents);
  for (int d = 0; d < drafts; ++d) drafted.push_back(d * (documents / drafts));
  return drafted;
}

inline bool is_drafted(int n, int documents) {
  const int step = documents / std::min(kDrafts, documents);
  return n % step == 0 && n / step < kDrafts;
}

inline void append_file(std::string& stream, std::string_view path, std::string_view text) {
  stream += fmt::format("M 100644 inline {}\ndata {}\n", path, text.size());
  stream += text;
  stream += '\n';
}

inline void append_data(std::string& stream, std::string_view text) {
  stream += fmt::format("data {}\n", text.size());
  stream += text;
  stream += '\n';
}

// One line per line of a program's output.
inline std::vector<std::string> output_lines(const std::vector<std::string>& argv, const fs::path& scratch) {
  if (spawn(argv, nullptr, scratch.c_str()) != 0) {
    std::fprintf(stderr, "failed: %s\n", argv.front().c_str());
    std::abort();
  }
  std::vector<std::string> lines;
  std::ifstream in(scratch);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  fs::remove(scratch);
  return lines;
}

inline git_oid oid_of(std::string_view hex) {
  git_oid id;
  if (git_oid_fromstrn(&id, hex.data(), hex.size()) != 0) std::abort();
  return id;
}

// Writes the "written" storage of a repository of `documents` documents at `root`, signed by
// `signer` (the roster's admin "Ada"), or by a key made for it and dropped when none is given.
// `git fast-import` writes the blobs and trees (its unsigned commits only carry them, on
// scratch refs); the commits are then written again signed as the lifecycle signs them, over
// the same trees, with their release tags, and one repack without delta search keeps the
// storage as fast-import left it, less the unsigned commits.
inline void generate_written(const fs::path& root, int documents, const core::DeviceKey* signer = nullptr) {
  fs::create_directories(root);
  run({"git", "-C", root.string(), "init", "-q", "-b", "main"});
  core::MemoryCredentialStore store;
  core::DeviceKeyring keyring{store};
  const core::DeviceKey key = signer != nullptr ? *signer : keyring.device_signing_key().value();
  core::Signer ada;
  ada.name = "Ada";
  ada.role = "admin";
  ada.public_key = core::public_key_text(key.public_key());
  const std::string person = fmt::format("Ada <{}>", core::kCommitEmail);
  const std::vector<int> drafted = drafted_documents(documents);

  std::string stream;
  std::int64_t at = kReleasedAt - 86400;
  stream += fmt::format("commit refs/bench-unsigned/main\nmark :1\ncommitter {} {} +0000\n", person, at);
  append_data(stream, "-\n");
  append_file(stream, core::kSignersFileName, core::write_signers_json({ada}).value());
  std::vector<std::string> texts;
  for (int n = 0; n < documents; ++n) {
    const std::string id = document_id(n);
    texts.push_back(document_text(n, "1.0", "released"));
    stream += fmt::format("commit refs/bench-unsigned/main\nmark :{}\ncommitter {} {} +0000\n", n + 2, person, at);
    append_data(stream, "-\n");
    stream += fmt::format("from :{}\n", n + 1);
    append_file(stream, id + ".md", texts.back());
  }
  for (const int n : drafted) {
    const std::string id = document_id(n);
    stream += fmt::format("commit refs/bench-unsigned/wip/{}\ncommitter {} {} +0000\n", id, person, at);
    append_data(stream, "-\n");
    stream += fmt::format("from :{}\n", documents + 1);
    append_file(stream, id + ".md", document_text(n, "1.1", "draft", true));
  }
  const fs::path git_dir = root / ".git";
  const fs::path input = git_dir / "bench-import";
  std::ofstream(input, std::ios::binary) << stream;
  stream.clear();
  run({"git", "-C", root.string(), "fast-import", "--quiet"}, input.c_str());
  fs::remove(input);
  const fs::path scratch = git_dir / "bench-output";
  const std::vector<std::string> main_trees =
      output_lines({"git", "-C", root.string(), "log", "--reverse", "--format=%T", "refs/bench-unsigned/main"}, scratch);
  std::map<std::string, std::string> draft_trees;  // by document id
  for (const std::string& line : output_lines({"git", "-C", root.string(), "for-each-ref",
                                               "--format=%(tree) %(refname:lstrip=3)", "refs/bench-unsigned/wip/"},
                                              scratch)) {
    draft_trees[line.substr(41)] = line.substr(0, 40);
  }
  if (main_trees.size() != texts.size() + 1 || draft_trees.size() != drafted.size()) std::abort();

  auto repository = core::open_repository(root).value();
  git_odb* odb = nullptr;
  if (git_repository_odb(&odb, repository.get()) != 0) std::abort();
  const auto write_object = [&](const std::string& text, git_object_t type) {
    git_oid id;
    if (git_odb_write(&id, odb, text.data(), text.size(), type) != 0) std::abort();
    return id;
  };
  // As the lifecycle writes a signed commit: the unsigned text, its signature as the header.
  const auto commit = [&](std::string_view tree, const git_oid* parent, std::string_view message, std::int64_t when,
                          bool sign) {
    git_signature* signature = nullptr;
    if (git_signature_new(&signature, "Ada", std::string(core::kCommitEmail).c_str(), when, 0) != 0) std::abort();
    const std::string text = core::commit_text(oid_of(tree), parent != nullptr ? std::span(parent, 1)
                                                                               : std::span<const git_oid>(),
                                               *signature, message);
    git_signature_free(signature);
    if (!sign) return write_object(text, GIT_OBJECT_COMMIT);
    std::string armoured = key.sign_commit(text).value();
    if (armoured.ends_with('\n')) armoured.pop_back();
    git_oid id;
    if (git_commit_create_with_signature(&id, repository.get(), text.c_str(), armoured.c_str(), "gpgsig") != 0)
      std::abort();
    return id;
  };
  std::string refs;
  at = kReleasedAt - 86400;
  git_oid tip = commit(main_trees[0], nullptr, "Set up the signer roster\n", at, false);
  for (int n = 0; n < documents; ++n) {
    const std::string id = document_id(n);
    at += 60;
    tip = commit(main_trees[n + 1], &tip, fmt::format("Release {} v1.0\n", id), at, true);
    const core::ReleaseStatement statement{id, "1.0", core::sha256_hex(texts[n]), "Ada", "admin", at, std::nullopt, {}};
    const std::string tag = fmt::format("object {}\ntype commit\ntag release/{}/1.0\ntagger {} {} +0000\n\n{}",
                                        git_oid_tostr_s(&tip), id, person, at,
                                        core::sign_release_record(statement, key).value());
    const git_oid tag_id = write_object(tag, GIT_OBJECT_TAG);
    refs += fmt::format("create refs/tags/release/{}/1.0 {}\n", id, git_oid_tostr_s(&tag_id));
  }
  refs += fmt::format("create refs/heads/main {}\ndelete refs/bench-unsigned/main\n", git_oid_tostr_s(&tip));
  for (const int n : drafted) {
    const std::string id = document_id(n);
    const git_oid draft = commit(draft_trees.at(id), &tip, fmt::format("Start {} v1.1\n", id), at + 3600, true);
    refs += fmt::format("create refs/heads/wip/{} {}\ndelete refs/bench-unsigned/wip/{}\n", id,
                        git_oid_tostr_s(&draft), id);
  }
  git_odb_free(odb);
  repository.reset();
  std::ofstream(input, std::ios::binary) << refs;
  run({"git", "-C", root.string(), "update-ref", "--stdin"}, input.c_str());
  fs::remove(input);
  run({"git", "-C", root.string(), "repack", "-a", "-d", "-q", "--window=0"});
  run({"git", "-C", root.string(), "reset", "-q", "--hard", "main"});
  run({"git", "-C", root.string(), "update-index", "--refresh", "-q"});
}

// Turns a copy of the written storage at `target` into `storage` (gc or loose; written stays).
inline void convert_storage(const fs::path& target, std::string_view storage) {
  if (storage == "gc") {
    run({"git", "-C", target.string(), "gc", "-q"});
  } else if (storage == "loose") {
    const fs::path packs = target / ".git" / "objects" / "pack";
    const fs::path moved = target.parent_path() / (target.filename().string() + "-unpack.pack");
    for (const auto& entry : fs::directory_iterator(packs)) {
      if (entry.path().extension() == ".pack") fs::rename(entry.path(), moved);
      else fs::remove(entry.path());
    }
    run({"git", "-C", target.string(), "unpack-objects", "-q"}, moved.c_str());
    fs::remove(moved);
  }
}

// The repository of `documents` documents in `storage` under `data`, generated when missing.
inline fs::path repository(const fs::path& data, int documents, std::string_view storage) {
  const fs::path folder = data / std::to_string(documents);
  const fs::path written = folder / "written";
  // A storage is complete once its marker beside it exists; a half-written one is made again. The
  // marker names the generation: storages of an older one (unsigned commits) are made again.
  const auto marker = [&](std::string_view name) { return folder / (std::string(name) + ".signed-complete"); };
  if (!fs::exists(marker("written"))) {
    fs::remove_all(written);
    std::fprintf(stderr, "generating %d documents in %s\n", documents, written.c_str());
    generate_written(written, documents);
    std::ofstream(marker("written")) << "";
  }
  if (storage == "written") return written;
  const fs::path target = folder / std::string(storage);
  if (fs::exists(marker(storage))) return target;
  fs::remove_all(target);
  run({"cp", "-a", written.string(), target.string()});
  convert_storage(target, storage);
  std::ofstream(marker(storage)) << "";
  return target;
}

}  // namespace tarvo::bench
