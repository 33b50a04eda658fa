// The German, French, Italian and Spanish starter templates held against the English bundle:
// the same 19 templates in the same order with the same heads (only the title in the bundle's
// language), the same skeleton of headings, pencil notes, fields and placeholders, CR LF
// throughout. The English bundle is the reference, so a change of structure there shows up
// here as every translation falling out of step.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "base/embedded.hpp"
#include "content/frontmatter/guidance.hpp"
#include "content/template/starter_templates.hpp"

using namespace tarvo::core;

namespace {

constexpr std::size_t kCount = 19;

struct Bundle {
  std::string_view locale;
  std::string_view purpose;    // the heading that stands for the English "Purpose"
  std::string_view retention;  // the heading that stands for the English "Retention"
  std::array<std::string_view, kCount> titles;  // in bundle order
};

const Bundle kBundles[] = {
    {"de",
     "Zweck",
     "Aufbewahrung",
     {"Geltungsbereich des Qualitätsmanagementsystems", "Prozesslandschaft", "Qualitätspolitik", "Qualitätsziele",
      "Kalibrierung und Prüfmittel", "Kompetenz- und Schulungsnachweise", "Nachweise der Leistungserbringung",
      "Prüfung der Kundenanforderungen", "Design- und Entwicklungsnachweise", "Lieferantenbewertung",
      "Kennzeichnung und Rückverfolgbarkeit", "Kundeneigentum", "Änderungslenkung",
      "Freigabe von Produkten und Dienstleistungen", "Nichtkonforme Ergebnisse",
      "Leistungsüberwachung und -bewertung", "Interner Auditbericht", "Managementbewertung",
      "Wie wir mit Nichtkonformitäten umgehen"}},
    {"fr",
     "Objet",
     "Conservation",
     {"Domaine d'application du système de management de la qualité", "Cartographie des processus",
      "Politique qualité", "Objectifs qualité", "Étalonnage et moyens de mesure", "Compétences et formations",
      "Enregistrements de réalisation", "Revue des exigences client",
      "Enregistrements de conception et développement", "Évaluation des fournisseurs",
      "Identification et traçabilité", "Propriété du client", "Maîtrise des modifications",
      "Libération des produits et services", "Éléments de sortie non conformes",
      "Surveillance et évaluation des performances", "Rapport d'audit interne", "Revue de direction",
      "Comment nous traitons les non-conformités"}},
    {"it",
     "Scopo",
     "Conservazione",
     {"Campo di applicazione del sistema di gestione per la qualità", "Mappa dei processi",
      "Politica per la qualità", "Obiettivi per la qualità", "Taratura e strumenti di misura",
      "Competenze e formazione", "Registrazioni operative", "Riesame dei requisiti del cliente",
      "Registrazioni di progettazione e sviluppo", "Valutazione dei fornitori",
      "Identificazione e rintracciabilità", "Proprietà del cliente", "Controllo delle modifiche",
      "Rilascio di prodotti e servizi", "Output non conformi", "Monitoraggio e valutazione delle prestazioni",
      "Rapporto di audit interno", "Riesame di direzione", "Come gestiamo le non conformità"}},
    {"es",
     "Propósito",
     "Conservación",
     {"Alcance del sistema de gestión de la calidad", "Mapa de procesos", "Política de la calidad",
      "Objetivos de la calidad", "Calibración y equipos de medición", "Competencia y formación",
      "Registros operativos", "Revisión de los requisitos del cliente", "Registros de diseño y desarrollo",
      "Evaluación de proveedores", "Identificación y trazabilidad", "Propiedad del cliente", "Control de cambios",
      "Liberación de productos y servicios", "Salidas no conformes", "Seguimiento y evaluación del desempeño",
      "Informe de auditoría interna", "Revisión por la dirección", "Cómo tratamos las no conformidades"}},
};

// Failure messages name the bundle by its locale.
void PrintTo(const Bundle& bundle, std::ostream* out) { *out << bundle.locale; }

std::size_t occurrences(std::string_view text, std::string_view what) {
  std::size_t count = 0;
  for (std::size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, at + what.size())) ++count;
  return count;
}

// The lines of a text cut at CR LF; a text ended by CR LF has no empty line after it.
std::vector<std::string_view> crlf_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (std::size_t end = text.find("\r\n"); end != std::string_view::npos; end = text.find("\r\n", start)) {
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

// What a body line is, as far as the house structure cares; translations must match line by line.
enum class Kind {
  blank,
  title,            // "# {{title}}"
  section,          // "## …"
  block,            // "### …" (objective 1)
  record_block,     // "### … —"
  note,             // "> ✎ …"
  field,            // "- **Label:**", value left empty
  explained_field,  // "- **Label:** (explanation)"
  field_line,       // "- **A:** — **B:** — **C:**"
  malformed_field,  // "- **" that is none of the above
  bullet,
  other_quote,      // ">" that is not a pencil note
  text,
};

Kind kind_of(std::string_view line) {
  if (line.empty()) return Kind::blank;
  if (line == "# {{title}}") return Kind::title;
  if (line.starts_with("## ")) return Kind::section;
  if (line.starts_with("### ")) return line.ends_with(" —") ? Kind::record_block : Kind::block;
  if (line.starts_with("> ✎ ")) return Kind::note;
  if (line.starts_with(">")) return Kind::other_quote;
  if (line.starts_with("- **")) {
    std::size_t end = line.find(":**");
    if (end == std::string_view::npos) return Kind::malformed_field;
    std::string_view rest = line.substr(end + 3);
    if (rest.starts_with(" — **")) {
      return line.ends_with(":**") && occurrences(line, ":** — **") == 2 ? Kind::field_line : Kind::malformed_field;
    }
    if (rest.empty()) return Kind::field;
    if (rest.starts_with(" (") && rest.ends_with(")") && rest.size() > 4) return Kind::explained_field;
    return Kind::malformed_field;
  }
  if (line.starts_with("- ")) return Kind::bullet;
  return Kind::text;
}

// The lines between the two "---" lines of a template text.
struct Head {
  std::vector<std::string_view> lines;
};

Head split(std::string_view text) {
  std::vector<std::string_view> lines = crlf_lines(text);
  Head head;
  std::size_t n = 1;
  while (n < lines.size() && lines[n] != "---") head.lines.push_back(lines[n++]);
  return head;
}

// The counts that the guidance check and the new-document dialog depend on.
struct Profile {
  std::size_t notes = 0;
  std::size_t sections = 0;
  std::size_t blocks = 0;
  std::size_t field_lines = 0;  // lines beginning "- **"
  std::size_t placeholders = 0;
  std::size_t title_placeholders = 0;
  std::size_t company_placeholders = 0;
  std::size_t company_in_first_section = 0;
  std::uint32_t guidance = 0;

  bool operator==(const Profile&) const = default;
};

void PrintTo(const Profile& p, std::ostream* out) {
  *out << "{notes " << p.notes << ", sections " << p.sections << ", blocks " << p.blocks << ", fields "
       << p.field_lines << ", {{ " << p.placeholders << ", title " << p.title_placeholders << ", company "
       << p.company_placeholders << " (first section " << p.company_in_first_section << "), guidance "
       << p.guidance << "}";
}

Profile profile_of(const std::string& body) {
  Profile p;
  std::size_t section = 0;
  for (std::string_view line : crlf_lines(body)) {
    if (line.starts_with("> ✎")) ++p.notes;
    if (line.starts_with("## ")) {
      ++p.sections;
      ++section;
    }
    if (line.starts_with("### ")) ++p.blocks;
    if (line.starts_with("- **")) ++p.field_lines;
    if (section == 1) p.company_in_first_section += occurrences(line, "{{company}}");
  }
  p.placeholders = occurrences(body, "{{");
  p.title_placeholders = occurrences(body, "{{title}}");
  p.company_placeholders = occurrences(body, "{{company}}");
  p.guidance = count_guidance_markers(body);
  return p;
}

std::vector<Kind> skeleton(const std::vector<std::string_view>& lines) {
  std::vector<Kind> kinds;
  for (std::string_view line : lines) kinds.push_back(kind_of(line));
  return kinds;
}

// The index of the first line where two skeletons part, or none.
std::optional<std::size_t> first_difference(const std::vector<Kind>& a, const std::vector<Kind>& b) {
  for (std::size_t n = 0; n < a.size() || n < b.size(); ++n) {
    if (n >= a.size() || n >= b.size() || a[n] != b[n]) return n;
  }
  return std::nullopt;
}

class TranslatedBundle : public ::testing::TestWithParam<Bundle> {
 protected:
  static std::string prefix(std::string_view language) { return "templates/" + std::string(language) + "/"; }

  // The file names below the language's folder, without the folder.
  static std::vector<std::string> file_names(std::string_view language) {
    std::vector<std::string> names;
    std::string folder = prefix(language);
    for (std::string_view name : data::embedded_names(folder)) names.emplace_back(name.substr(folder.size()));
    return names;
  }

  static std::string_view text(std::string_view language, const std::string& file) {
    std::optional<std::string_view> found = data::embedded_text(prefix(language) + file);
    return found ? *found : std::string_view{};
  }

  const Bundle& bundle() const { return GetParam(); }
};

TEST_P(TranslatedBundle, HoldsTheEnglishFilesWithTheirHeadsAndTheTitlesOfItsLanguage) {
  std::vector<std::string> names = file_names("en");
  ASSERT_EQ(names.size(), kCount);
  ASSERT_EQ(file_names(bundle().locale), names) << "the same files, in the same order";

  for (std::size_t i = 0; i < kCount; ++i) {
    SCOPED_TRACE(names[i]);
    std::string_view english = text("en", names[i]);
    std::string_view translated = text(bundle().locale, names[i]);

    EXPECT_TRUE(translated.ends_with("\r\n")) << "the last line is ended";
    EXPECT_EQ(occurrences(translated, "\n"), occurrences(translated, "\r\n")) << "a line ends in a bare LF";
    EXPECT_EQ(occurrences(translated, "\r"), occurrences(translated, "\r\n")) << "a bare CR";
    EXPECT_FALSE(translated.starts_with("\xEF\xBB\xBF")) << "no byte order mark";

    // The head line by line: the English one with the title of this language.
    Head english_head = split(english);
    Head head = split(translated);
    ASSERT_TRUE(translated.starts_with("---\r\n"));
    ASSERT_EQ(head.lines.size(), english_head.lines.size());
    for (std::size_t n = 0; n < head.lines.size(); ++n) {
      if (english_head.lines[n].starts_with("title: ")) {
        EXPECT_EQ(head.lines[n], "title: " + std::string(bundle().titles[i]));
      } else {
        EXPECT_EQ(head.lines[n], english_head.lines[n]);
      }
    }

    // Read back by the engine: everything but the title as in English, the body after the head.
    StarterTemplate parsed = parse_starter_template(translated);
    TemplateInfo expected = parse_starter_template(english).info;
    expected.title = bundle().titles[i];
    EXPECT_EQ(parsed.info, expected);
    EXPECT_TRUE(parsed.body.starts_with("# {{title}}\r\n"));
    EXPECT_TRUE(translated.ends_with(parsed.body));
  }
}

TEST_P(TranslatedBundle, BodiesKeepTheEnglishSkeletonLineByLine) {
  std::vector<std::string> names = file_names("en");
  ASSERT_EQ(names.size(), kCount);
  std::optional<std::string> common_intro;
  std::string english_common_intro;

  for (std::size_t i = 0; i < kCount; ++i) {
    SCOPED_TRACE(names[i]);
    std::string english_body = parse_starter_template(text("en", names[i])).body;
    std::string body = parse_starter_template(text(bundle().locale, names[i])).body;
    std::vector<std::string_view> english_lines = crlf_lines(english_body);
    std::vector<std::string_view> lines = crlf_lines(body);

    EXPECT_EQ(profile_of(body), profile_of(english_body));

    std::vector<Kind> kinds = skeleton(lines);
    std::vector<Kind> english_kinds = skeleton(english_lines);
    if (auto n = first_difference(kinds, english_kinds)) {
      ADD_FAILURE() << "the skeleton parts from English at body line " << *n + 1 << ": "
                    << (*n < lines.size() ? lines[*n] : "(end)") << " | "
                    << (*n < english_lines.size() ? english_lines[*n] : "(end)");
      continue;
    }

    for (std::size_t n = 0; n < lines.size(); ++n) {
      Kind kind = kinds[n];
      if (kind == Kind::note || kind == Kind::text || kind == Kind::bullet) {
        EXPECT_NE(lines[n], english_lines[n]) << "left in English: " << lines[n];
      }
    }

    // The Part's words for Purpose and Retention.
    for (std::size_t n = 0; n < lines.size(); ++n) {
      if (english_lines[n] == "## Purpose") {
        EXPECT_EQ(lines[n], "## " + std::string(bundle().purpose));
      }
      if (english_lines[n] == "## Retention") {
        EXPECT_EQ(lines[n], "## " + std::string(bundle().retention));
      }
    }

    // The intro note: the same in every plain template, and the start of the longer ones,
    // exactly where English has its plain and its longer intro.
    ASSERT_GE(lines.size(), 3u);
    std::string intro(lines[2]);
    if (!common_intro) {
      common_intro = intro;
      english_common_intro = english_lines[2];
    }
    if (english_lines[2] == english_common_intro) {
      EXPECT_EQ(intro, *common_intro);
    } else {
      EXPECT_TRUE(intro.starts_with(*common_intro + " ") && intro.size() > common_intro->size() + 20) << intro;
    }
  }
}

TEST_P(TranslatedBundle, EngineListsAndFindsTheBundleOfTheLocale) {
  std::vector<TemplateInfo> english = list_starter_templates("en");
  std::vector<TemplateInfo> rows = list_starter_templates(bundle().locale);
  ASSERT_EQ(english.size(), kCount);
  ASSERT_EQ(rows.size(), kCount);
  for (std::size_t i = 0; i < kCount; ++i) {
    TemplateInfo expected = english[i];
    expected.title = bundle().titles[i];
    EXPECT_EQ(rows[i], expected);

    std::optional<StarterTemplate> found = find_starter_template(english[i].id, bundle().locale);
    ASSERT_TRUE(found) << english[i].id;
    EXPECT_EQ(found->info, expected);
    EXPECT_NE(found->body, find_starter_template(english[i].id, "en")->body);
  }

  // The row as the command answers it keeps the title's letters and apostrophes unchanged.
  OrderedJson row = template_info_to_json(rows[0]);
  EXPECT_EQ(row["title"].get<std::string>(), bundle().titles[0]);
  EXPECT_EQ(row["id"].get<std::string>(), "qms-scope");

  // An id differing only in letter case is not found here either.
  EXPECT_FALSE(find_starter_template("Internal-Audit", bundle().locale));
  std::optional<StarterTemplate> audit = find_starter_template("internal-audit", bundle().locale);
  ASSERT_TRUE(audit);
  EXPECT_EQ(occurrences(audit->body, "{{title}}"), 1u);
  EXPECT_EQ(occurrences(audit->body, "{{company}}"), 0u);
}

INSTANTIATE_TEST_SUITE_P(Languages, TranslatedBundle, ::testing::ValuesIn(kBundles),
                         [](const auto& info) { return std::string(info.param.locale); });

TEST(TemplateBundleChoice, OnlyTheExactLanguageCodeSelectsATranslation) {
  std::vector<TemplateInfo> english = list_starter_templates("en");
  ASSERT_EQ(english.size(), kCount);
  for (std::string_view locale : {"pt", "DE", "Fr", "de-CH", "fr-CA", "es_ES", "it ", " de", "", "en", "deu"}) {
    EXPECT_EQ(list_starter_templates(locale), english) << '"' << locale << '"';
  }
  for (const Bundle& bundle : kBundles) {
    std::vector<TemplateInfo> rows = list_starter_templates(bundle.locale);
    ASSERT_EQ(rows.size(), kCount);
    EXPECT_EQ(rows.front().title, bundle.titles.front()) << bundle.locale;
    EXPECT_EQ(rows.back().title, bundle.titles.back()) << bundle.locale;
    // Every bundle differs from every other one in its titles.
    for (const Bundle& other : kBundles) {
      if (&other != &bundle) {
        EXPECT_NE(list_starter_templates(other.locale), rows) << bundle.locale;
      }
    }
    EXPECT_NE(rows, english) << bundle.locale;
  }
  std::optional<StarterTemplate> swiss = find_starter_template("quality-policy", "de-CH");
  ASSERT_TRUE(swiss);
  EXPECT_EQ(swiss->info.title, "Quality policy");
}

}  // namespace
