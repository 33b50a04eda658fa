#include "content/markdown/markdown.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

namespace tarvo::core {
namespace {

struct HtmlCase {
  const char* name;
  const char* markdown;
  const char* html;
};

void PrintTo(const HtmlCase& c, std::ostream* os) { *os << c.name; }

class MarkdownHtml : public ::testing::TestWithParam<HtmlCase> {};

TEST_P(MarkdownHtml, Renders) {
  const HtmlCase& c = GetParam();
  EXPECT_EQ(markdown_to_html(c.markdown), c.html) << c.markdown;
}

const HtmlCase kHtmlCases[] = {
    // Link targets: only http, https and mailto schemes stay.
    {"javascript_link_emptied", "[x](javascript:alert(1))", "<p><a href=\"\">x</a></p>\n"},
    {"entity_hidden_scheme_emptied", "[x](javascript&#58;alert(1))", "<p><a href=\"\">x</a></p>\n"},
    {"upper_case_https_stays", "[x](HTTPS://example.org/a)", "<p><a href=\"HTTPS://example.org/a\">x</a></p>\n"},
    {"colon_after_slash_stays", "[x](docs/a:b.md)", "<p><a href=\"docs/a:b.md\">x</a></p>\n"},
    {"drive_letter_emptied", "[x](C:\\docs\\a.md)", "<p><a href=\"\">x</a></p>\n"},
    {"mailto_autolink_stays", "<me@example.org>", "<p><a href=\"mailto:me@example.org\">me@example.org</a></p>\n"},
    {"javascript_autolink_emptied", "<javascript:alert(1)>", "<p><a href=\"\">javascript:alert(1)</a></p>\n"},
    {"reference_link_checked", "[x][r]\n\n[r]: file:///etc/passwd \"T\"", "<p><a href=\"\" title=\"T\">x</a></p>\n"},
    {"href_percent_encoded", "[x](<a b\"c'&d>)", "<p><a href=\"a%20b%22c&#x27;&amp;d\">x</a></p>\n"},
    // Raw HTML is shown as text.
    {"html_block_as_text", "<div>\n*hi*\n</div>\n\nafter", "&lt;div&gt;\n*hi*\n&lt;/div&gt;\n<p>after</p>\n"},
    {"inline_html_as_text", "a <b>bold</b> word", "<p>a &lt;b&gt;bold&lt;/b&gt; word</p>\n"},
    {"script_as_text", "<script>alert(1)</script>", "&lt;script&gt;alert(1)&lt;/script&gt;\n"},
    // Images and figures.
    {"lone_image_inline", "![Flow](assets/ab.png)", "<p><img src=\"assets/ab.png\" alt=\"Flow\"></p>\n"},
    {"figure_with_caption_and_width", "![Flow](assets/ab.png#w=50 \"Process map\")",
     "<figure><img src=\"assets/ab.png\" alt=\"Flow\" style=\"width:50%\"><figcaption>Process map</figcaption></figure>"},
    {"figure_width_only", "![F](assets/a.png#w=75)",
     "<figure><img src=\"assets/a.png\" alt=\"F\" style=\"width:75%\"></figure>"},
    {"figure_title_only", "![F](a.png \"Cap\")",
     "<figure><img src=\"a.png\" alt=\"F\"><figcaption>Cap</figcaption></figure>"},
    {"bad_width_w60", "![F](a.png#w=60)", "<p><img src=\"a.png\" alt=\"F\"></p>\n"},
    {"bad_width_capital", "![F](a.png#W=50)", "<p><img src=\"a.png\" alt=\"F\"></p>\n"},
    {"bad_width_suffix", "![F](a.png#w=50&x)", "<p><img src=\"a.png\" alt=\"F\"></p>\n"},
    {"image_beside_text_no_figure", "see ![F](a.png#w=50 \"T\")",
     "<p>see <img src=\"a.png\" alt=\"F\" title=\"T\" style=\"width:50%\"></p>\n"},
    {"image_in_tight_list_no_figure", "- ![F](a.png \"T\")", "<ul>\n<li><img src=\"a.png\" alt=\"F\" title=\"T\"></li>\n</ul>\n"},
    {"image_in_link_no_figure", "[![F](a.png \"T\")](http://x.org)",
     "<p><a href=\"http://x.org\"><img src=\"a.png\" alt=\"F\" title=\"T\"></a></p>\n"},
    {"alt_text_joined", "![**bold** `code`\nnext](a.png)", "<p><img src=\"a.png\" alt=\"bold code next\"></p>\n"},
    // The alternative text ends at the first image end, a nested image's: what follows it stays
    // in the paragraph, and an image so cut short is never a figure.
    {"nested_image_alt", "![a ![b](x.png) c](y.png)", "<p><img src=\"y.png\" alt=\"a b\"> c</p>\n"},
    {"nested_image_no_figure", "![a ![b](x.png)](y.png \"T\")", "<p><img src=\"y.png\" alt=\"a b\" title=\"T\"></p>\n"},
    {"data_source_emptied", "![q](data:image/png;base64,AAAA)", "<p><img src=\"\" alt=\"q\"></p>\n"},
    {"attribute_entities", "![a\"<>&](x&amp;\"y.png \"t\\\"<>&\")",
     "<figure><img src=\"x&amp;&quot;y.png\" alt=\"a&quot;&lt;&gt;&amp;\"><figcaption>t&quot;&lt;&gt;&amp;</figcaption></figure>"},
    {"apostrophe_kept", "![it's](a.png)", "<p><img src=\"a.png\" alt=\"it's\"></p>\n"},
    // The four extensions.
    {"footnotes", "See[^n] and[^m], again[^n].\n\n[^m]: M.\n[^n]: N *x*.\n[^unused]: U",
     "<p>See<sup class=\"footnote-reference\"><a href=\"#fn-1\">1</a></sup> and"
     "<sup class=\"footnote-reference\"><a href=\"#fn-2\">2</a></sup>, again"
     "<sup class=\"footnote-reference\"><a href=\"#fn-1\">1</a></sup>.</p>\n"
     "<div class=\"footnote-definition\" id=\"fn-1\"><sup class=\"footnote-definition-label\">1</sup>\n"
     "<p>N <em>x</em>.</p>\n</div>\n"
     "<div class=\"footnote-definition\" id=\"fn-2\"><sup class=\"footnote-definition-label\">2</sup>\n"
     "<p>M.</p>\n</div>\n"},
    {"tasks", "- [x] done\n- [ ] open",
     "<ul>\n<li><input disabled=\"\" type=\"checkbox\" checked=\"\"/>\ndone</li>\n"
     "<li><input disabled=\"\" type=\"checkbox\"/>\nopen</li>\n</ul>\n"},
    {"table_alignment", "|a|b|c|d|\n|:-|:-:|-:|-|\n|1|2|3|4|",
     "<table>\n<thead>\n<tr>\n<th style=\"text-align: left\">a</th>\n<th style=\"text-align: center\">b</th>\n"
     "<th style=\"text-align: right\">c</th>\n<th>d</th>\n</tr>\n</thead>\n<tbody>\n<tr>\n"
     "<td style=\"text-align: left\">1</td>\n<td style=\"text-align: center\">2</td>\n"
     "<td style=\"text-align: right\">3</td>\n<td>4</td>\n</tr>\n</tbody>\n</table>\n"},
    {"table_without_body", "|a|\n|-|", "<table>\n<thead>\n<tr>\n<th>a</th>\n</tr>\n</thead>\n</table>\n"},
    {"image_in_table_cell_no_figure", "|a|\n|-|\n|![F](a.png \"T\")|",
     "<table>\n<thead>\n<tr>\n<th>a</th>\n</tr>\n</thead>\n<tbody>\n<tr>\n"
     "<td><img src=\"a.png\" alt=\"F\" title=\"T\"></td>\n</tr>\n</tbody>\n</table>\n"},
    {"strikethrough", "~~gone~~ and ~also~", "<p><del>gone</del> and <del>also</del></p>\n"},
    // Plain CommonMark forms and extensions that stay off.
    {"blocks", "# T\n\n> q\n\n---\n\n3. a\n4. b\n\n```mermaid x\ngraph\n```",
     "<h1>T</h1>\n<blockquote>\n<p>q</p>\n</blockquote>\n<hr />\n<ol start=\"3\">\n<li>a</li>\n<li>b</li>\n</ol>\n"
     "<pre><code class=\"language-mermaid\">graph\n</code></pre>\n"},
    {"loose_list", "- a\n\n- b", "<ul>\n<li>\n<p>a</p>\n</li>\n<li>\n<p>b</p>\n</li>\n</ul>\n"},
    {"no_smart_punctuation_no_autolink", "\"quoted\" -- www.example.org",
     "<p>&quot;quoted&quot; -- www.example.org</p>\n"},
    {"breaks_and_code", "a  \nb\nc `<x>`", "<p>a<br />\nb\nc <code>&lt;x&gt;</code></p>\n"},
};

INSTANTIATE_TEST_SUITE_P(Cases, MarkdownHtml, ::testing::ValuesIn(kHtmlCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(IsExternalLink, Table) {
  const std::pair<const char*, bool> cases[] = {
      {"https://a.org", true},     {"HTTP://a.org", true},   {"mailto:me@a.org", true},
      {" \u00a0https://a.org ", true}, {"Https :x", true},   {"javascript:alert(1)", false},
      {"data:text/html,x", false}, {"file:///etc", false},   {"ftp://a.org", false},
      {"C:\\docs\\a.md", false},   {"docs/a:b.md", true},    {"#sec:1", true},
      {"?q=a:b", true},            {"relative.md", true},    {"", true},
      {"\u3000javascript:x", false},
  };
  for (const auto& [target, expected] : cases) EXPECT_EQ(is_external_link(target), expected) << target;
}

TEST(EscapeHtml, ReplacesOnlyFourCharacters) {
  std::string out = "x";
  escape_html(out, "<a href=\"b\">&'</a>");
  EXPECT_EQ(out, "x&lt;a href=&quot;b&quot;&gt;&amp;'&lt;/a&gt;");
}

TEST(WriteImageTag, FixedAttributeOrder) {
  std::string out;
  write_image_tag(out, "a.png", "A", std::string_view("T"), 100);
  EXPECT_EQ(out, "<img src=\"a.png\" alt=\"A\" title=\"T\" style=\"width:100%\">");
}

TEST(RewriteLinkEvent, RawHtmlBecomesTextAndOtherEventsStay) {
  const MdEvent html{.kind = MdEventKind::html_inline, .text = "<b>"};
  EXPECT_EQ(rewrite_link_event(html), (MdEvent{.kind = MdEventKind::text, .text = "<b>"}));
  const MdEvent image{.kind = MdEventKind::start, .tag = MdTag::image, .text = "data:x", .title = "t"};
  EXPECT_EQ(rewrite_link_event(image), (MdEvent{.kind = MdEventKind::start, .tag = MdTag::image, .text = "", .title = "t"}));
  const MdEvent code{.kind = MdEventKind::code, .text = "<b>"};
  EXPECT_EQ(rewrite_link_event(code), code);
}

// The event stream is what search and the PDF body walk: its shape matters beyond the HTML.
TEST(MarkdownEvents, Shape) {
  const auto events = parse_markdown_events("- [ ] a\n\n```mermaid\ngraph\n```\n\nx[^1]\n\n[^1]: y\n");
  auto count = [&](MdEventKind kind, MdTag tag) {
    return std::count_if(events.begin(), events.end(), [&](const MdEvent& e) { return e.kind == kind && e.tag == tag; });
  };
  // The tight item has no paragraph; the footnote definition's and "x" paragraphs remain.
  EXPECT_EQ(count(MdEventKind::start, MdTag::paragraph), 2);
  EXPECT_EQ(count(MdEventKind::end, MdTag::paragraph), 2);
  auto code = std::find_if(events.begin(), events.end(),
                           [](const MdEvent& e) { return e.kind == MdEventKind::start && e.tag == MdTag::code_block; });
  ASSERT_NE(code, events.end());
  EXPECT_EQ(code->text, "mermaid");
  EXPECT_EQ((code + 1)->text, "graph\n");
  auto marker = std::find_if(events.begin(), events.end(), [](const MdEvent& e) { return e.kind == MdEventKind::task_marker; });
  ASSERT_NE(marker, events.end());
  EXPECT_FALSE(marker->checked);
  auto reference = std::find_if(events.begin(), events.end(),
                                [](const MdEvent& e) { return e.kind == MdEventKind::footnote_reference; });
  ASSERT_NE(reference, events.end());
  EXPECT_EQ(reference->number, 1);
  EXPECT_EQ(events.back(), (MdEvent{.kind = MdEventKind::end, .tag = MdTag::footnote_definition}));
}

TEST(MarkdownToHtml, InvalidUtf8AndNulNeverBreakIt) {
  const std::string input = std::string("a\xff") + '\0' + "b";
  const std::string html = markdown_to_html(input);
  EXPECT_EQ(html, "<p>a\xEF\xBF\xBD\xEF\xBF\xBD" "b</p>\n");
  EXPECT_EQ(markdown_to_html(""), "");
}

}  // namespace
}  // namespace tarvo::core

namespace tarvo::core {
namespace {

// cmark-gfm switches its table of special characters on and off around every parse; renders on
// several threads at once must still all see strikethrough and tables.
TEST(MarkdownToHtml, SameAnswerOnManyThreads) {
  const std::string text = "~~gone~~ text\n\n|a|b|\n|-|-|\n|1|2|\n\n" + std::string(2000, 'x') + " ~~x~~\n";
  const std::string expected = markdown_to_html(text);
  ASSERT_NE(expected.find("<del>gone</del>"), std::string::npos);
  std::atomic<int> wrong = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i)
        if (markdown_to_html(text) != expected) ++wrong;
    });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong, 0);
}

}  // namespace
}  // namespace tarvo::core
