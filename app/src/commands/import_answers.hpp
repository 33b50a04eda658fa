#pragma once
// Serialisers of the import and attachment records. Found by argument-dependent lookup
// through the JsonWriter argument.

#include "features/import/add_asset.hpp"
#include "features/import/import_files.hpp"
#include "frame/json_writer.hpp"

namespace tarvo::app {

// path, name, size, sha256.
void write_json(JsonWriter& w, const core::ImportFileInfo& info);
// path, image, label, large.
void write_json(JsonWriter& w, const core::AssetRef& ref);

}  // namespace tarvo::app
