#pragma once
// The text primitives of the Typst writers and the document preamble. Every text that comes
// from a document, the company settings or the export labels reaches main.typ either escaped
// as markup or as a string literal, so no value can change the markup around it.

#include <string>
#include <string_view>

#include "content/frontmatter/meta.hpp"
#include "features/export/export_strings.hpp"

namespace tarvo::core {

// Markup text: a backslash before each of "#$'*+-/<=>@[\]_`{}~, CR and LF each a space.
std::string escape_typst_markup(std::string_view text);

// A complete Typst string literal, quotes included: \ and " escaped, LF as \n, tab as \t,
// CR dropped.
std::string typst_string_literal(std::string_view text);

// A word for a POSIX shell: as it is when it holds only characters no shell treats specially,
// else in single quotes with each quote written '\''.
std::string posix_shell_word(std::string_view text);

// Appends the text and one line feed.
void push_line(std::string& buffer, std::string_view text);

// The first block of main.typ: document metadata, fonts and language, page with header,
// footer and watermark, show rules and the two helper functions the body calls.
void write_typst_preamble(std::string& buffer, const DocumentMeta& meta, std::string_view company_name,
                          const ExportStrings& strings);

}  // namespace tarvo::core
