// The PDF export's Typst writers: escaping, literals, shell words, preamble, title block,
// revision history, annex, the Markdown body, image widths, diagram blocks and the labels'
// reader. The compile itself is tested through the engine in the export command's tests.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json.hpp"
#include "content/markdown/diagram_blocks.hpp"
#include "features/export/export_strings.hpp"
#include "features/export/release_pdf.hpp"
#include "features/export/typst_body.hpp"
#include "features/export/typst_compile.hpp"
#include "features/export/typst_sections.hpp"
#include "features/export/typst_text.hpp"
#include "support/test_env.hpp"

namespace tarvo::core {
namespace {

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

Json full_labels() {
  Json object = Json::object();
  for (std::string_view name : export_strings_field_names()) object[std::string(name)] = std::string(name) + " label";
  object["watermark"] = nullptr;
  object["lang"] = "en";
  return object;
}

ExportStrings labels() { return *read_export_strings(full_labels()); }

TEST(TypstText, EscapesMarkupAndWritesLiterals) {
  struct Case {
    std::string in, markup, literal;
  };
  const std::vector<Case> cases = {
      {"a_b*c", "a\\_b\\*c", "\"a_b*c\""},
      {"x\r\ny", "x  y", "\"x\\ny\""},
      {"100% & more!", "100% & more!", "\"100% & more!\""},
      {"C:\\dir\t", "C:\\\\dir\t", "\"C:\\\\dir\\t\""},
      {"say \"hi\" #{x} $ ' < > = @ [ ] ` ~ + - /",
       "say \\\"hi\\\" \\#\\{x\\} \\$ \\' \\< \\> \\= \\@ \\[ \\] \\` \\~ \\+ \\- \\/",
       "\"say \\\"hi\\\" #{x} $ ' < > = @ [ ] ` ~ + - /\""},
      {"Grüße ✓", "Grüße ✓", "\"Grüße ✓\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(escape_typst_markup(c.in), c.markup) << c.in;
    EXPECT_EQ(typst_string_literal(c.in), c.literal) << c.in;
  }
}

TEST(TypstText, ShellWordsRunAsExactlyOneArgument) {
  const std::vector<std::string> words = {"release/POL-001/1.0", "O'Brien & Sons", "$(touch pwned)", "a b", "",
                                          "it's \"quoted\"", "back`tick`", "semi;colon"};
  test::TempDir dir;
  for (const std::string& word : words) {
    const std::string quoted = posix_shell_word(word);
    const auto ran = test::run({"sh", "-c", "printf '%s' " + quoted}, dir.path());
    EXPECT_EQ(ran.out, word) << quoted;
  }
  EXPECT_EQ(posix_shell_word("release/POL-001/1.0"), "release/POL-001/1.0");
  EXPECT_FALSE(std::filesystem::exists(dir / "pwned"));
}

TEST(TypstPreamble, FillsItsSlots) {
  DocumentMeta meta;
  meta.title = "Quality \"policy\"";
  meta.doc_id = "POL-001";
  meta.version = "1.0";
  ExportStrings strings = labels();
  struct DateCase {
    std::optional<std::string> approved_at;
    std::string slot;
  };
  const std::vector<DateCase> dates = {
      {"2024-03-01", "datetime(year: 2024, month: 3, day: 1)"},
      {"2024-3-1", "datetime(year: 2024, month: 3, day: 1)"},
      {"2024-02-31", "datetime(year: 2024, month: 2, day: 31)"},
      {"2024-13-01", "none"},
      {"2024-03-01T10:00", "none"},
      {"", "none"},
      {std::nullopt, "none"},
  };
  for (const DateCase& c : dates) {
    meta.approved_at = c.approved_at;
    std::string out;
    write_typst_preamble(out, meta, "Acme", strings);
    EXPECT_TRUE(out.starts_with("#set document(title: \"Quality \\\"policy\\\"\", date: " + c.slot + ")\n"))
        << c.approved_at.value_or("(absent)") << "\n" << out.substr(0, 120);
  }
  meta.author = "Ana";
  for (const auto& [lang, used] : std::vector<std::pair<std::string, std::string>>{
           {"de", "de"}, {"DE", "en"}, {"deu", "en"}, {"d", "en"}, {"", "en"}}) {
    strings.lang = lang;
    std::string out;
    write_typst_preamble(out, meta, "", strings);
    EXPECT_TRUE(has(out, "author: (\"Ana\",), date:")) << out;
    EXPECT_TRUE(has(out, "lang: \"" + used + "\")")) << lang;
    EXPECT_TRUE(has(out, "header: [#text(size: 8pt, fill: rgb(\"6b7280\"))[#h(1fr)POL\\-001 · v1.0 · status\\_value label]"));
    EXPECT_TRUE(has(out, "x: 2.4cm), header:")) << "no watermark part";
    EXPECT_TRUE(out.ends_with("\n\n"));
  }
  strings.watermark = "Retired";
  strings.figure_word = "";
  std::string out;
  write_typst_preamble(out, meta, "Acme", strings);
  EXPECT_TRUE(has(out, "x: 2.4cm), foreground: rotate(-24deg,"));
  EXPECT_TRUE(has(out, "upper([Retired]))), header:"));
  EXPECT_FALSE(has(out, "#set figure"));
}

TEST(TypstSections, TitleBlockRows) {
  const ExportStrings strings = labels();
  std::string bare;
  write_title_block(bare, DocumentMeta{}, CompanySettings{}, strings);
  EXPECT_FALSE(has(bare, "#grid("));
  EXPECT_TRUE(has(bare, "#v(10pt)\n#v(6pt)\n"));

  DocumentMeta meta;
  meta.author = "Ana";
  meta.created = "2024-02-01";
  meta.also_approved_by = {"Bo (2024-02-20)", "Cy", "Di ()", "Ed (x) (y)", "Fay (open"};
  meta.addresses = {"5.2", "7.5"};
  CompanySettings company;
  company.name = "O'Brien [Sons]";
  company.street = "Main St 1";
  company.postal_code = "1010";
  company.city = "Wien";
  company.country = "AT";
  company.phone = "+43 1";
  std::string out;
  write_title_block(out, meta, company, strings);
  EXPECT_TRUE(has(out, "[author label], text(size: 9.5pt)[Ana · 2024\\-02\\-01],"));
  EXPECT_TRUE(has(out, "[], text(size: 9.5pt)[Bo · 2024\\-02\\-20],"));
  EXPECT_TRUE(has(out, "[], text(size: 9.5pt)[Cy],"));
  EXPECT_TRUE(has(out, "[], text(size: 9.5pt)[Di · ],"));
  EXPECT_TRUE(has(out, "[], text(size: 9.5pt)[Ed (x) · y],"));
  EXPECT_TRUE(has(out, "[], text(size: 9.5pt)[Fay (open],"));
  EXPECT_TRUE(has(out, "[5.2 · 7.5]"));
  EXPECT_TRUE(has(out, "[O\\'Brien \\[Sons\\]]"));
  EXPECT_TRUE(has(out, "[Main St 1#linebreak()1010 Wien#linebreak()country\\_name label]"));
  EXPECT_TRUE(has(out, "[contact label], text(size: 9.5pt)[\\+43 1],"));
}

TEST(TypstSections, RevisionHistoryRows) {
  const ExportStrings strings = labels();
  std::string none;
  write_revision_history(none, strings, {});
  EXPECT_EQ(none, "");
  std::vector<VersionEntry> versions = {
      {"2.0", "retired", "2024-03-03", "Ana", "2024-03-03", "Replaced", std::nullopt},
      {"1.1", "released", "2024-03-02", std::nullopt, std::nullopt, std::nullopt, "Typo"},
      {"1.0", "released", std::nullopt, "Ana", std::nullopt, std::nullopt, std::nullopt},
  };
  std::string out;
  write_revision_history(out, strings, versions);
  EXPECT_TRUE(out.starts_with("\n#v(16pt)\n= history\\_title label\n#v(4pt)\n#table(columns: (auto, auto, 1fr, auto),"));
  EXPECT_TRUE(has(out, "[status\\_retired label — Replaced],"));
  EXPECT_TRUE(has(out, "[status\\_superseded label — Typo],\n  text(size: 9pt)[—],"));
  EXPECT_TRUE(has(out, "[1.0],\n  text(size: 9pt)[—],\n  text(size: 9pt)[status\\_superseded label],"));
  versions.erase(versions.begin());
  std::string current;
  write_revision_history(current, strings, versions);
  EXPECT_TRUE(has(current, "[status\\_released label — Typo]"));
}

TEST(TypstSections, AnnexFactsAndCommands) {
  for (const auto& [seconds, text] : std::vector<std::pair<std::int64_t, std::string>>{
           {0, "1970-01-01 00:00 UTC"}, {86399, "1970-01-01 23:59 UTC"}, {-1, "1969-12-31 23:59 UTC"},
           {1709294400, "2024-03-01 12:00 UTC"}, {951782400, "2000-02-29 00:00 UTC"}}) {
    EXPECT_EQ(utc_minute_text(seconds), text);
  }
  const ReleaseFacts facts{"ab12", "Ana O'Neil_x", "admin", "SHA256:xyz", 0};
  std::string out;
  write_verification_annex(out, labels(), facts, {}, "release/POL-001/", "");
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 22);
  EXPECT_TRUE(has(out, "[release\\_tag label], raw(\"release/POL-001/\"),"));
  EXPECT_TRUE(has(out, "text(size: 9.5pt)[Ana O\\'Neil\\_x (admin)]"));
  EXPECT_TRUE(has(out, "#raw(block: true, \"git show release/POL-001/\")"));
  EXPECT_TRUE(has(out, "#raw(block: true, \"shasum -a 256 \")"));
  EXPECT_TRUE(has(out, "-I 'Ana O'\\\\''Neil_x' \\\\\\n  -n tarvo.release.v1 -s release.sig < record\")"));
  std::string two;
  write_verification_annex(two, labels(), facts, {"A", "B"}, "release/POL-001/1.0", "POL-001.md");
  EXPECT_TRUE(has(two, "[also\\_approved\\_by label], text(size: 9.5pt)[A, B],"));
  EXPECT_TRUE(has(two, "shasum -a 256 POL-001.md"));
}

struct BodyCase {
  std::string name;
  std::string markdown;
  std::vector<std::string> expected;  // parts that the text holds
};

TEST(TypstBodyText, ConvertsEachConstruct) {
  const std::vector<BodyCase> cases = {
      {"headings", "# One\n\n## Two\n", {"= One\n\n== Two\n\n"}},
      {"paragraphs", "a\n\nb\n", {"a\n\nb\n\n"}},
      {"bullets", "- x\n- y\n", {"- x\n- y\n\n"}},
      {"ordered from 3", "3. x\n4. y\n", {"#[#set enum(start: 3)\n+ x\n+ y\n]\n\n"}},
      {"ordered from 1", "1. x\n", {"+ x\n\n"}},
      {"nested", "- a\n  - b\n", {"- a\n    - b\n\n"}},
      {"loose item", "- p1\n\n  p2\n- q\n", {"- p1\n  #parbreak()\n  p2\n"}},
      {"tasks", "- [x] done\n- [ ] open\n", {"- #todo(true) done\n- #todo(false) open\n"}},
      {"table", "| a | bbbb |\n|:-:|---|\n| 1 | 2 |\n",
       {"columns: (auto, 1fr,),", "align: (center, left,),", "table.header([a], [bbbb], ),", "  [1],\n  [2],\n"}},
      {"equal columns", "| ab | cd |\n|---|--:|\n", {"columns: (auto, 1fr,),", "align: (left, right,),"}},
      {"https link", "[site](https://example.com/a\"b)", {"#link(\"https://example.com/a\\\"b\")[site]"}},
      {"upper scheme", "[s](HTTP://x.org)", {"#link(\"HTTP://x.org\")[s]"}},
      {"doc reference", "[the procedure](PRO-004)", {"the procedure (PRO\\-004)"}},
      {"relative link", "[f](other.md) [g](ftp://x)", {"f g"}},
      {"no doc reference", "[a](P-1) [b](ABCDEFGHI-1) [c](PRo-1) [d](PR-1a)", {"a b c d"}},
      {"inline code", "use `a\"b`", {"use #raw(\"a\\\"b\")"}},
      {"inline html", "<b>x</b>", {"\\<b\\>x\\<\\/b\\>"}},
      {"hard and soft breaks", "a  \nb\nc", {"a\\ b c"}},
      {"rule", "a\n\n---\n\nb", {"#v(2pt)#line(length: 100%, stroke: 0.5pt + rgb(\"d3d8df\"))#v(2pt)\n\n"}},
      {"quote", "> # Head\n> said", {"#bq[= Head\n\nsaid]"}},
      {"code yaml", "```yaml\nk: v\n\n```\n", {"#raw(block: true, lang: \"yaml\", \"k: v\")"}},
      {"code two words", "```c x\n1\n```\n", {"#raw(block: true, \"1\")"}},
      {"emphasis", "*a* **b** ~~c~~", {"#emph[a] #strong[b] #strike[c]"}},
      {"footnote", "See[^n].\n\n[^n]: A *very* good note.\n", {"See#footnote[A #emph[very] good note.]."}},
      {"unknown image", "![alt text](https://x.org/a.png) ![](https://x.org/b.png)", {"#emph[alt text]"}},
      {"mermaid without svg", "```mermaid\ngraph TD\n```\n", {"#raw(block: true, \"graph TD\")"}},
  };
  for (const BodyCase& c : cases) {
    const TypstBody body = convert_body_to_typst(c.markdown, {}, {});
    for (const std::string& part : c.expected) EXPECT_TRUE(has(body.text, part)) << c.name << ":\n" << body.text;
  }
  EXPECT_EQ(convert_body_to_typst("", {}, {}).text, "");
  EXPECT_EQ(convert_body_to_typst("> # A\n\n# B\n", {}, {}).heading_count, 2u);
  // The two breaks between paragraphs are exactly one empty line.
  EXPECT_EQ(convert_body_to_typst("a\n\nb\n", {}, {}).text, "a\n\nb\n\n");
}

TEST(TypstBodyText, ImagesAndDiagrams) {
  AssetWidths widths{{"assets/p.png", 300.0}};
  struct Case {
    std::string markdown, expected;
  };
  const std::vector<Case> cases = {
      {"![a](assets/p.png#w=50 \"Cap [1]\")", "#figure(image(\"/assets/p.png\", width: 229.5pt), caption: [Cap \\[1\\]])"},
      {"![a](assets/p.png)", "#align(center, image(\"/assets/p.png\", width: 300.0pt))"},
      {"![a](assets/p.png#w=60)", "width: 300.0pt"},
      {"![a](assets/other.png)", "#emph[a]"},
  };
  for (const Case& c : cases) {
    const std::string text = convert_body_to_typst(c.markdown, {}, widths).text;
    EXPECT_TRUE(has(text, c.expected)) << c.markdown << "\n" << text;
  }
  const std::string md = "```mermaid\na\n```\n\n```mermaid\nb\n```\n\n```mermaid\nc\n```\n\n```mermaid\nd\n```\n";
  const std::vector<std::string> svgs = {"<svg viewBox=\"0 0 1000 10\"/>", "", "<svg/>", "<svg viewBox=\"0 0 400 1\"/>"};
  const TypstBody body = convert_body_to_typst(md, svgs, {});
  EXPECT_TRUE(has(body.text, "image(\"/diagram-0.svg\", width: 100%)"));
  EXPECT_TRUE(has(body.text, "#raw(block: true, \"b\")"));
  EXPECT_TRUE(has(body.text, "image(\"/diagram-2.svg\", width: 92%)"));
  EXPECT_TRUE(has(body.text, "image(\"/diagram-3.svg\", width: 300.0pt)"));
  ASSERT_EQ(body.files.size(), 3u);
  EXPECT_EQ(body.files[1].path, "diagram-2.svg");
  EXPECT_EQ(body.files[1].bytes, "<svg/>");
}

TEST(ExportImages, WidthsByKindAndContent) {
  auto png = [](std::uint32_t width) {
    std::string b = "\x89PNG\r\n\x1a\n";
    b += std::string("\0\0\0\x0dIHDR", 8);
    for (int shift : {24, 16, 8, 0}) b.push_back(static_cast<char>((width >> shift) & 0xff));
    b += std::string("\0\0\0\x10\x08\x06\0\0\0", 9);
    return b;
  };
  EXPECT_EQ(usable_export_image("assets/a.png", png(1000)), 459.0);
  EXPECT_EQ(usable_export_image("assets/a.png", png(400)), 300.0);
  EXPECT_EQ(usable_export_image("assets/a.png", png(0)), std::nullopt);
  EXPECT_EQ(usable_export_image("assets/a.PNG", png(400)), std::nullopt);
  EXPECT_EQ(usable_export_image("assets/a.jpeg", png(400)), std::nullopt);
  EXPECT_EQ(usable_export_image("assets/a.png", "not an image"), std::nullopt);
  EXPECT_EQ(usable_export_image("assets/a.gif", std::string("GIF89a\x90\x01\x10\x00", 10)), 300.0);
  EXPECT_EQ(usable_export_image("assets/a.svg", "<svg/>"), 422.28);
  EXPECT_EQ(usable_export_image("assets/a.svg", "<svg viewBox=\"0 0 200 10\"/>"), 150.0);
  EXPECT_EQ(svg_viewbox_width("<svg viewBox=\"0,0,10,10\"/>"), std::nullopt);
  EXPECT_EQ(svg_viewbox_width("<svg viewBox=\"0 0 -5 1\"/>"), std::nullopt);
}

TEST(DiagramBlocks, CountsMermaidFencesOnly) {
  const std::string body =
      "```mermaid\nA\nB\n\n```\n\n```mermaid extra\nx\n```\n\n```Mermaid\ny\n```\n\n~~~mermaid\n~~~\n\n    indented\n";
  EXPECT_EQ(diagram_source_blocks_of(body), (std::vector<std::string>{"A\nB", ""}));
}

TEST(ExportStringsReader, BothFormsAndTheirRefusals) {
  Json object = full_labels();
  object["extra"] = 1;
  object.erase("history_title");
  auto read = read_export_strings(object);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->history_title, "");
  EXPECT_EQ(read->watermark, std::nullopt);
  EXPECT_EQ(read->lang, "en");

  Json no_lang = full_labels();
  no_lang.erase("lang");
  EXPECT_EQ(read_export_strings(no_lang).error(), "missing field `lang`");
  Json wrong = full_labels();
  wrong["vat"] = 3;
  EXPECT_EQ(read_export_strings(wrong).error(), "invalid type: number, expected a string for `vat`");
  wrong = full_labels();
  wrong["watermark"] = true;
  EXPECT_EQ(read_export_strings(wrong).error(), "invalid type: boolean, expected a string or null for `watermark`");

  Json array = Json::array();
  for (std::string_view name : export_strings_field_names()) array.push_back(std::string(name));
  array[15] = nullptr;
  read = read_export_strings(array);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->watermark, std::nullopt);
  EXPECT_EQ(read->rendered_note, "rendered_note");
  Json short_array = array;
  short_array.erase(short_array.size() - 1);
  EXPECT_EQ(read_export_strings(short_array).error(), "invalid length 39, expected struct ExportStrings with 40 elements");
  Json long_array = array;
  long_array.push_back("x");
  EXPECT_EQ(read_export_strings(long_array).error(), "invalid length 41, expected fewer elements in array");
  EXPECT_EQ(read_export_strings(Json("x")).error(), "invalid type: string, expected struct ExportStrings");

  const std::string text = full_labels().dump();
  EXPECT_TRUE(read_export_strings_text(text));
  const std::string repeated = "{\"vat\":\"a\"," + text.substr(1);
  EXPECT_EQ(read_export_strings_text(repeated).error(), "duplicate field `vat`");
}

TEST(TypstCompile, SaysWhatIsMissing) {
  TypstEngine engine = default_typst_engine();
  engine.helper = "/nonexistent/compile_pdf.mjs";
  auto missing_helper = compile_typst_pdf("= Hi\n", {}, engine);
  ASSERT_FALSE(missing_helper);
  EXPECT_EQ(missing_helper.error(), CoreErrorCode::export_failed);
  EXPECT_TRUE(has(missing_helper.error().detail, "helper script was not found"));

  engine = default_typst_engine();
  engine.node = "/nonexistent/node";
  auto missing_node = compile_typst_pdf("= Hi\n", {}, engine);
  ASSERT_FALSE(missing_node);
  EXPECT_TRUE(has(missing_node.error().detail, "Node.js")) << missing_node.error().detail;
}

TEST(TypstCompile, CompilesAndReportsEngineErrors) {
  const TypstEngine engine = default_typst_engine();
  if (!std::filesystem::exists(engine.helper)) GTEST_SKIP() << "the PDF engine is not installed";
  auto pdf = compile_typst_pdf("#image(\"/d.svg\", width: 50%)\n= Hi\n",
                               {ExportFile{"d.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 10 10\"/>"}},
                               engine);
  ASSERT_TRUE(pdf) << pdf.error().detail;
  EXPECT_TRUE(pdf->starts_with("%PDF-"));

  auto one = compile_typst_pdf("#let x = (\n", {}, engine);
  ASSERT_FALSE(one);
  EXPECT_EQ(one.error(), CoreErrorCode::export_failed);
  EXPECT_FALSE(one.error().detail.empty());
  EXPECT_FALSE(has(one.error().detail, "; ")) << one.error().detail;

  auto two = compile_typst_pdf("#let x = (1, \n#let y = )\n", {}, engine);
  ASSERT_FALSE(two);
  EXPECT_TRUE(has(two.error().detail, "; ")) << two.error().detail;

  auto include = compile_typst_pdf("#include \"other.typ\"\n", {}, engine);
  ASSERT_FALSE(include);
  EXPECT_TRUE(has(include.error().detail, "not found")) << include.error().detail;
}

}  // namespace
}  // namespace tarvo::core
