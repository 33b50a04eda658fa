// The diagram sources of a document body.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "content/markdown/diagram_blocks.hpp"
#include "support/test_env.hpp"

namespace tarvo::core {
namespace {

using Blocks = std::vector<std::string>;

TEST(DiagramBlocks, OnlyFencedBlocksWhoseInfoIsExactlyMermaidCountInOrder) {
  struct Case {
    const char* name;
    const char* body;
    Blocks blocks;
  };
  const Case cases[] = {
      {"none", "# Title\n\nText.\n", {}},
      {"one", "```mermaid\ngraph TD\nA-->B\n```\n", {"graph TD\nA-->B"}},
      {"in_order_between_others",
       "```mermaid\nfirst\n```\n\n```js\nx\n```\n\n~~~mermaid\nsecond\n~~~\n\n- item\n\n  ```mermaid\n  third\n  ```\n",
       {"first", "second", "third"}},
      {"capitalised", "```Mermaid\ngraph\n```\n", {}},
      {"upper_case", "```MERMAID\ngraph\n```\n", {}},
      {"further_word", "```mermaid js\ngraph\n```\n", {}},
      {"attached_suffix", "```mermaidjs\ngraph\n```\n", {}},
      {"indented_code", "Text.\n\n    mermaid\n    graph\n", {}},
      {"plain_fence", "```\ngraph\n```\n", {}},
      {"inline_code", "`mermaid` and ``` mermaid ```\n", {}},
      {"empty_block", "```mermaid\n```\n", {""}},
      {"trailing_line_feeds_dropped", "```mermaid\nA\nB\n\n\n```\n", {"A\nB"}},
      {"inner_blank_lines_kept", "```mermaid\nA\n\nB\n```\n", {"A\n\nB"}},
      {"unclosed_runs_to_the_end", "```mermaid\nA\n", {"A"}},
      {"inside_a_quote", "> ```mermaid\n> A\n> ```\n", {"A"}},
  };
  for (const Case& c : cases) EXPECT_EQ(diagram_source_blocks_of(c.body), c.blocks) << c.name;
}

TEST(DiagramBlocks, ReadsTheBodyOfADocumentFileWithoutItsHead) {
  test::TempDir dir;
  const auto file = dir / "POL-001.md";
  // The head's own text is never taken for a block, and a malformed head does not matter.
  test::write_file(file, "---\ntitle: [unclosed\n---\n```mermaid\nA\n```\n");
  auto blocks = diagram_source_blocks(file);
  ASSERT_TRUE(blocks) << blocks.error().detail;
  EXPECT_EQ(*blocks, Blocks{"A"});

  auto missing = diagram_source_blocks(dir / "missing.md");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, CoreErrorCode::read_failed);
  auto folder = diagram_source_blocks(dir.path());
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().code, CoreErrorCode::read_failed);
}

}  // namespace
}  // namespace tarvo::core
