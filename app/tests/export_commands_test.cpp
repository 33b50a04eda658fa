// export_pdf end to end through tarvo-invoke, with the save dialog and the opener stood in for:
// a real release made by the commands, a real PDF from the engine, judged by qpdf, pdffonts
// and pdftotext, and the annex's commands run in a clone of the repository.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/sha.hpp"
#include "features/export/export_strings.hpp"
#include "features/export/typst_compile.hpp"
#include "support/command_harness.hpp"
#include "support/command_repo.hpp"
#include "support/company_repo.hpp"
#include "support/invoke_process.hpp"
#include "support/test_env.hpp"

namespace tarvo::app {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::git_in;
using test::invoke_program;
using test::TempDir;

// Base of the signing times: revision n is signed n * 86400 seconds later, so the sixth one (n =
// 5) falls on 2024-03-06 at noon UTC.
constexpr std::int64_t kSignedAt = 1709294400;  // 2024-03-01 12:00 UTC
// The apostrophe, ampersand, double quotes and umlaut must come through JSON and typesetting
// unchanged: the first test looks for this exact name in the text of the PDF.
constexpr std::string_view kCompany = "O'Hara & Sons \"Präzision\" GmbH";
// The apostrophe makes the annex quote the name for the shell; the first test runs that command
// and checks its quoting.
constexpr std::string_view kSigner = "Ana O'Neil";

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Runs of white space as one space: lines wrap wherever the layout puts them.
std::string flat(const std::string& text) {
  std::string out;
  for (char c : text) {
    // pdftotext ends a page with a form feed, so that counts as white space too.
    const bool space = c == ' ' || c == '\n' || c == '\t' || c == '\f' || c == '\r';
    // Drops white space at the start and after a space already written: "a \n\f b" becomes "a b".
    // A run at the very end still leaves one space.
    if (space && (out.empty() || out.back() == ' ')) continue;
    out.push_back(space ? ' ' : c);
  }
  return out;
}

using test::request;

constexpr auto split_lines = test::lines;

// Builds the `strings` argument of export_pdf. A watermark is used twice: "Retired" becomes both
// the watermark and the status_value. Without one the status reads "Released" and the watermark is
// sent as an explicit null, so the key is present either way.
json english_labels(const std::optional<std::string>& watermark) {
  json s = {
      {"status_value", watermark.value_or("Released")}, {"process", "Process"}, {"author", "Author"},
      {"reviewed_by", "Reviewed by"}, {"approved_by", "Approved by"}, {"also_approved_by", "Also approved by"},
      {"next_review", "Next review"}, {"clauses", "Clauses addressed"}, {"company", "Company"},
      {"address", "Address"}, {"contact", "Contact"}, {"country_name", "Austria"}, {"vat", "VAT / UID"},
      {"contents", "Contents"},
      {"uncontrolled", "Printed or exported copies are uncontrolled — the signed release in the QMS remains authoritative."},
      {"history_title", "Revision history"}, {"history_version", "Version"}, {"history_date", "Approved"},
      {"history_status", "Status"}, {"history_approved", "Approved by"}, {"status_released", "Released"},
      {"status_superseded", "Superseded"}, {"status_retired", "Retired"}, {"figure_word", "Figure"},
      {"legacy_id", "Legacy ID"}, {"imported_from", "Imported from"}, {"annex_title", "Verification annex"},
      {"annex_intro", "This PDF is a rendering of a signed controlled document. The authoritative artifact is the "
                      "Markdown file at the release tag below in the company's QMS repository; its release signature "
                      "can be verified independently of tarvo."},
      {"content_hash", "Content hash (SHA-256)"}, {"signed_by", "Signed by"}, {"signed_at", "Signed at"},
      {"fingerprint", "Key fingerprint"}, {"release_tag", "Release tag"}, {"verify_title", "Verify without tarvo"},
      {"verify_step1", "In the QMS repository, read the signed release record from the git tag — the first line is "
                       "the record, the rest is the SSH signature:"},
      {"verify_step2", "Re-hash the document file and compare it with the content hash above — any change breaks the match:"},
      {"verify_step3", "Verify the signature over the record line against the company trust list (.tarvo-signers.json), "
                       "using the OpenSSH tools:"},
      {"rendered_note", "Rendered by tarvo from the signed release on 2024-03-09."}, {"lang", "en"}};
  s["watermark"] = watermark ? json(*watermark) : json(nullptr);
  return s;
}

// A 600 × 200 PNG: a blue band on white, written by Python's standard library.
std::string make_png() {
  // The doubled backslashes leave the escapes for Python to read. Each row begins with a zero
  // byte, the PNG filter type "none", followed by three bytes per pixel; without it the rows would
  // be shifted and the picture unreadable.
  const char* script =
      "import sys, zlib, struct\n"
      "w, h = 600, 200\n"
      "rows = b''.join(b'\\x00' + b''.join((b'\\x1d\\x4e\\xd8' if 60 < y < 140 and 40 < x < 560 else b'\\xff\\xff\\xff') for x in range(w)) for y in range(h))\n"
      "def chunk(t, d): return struct.pack('>I', len(d)) + t + d + struct.pack('>I', zlib.crc32(t + d) & 0xffffffff)\n"
      "sys.stdout.buffer.write(b'\\x89PNG\\r\\n\\x1a\\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, 2, 0, 0, 0)) + chunk(b'IDAT', zlib.compress(rows)) + chunk(b'IEND', b''))\n";
  return test::run({"python3", "-c", script}).out;
}

// The drawing for the one mermaid block in body_text; export_request sends it as the single entry
// of `diagrams`.
constexpr std::string_view kDiagramSvg =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 400 120"><rect x="10" y="10" width="150" height="60" rx="8" fill="#eef2ff" stroke="#1d4ed8"/><rect x="240" y="10" width="150" height="60" rx="8" fill="#eef2ff" stroke="#1d4ed8"/><line x1="160" y1="40" x2="240" y2="40" stroke="#1d4ed8" stroke-width="2"/></svg>)";

// Markdown with the constructs the export has to set: links inside and outside the handbook,
// footnotes, a table, lists, a picture with a title, a diagram and a quotation. The text checks
// look for some of these phrases, so a change of wording here needs one there. The revision number
// makes the body differ from release to release.
std::string body_text(const std::string& png_name, int revision) {
  return "# Purpose\n\nThis procedure controls *documented information* of O'Hara & Sons [^scope]. It applies to "
         "every process in the handbook; see [the policy](POL-001) and "
         "[ISO's site](https://www.iso.org/standard/62085.html).\n\n"
         "# Responsibilities\n\n| Role | Duty |\n|---|---|\n| Quality manager | Keeps the register and releases "
         "documents |\n| Process owner | Drafts and reviews the documents of the process |\n\n"
         "# Process\n\n1. Draft the change.\n2. Review it against the requirement.\n3. Release it.\n\n"
         "![Document flow](assets/" + png_name + " \"The document flow\")\n\n"
         "```mermaid\ngraph LR\n  Draft --> Released\n```\n\n"
         "- [x] Register kept\n- [ ] Yearly review scheduled\n\n"
         "# Records\n\n> Records are retained for ten years.[^retention]\n\n"
         "Revision " + std::to_string(revision) + " of this procedure.\n\n"
         "[^scope]: Including the site in Graz.\n"
         "[^retention]: Longer where a customer contract asks for it.\n";
}

class ExportCommands : public ::testing::Test {
 protected:
  // Stops with the path if the program is not there. Just the output folder is made; the
  // repository folder is left for create_repository.
  void SetUp() override {
    ASSERT_TRUE(fs::exists(invoke_program())) << invoke_program();
    fs::create_directories(out_dir);
  }

  // Answers stand in the order of the requests, one for each. `err` is filled by invoke; session
  // leaves it empty.
  struct Run {
    std::vector<json> answers;
    std::string err;
  };

  // One tarvo-invoke process: the same device for all requests. The picture is put into the
  // repository once it exists (a new repository needs an empty folder).
  Run session(const std::vector<json>& requests, const std::vector<std::string>& options) {
    std::vector<std::string> all = {"--opened-log", (out_dir / "opened.log").string()};
    all.insert(all.end(), options.begin(), options.end());
    test::InvokeProcess driver(invoke_program(), config.path(), all);
    Run run;
    for (const json& r : requests) {
      run.answers.push_back(driver.call(r["cmd"].get<std::string>(), r["args"]));
      // The picture joins the first draft as the editor's attachment would.
      if (r["cmd"] == "new_document" && !fs::exists(repo / "assets" / png_name)) {
        // Happens once per repository: the refusal test makes a second document, and by then the
        // file exists. It must come before the next request, since the save_document that follows
        // new_document for PRO-001 sends a body that names the picture.
        write_asset();
        git_in(repo, {"add", "assets"});
        // The identity is given on the command line so that the commit does not depend on the git
        // configuration of the machine.
        git_in(repo, {"-c", "user.name=Ana", "-c", "user.email=ana@example.org", "commit", "-q", "-m", "Add the picture"});
      }
    }
    return run;
  }

  // One request (or a few) in a process of its own, with the environment given.
  Run invoke(const std::vector<json>& requests, const std::vector<std::string>& options,
             const std::vector<std::string>& env = {}) {
    std::string input;
    // dump() without an indent escapes line breaks inside strings, so one request is exactly one
    // line of input.
    for (const json& r : requests) input += r.dump() + "\n";
    // The program is started through `env`, which takes leading NAME=value words as variables for
    // that process alone. With an empty list it simply runs the program.
    std::vector<std::string> argv = {"env"};
    argv.insert(argv.end(), env.begin(), env.end());
    argv.insert(argv.end(), {invoke_program().string(), "--config-dir", config.path().string(), "--credential-store",
                             "memory", "--opened-log", (out_dir / "opened.log").string()});
    argv.insert(argv.end(), options.begin(), options.end());
    const auto result = test::run(argv, {}, input);
    // A refused command still ends with exit code 0; the refusal is in the answer. Another code
    // means that the program itself failed.
    EXPECT_EQ(result.exit_code, 0) << result.err;
    Run run{{}, result.err};
    for (const std::string& line : split_lines(result.out)) run.answers.push_back(json::parse(line));
    return run;
  }

  json with_doc(json extra) {
    json args = {{"repoPath", repo.string()}, {"docPath", doc.string()}};
    // A key in `extra` replaces one of the same name, so a caller can also point the request at
    // another document.
    args.update(extra);
    return args;
  }

  json export_request(const std::optional<std::string>& watermark = std::nullopt) {
    // The proposed fileName is the same in every call, whichever version is exported. Where the
    // PDF goes is decided by the answer of the save dialog, which a test sets with
    // --save-dialog-answer. The inner braces make `diagrams` an array of one string.
    return request("export_pdf", {{"docPath", doc.string()},
                                  {"strings", english_labels(watermark)},
                                  {"diagrams", {std::string(kDiagramSvg)}},
                                  {"fileName", "PRO-001-v1.5"}});
  }

  // A procedure released six times (a long history), with a picture asset and a diagram.
  std::vector<json> release_history_requests() {
    // Tests cut this list by position, so the order is part of the contract. Entries 0 and 1
    // create the repository and the document, 2 to 4 save, approve and release the first version;
    // resize(3) therefore leaves a saved draft and resize(5) one release. Later revisions add four
    // requests each, 25 in all.
    std::vector<json> requests = {
        request("create_repository",
                {{"path", repo.string()}, {"companyName", std::string(kCompany)}, {"yourName", std::string(kSigner)}}),
        request("new_document", {{"path", repo.string()}, {"docType", "PRO"}, {"title", "Control of documented information"},
                                 {"created", "2024-02-01"}, {"locale", "en"}}),
    };
    for (int revision = 0; revision < 6; ++revision) {
      if (revision > 0) {
        // Five minor bumps after the first release lead to 1.5, the version named in the expected
        // tag and title block.
        requests.push_back(request("start_new_version", with_doc({{"bump", "minor"}, {"created", "2024-03-02"}})));
      }
      requests.push_back(request("save_document", with_doc({{"body", body_text(png_name, revision)},
                                                            {"addresses", {"7.5", "7.5.3"}},
                                                            {"process", "Document control"}})));
      requests.push_back(request("approve_document", with_doc({{"signedAt", kSignedAt + revision * 86400}})));
      // The day is one digit put after "0", which holds for up to nine revisions; here it runs
      // from 2024-03-01 to 2024-03-06, in step with signedAt.
      json release = with_doc({{"releasedOn", "2024-03-0" + std::to_string(revision + 1)},
                               {"signedAt", kSignedAt + revision * 86400}});
      // The note appears in the revision history. The exported body says "Revision 5", so finding
      // "Revision 4" in the PDF shows that the history was printed.
      release["changeNote"] = "Revision " + std::to_string(revision);
      requests.push_back(request("release_document", release));
    }
    return requests;
  }

  void write_asset() {
    fs::create_directories(repo / "assets");
    test::write_file(repo / "assets" / png_name, png);
  }

  std::string tool(const std::vector<std::string>& argv) {
    const auto result = test::run(argv);
    // EXPECT and not ASSERT, because ASSERT cannot be used in a function that returns a value.
    // After a failure the caller goes on with whatever output there was.
    EXPECT_EQ(result.exit_code, 0) << argv[0] << ": " << result.err;
    return result.out;
  }

  void save_pages(const fs::path& pdf, const std::string& prefix) {
#ifdef TARVO_ARTIFACT_DIR
    // With the macro set at build time, the pages are kept as pictures for a person to look at;
    // pdftoppm adds the page number and extension to the prefix. Nothing compares them. Without
    // the macro the function does nothing.
    const fs::path artifacts = TARVO_ARTIFACT_DIR;
    fs::create_directories(artifacts);
    tool({"pdftoppm", "-png", "-r", "70", pdf.string(), (artifacts / prefix).string()});
#else
    (void)pdf;
    (void)prefix;
#endif
  }

  // Members are initialised in the order of their declaration, so `dir` has to stand before the
  // paths built from it, and `png` before the name computed from its bytes.
  TempDir dir;
  TempDir config;
  fs::path repo = dir / "qms";
  fs::path doc = repo / "PRO-001.md";
  fs::path out_dir = dir / "out";
  std::string png = make_png();
  // The file name is the hash of the content, and both write_asset and body_text use it, so the
  // picture and the link to it cannot drift apart.
  std::string png_name = core::sha256_hex(png) + ".png";
};

TEST_F(ExportCommands, WritesAControlledCopyWhoseAnnexChecksOut) {
  if (!fs::exists(core::default_typst_engine().helper)) GTEST_SKIP() << "the PDF engine is not installed";
  // The space in the name checks that the path reaches the dialog answer, the file and the opener
  // in one piece.
  const fs::path pdf = out_dir / "PRO-001 copy.pdf";
  std::vector<json> requests = release_history_requests();
  requests.push_back(export_request());
  const Run run = session(requests, {"--save-dialog-answer", pdf.string()});
  ASSERT_EQ(run.answers.size(), requests.size()) << run.err;
  // Each command builds on the ones before it, so the test stops at the first refusal and prints
  // its position in the list.
  for (std::size_t i = 0; i < run.answers.size(); ++i) ASSERT_TRUE(run.answers[i].contains("ok")) << i << ": " << run.answers[i];
  EXPECT_EQ(run.answers.back(), json({{"ok", pdf.string()}}));
  // Comparing the whole log shows that the PDF was opened once and nothing else was.
  EXPECT_EQ(test::read_file(out_dir / "opened.log"), "open " + pdf.string() + "\n");
  save_pages(pdf, "export-released");

  // A sound PDF/A-2b file with every font embedded.
  tool({"qpdf", "--check", pdf.string()});
  const fs::path plain = out_dir / "plain.pdf";
  // QDF form without object streams unpacks the file, so the metadata and dictionary keys can be
  // found by a plain text search; in the packed file they could be hidden in compressed streams.
  tool({"qpdf", "--qdf", "--object-streams=disable", pdf.string(), plain.string()});
  const std::string raw = test::read_file(plain);
  EXPECT_TRUE(has(raw, "<pdfaid:part>2</pdfaid:part>"));
  EXPECT_TRUE(has(raw, "<pdfaid:conformance>B</pdfaid:conformance>"));
  EXPECT_TRUE(has(raw, "/OutputIntents"));
  EXPECT_TRUE(has(raw, "/GTS_PDFA1"));
  const std::vector<std::string> fonts = split_lines(tool({"pdffonts", pdf.string()}));
  // pdffonts prints two header lines first. More than two lines means at least one font, and the
  // loop starts at index 2.
  ASSERT_GT(fonts.size(), 2u);
  std::string families;
  for (std::size_t i = 2; i < fonts.size(); ++i) {
    EXPECT_TRUE(has(fonts[i], " yes ")) << fonts[i];
    families += fonts[i].substr(0, fonts[i].find(' ')) + "\n";
  }
  for (const std::string& font : split_lines(families)) {
    // An embedded subset has a tag before its name: "ABCDEF+DejaVuSansMono" gives
    // "DejaVuSansMono". Without a plus sign find returns npos, npos + 1 wraps to 0, and the whole
    // name is kept.
    const std::string name = font.substr(font.find('+') + 1);
    EXPECT_TRUE(name.starts_with("LibertinusSerif") || name.starts_with("DejaVuSansMono") ||
                name.starts_with("NewCM"))
        << "a font nobody named: " << font;
  }

  // What a reader sees: title block, body, history, annex.
  const std::string text = flat(tool({"pdftotext", pdf.string(), "-"}));
  // The parts come from different sources: the document's own fields, the labels, the body,
  // earlier releases and the release tag. "Figure 1: The document flow" joins the label
  // figure_word with the title of the picture, and the link to the policy is printed with its
  // document number.
  for (const std::string& part :
       {std::string("Control of documented information"), std::string("PRO-001 · v1.5 · Released"),
        std::string(kCompany), std::string("Document control"), std::string("7.5 · 7.5.3"),
        std::string("Contents"), std::string("Quality manager"), std::string("Including the site in Graz."),
        std::string("Revision history"), std::string("Revision 4"), std::string("Superseded"),
        std::string("Figure 1: The document flow"), std::string("the policy (POL-001)"),
        std::string("Verification annex"), std::string("release/PRO-001/1.5"),
        std::string("Printed or exported copies are uncontrolled")}) {
    EXPECT_TRUE(has(text, part)) << part;
  }
  const std::string tag_object = git_in(repo, {"cat-file", "tag", "release/PRO-001/1.5"});
  // A raw tag object is headers, an empty line and the message; + 2 skips the two line breaks. The
  // first line of the message is the JSON record and the rest is the SSH signature.
  const std::string message = tag_object.substr(tag_object.find("\n\n") + 2);
  const json record = json::parse(message.substr(0, message.find('\n')));
  EXPECT_TRUE(has(text, record["content_sha256"].get<std::string>()));
  // The key is passed as "$0", the first word after the script, so nothing in it is read as shell
  // code. ssh-keygen prints the key length, the fingerprint and the comment; cut takes the second
  // field.
  const std::string fingerprint =
      tool({"sh", "-c", "printf '%s' \"$0\" | ssh-keygen -lf - | cut -d' ' -f2",
            json::parse(test::read_file(repo / ".tarvo-signers.json"))[0]["public_key"].get<std::string>()});
  EXPECT_TRUE(has(text, fingerprint.substr(0, fingerprint.find('\n')))) << fingerprint;

  // The annex's commands, as printed, in a clone of the repository.
  std::vector<std::string> commands;
  // Taken from the text with its line breaks, not from `text`, since flattening would run the
  // commands together with the words around them.
  const std::vector<std::string> lines = split_lines(tool({"pdftotext", pdf.string(), "-"}));
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (line.starts_with("git show ") || line.starts_with("shasum -a 256 ")) commands.push_back(line);
    if (line.starts_with("ssh-keygen -Y verify")) {
      // The verify command is printed over two lines. Both are kept with the break between them,
      // so the shell gets the command as a reader would copy it.
      ASSERT_LT(i + 1, lines.size());
      commands.push_back(line + "\n" + lines[i + 1]);
    }
  }
  // The checks below pick commands by position, in the order of the annex: show the tag, hash the
  // file, verify the signature.
  ASSERT_EQ(commands.size(), 3u) << text;
  const fs::path clone = dir / "clone dir";
  // A clone has what was committed and tagged but no uncommitted file of the working folder, so
  // the annex is shown to work from the repository alone. The space in its path is intended to be
  // harmless, as the commands run inside it.
  tool({"git", "clone", "-q", repo.string(), clone.string()});
  const auto shown = test::run({"sh", "-c", commands[0]}, clone);
  ASSERT_EQ(shown.exit_code, 0) << commands[0] << "\n" << shown.err;
  EXPECT_TRUE(has(shown.out, "tag release/PRO-001/1.5"));
  const auto hashed = test::run({"sh", "-c", commands[1]}, clone);
  ASSERT_EQ(hashed.exit_code, 0) << commands[1] << "\n" << hashed.err;
  // shasum prints 64 hexadecimal digits and then the file name.
  EXPECT_EQ(hashed.out.substr(0, 64), record["content_sha256"].get<std::string>());
  // The record and signature as the first step tells the reader to take them from the tag.
  test::write_file(clone / "record", message.substr(0, message.find('\n')));
  // The record was written without its line break and the signature starts right after that break.
  // The signature covers exact bytes, so one more byte in the record would make the check fail.
  test::write_file(clone / "release.sig", message.substr(message.find('\n') + 1));
  std::string allowed;
  for (const json& signer : json::parse(test::read_file(clone / ".tarvo-signers.json"))) {
    // One line in the allowed signers format of OpenSSH: the name, the permitted namespace, the
    // key. The name is in double quotes because it holds a space, and the namespace must equal the
    // one the signature was made for.
    allowed += "\"" + signer["name"].get<std::string>() + "\" namespaces=\"tarvo.release.v1\" " +
               signer["public_key"].get<std::string>() + "\n";
  }
  test::write_file(clone / "allowed_signers", allowed);
  const auto checked = test::run({"sh", "-c", commands[2]}, clone);
  EXPECT_EQ(checked.exit_code, 0) << commands[2] << "\n" << checked.out << checked.err;
  // Single quotes in a shell cannot hold an apostrophe: the string is closed after O, an escaped
  // apostrophe follows, and a new string begins with Neil.
  EXPECT_TRUE(has(commands[2], "-I 'Ana O'\\''Neil'")) << commands[2];
}

TEST_F(ExportCommands, ARetiredDocumentCarriesTheWatermark) {
  if (!fs::exists(core::default_typst_engine().helper)) GTEST_SKIP() << "the PDF engine is not installed";
  const fs::path pdf = out_dir / "retired.pdf";
  std::vector<json> requests = release_history_requests();
  requests.resize(5);  // one release
  // Retiring goes through a release of its own, so the request after this one signs it; the export
  // then shows that release with the reason.
  requests.push_back(request("retire_document", with_doc({{"reason", "Merged into the handbook"}, {"created", "2024-04-01"}})));
  json release = with_doc({{"releasedOn", "2024-04-02"}, {"signedAt", kSignedAt + 40 * 86400}});
  requests.push_back(request("release_document", release));
  requests.push_back(export_request("Retired"));
  const Run run = session(requests, {"--save-dialog-answer", pdf.string()});
  ASSERT_EQ(run.answers.size(), requests.size()) << run.err;
  for (std::size_t i = 0; i < run.answers.size(); ++i) ASSERT_TRUE(run.answers[i].contains("ok")) << i << ": " << run.answers[i];
  save_pages(pdf, "export-retired");
  const std::string text = flat(tool({"pdftotext", pdf.string(), "-"}));
  // The watermark is rotated and spaced: the extractor gives its letters as words of their own,
  // seven on each of the three pages; the body has no such one-letter words.
  std::size_t letters = 0;
  for (std::size_t at = 0; at + 2 < text.size(); ++at) {
    // These are the distinct letters of RETIRED. The index moves by one, so neighbours can share a
    // space: in " R E " R is found at 0 and E at 2.
    if (text[at] == ' ' && std::string_view("RETID").find(text[at + 1]) != std::string_view::npos && text[at + 2] == ' ') {
      ++letters;
    }
  }
  EXPECT_GE(letters, 21u) << text;
  EXPECT_TRUE(has(text, "Retired — Merged into the handbook"));
}

TEST_F(ExportCommands, RefusalsWriteNothing) {
  const fs::path pdf = out_dir / "target.pdf";
  const std::string earlier = "an earlier file the user chose to replace";
  // A file already stands at the target, so a refusal that touched it would show as changed
  // content and not just as a new file.
  test::write_file(pdf, earlier);
  const fs::path draft = repo / "POL-001.md";
  std::vector<json> requests = release_history_requests();
  requests.resize(3);  // PRO-001 saved as a draft
  // A cancelled dialog answers null before anything is checked: a draft is no failure then.
  requests.push_back(export_request());
  requests.push_back(request("approve_document", with_doc({{"signedAt", kSignedAt}})));
  requests.push_back(request("release_document", with_doc({{"releasedOn", "2024-03-01"}, {"signedAt", kSignedAt}})));
  requests.push_back(request("new_document", {{"path", repo.string()}, {"docType", "POL"}, {"title", "Quality policy"},
                                              {"created", "2024-03-02"}, {"locale", "en"}}));
  Run run = session(requests, {"--save-dialog-cancel"});
  ASSERT_EQ(run.answers.size(), requests.size()) << run.err;
  // Position 3 is the export added after the three requests that leave PRO-001 a draft.
  EXPECT_EQ(run.answers[3], json({{"ok", nullptr}}));
  for (const json& answer : run.answers) ASSERT_TRUE(answer.contains("ok")) << answer;
  ASSERT_TRUE(fs::exists(draft));

  json draft_export = export_request();
  draft_export["args"]["docPath"] = draft.string();
  struct Case {
    std::string name;
    json request;
    std::string code;
    std::vector<std::string> env;
  };
  // The second and third case use PRO-001, released by now, so that the export gets past the
  // release check and fails at the missing program or script.
  const std::vector<Case> cases = {
      {"draft", draft_export, "not_released", {}},
      {"no engine", export_request(), "export_failed", {"TARVO_NODE=/nonexistent/node"}},
      {"no helper", export_request(), "export_failed", {"TARVO_TYPST_HELPER=/nonexistent/compile_pdf.mjs"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new process for each case, because the variables are set at its start. The dialog now
    // gives a path, so the export goes on to its checks.
    run = invoke({c.request}, {"--save-dialog-answer", pdf.string()}, c.env);
    ASSERT_EQ(run.answers.size(), 1u);
    EXPECT_EQ(run.answers[0], json({{"error", c.code}}));
    EXPECT_EQ(test::read_file(pdf), earlier);
  }

  // Changed behind the program's back: the document itself, or its picture removed.
  const std::string released = test::read_file(doc);
  test::write_file(doc, released + "\nAn edit after the release.\n");
  run = invoke({export_request()}, {"--save-dialog-answer", pdf.string()});
  EXPECT_EQ(run.answers.back(), json({{"error", "release_unverified"}}));
  // The document is put back before the picture goes, so the second refusal can come from the
  // picture alone.
  test::write_file(doc, released);
  fs::remove(repo / "assets" / png_name);
  run = invoke({export_request()}, {"--save-dialog-answer", pdf.string()});
  EXPECT_EQ(run.answers.back(), json({{"error", "release_unverified"}}));
  EXPECT_EQ(test::read_file(pdf), earlier);
  // Every process of this test was given the same log path, so a missing file means that none of
  // them opened anything.
  EXPECT_FALSE(fs::exists(out_dir / "opened.log"));
}

TEST_F(ExportCommands, RefusesMalformedLabels) {
  json labels = english_labels(std::nullopt);
  // No repository exists in this test, and a cancelled dialog would answer null. The errors
  // expected below therefore show that the labels are read before the dialog is asked.
  labels.erase("lang");
  const Run run = invoke({request("export_pdf", {{"docPath", doc.string()}, {"strings", labels}, {"diagrams", json::array()},
                                                 {"fileName", "x.pdf"}}),
                          request("export_pdf", {{"docPath", doc.string()}, {"strings", json::array({"a", "b"})},
                                                 {"diagrams", json::array()}, {"fileName", "x.pdf"}})},
                         {"--save-dialog-cancel"});
  ASSERT_EQ(run.answers.size(), 2u);
  // value() gives an empty text when there is no error, so an unexpected success fails the check
  // and prints the answer.
  EXPECT_TRUE(has(run.answers[0].value("error", ""), "missing field `lang`")) << run.answers[0];
  // A list in place of the object is refused for its length, here two entries.
  EXPECT_TRUE(has(run.answers[1].value("error", ""), "invalid length 2")) << run.answers[1];
}

}  // namespace
}  // namespace tarvo::app
