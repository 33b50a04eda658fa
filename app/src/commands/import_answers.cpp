/*
 * Writes the import and attachment records as flat JSON objects on the caller's JsonWriter, with
 * fixed keys in a fixed order that the front end receives.
 */
#include "commands/import_answers.hpp"

namespace tarvo::app {

void write_json(JsonWriter& w, const core::ImportFileInfo& info) {
  w.begin_object();
  w.field("path", info.path);
  w.field("name", info.name);
  w.field("size", info.size);
  w.field("sha256", info.sha256);
  w.end_object();
}

void write_json(JsonWriter& w, const core::AssetRef& ref) {
  w.begin_object();
  w.field("path", ref.path);
  w.field("image", ref.image);
  w.field("label", ref.label);
  w.field("large", ref.large);
  w.end_object();
}

}  // namespace tarvo::app
