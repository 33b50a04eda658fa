// Import and attachments end to end through tarvo-invoke: the file dialog is the driver's
// stand-in answering prepared entries, a drop is a granted path, the opener writes down what it
// would open. git and sha256 judge what was stored; the hostile inputs are refused without a
// write and without reading more than the limit.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/base64.hpp"
#include "base/sha.hpp"
#include "features/import/picture.hpp"
#include "support/command_harness.hpp"
#include "support/test_repo.hpp"
#include "support/test_env.hpp"

namespace tarvo::app {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::TempDir;

// This is 25 × 1024 × 1024 bytes. The limit is inclusive: below, a file of exactly this size is
// stored and one with a single byte more is refused.
constexpr std::size_t kLimit = 26'214'400;

// Index i / 3 is the pixel number, so the three channels of a pixel get the same value and the
// picture is a repeating grey ramp: pixel 250 is 250 and pixel 251 starts again at 0. The width is
// widened before multiplying so that the byte count is not computed in 32 bits.
std::string jpeg_of(std::uint32_t width, std::uint32_t height) {
  core::Picture p{width, height, 3, std::vector<std::uint8_t>(std::size_t{width} * height * 3)};
  for (std::size_t i = 0; i < p.pixels.size(); ++i) p.pixels[i] = static_cast<std::uint8_t>((i / 3) % 251);
  return core::encode_jpeg(p).value();
}

// The CRC-32 of PNG chunks (the zlib polynomial), bit by bit: test data only.
std::uint32_t png_crc(std::string_view bytes) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char byte : bytes) {
    crc ^= byte;
    // Subtracting the low bit from zero gives a mask of all ones when the bit is set and zero
    // otherwise, so the polynomial is mixed in only for a set bit, without a branch.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return crc ^ 0xFFFFFFFFu;
}

// A small PNG whose header claims 20000 × 20000 pixels (1.6 GB of RGBA): refused from its header.
std::string png_bomb() {
  // A valid one-pixel file is encoded first and then patched, so apart from the claimed size it is
  // a well-formed PNG.
  core::Picture tiny{1, 1, 4, {0, 0, 0, 0}};
  std::string png = core::encode_png(tiny).value();
  // The IHDR chunk: type at byte 12, width and height (big-endian) at 16, its CRC at 29.
  for (int i = 0; i < 2; ++i) {
    const std::uint32_t side = 20000;
    // 20000 is 0x4E20, so each side is written as the bytes 00 00 4E 20: the width at offsets 16
    // to 19, the height at 20 to 23.
    for (int b = 0; b < 4; ++b) png[16 + i * 4 + b] = static_cast<char>((side >> (24 - 8 * b)) & 0xFF);
  }
  // The checksum covers the chunk's 4 type bytes and 13 data bytes, offsets 12 to 28. It has to be
  // computed again after the patch, or the file could be refused for a bad checksum and the test
  // would say nothing about the size.
  const std::uint32_t crc = png_crc(std::string_view(png).substr(12, 17));
  for (int b = 0; b < 4; ++b) png[29 + b] = static_cast<char>((crc >> (24 - 8 * b)) & 0xFF);
  return png;
}

// Each test works in its own temporary folder, and each call of invoke is a separate driver
// process. Between two calls only what is on disk survives, such as the repository, the config and
// the opener's log; the device key does not, because the credential store is in memory.
class ImportCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(files());
    fs::create_directories(runtime());
    // A runtime directory is meant to be accessible to its owner alone, hence the mode. The
    // viewing test expects the copies of opened attachments under this folder.
    fs::permissions(runtime(), fs::perms::owner_all);
    ::setenv("XDG_RUNTIME_DIR", runtime().c_str(), 1);
  }

  fs::path repo() const { return folder.path() / "qms"; }
  fs::path files() const { return folder.path() / "files"; }
  fs::path runtime() const { return folder.path() / "run"; }
  fs::path opened_log() const { return folder.path() / "opened.log"; }
  fs::path file(const std::string& name, const std::string& bytes) const {
    test::write_file(files() / name, bytes);
    return files() / name;
  }

  // One run of the driver: the dialog answers (each an array of entries or null) and the
  // granted (dropped) paths; one answer per request.
  std::vector<json> invoke(const std::vector<json>& requests, const std::vector<json>& dialog = {},
                           const std::vector<fs::path>& grants = {}) {
    // Requests go to standard input and dialog answers to a file, one JSON value per line in both.
    // The file is rewritten on each run, so a call without dialog answers does not see those of
    // the run before.
    std::string answers;
    for (const json& answer : dialog) answers += answer.dump() + "\n";
    test::write_file(folder.path() / "dialog.txt", answers);
    std::vector<std::string> argv{test::invoke_program().string(), "--config-dir", (folder.path() / "config").string(),
                                  "--credential-store", "memory", "--dialog-answers",
                                  (folder.path() / "dialog.txt").string(), "--opened-log", opened_log().string()};
    for (const fs::path& grant : grants) {
      argv.push_back("--grant");
      argv.push_back(grant.string());
    }
    std::string input;
    for (const json& request : requests) input += request.dump() + "\n";
    auto result = test::run(argv, {}, input);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    std::vector<json> out;
    std::size_t start = 0;
    while (start < result.out.size()) {
      const std::size_t end = result.out.find('\n', start);
      out.push_back(json::parse(result.out.substr(start, end - start)));
      // The last line may lack its newline: find then returns npos, the substring takes the rest,
      // and moving start to the end stops the loop.
      start = end == std::string::npos ? result.out.size() : end + 1;
    }
    EXPECT_EQ(out.size(), requests.size()) << result.err;
    // If the driver stopped early, the missing answers are filled with null, so tests can index by
    // request number without reading past the end. The expectation above has already recorded the
    // mismatch.
    out.resize(requests.size());
    return out;
  }

  // The repository with this device as admin and a draft POL-001 checked out. The key lives
  // only in the driver's memory, so every scenario runs in the same driver after these two.
  std::vector<json> setup() const {
    // These two requests must come first in a run. They take answers 0 and 1, so a test's own
    // requests start at answer 2, and answer 0 carries the public key with which commits are
    // verified later.
    return {{{"cmd", "create_repository"},
             {"args", {{"path", repo().string()}, {"companyName", "Kelbrin Tools"}, {"yourName", "Ann Admin"}}}},
            {{"cmd", "new_document"},
             {"args", {{"path", repo().string()}, {"docType", "POL"}, {"title", "Policy"}, {"created", "2024-03-01"},
                       {"locale", "en"}}}}};
  }
  // The request names no file and no document: the file comes from the next dialog answer, and the
  // asset is committed to the draft that is checked out.
  json ingest() const { return {{"cmd", "ingest_asset"}, {"args", {{"repoPath", repo().string()}}}}; }

  std::string git(const std::vector<std::string>& args) const {
    std::vector<std::string> argv{"git", "-C", repo().string()};
    argv.insert(argv.end(), args.begin(), args.end());
    auto result = test::run(argv);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    while (!result.out.empty() && result.out.back() == '\n') result.out.pop_back();
    return result.out;
  }
  void expect_verified(const std::string& public_key, const std::string& rev) const {
    auto verified = test::verify_commit_by_key(repo(), rev, public_key, "no-reply@tarvo.invalid");
    EXPECT_EQ(verified.exit_code, 0) << rev << ": " << verified.err;
  }
  // `sha256sum` of a stored asset equals the digest in its name.
  void expect_named_by_digest(const std::string& asset) const {
    // A SHA-256 digest is 64 hex digits at the start of the tool's output line. The asset's file
    // name without folder and extension must be the same digits.
    auto summed = test::run({"sha256sum", (repo() / asset).string()});
    ASSERT_EQ(summed.exit_code, 0);
    EXPECT_EQ(summed.out.substr(0, 64), fs::path(asset).stem().string()) << asset;
  }

  TempDir folder;
};

TEST_F(ImportCommands, PickedFilesBecomeAssetsOfTheDraftAndOpenAsReadOnlyCopies) {
  const fs::path scan = file("Scan.jpg", jpeg_of(5000, 2500));
  // JPEG bytes under a .png name: the stored asset is expected to begin with the PNG signature, so
  // the content has to be converted to fit the extension and not just copied.
  const fs::path photo = file("photo.png", jpeg_of(300, 200));
  const fs::path webp = file("figure.webp", "RIFF\x10\x00\x00\x00WEBPVP8 fake");
  const fs::path gif = file("chart.gif", "GIF89a fake bytes");
  const fs::path svg = file("flow.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>");
  const fs::path exact = file("exact.bin", std::string(kLimit, 'e'));
  const fs::path over = file("over.bin", std::string(kLimit + 1, 'o'));
  const fs::path script = file("run.sh", "#!/bin/sh\necho hi\n");

  std::vector<json> requests = setup();
  // The position in this list is used throughout the test: pick i is answered by answers[i + 2]
  // and becomes refs[i]. The scan appears twice, at 0 and 7, and the file over the limit is at 6.
  // Changing the order means changing the indexes below.
  const std::vector<fs::path> picks{scan, photo, webp, gif, svg, exact, over, scan, script};
  std::vector<json> dialog;
  for (const fs::path& pick : picks) {
    requests.push_back(ingest());
    // One pick is given as a file URI with a host name and the others as plain paths, so both
    // forms of dialog entry are covered.
    dialog.push_back(json::array({pick == photo ? "file://localhost" + pick.string() : pick.string()}));
  }
  requests.push_back(ingest());
  dialog.push_back(nullptr);  // cancelled
  requests.push_back(ingest());
  dialog.push_back(json::array({"https://example.invalid/x.png"}));
  const auto answers = invoke(requests, dialog);
  const std::string public_key = answers[0]["ok"].value("public_key", "");
  ASSERT_TRUE(answers[1].contains("ok")) << answers[1].dump();

  std::vector<json> refs;
  for (std::size_t i = 2; i < 2 + picks.size(); ++i) refs.push_back(answers[i]);
  const json& scan_ref = refs[0]["ok"];
  ASSERT_TRUE(scan_ref.is_object()) << refs[0].dump();
  EXPECT_EQ(scan_ref["label"], "Scan");
  EXPECT_EQ(scan_ref["image"], true);
  const std::string scan_path = scan_ref["path"];
  EXPECT_TRUE(scan_path.ends_with(".jpg"));
  auto stored_scan = core::decode_picture(test::read_file(repo() / scan_path));
  ASSERT_TRUE(stored_scan);
  // The longer side is reduced to 2000 pixels and the proportions are kept: 5000 × 2500 scaled by
  // 0.4 gives 2000 × 1000.
  EXPECT_EQ(stored_scan->width, 2000u);
  EXPECT_EQ(stored_scan->height, 1000u);

  const std::string photo_path = refs[1]["ok"].value("path", "");
  EXPECT_TRUE(photo_path.ends_with(".png")) << refs[1].dump();
  EXPECT_TRUE(test::read_file(repo() / photo_path).starts_with("\x89PNG"));
  for (std::size_t i : {2u, 3u, 4u}) {
    const fs::path source = picks[i];
    const std::string path = refs[i]["ok"].value("path", "");
    // The name is the digest of the source file itself, which holds only if these formats are
    // stored byte for byte, unlike the pictures above.
    EXPECT_EQ(path, "assets/" + core::sha256_hex(test::read_file(source)) + source.extension().string()) << source;
    EXPECT_EQ(refs[i]["ok"]["image"], true);
  }
  EXPECT_EQ(refs[5]["ok"]["large"], true);
  EXPECT_EQ(refs[6], json({{"error", "asset_too_large"}}));
  EXPECT_EQ(refs[7], refs[0]) << "the same picture again gives the same reference";
  EXPECT_EQ(answers[2 + picks.size()], json({{"ok", nullptr}})) << "a cancelled dialog answers null";
  EXPECT_EQ(answers[3 + picks.size()], json({{"error", "asset_invalid"}}));

  // One commit per distinct asset, on top of the document's own commit; each signed.
  EXPECT_EQ(git({"rev-list", "--count", "main..wip/POL-001"}), "8");
  const std::string listed = git({"log", "--name-only", "--format=", "main..wip/POL-001"});
  EXPECT_NE(listed.find("POL-001.md"), std::string::npos);
  // Index 6 is left out because it was refused and has no path, and 7 because it is the same asset
  // as 0.
  for (std::size_t i : {0u, 1u, 2u, 3u, 4u, 5u, 8u}) {
    const std::string path = refs[i]["ok"].value("path", "");
    EXPECT_NE(listed.find(path), std::string::npos) << path;
    expect_named_by_digest(path);
  }
  // The sample takes the newest commit, one in the middle and the oldest. Counting back from the
  // tip, ~7 is the document's own commit and ~6 the first asset, the scan.
  for (std::string rev : {"wip/POL-001", "wip/POL-001~3", "wip/POL-001~7"}) expect_verified(public_key, rev);
  EXPECT_EQ(git({"log", "-1", "--format=%B", "wip/POL-001~6"}), "Add asset Scan");

  // Viewing: a passive file opens, a script is only shown in its folder; copies are read-only.
  const std::string script_path = refs[8]["ok"].value("path", "");
  // This is a new driver process without the signing key, so viewing needs only the repository on
  // disk. The first reference carries a width suffix, which must be dropped: the log below shows
  // the same copy opened for both forms.
  const auto viewed = invoke({{{"cmd", "open_asset"}, {"args", {{"repoPath", repo().string()}, {"reference", scan_path + "#w=50"}}}},
                              {{"cmd", "open_asset"}, {"args", {{"repoPath", repo().string()}, {"reference", scan_path}}}},
                              {{"cmd", "open_asset"}, {"args", {{"repoPath", repo().string()}, {"reference", script_path}}}},
                              {{"cmd", "open_asset"}, {"args", {{"repoPath", repo().string()}, {"reference", "assets/../x"}}}},
                              {{"cmd", "open_asset"}, {"args", {{"repoPath", repo().string()}, {"reference", "assets/none.pdf"}}}}});
  EXPECT_EQ(viewed[0], json({{"ok", nullptr}}));
  EXPECT_EQ(viewed[1], json({{"ok", nullptr}})) << "the read-only copy is replaced";
  EXPECT_EQ(viewed[2], json({{"ok", nullptr}}));
  EXPECT_EQ(viewed[3], json({{"error", "invalid_path"}}));
  EXPECT_EQ(viewed[4], json({{"error", "read_failed"}}));
  const fs::path copies = runtime() / "tarvo-attachments";
  const fs::path scan_copy = copies / fs::path(scan_path).filename();
  const fs::path script_copy = copies / fs::path(script_path).filename();
  EXPECT_EQ(test::read_file(opened_log()), "open " + scan_copy.string() + "\nopen " + scan_copy.string() + "\nreveal " +
                                               script_copy.string() + "\n");
  struct stat facts {};
  ASSERT_EQ(::stat(script_copy.c_str(), &facts), 0);
  // Only the permission bits are compared. 0400 lets the owner read the copy but neither change
  // nor run it.
  EXPECT_EQ(facts.st_mode & 0777, 0400u);
}

TEST_F(ImportCommands, PickedFilesAreDescribedReadConvertedAndAdopted) {
  const fs::path notes = file("notes.md", "# Notes\n\nText with a picture.\n");
  const char docx_bytes[] = "PK\x03\x04 the manual \x00\x01";
  // The length is passed explicitly because the bytes contain a zero, at which a string built from
  // the bare pointer would end. The subtraction drops the terminator that the compiler adds.
  const std::string docx(docx_bytes, sizeof docx_bytes - 1);
  const fs::path manual = file("Manual.docx", docx);
  fs::create_directories(files() / "folder");
  const std::string picture = jpeg_of(64, 48);

  std::vector<json> requests = setup();
  // The two picks use up the two dialog answers in order, first the cancelled one and then the
  // list. The requests after them depend on the second pick: a path that was not picked or dropped
  // is refused, as the next test shows.
  requests.push_back({{"cmd", "pick_import_files"}, {"args", json::object()}});
  requests.push_back({{"cmd", "pick_import_files"}, {"args", json::object()}});
  requests.push_back({{"cmd", "read_import_file"}, {"args", {{"path", notes.string()}}}});
  requests.push_back({{"cmd", "stat_import_files"}, {"args", {{"paths", {manual.string(), notes.string()}}}}});
  // The images come in two accepted shapes, an object with named fields and an array in the order
  // token, extension, data. The token in the body is replaced by the path of the stored picture;
  // the second image's token does not occur in the body.
  requests.push_back({{"cmd", "convert_document"},
                      {"args", {{"repoPath", repo().string()}, {"source", notes.string()}, {"docType", "PRO"},
                                {"title", "Notes"}, {"legacyId", "N-1"}, {"created", "2024-03-02"},
                                {"body", "# Notes\n\n![p](@@1@@)\n"}, {"hint", "Check the picture"},
                                {"images", {{{"token", "@@1@@"}, {"ext", "jpeg"}, {"base64", core::base64_encode(picture)}},
                                            json::array({"@@unused@@", "gif", "AAAA"})}}}}});
  requests.push_back({{"cmd", "adopt_document"},
                      {"args", {{"repoPath", repo().string()}, {"source", manual.string()}, {"docType", "PRO"},
                                {"title", "Manual"}, {"created", "2024-03-02"}, {"body", "Cover: {{attachment}}\n"}}}});
  const auto answers = invoke(requests, {nullptr, json::array({notes.string(), (files() / "folder").string(), manual.string()})});
  const std::string public_key = answers[0]["ok"].value("public_key", "");

  EXPECT_EQ(answers[2], json({{"ok", nullptr}}));
  const json listed = answers[3]["ok"];
  // Three entries were picked but only two are listed: the folder is left out without failing the
  // others.
  ASSERT_EQ(listed.size(), 2u) << answers[3].dump();
  EXPECT_EQ(listed[0], json({{"path", notes.string()}, {"name", "notes.md"}, {"size", 30},
                             {"sha256", core::sha256_hex(test::read_file(notes))}}));
  EXPECT_EQ(listed[1]["name"], "Manual.docx");
  EXPECT_EQ(answers[4], json({{"ok_bytes", core::base64_encode(test::read_file(notes))}}));
  EXPECT_EQ(answers[5]["ok"].size(), 2u);

  ASSERT_TRUE(answers[6].contains("ok")) << answers[6].dump();
  // Numbers run per document type, so the first PRO document is 001 although POL-001 exists, and
  // the adopted one after it gets 002.
  EXPECT_EQ(answers[6]["ok"]["branch"], "wip/PRO-001");
  EXPECT_EQ(git({"log", "-1", "--format=%B", "wip/PRO-001"}), "Convert notes.md into PRO-001");
  // The converted document is read from its branch because the adoption that followed has moved
  // the work tree on. The adopted one, being the last, can be read from the work tree further
  // down.
  const std::string converted = git({"show", "wip/PRO-001:PRO-001.md"});
  EXPECT_NE(converted.find("\nimported_from: \"notes.md\"\n"), std::string::npos) << converted;
  EXPECT_NE(converted.find("\nlegacy_id: \"N-1\"\n"), std::string::npos) << converted;
  EXPECT_NE(converted.find("---\n> \xE2\x9C\x8E Check the picture\n\n# Notes\n\n![p](assets/"), std::string::npos)
      << converted;
  expect_verified(public_key, "wip/PRO-001");

  ASSERT_TRUE(answers[7].contains("ok")) << answers[7].dump();
  EXPECT_EQ(git({"log", "-1", "--format=%B", "wip/PRO-002"}), "Adopt Manual.docx as PRO-002");
  const std::string asset = "assets/" + core::sha256_hex(docx) + ".docx";
  EXPECT_EQ(test::read_file(repo() / asset), docx);
  EXPECT_TRUE(test::read_file(repo() / "PRO-002.md").ends_with("---\nCover: [Manual.docx](" + asset + ")\n"));
  expect_verified(public_key, "wip/PRO-002");
  expect_named_by_digest(asset);
}

TEST_F(ImportCommands, HostileInputsAreRefusedWithNothingWritten) {
  const fs::path fifo = files() / "pipe.md";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path huge = files() / "huge.pdf";
  { test::write_file(huge, ""); }
  fs::resize_file(huge, 3'000'000'000ULL);  // sparse: nothing is stored, the size is what counts
  const fs::path picked = file("ok.md", "# ok\n");
  const fs::path never = file("never-picked.md", "# secret\n");
  const fs::path bomb = file("bomb.png", png_bomb());

  std::vector<json> requests = setup();
  // The helpers build requests that differ only in the part under test, so a refusal can be put
  // down to the source path or the images.
  auto read = [](const fs::path& path) { return json{{"cmd", "read_import_file"}, {"args", {{"path", path.string()}}}}; };
  auto convert = [&](const fs::path& source, const json& images) {
    return json{{"cmd", "convert_document"},
                {"args", {{"repoPath", repo().string()}, {"source", source.string()}, {"docType", "PRO"}, {"title", "T"},
                          {"created", "2024-03-02"}, {"body", "see @@1@@"}, {"hint", "h"}, {"images", images}}}};
  };
  requests.push_back(read(fifo));
  requests.push_back(read("/dev/zero"));
  requests.push_back(read(huge));
  requests.push_back(read(never));
  requests.push_back({{"cmd", "stat_import_files"}, {"args", {{"paths", {picked.string(), never.string()}}}}});
  requests.push_back(convert(never, json::array()));
  requests.push_back({{"cmd", "adopt_document"},
                      {"args", {{"repoPath", repo().string()}, {"source", never.string()}, {"docType", "PRO"},
                                {"title", "T"}, {"created", "2024-03-02"}, {"body", "x"}}}});
  requests.push_back(convert(picked, json::array({json::array({"", "png", core::base64_encode(jpeg_of(8, 8))})})));
  requests.push_back(convert(picked, json::array({json::array({"@@1@@", "png", core::base64_encode(png_bomb())})})));
  requests.push_back(convert(picked, json::array({json::array({"@@1@@", "png", "AAA"})})));
  requests.push_back(convert(picked, json::array({json::array({"@@1@@", "png"})})));
  requests.push_back(convert(fifo, json::array()));
  requests.push_back(ingest());
  // The FIFO, the device and the huge file are granted, so their refusals come from what they are
  // and not from a missing grant. The never-picked file is deliberately left out, and the PNG
  // reaches the ingest request through the dialog.
  const auto answers = invoke(requests, {json::array({bomb.string()})}, {fifo, "/dev/zero", huge, picked});

  EXPECT_EQ(answers[2], json({{"error", "read_failed"}})) << "a FIFO is never opened for reading";
  EXPECT_EQ(answers[3], json({{"error", "read_failed"}})) << "a device is never read";
  EXPECT_EQ(answers[4], json({{"error", "asset_too_large"}}));
  EXPECT_EQ(answers[5], json({{"error", "invalid_path"}})) << "a path the user never handed over";
  EXPECT_EQ(answers[6], json({{"error", "invalid_path"}}));
  EXPECT_EQ(answers[7], json({{"error", "invalid_path"}}));
  EXPECT_EQ(answers[8], json({{"error", "invalid_path"}}));
  EXPECT_EQ(answers[9], json({{"error", "asset_invalid"}})) << "an empty token";
  EXPECT_EQ(answers[10], json({{"error", "asset_invalid"}})) << "a decompression bomb";
  EXPECT_EQ(answers[11], json({{"error", "asset_invalid"}})) << "base64 without its padding";
  // A malformed argument is rejected while the request is decoded, so the answer is a message
  // naming the argument and command instead of a short code.
  EXPECT_EQ(answers[12].value("error", ""),
            "invalid args `images` for command `convert_document`: invalid length 2, expected struct "
            "ConvertImagePayload with 3 elements");
  EXPECT_EQ(answers[13], json({{"error", "read_failed"}}));
  EXPECT_EQ(answers[14], json({{"error", "asset_invalid"}})) << "a picked bomb is not stored";
  // The draft still has only the commit that created it, no conversion or adoption left a branch,
  // and the assets folder was not even created. This has to be checked before the link below is
  // made under that same name.
  EXPECT_EQ(git({"rev-list", "--count", "main..wip/POL-001"}), "1");
  EXPECT_EQ(git({"branch", "--list", "wip/PRO-*"}), "");
  EXPECT_FALSE(fs::exists(repo() / "assets"));

  // A linked assets folder is not read through, even for a file that exists behind it.
  TempDir elsewhere;
  // The name is the true digest of the content, so the reference is well formed and the file
  // exists. Only the link in the path is left as a reason to refuse it.
  const std::string name = core::sha256_hex("x") + ".pdf";
  test::write_file(elsewhere / name, "x");
  fs::create_symlink(elsewhere.path(), repo() / "assets");
  const auto linked = invoke({{{"cmd", "open_asset"}, {"args", {{"repoPath", repo().string()}, {"reference", "assets/" + name}}}}});
  EXPECT_EQ(linked[0], json({{"error", "invalid_path"}}));
  // The log is written when something is opened or revealed, so its absence shows that the refusal
  // came before the opener was called.
  EXPECT_FALSE(fs::exists(opened_log()));
}

}  // namespace
}  // namespace tarvo::app
