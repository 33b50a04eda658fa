// The release PDF pipeline.

#include "features/export/release_pdf.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <utility>

#include "base/fs.hpp"
#include "base/sha.hpp"
#include "base/text.hpp"
#include "base/utf8.hpp"
#include "content/document/assets.hpp"
#include "content/frontmatter/reader.hpp"
#include "features/export/typst_body.hpp"
#include "features/export/typst_sections.hpp"
#include "features/export/typst_text.hpp"
#include "git/document_tags.hpp"
#include "git/repository.hpp"
#include "trust/signing/release_tag_check.hpp"
#include "lifecycle/version_history.hpp"
#include "trust/company/company_settings.hpp"
#include "trust/signing/release_record.hpp"
#include "trust/chain/verify_release.hpp"

namespace tarvo::core {
namespace {

namespace fs = std::filesystem;

// Upper limit for every image width that `usable_export_image` returns; at its factor of 0.75, a
// bitmap reaches it at 612 pixels.
constexpr double kFullWidth = 459.0;

// Like the three readers below, this does no bounds check: the caller must have made sure that the
// bytes exist. The step through uint8 keeps bytes from 0x80 up from being sign-extended into the
// higher bits.
std::uint32_t be32(std::string_view b, std::size_t at) {
  return (std::uint32_t(std::uint8_t(b[at])) << 24) | (std::uint32_t(std::uint8_t(b[at + 1])) << 16) |
         (std::uint32_t(std::uint8_t(b[at + 2])) << 8) | std::uint32_t(std::uint8_t(b[at + 3]));
}
std::uint32_t be16(std::string_view b, std::size_t at) {
  return (std::uint32_t(std::uint8_t(b[at])) << 8) | std::uint32_t(std::uint8_t(b[at + 1]));
}
std::uint32_t le16(std::string_view b, std::size_t at) {
  return std::uint32_t(std::uint8_t(b[at])) | (std::uint32_t(std::uint8_t(b[at + 1])) << 8);
}
std::uint32_t le24(std::string_view b, std::size_t at) {
  return le16(b, at) | (std::uint32_t(std::uint8_t(b[at + 2])) << 16);
}

// The pixel width from the image's header alone; none for an unknown or broken one.
std::optional<std::uint32_t> bitmap_width(std::string_view b) {
  // A PNG opens with 8 signature bytes and a 4-byte chunk length, so the IHDR name sits at 12 and
  // the width at 16, highest byte first.
  if (b.size() >= 24 && b.starts_with("\x89PNG\r\n\x1a\n") && b.substr(12, 4) == "IHDR") return be32(b, 16);
  if (b.size() >= 10 && (b.starts_with("GIF87a") || b.starts_with("GIF89a"))) return le16(b, 6);
  // 30 bytes cover the deepest read of the three chunk kinds below, so none of them checks the
  // size again.
  if (b.size() >= 30 && b.starts_with("RIFF") && b.substr(8, 4) == "WEBP") {
    const std::string_view chunk = b.substr(12, 4);
    // The extended header stores the width less one in 24 bits: bytes 1F 03 00 read as 799 and
    // mean 800.
    if (chunk == "VP8X") return le24(b, 24) + 1;
    // After the 0x2f signature byte come 14 bits of width less one; the mask drops the two bits
    // that already belong to the height.
    if (chunk == "VP8L" && std::uint8_t(b[20]) == 0x2f) return (le16(b, 21) & 0x3fff) + 1;
    // The lossy form stores the width itself, not less one, in 14 bits after the start code; the
    // top two bits are a scaling hint.
    if (chunk == "VP8 " && b.substr(23, 3) == "\x9d\x01\x2a") return le16(b, 26) & 0x3fff;
    return std::nullopt;
  }
  if (b.size() >= 4 && std::uint8_t(b[0]) == 0xff && std::uint8_t(b[1]) == 0xd8) {
    std::size_t at = 2;
    // JPEG has no fixed place for the width, so the segments are walked until a frame header turns
    // up. Each round needs four bytes: the marker and the length.
    while (at + 4 <= b.size()) {
      if (std::uint8_t(b[at]) != 0xff) return std::nullopt;
      const std::uint8_t marker = std::uint8_t(b[at + 1]);
      // A marker may be preceded by extra 0xff fill bytes; stepping one byte lets the last of them
      // start the marker.
      if (marker == 0xff) {
        ++at;
        continue;
      }
      // These markers stand alone without a length field, so reading one would take the following
      // data for a length.
      if (marker == 0xd8 || marker == 0x01 || (marker >= 0xd0 && marker <= 0xd7)) {
        at += 2;
        continue;
      }
      const std::uint32_t length = be16(b, at + 2);
      // The three codes left out lie in the frame range but carry tables or are reserved, not
      // dimensions.
      const bool frame = marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc;
      if (frame) {
        // Marker, length, precision and height fill the first seven bytes, so the width is at 7
        // and 8 and nine bytes must be there.
        if (at + 9 > b.size()) return std::nullopt;
        return be16(b, at + 7);
      }
      if (length < 2) return std::nullopt;
      // The length counts its own two bytes but not the marker: a length of 16 moves on by 18.
      at += 2 + length;
    }
  }
  return std::nullopt;
}

// Only 64 lower-case hex digits before the first dot count. For any other name
// `read_checked_asset` makes no hash comparison.
bool is_content_address(std::string_view name) {
  const std::string_view stem = name.substr(0, name.find('.'));
  return stem.size() == 64 && std::all_of(stem.begin(), stem.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// An asset's bytes, read once: a regular file (no link) directly in the working folder's
// assets/ folder. A content-addressed name must match the bytes: a mismatch means the file
// changed after the verification, and the export is refused rather than print other bytes.
Result<std::optional<std::string>> read_checked_asset(const fs::path& root, std::string_view asset_path) {
  const fs::path path = root / fs::path(std::string(asset_path));
  std::error_code ec;
  // symlink_status describes the link itself, not its target, so a link fails the regular-file
  // test. An asset that fails here gives an empty success, which leaves the image out without
  // stopping the export.
  const auto status = fs::symlink_status(path, ec);
  if (ec || !fs::is_regular_file(status)) return std::optional<std::string>();
  const auto status_dir = fs::symlink_status(root / kAssetFolder, ec);
  if (ec || !fs::is_directory(status_dir)) return std::optional<std::string>();
  auto bytes = read_file_bytes(path);
  if (!bytes) return std::optional<std::string>();
  const std::string name = path.filename().string();
  if (is_content_address(name) && sha256_hex(*bytes) != name.substr(0, 64)) {
    return fail(CoreErrorCode::release_unverified, "an asset changed after the verification: " + name);
  }
  return std::optional<std::string>(std::move(*bytes));
}

std::vector<std::string> approver_names_of(const VerificationReport& report) { return report.approver_names; }

}  // namespace

// The extension, matched exactly in lower case, only chooses between SVG and bitmap; a bitmap's
// real format is taken from its bytes. A bitmap of 200 pixels gives 150, one of 800 gives 600 and
// is cut to 459. An SVG without a readable viewBox width takes 422.28.
std::optional<double> usable_export_image(std::string_view asset_path, std::string_view bytes) {
  const auto dot = asset_path.rfind('.');
  const std::string_view extension = dot == std::string_view::npos ? asset_path : asset_path.substr(dot + 1);
  if (extension == "svg") return std::min(svg_viewbox_width(utf8_lossy(bytes)).value_or(422.28), kFullWidth);
  if (extension != "png" && extension != "jpg" && extension != "gif" && extension != "webp") return std::nullopt;
  auto pixels = bitmap_width(bytes);
  if (!pixels || *pixels == 0) return std::nullopt;
  return std::min(*pixels * 0.75, kFullWidth);
}

Result<ReleaseTypstProject> build_release_typst(const fs::path& document_path, const ExportStrings& strings,
                                                const std::vector<std::string>& diagrams) {
  // The document is read once: these bytes are checked against the signed hash and rendered.
  auto bytes = read_file_bytes(document_path);
  if (!bytes) return fail(CoreErrorCode::read_failed, "cannot read " + document_path.string());
  if (!is_valid_utf8(*bytes)) return fail(CoreErrorCode::read_failed, "not UTF-8: " + document_path.string());
  ParsedDocument document = TRY(parse_document(*bytes));
  const DocumentMeta& meta = document.meta;
  // The document's own claim is only an early way out before the repository is opened; the
  // verification below decides.
  if (!meta.status || (*meta.status != "released" && *meta.status != "retired")) {
    return fail(CoreErrorCode::not_released, "the document is not released");
  }
  if (!meta.doc_id) return fail(CoreErrorCode::not_released, "the document has no doc_id");

  // One repository for the verification, the release tag, the company file and the versions.
  RepoSession session(document_path);
  const VerificationReport report = TRY(verify_release(session, document_path));
  if (report.status == VerificationStatus::no_release) return fail(CoreErrorCode::not_released, "no release");
  if (report.status != VerificationStatus::verified) {
    return fail(CoreErrorCode::release_unverified, std::string(verification_status_text(report.status)));
  }
  git_repository* repo = TRY(session.repository());
  const auto latest = TRY(latest_counting_release(repo, *meta.doc_id, {}, TRY(check_main_chain(repo))));
  if (!latest) return fail(CoreErrorCode::not_released, "no release tag");
  auto parsed = parse_release_message(latest->message);
  if (!parsed) return fail(CoreErrorCode::not_released, "the release record does not read");
  // `verify_release` was given the path, not these bytes, so the file could have differed when it
  // was read there. This comparison ties the very bytes being rendered to the signed record.
  if (sha256_hex(*bytes) != parsed->record.content_sha256) {
    return fail(CoreErrorCode::release_unverified, "the document changed after the verification");
  }
  const ReleaseFacts facts{parsed->record.content_sha256, parsed->record.approver_name, parsed->record.approver_role,
                           parsed->fingerprint, parsed->record.signed_at};

  const CompanySettings company = TRY(read_company_file(session));
  const fs::path root = TRY(session.root());

  AssetWidths widths;
  std::vector<ExportFile> files;
  for (const std::string& asset : asset_references(document.body)) {
    auto asset_bytes = TRY(read_checked_asset(root, asset));
    if (!asset_bytes) continue;
    auto width = usable_export_image(asset, *asset_bytes);
    if (!width) continue;
    // Width and file are recorded together, so the body conversion knows a width for exactly those
    // assets whose bytes go along. The bytes are moved away only after their width has been
    // measured.
    widths.emplace(asset, *width);
    push_typst_file(files, ExportFile{asset, std::move(*asset_bytes)});
  }
  TypstBody body = convert_body_to_typst(document.body, diagrams, widths);
  for (ExportFile& file : body.files) push_typst_file(files, std::move(file));

  // For doc_id "QP-7" and version "1.2" this gives "release/QP-7/1.2"; without a version the text
  // ends in "/".
  const std::string release_tag = fmt::format("release/{}/{}", *meta.doc_id, meta.version.value_or(""));
  const std::string file_name = utf8_lossy(document_path.filename().string());

  // Built from top to bottom in printed order, so moving one of the calls below moves its part of
  // the document.
  std::string source;
  source.reserve(body.text.size() + 4096);
  write_typst_preamble(source, meta, company.name, strings);
  write_title_block(source, meta, company, strings);
  // Three headings print no table of contents, four do.
  if (body.heading_count > 3) {
    push_line(source, fmt::format("#outline(title: [{}], depth: 3)", escape_typst_markup(strings.contents)));
    push_line(source, "#v(10pt)");
  }
  source += body.text;
  auto versions = list_document_versions(session, *meta.doc_id);
  // A failed version listing does not stop the export, unlike the steps above: the history is then
  // written from an empty list.
  write_revision_history(source, strings, versions ? *versions : std::vector<VersionEntry>{});
  write_verification_annex(source, strings, facts, approver_names_of(report), release_tag, file_name);
  return ReleaseTypstProject{std::move(source), std::move(files)};
}

Result<std::string> render_release_pdf(const fs::path& document_path, const ExportStrings& strings,
                                       const std::vector<std::string>& diagrams, const TypstEngine& engine) {
  // Any refusal while building returns here, so the engine only runs for a document that passed
  // every check.
  ReleaseTypstProject project = TRY(build_release_typst(document_path, strings, diagrams));
  return compile_typst_pdf(project.source, project.files, engine);
}

}  // namespace tarvo::core
