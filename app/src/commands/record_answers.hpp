/*
 * Declares how the dashboard records are written as JSON. Each overload appends one object to the
 * caller's writer and leaves the record unchanged. Argument-dependent lookup finds them through
 * JsonWriter, so they have to stay in this namespace.
 */
#pragma once
// The records of the dashboard commands (their fields are the core's).

#include "features/records/audit_programme.hpp"
#include "features/records/dashboards.hpp"
#include "frame/json_writer.hpp"

namespace tarvo::app {
void write_json(JsonWriter& w, const core::ReleaseActivity& row);
void write_json(JsonWriter& w, const core::ProcessCoverage& row);
void write_json(JsonWriter& w, const core::AuditEntry& audit);
void write_json(JsonWriter& w, const core::CapaEntry& capa);
void write_json(JsonWriter& w, const core::AuditProgramme& programme);
void write_json(JsonWriter& w, const core::LastReview& review);
void write_json(JsonWriter& w, const core::DraftRef& draft);
void write_json(JsonWriter& w, const core::ManagementReviewStatus& status);
void write_json(JsonWriter& w, const core::ActionItem& item);
}  // namespace tarvo::app
