// list_templates called by name, as the new-document dialog calls it.

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "frame/dispatcher.hpp"
#include "support/test_env.hpp"

namespace tarvo::app {

// Registers the template commands with a real dispatcher and checks the replies of list_templates
// through it. The fixture fills the context first, then moves the finished registry into the
// dispatcher, and each test sends its arguments as JSON text and reads back one reply. The tests
// pin the exact bytes for English, the fallback for other locales and the refusal when the locale
// is absent.
void register_template_commands(CommandRegistry& registry);

namespace {

class TemplateCommandsTest : public ::testing::Test {
 protected:
  TemplateCommandsTest() {
    app_.config_folder = dir_.path() / "config";
    app_.pools = &pools_;
    CommandRegistry registry;
    register_template_commands(registry);
    dispatcher_ = std::make_unique<Dispatcher>(app_, std::move(registry));
  }

  // The callback writes to a local vector, so the reply has to arrive before invoke returns. A
  // missing reply fails the check and yields an empty Reply, since front() on an empty vector is
  // undefined.
  Reply call(std::string_view name, std::string_view args) {
    std::vector<Reply> replies;
    dispatcher_->invoke(name, args, [&](Reply reply) { replies.push_back(std::move(reply)); });
    EXPECT_EQ(replies.size(), 1u);
    return replies.empty() ? Reply{} : replies.front();
  }

  test::TempDir dir_;
  // Declared before app_, which keeps a pointer to it, so it is destroyed after app_ and
  // dispatcher_.
  Pools pools_{1, 1};
  AppContext app_;
  std::unique_ptr<Dispatcher> dispatcher_;
};

TEST_F(TemplateCommandsTest, AnswersTheRowsOfTheLanguageAsCompactJson) {
  Reply reply = call("list_templates", R"({"locale":"en"})");
  ASSERT_TRUE(reply.ok) << reply.body;
  EXPECT_TRUE(reply.body.starts_with(
      R"([{"id":"qms-scope","standard":"iso9001-2015","doc_type":"POL",)"
      R"("title":"Scope of the quality management system","addresses":["4.3"]},)"
      R"({"id":"process-landscape",)"))
      << reply.body.substr(0, 200);
  EXPECT_TRUE(reply.body.ends_with(
      R"({"id":"corrective-action","standard":"iso9001-2015","doc_type":"REC",)"
      R"("title":"How we handle nonconformities","addresses":["10.2"]}])"));
  // Compact, keys in record order: reading and writing it again keeps every byte.
  auto rows = nlohmann::ordered_json::parse(reply.body);
  EXPECT_EQ(rows.dump(), reply.body);
  ASSERT_EQ(rows.size(), 19u);
  for (const auto& row : rows) {
    std::vector<std::string> keys;
    for (const auto& item : row.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "standard", "doc_type", "title", "addresses"}));
    EXPECT_EQ(row["addresses"].size(), 1u);
  }
}

TEST_F(TemplateCommandsTest, AnyOtherLocaleGetsTheEnglishTemplates) {
  std::string english = call("list_templates", R"({"locale":"en"})").body;
  for (std::string_view locale : {"", "EN", "pt", "de-CH", "x\"y"}) {
    // Building the arguments with dump() escapes the quote in x"y, so the command receives valid
    // JSON.
    Reply reply = call("list_templates", nlohmann::json({{"locale", locale}}).dump());
    EXPECT_TRUE(reply.ok) << locale;
    EXPECT_EQ(reply.body, english) << locale;
  }
}

TEST_F(TemplateCommandsTest, RefusesAMissingLocale) {
  Reply reply = call("list_templates", "{}");
  EXPECT_FALSE(reply.ok);
  EXPECT_NE(reply.body.find("locale"), std::string::npos) << reply.body;
}

}  // namespace
}  // namespace tarvo::app
