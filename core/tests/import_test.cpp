// Imported files and assets: bounded reads, names and extensions, the facts of offered files,
// storing a picked file in a draft, adopting and converting files into drafts, and the private
// viewing copy. Real repositories; git judges the commits.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/bounded_read.hpp"
#include "base/sha.hpp"
#include "content/document/assets.hpp"
#include "content/document/document.hpp"
#include "features/import/add_asset.hpp"
#include "features/import/adopt.hpp"
#include "features/import/convert.hpp"
#include "features/import/import_files.hpp"
#include "features/import/picture.hpp"
#include "features/import/viewing_copy.hpp"
#include "support/draft_repo.hpp"
#include "support/test_repo.hpp"

namespace tarvo::core {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

std::string jpeg_of(std::uint32_t width, std::uint32_t height) {
  Picture p{width, height, 3, std::vector<std::uint8_t>(std::size_t{width} * height * 3)};
  for (std::size_t i = 0; i < p.pixels.size(); ++i) p.pixels[i] = static_cast<std::uint8_t>(i * 7 / 3);
  return encode_jpeg(p).value();
}

TEST(BoundedRead, ReadsRegularFilesUpToTheLimitAndNothingElse) {
  test::TempDir dir;
  write_file(dir / "ten", std::string(10, 'x'));
  write_file(dir / "eleven", std::string(11, 'x'));
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  fs::create_directory(dir / "folder");
  fs::create_symlink(dir / "ten", dir / "link");
  struct Case {
    fs::path path;
    std::optional<CoreErrorCode> error;
  };
  const Case cases[] = {{dir / "ten", std::nullopt},
                        {dir / "link", std::nullopt},
                        {dir / "eleven", CoreErrorCode::asset_too_large},
                        {dir / "fifo", CoreErrorCode::read_failed},
                        {"/dev/zero", CoreErrorCode::read_failed},
                        {dir / "folder", CoreErrorCode::read_failed},
                        {dir / "missing", CoreErrorCode::read_failed}};
  for (const Case& c : cases) {
    auto bytes = read_regular_file_bounded(c.path, 10);
    if (!c.error) {
      ASSERT_TRUE(bytes) << c.path;
      EXPECT_EQ(*bytes, std::string(10, 'x'));
    } else {
      ASSERT_FALSE(bytes) << c.path;
      EXPECT_EQ(bytes.error().code, *c.error) << c.path;
    }
  }
}

TEST(AssetNames, ExtensionsLabelsAndStoredExtensions) {
  struct Case {
    std::string file;
    std::string label;
    StoredExtension stored;
  };
  const Case cases[] = {{"Scan.JPEG", "Scan", {"jpg", true}},      {"photo.png", "photo", {"png", true}},
                        {"figure.webp", "figure", {"webp", true}}, {"flow.SVG", "flow", {"svg", true}},
                        {"report.tar.gz", "report.tar", {"gz", false}}, {"README", "README", {"bin", false}},
                        {"paper.a_b", "paper", {"bin", false}},    {".env", ".env", {"bin", false}},
                        {"archive.tar-gz", "archive", {"bin", false}}, {"Plan.PDF", "Plan", {"pdf", false}},
                        {"ends.", "ends", {"bin", false}}};
  for (const Case& c : cases) {
    auto name = picked_name(fs::path("/some/folder") / c.file);
    ASSERT_TRUE(name) << c.file;
    EXPECT_EQ(name->name, c.file);
    EXPECT_EQ(name->label, c.label) << c.file;
    EXPECT_EQ(asset_extension(name->extension), c.stored) << c.file;
  }
  EXPECT_FALSE(picked_name("/"));
  EXPECT_FALSE(picked_name("/a/.."));
}

TEST(ImportFacts, RegularFilesOnlyWithTheirDigestUpToTheLimit) {
  test::TempDir dir;
  write_file(dir / "limit.bin", std::string(kImportLimit, 'a'));
  write_file(dir / "over.bin", std::string(kImportLimit + 1, 'a'));
  write_file(dir / "empty.txt", "");
  fs::create_directory(dir / "folder");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  const std::vector<std::string> paths{(dir / "folder").string(), (dir / "missing").string(), (dir / "limit.bin").string(),
                                       (dir / "fifo").string(),   (dir / "over.bin").string(), "/",
                                       (dir / "empty.txt").string()};
  const auto facts = stat_import_paths(paths);
  ASSERT_EQ(facts.size(), 3u);
  EXPECT_EQ(facts[0].name, "limit.bin");
  EXPECT_EQ(facts[0].sha256, sha256_hex(std::string(kImportLimit, 'a')));
  EXPECT_EQ(facts[1].size, kImportLimit + 1);
  EXPECT_FALSE(facts[1].sha256);
  EXPECT_EQ(facts[2].size, 0u);
  EXPECT_EQ(facts[2].sha256, sha256_hex(""));

  EXPECT_EQ(read_import_bytes(dir / "over.bin").error().code, CoreErrorCode::asset_too_large);
  EXPECT_EQ(read_import_bytes(dir / "folder").error().code, CoreErrorCode::read_failed);
  EXPECT_EQ(read_import_bytes(dir / "limit.bin")->size(), kImportLimit);

  // Entries of a dialog: file URLs of this machine only.
  const std::string plain = (dir / "empty.txt").string();
  const std::vector<std::string> entries{"file://localhost" + plain, "file://" + plain, "file://server" + plain,
                                         "https://example.invalid/x", "relative.txt", "file:///no%zzfile"};
  const auto picked = stat_picked_import_files(entries);
  ASSERT_EQ(picked.size(), 2u);
  EXPECT_EQ(picked[0].path, plain);
  EXPECT_EQ(local_path_of_entry("file:///tmp/a%20b.txt"), fs::path("/tmp/a b.txt"));
}

TEST(ImportFacts, ANameThatIsNotUtf8IsListedWithReplacementCharacters) {
  test::TempDir dir;
  const fs::path odd = dir / std::string("bad\xff.txt");
  write_file(odd, "x");
  const auto facts = stat_import_paths(std::vector<std::string>{odd.string()});
  ASSERT_EQ(facts.size(), 1u);
  EXPECT_EQ(facts[0].name, "bad\xEF\xBF\xBD.txt");
}

class Assets : public ::testing::Test {
 protected:
  void SetUp() override { repo_.git({"checkout", "-q", "-b", "wip/POL-001"}); }
  Result<AssetRef> add(const fs::path& file) { return add_asset_to_draft(repo_.keyring(), test::open_session(repo_.path()), file, "Ann Author"); }
  std::string commits() { return repo_.git_text({"rev-list", "--count", "HEAD"}); }

  test::DraftRepo repo_;
  test::TempDir picked_;
};

TEST_F(Assets, ALargeScanIsStoredAsATwoThousandWideJpegNamedByItsDigestInOneSignedCommit) {
  write_file(picked_ / "Scan.JPEG", jpeg_of(5000, 2500));
  auto ref = add(picked_ / "Scan.JPEG");
  ASSERT_TRUE(ref) << ref.error().detail;
  EXPECT_TRUE(ref->path.starts_with("assets/") && ref->path.ends_with(".jpg")) << ref->path;
  EXPECT_EQ(ref->label, "Scan");
  EXPECT_TRUE(ref->image);
  const std::string stored = read_file(repo_.path() / ref->path);
  EXPECT_EQ(ref->path, "assets/" + sha256_hex(stored) + ".jpg");
  EXPECT_EQ(ref->large, stored.size() > kLargeAssetBytes);
  auto picture = decode_picture(stored);
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->width, 2000u);
  EXPECT_EQ(picture->height, 1000u);
  EXPECT_EQ(repo_.git({"log", "-1", "--format=%B", "HEAD"}), "Add asset Scan\n\n\n");
  EXPECT_EQ(repo_.git_text({"show", "--name-only", "--format=", "HEAD"}), ref->path);
  EXPECT_EQ(repo_.verify_commit("HEAD").exit_code, 0);

  const std::string before = commits();
  auto again = add(picked_ / "Scan.JPEG");
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *ref);
  EXPECT_EQ(commits(), before) << "the same asset twice makes no second commit";
}

TEST_F(Assets, OtherPicturesAndFilesAreStoredByteForByte) {
  for (const std::string name : {"figure.webp", "chart.gif", "flow.svg", "report.tar.gz", "README"}) {
    const std::string bytes = "bytes of " + name;
    write_file(picked_ / name, bytes);
    auto ref = add(picked_ / name);
    ASSERT_TRUE(ref) << name << ": " << ref.error().detail;
    EXPECT_EQ(read_file(repo_.path() / ref->path), bytes) << name;
    EXPECT_EQ(ref->path, content_asset_path(bytes, asset_extension(picked_name(name)->extension).extension));
  }
}

TEST_F(Assets, RefusalsWriteNothing) {
  write_file(picked_ / "photo.png", "no picture at all");
  write_file(picked_ / "big.bin", std::string(kImportLimit + 1, 'b'));
  ASSERT_EQ(::mkfifo((picked_ / "pipe.txt").c_str(), 0600), 0);
  struct Case {
    fs::path file;
    CoreErrorCode code;
  };
  const Case cases[] = {{picked_ / "photo.png", CoreErrorCode::asset_invalid},
                        {picked_ / "big.bin", CoreErrorCode::asset_too_large},
                        {picked_ / "pipe.txt", CoreErrorCode::read_failed},
                        {"/dev/zero", CoreErrorCode::read_failed},
                        {picked_ / "missing.txt", CoreErrorCode::read_failed}};
  const std::string before = commits();
  for (const Case& c : cases) {
    auto ref = add(c.file);
    ASSERT_FALSE(ref) << c.file;
    EXPECT_EQ(ref.error().code, c.code) << c.file;
  }
  EXPECT_FALSE(fs::exists(repo_.path() / "assets"));
  EXPECT_EQ(commits(), before);

  write_file(picked_ / "ok.txt", "fine");
  repo_.git({"checkout", "-q", "main"});
  EXPECT_EQ(add(picked_ / "ok.txt").error().code, CoreErrorCode::not_a_draft);
}

TEST_F(Assets, ALinkedAssetsFolderIsNeitherWrittenThroughNorRead) {
  test::TempDir elsewhere;
  fs::create_symlink(elsewhere.path(), repo_.path() / "assets");
  write_file(picked_ / "note.txt", "note");
  auto ref = add(picked_ / "note.txt");
  ASSERT_FALSE(ref);
  EXPECT_EQ(ref.error().code, CoreErrorCode::invalid_path);
  EXPECT_TRUE(fs::is_empty(elsewhere.path()));

  const std::string name = sha256_hex("note") + ".txt";
  write_file(elsewhere / name, "note");
  EXPECT_EQ(asset_file_path(repo_.path(), "assets/" + name).error().code, CoreErrorCode::invalid_path);
}

TEST(AssetFilePath, OnlyRegularFilesDirectlyInTheAssetsFolder) {
  test::DraftRepo repo;
  write_file(repo.path() / "assets" / "x.png", "x");
  fs::create_symlink(repo.path() / "README.md", repo.path() / "assets" / "link.md");
  EXPECT_EQ(*asset_file_path(repo.path(), "assets/x.png#w=50"), repo.path() / "assets" / "x.png");
  struct Case {
    std::string reference;
    CoreErrorCode code;
  };
  const Case cases[] = {{"assets/sub/y.png", CoreErrorCode::invalid_path},
                        {"other/x.png", CoreErrorCode::invalid_path},
                        {"assets/../README.md", CoreErrorCode::invalid_path},
                        {"/assets/x.png", CoreErrorCode::invalid_path},
                        {"assets/missing.png", CoreErrorCode::read_failed},
                        {"assets/link.md", CoreErrorCode::read_failed}};
  for (const Case& c : cases) EXPECT_EQ(asset_file_path(repo.path(), c.reference).error().code, c.code) << c.reference;
}

class ImportDrafts : public ::testing::Test {
 protected:
  DocumentMeta head_of(const DocumentRef& ref) {
    auto parsed = read_document(ref.path);
    EXPECT_TRUE(parsed) << parsed.error().detail;
    return parsed ? parsed->meta : DocumentMeta{};
  }
  std::string body_of(const DocumentRef& ref) {
    auto parsed = read_document(ref.path);
    return parsed ? parsed->body : std::string();
  }
  std::string message(const std::string& rev) { return repo_.git({"log", "-1", "--format=%B", rev}); }

  test::DraftRepo repo_;
  test::TempDir files_;
};

TEST_F(ImportDrafts, AnAdoptedFileIsStoredByteForByteBehindItsCoverDocument) {
  const std::string docx = std::string("PK\x03\x04 handbook bytes \x00\xff", 22);
  write_file(files_ / "Hand[book] v2.DOCX", docx);
  const AdoptRequest request{.doc_type = "PRO", .title = "Handbook", .author = "Ann Author",
                             .created = "2024-03-01", .source = files_ / "Hand[book] v2.DOCX",
                             .legacy_id = "QM-7", .cover_body = "# Handbook\n\nSee {{attachment}} and {{attachment}}.\n"};
  auto ref = adopt_file_as_draft(repo_.keyring(), test::open_session(repo_.path()), request);
  ASSERT_TRUE(ref) << ref.error().detail;
  EXPECT_EQ(ref->branch, "wip/PRO-001");
  const std::string asset = "assets/" + sha256_hex(docx) + ".docx";
  EXPECT_EQ(read_file(repo_.path() / asset), docx);
  EXPECT_EQ(body_of(*ref), "# Handbook\n\nSee [Hand\\[book\\] v2.DOCX](" + asset + ") and [Hand\\[book\\] v2.DOCX](" +
                               asset + ").\n");
  const DocumentMeta meta = head_of(*ref);
  EXPECT_EQ(meta.version, "0.1");
  EXPECT_EQ(meta.status, "draft");
  EXPECT_EQ(meta.legacy_id, "QM-7");
  EXPECT_EQ(meta.imported_from, "Hand[book] v2.DOCX");
  EXPECT_EQ(meta.imported_sha256, sha256_hex(docx));
  EXPECT_EQ(meta.imported_on, "2024-03-01");
  EXPECT_EQ(meta.imported_original, asset);
  EXPECT_EQ(message("HEAD"), "Adopt Hand[book] v2.DOCX as PRO-001\n\n");
  EXPECT_EQ(repo_.verify_commit("HEAD").exit_code, 0);
  EXPECT_EQ(repo_.git_text({"show", "--name-only", "--format=", "HEAD"}), "PRO-001.md\n" + asset);
}

TEST_F(ImportDrafts, AdoptionAppendsTheLinkAndForADecodablePictureThePicture) {
  write_file(files_ / "pic.jpeg", jpeg_of(30, 20));
  write_file(files_ / "fake.png", "not a picture");
  write_file(files_ / "back\\slash.gif", "gif bytes");
  struct Case {
    std::string file;
    std::string ext;
    bool picture_line;
    std::string escaped;
  };
  const Case cases[] = {{"pic.jpeg", "jpg", true, "pic.jpeg"},
                        {"fake.png", "png", false, "fake.png"},
                        {"back\\slash.gif", "gif", false, "back\\\\slash.gif"}};
  for (const Case& c : cases) {
    repo_.git({"checkout", "-q", "main"});
    const AdoptRequest request{.doc_type = "REC", .title = "T", .author = "Ann Author",
                               .created = "2024-03-01", .source = files_ / c.file, .cover_body = "Cover\n"};
    auto ref = adopt_file_as_draft(repo_.keyring(), test::open_session(repo_.path()), request);
    ASSERT_TRUE(ref) << c.file << ": " << ref.error().detail;
    const std::string asset = "assets/" + sha256_hex(read_file(files_ / c.file)) + "." + c.ext;
    std::string expected = "Cover\n\n[" + c.escaped + "](" + asset + ")\n";
    if (c.picture_line) expected += "\n![" + c.escaped + "](" + asset + ")\n";
    EXPECT_EQ(body_of(*ref), expected) << c.file;
    EXPECT_FALSE(head_of(*ref).legacy_id);
  }
}

TEST_F(ImportDrafts, TooLargeOrUnreadableSourcesAreRefusedBeforeAnIdIsTaken) {
  write_file(files_ / "big.pdf", std::string(kImportLimit + 1, 'p'));
  const std::string refs_before = repo_.git({"for-each-ref"});
  for (const fs::path& source : {files_ / "big.pdf", fs::path("/dev/zero"), files_ / "missing.pdf"}) {
    const AdoptRequest adopt{.doc_type = "PRO", .title = "T", .author = "A",
                             .created = "2024-03-01", .source = source, .cover_body = "x"};
    EXPECT_FALSE(adopt_file_as_draft(repo_.keyring(), test::open_session(repo_.path()), adopt)) << source;
    const ConvertRequest convert{.doc_type = "PRO", .title = "T", .author = "A",
                                 .created = "2024-03-01", .source = source, .hint = "h", .body = "x"};
    EXPECT_FALSE(convert_file_to_draft(repo_.keyring(), test::open_session(repo_.path()), convert)) << source;
  }
  const AdoptRequest big{.doc_type = "PRO", .title = "T", .author = "A",
                         .created = "2024-03-01", .source = files_ / "big.pdf", .cover_body = "x"};
  EXPECT_EQ(adopt_file_as_draft(repo_.keyring(), test::open_session(repo_.path()), big).error().code, CoreErrorCode::asset_too_large);
  EXPECT_EQ(repo_.git({"for-each-ref"}), refs_before);
}

TEST_F(ImportDrafts, AConversionStoresSourceAndUsedPicturesAndPutsTheGuidanceLineOnTop) {
  write_file(files_ / "handbook.docx", "docx bytes");
  const std::string jpeg = jpeg_of(40, 30);
  const std::vector<ConvertImage> images{{"@@IMG1@@", "jpeg", jpeg},
                                         {"@@IMG2@@", "jpg", jpeg},
                                         {"@@UNUSED@@", "gif", "whatever"}};
  const ConvertRequest request{.doc_type = "PRO", .title = "Handbook",
                               .author = "Ann Author", .created = "2024-03-01", .source = files_ / "handbook.docx",
                               .supersedes = "PRO-000", .hint = "  Check the\nconverted   tables ",
                               .body = "# Handbook\n\n![a](@@IMG1@@) ![b](@@IMG2@@)\n", .images = images};
  auto ref = convert_file_to_draft(repo_.keyring(), test::open_session(repo_.path()), request);
  ASSERT_TRUE(ref) << ref.error().detail;
  const std::string picture = "assets/" + sha256_hex(normalize_image(jpeg, "jpg").value()) + ".jpg";
  const std::string source = "assets/" + sha256_hex("docx bytes") + ".docx";
  EXPECT_EQ(body_of(*ref), "> \xE2\x9C\x8E Check the converted tables\n\n# Handbook\n\n![a](" + picture + ") ![b](" +
                               picture + ")\n");
  EXPECT_EQ(message("HEAD"), "Convert handbook.docx into PRO-001\n\n");
  EXPECT_EQ(repo_.verify_commit("HEAD").exit_code, 0);
  EXPECT_EQ(repo_.git_text({"show", "--name-only", "--format=", "HEAD"}), "PRO-001.md\n" + source + "\n" + picture);
  const DocumentMeta meta = head_of(*ref);
  EXPECT_EQ(meta.supersedes, "PRO-000");
  EXPECT_FALSE(meta.legacy_id);
  EXPECT_EQ(meta.imported_original, source);
  EXPECT_EQ(meta.imported_sha256, sha256_hex("docx bytes"));
}

TEST_F(ImportDrafts, GuidanceLineRules) {
  EXPECT_EQ(with_guidance_line("Body\n", " \t ", "handbook.docx"), "> \xE2\x9C\x8E handbook.docx\n\nBody\n");
  EXPECT_EQ(with_guidance_line("Fill {{in}}\n", "hint", "x"), "Fill {{in}}\n");
  EXPECT_EQ(with_guidance_line("> \xE2\x9C\x8E already\n", "hint", "x"), "> \xE2\x9C\x8E already\n");
}

TEST_F(ImportDrafts, ConversionRefusalsWriteNothing) {
  write_file(files_ / "notes.md", "# Notes\n");
  const std::string jpeg = jpeg_of(8, 8);
  struct Case {
    std::string name;
    std::vector<ConvertImage> images;
    CoreErrorCode code;
  };
  const Case cases[] = {
      {"empty token", {{"", "png", jpeg}}, CoreErrorCode::asset_invalid},
      {"gif", {{"@P@", "gif", jpeg}}, CoreErrorCode::asset_invalid},
      {"upper-case extension", {{"@P@", "PNG", jpeg}}, CoreErrorCode::asset_invalid},
      {"undecodable", {{"@P@", "png", "junk"}}, CoreErrorCode::asset_invalid},
      {"too large", {{"@P@", "png", std::string(kImportLimit + 1, 'x')}}, CoreErrorCode::asset_too_large},
  };
  const std::string refs_before = repo_.git({"for-each-ref"});
  for (const Case& c : cases) {
    const ConvertRequest request{.doc_type = "PRO", .title = "T", .author = "A",
                                 .created = "2024-03-01", .source = files_ / "notes.md", .hint = "h",
                                 .body = "see @P@\n", .images = c.images};
    auto ref = convert_file_to_draft(repo_.keyring(), test::open_session(repo_.path()), request);
    ASSERT_FALSE(ref) << c.name;
    EXPECT_EQ(ref.error().code, c.code) << c.name;
  }
  EXPECT_EQ(repo_.git({"for-each-ref"}), refs_before);
  EXPECT_FALSE(fs::exists(repo_.path() / "assets"));
}

TEST(ViewingCopy, APrivateReadOnlyCopyReplacedOnEachView) {
  test::DraftRepo repo;
  test::TempDir runtime;
  write_file(repo.path() / "assets" / "a.pdf", "pdf one");
  const fs::path folder = runtime / "tarvo-attachments";
  auto copy = copy_asset_for_viewing(repo.path(), "assets/a.pdf#page=2", folder);
  ASSERT_TRUE(copy) << copy.error().detail;
  EXPECT_EQ(*copy, folder / "a.pdf");
  EXPECT_EQ(read_file(*copy), "pdf one");
  struct stat facts {};
  ASSERT_EQ(::stat(folder.c_str(), &facts), 0);
  EXPECT_EQ(facts.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(copy->c_str(), &facts), 0);
  EXPECT_EQ(facts.st_mode & 0777, 0400u);

  write_file(repo.path() / "assets" / "a.pdf", "pdf two");
  copy = copy_asset_for_viewing(repo.path(), "assets/a.pdf", folder);
  ASSERT_TRUE(copy) << copy.error().detail;
  EXPECT_EQ(read_file(*copy), "pdf two");

  EXPECT_EQ(copy_asset_for_viewing(repo.path(), "assets/sub/a.pdf", folder).error().code, CoreErrorCode::invalid_path);
  EXPECT_EQ(copy_asset_for_viewing(repo.path(), "assets/none.pdf", folder).error().code, CoreErrorCode::read_failed);
}

TEST(ViewingCopy, RefusesAViewingFolderThatIsALinkOrOpenToOthers) {
  test::DraftRepo repo;
  test::TempDir runtime;
  write_file(repo.path() / "assets" / "a.pdf", "pdf");
  fs::create_directory(runtime / "real");
  fs::create_symlink(runtime / "real", runtime / "linked");
  EXPECT_EQ(copy_asset_for_viewing(repo.path(), "assets/a.pdf", runtime / "linked").error().code,
            CoreErrorCode::read_failed);
  fs::create_directory(runtime / "open");
  fs::permissions(runtime / "open", fs::perms::all);
  EXPECT_EQ(copy_asset_for_viewing(repo.path(), "assets/a.pdf", runtime / "open").error().code,
            CoreErrorCode::read_failed);
  EXPECT_TRUE(fs::is_empty(runtime / "real"));
}

TEST(ViewingCopy, OnlyPassiveTypesAreOpened) {
  for (std::string_view passive : {"pdf", "PNG", "jpg", "txt", "docx", "xlsx", "odt"}) EXPECT_TRUE(is_passive_asset_type(passive));
  for (std::string_view active : {"sh", "exe", "desktop", "html", "jar", "docm", "bin", "svg", "SVG", ""}) {
    EXPECT_FALSE(is_passive_asset_type(active)) << active;
  }
}

}  // namespace
}  // namespace tarvo::core
