#include "content/frontmatter/guidance.hpp"

#include <limits>
#include <string>

#include <gtest/gtest.h>

using namespace tarvo::core;

TEST(GuidanceMarkers, CountsPencilNotesAndPlaceholders) {
  struct Case {
    std::string text;
    std::uint32_t count;
  };
  const Case cases[] = {
      {"", 0},
      {"  > ✎ Name the owner.\n\t> ✎ Say when.\n# {{title}}\nBy {{company}}\n", 4},
      {"> ✎ note", 1},
      {"> ✎\n", 1},
      {">✎ no space\n", 0},
      {"text > ✎ in the middle\n", 0},
      {"\xE2\x80\x83> ✎ after an em space\n", 1},
      {"> ✎ note with {{placeholder}}\n", 2},
      {"{{{{", 2},
      {"{{{", 1},
      {"{ {", 0},
      {"}}", 0},
      {"> ✎ a\r\n> ✎ b\r\n", 2},
      {"> x\n>  ✎\n", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(count_guidance_markers(c.text), c.count) << c.text;
}

TEST(ActionItems, GrammarOfActionLines) {
  struct Case {
    const char* what;
    std::string line;
    bool is_action;
    std::string text;
    std::optional<std::string> owner, due;
    bool done;
  };
  const Case cases[] = {
      {"open with owner and due", "- [ ] **Update the supplier list** — Quality lead · 2025-03-31", true,
       "Update the supplier list", "Quality lead", "2025-03-31", false},
      {"done, x", "- [x] **Close the audit**", true, "Close the audit", std::nullopt, std::nullopt, true},
      {"done, X", "- [X] **Close the audit**   ", true, "Close the audit", std::nullopt, std::nullopt, true},
      {"only a date after the dash", "- [ ] **A** — 2025-03-31", true, "A", std::nullopt, "2025-03-31", false},
      {"a date of another form is the owner", "- [ ] **A** — 31.03.2025", true, "A", "31.03.2025", std::nullopt,
       false},
      {"the date form is not checked", "- [ ] **A** — 2025-13-45", true, "A", std::nullopt, "2025-13-45", false},
      {"only an owner", "- [ ] **A** — Anna", true, "A", "Anna", std::nullopt, false},
      {"middle dot and date without dash", "- [ ] **A** · 2025-03-31", true, "A", std::nullopt, std::nullopt, false},
      {"empty owner before the middle dot", "- [ ] **A** —  · 2025-03-31", true, "A", std::nullopt, "2025-03-31",
       false},
      {"one space only: the middle dot is part of the owner", "- [ ] **A** — · 2025-03-31", true, "A",
       "· 2025-03-31", std::nullopt, false},
      {"a middle dot at the end of the line is part of the owner", "- [ ] **A** — Anna · ", true, "A", "Anna ·",
       std::nullopt, false},
      {"nothing after the dash", "- [ ] **A** — ", true, "A", std::nullopt, std::nullopt, false},
      {"the dash without its spaces", "- [ ] **A** —Anna", true, "A", std::nullopt, std::nullopt, false},
      {"inner and outer spaces of the text are kept", "- [ ] ** spaced  text ** — Bo", true, " spaced  text ", "Bo",
       std::nullopt, false},
      {"more bold text after the action", "- [ ] **A** and **B**", true, "A", std::nullopt, std::nullopt, false},
      {"owner and due are trimmed", "- [ ] **A** — \u2003Anna\t · \t2025-01-02 ", true, "A", "Anna", "2025-01-02",
       false},
      {"indented", "  - [ ] **A**", false, "", {}, {}, false},
      {"asterisk list marker", "* [ ] **A**", false, "", {}, {}, false},
      {"no bold markers", "- [ ] A", false, "", {}, {}, false},
      {"bold markers around nothing", "- [ ] ****", false, "", {}, {}, false},
      {"no closing bold marker", "- [ ] **A", false, "", {}, {}, false},
      {"another box letter", "- [y] **A**", false, "", {}, {}, false},
      {"too short", "- [ ] **", false, "", {}, {}, false},
  };
  for (const auto& c : cases) {
    for (const char* ending : {"", "\n", "\r\n"}) {
      std::vector<ActionItem> items;
      parse_action_items(c.line + ending, "REC-001", std::string("Audit"), true, items);
      ASSERT_EQ(items.size(), c.is_action ? 1u : 0u) << c.what;
      if (!c.is_action) continue;
      EXPECT_EQ(items[0], (ActionItem{"REC-001", "Audit", c.text, c.owner, c.due, c.done, true})) << c.what;
    }
  }
}

TEST(ActionItems, AppendsInLineOrderAfterExistingItems) {
  std::vector<ActionItem> items;
  parse_action_items("- [ ] **first**\n", "REC-001", std::nullopt, false, items);
  parse_action_items("# Actions\r\n\r\n- [x] **second** — Bo\r\ntext\r\n- [ ] **third** — 2026-01-01", "REC-002",
                     std::string("Review"), true, items);
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0], (ActionItem{"REC-001", std::nullopt, "first", std::nullopt, std::nullopt, false, false}));
  EXPECT_EQ(items[1], (ActionItem{"REC-002", "Review", "second", "Bo", std::nullopt, true, true}));
  EXPECT_EQ(items[2], (ActionItem{"REC-002", "Review", "third", std::nullopt, "2026-01-01", false, true}));
  EXPECT_EQ(json_compact(action_item_to_json(items[0])),
            R"({"doc_id":"REC-001","doc_title":null,"text":"first","owner":null,"due":null,"done":false,"draft":false})");
  EXPECT_EQ(json_compact(action_item_to_json(items[1])),
            R"({"doc_id":"REC-002","doc_title":"Review","text":"second","owner":"Bo","due":null,"done":true,"draft":true})");
}
