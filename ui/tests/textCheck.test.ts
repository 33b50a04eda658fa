// The texts a quality manager publishes under the company's name: the message tables, the
// requirement summaries, the starter templates and the knowledge pages, in all five languages.
// One term names one thing (each glossary ends with the variants we do not use), Italian speaks
// to the reader as Lei or in the infinitive, French keeps one no-break space before its high
// punctuation and inside its quotes, a per cent sign keeps its space, and a control name that a
// page quotes is a text the window really shows. Every kind of finding is first planted in a
// text held in memory, so that a check that stopped finding anything cannot pass unnoticed.
import { describe, expect, it } from 'vitest'
import { readFileSync, readdirSync } from 'node:fs'
import path from 'node:path'
import { localeMessages } from '../src/i18n/tables'
import type { MessageTree } from '../src/i18n/types'

type Lang = 'en' | 'de' | 'fr' | 'it' | 'es'
type Kind = 'catalogue' | 'summary' | 'template' | 'page'
const LANGS: readonly Lang[] = ['en', 'de', 'fr', 'it', 'es']

/** One text to check: a message, a summary or title, or one line of a template or page. */
interface Piece {
  lang: Lang
  kind: Kind
  where: string
  text: string
  /** For a page line, the section it stands in (the name of its section marker). */
  section?: string
  /** The title in the head of a template or page. */
  head?: boolean
  /** For a message, its key. */
  key?: string
}

const root = path.resolve(__dirname, '../..')
const read = (...parts: string[]): string => readFileSync(path.join(root, ...parts), 'utf8')

function flatten(tree: MessageTree, prefix = ''): [string, string][] {
  return Object.entries(tree).flatMap(([key, value]) =>
    typeof value === 'string' ? [[prefix + key, value] as [string, string]] : flatten(value, `${prefix}${key}.`),
  )
}

function cataloguePieces(lang: Lang): Piece[] {
  return flatten(localeMessages(lang)).map(([key, text]) => ({ lang, kind: 'catalogue', where: `ui/src/i18n/${lang}.ts ${key}`, text, key }))
}

interface Requirement {
  clause: string
  title: string
  titles: Record<string, string>
  summary: string
  summaries: Record<string, string>
}
interface Clause {
  clause: string
  title: string
  titles: Record<string, string>
}
const model = JSON.parse(read('core/data/requirements/iso9001-2015.json')) as { requirements: Requirement[]; clauses: Clause[] }

function summaryPieces(lang: Lang): Piece[] {
  const file = 'core/data/requirements/iso9001-2015.json'
  const pick = (english: string, others: Record<string, string>): string => (lang === 'en' ? english : others[lang])
  return [
    ...model.requirements.flatMap((r): Piece[] => [
      { lang, kind: 'summary', where: `${file} requirement ${r.clause} title`, text: pick(r.title, r.titles) },
      { lang, kind: 'summary', where: `${file} requirement ${r.clause} summary`, text: pick(r.summary, r.summaries) },
    ]),
    ...model.clauses.map((c): Piece => ({ lang, kind: 'summary', where: `${file} clause ${c.clause} title`, text: pick(c.title, c.titles) })),
  ]
}

/** The lines of a Markdown text with a head: the head's title, then every body line, each with
 *  the section marker it follows. Marker lines themselves carry no text. */
function markdownPieces(lang: Lang, kind: Kind, file: string, content: string): Piece[] {
  const lines = content.replaceAll('\r\n', '\n').split('\n')
  const close = lines.indexOf('---', 1)
  const pieces: Piece[] = []
  for (const [n, line] of lines.slice(1, close).entries()) {
    const title = /^title: (.*)$/.exec(line)
    if (title) pieces.push({ lang, kind, where: `${file}:${n + 2}`, text: title[1], head: true })
  }
  let section: string | undefined
  for (let n = close + 1; n < lines.length; n++) {
    const marker = /^<!-- tarvo:(\w+)/.exec(lines[n])
    if (marker) {
      section = marker[1]
      continue
    }
    const text = lines[n].replace(/<!--.*?-->/g, '')
    if (text.trim() !== '') pieces.push({ lang, kind, where: `${file}:${n + 1}`, text, section })
  }
  return pieces
}

function folderPieces(lang: Lang, kind: Kind, folder: string): Piece[] {
  const dir = path.join(folder, lang)
  return readdirSync(path.join(root, dir))
    .filter((name) => name.endsWith('.md'))
    .sort()
    .flatMap((name) => markdownPieces(lang, kind, `${dir}/${name}`, read(dir, name)))
}

const templatePieces = (lang: Lang): Piece[] => folderPieces(lang, 'template', 'core/data/templates')
const pagePieces = (lang: Lang): Piece[] => folderPieces(lang, 'page', 'core/data/knowledge')

// ---------------------------------------------------------------------------------------------
// The glossaries' tables of variants we do not use: the first cell a code span, taken literally.

const VARIANT_HEADINGS: Record<Exclude<Lang, 'en'>, string> = {
  de: '## Nicht verwenden',
  fr: '## À ne pas employer',
  it: '## Da non usare',
  es: '## No usar',
}

interface Variant {
  variant: string
  instead: string
}

function glossaryVariants(lang: Lang, glossary: string): Variant[] {
  if (lang === 'en') return []
  const lines = glossary.split('\n')
  const start = lines.indexOf(VARIANT_HEADINGS[lang])
  if (start < 0) return []
  const variants: Variant[] = []
  for (const line of lines.slice(start + 1)) {
    if (line.startsWith('## ')) break
    const row = /^\| `([^`]+)` \| (.*?) \|$/.exec(line)
    if (row) variants.push({ variant: row[1], instead: row[2] })
  }
  return variants
}

const variantsOf: Record<Lang, Variant[]> = Object.fromEntries(
  LANGS.map((lang) => [lang, lang === 'en' ? [] : glossaryVariants(lang, read('docs/glossary', `${lang}.md`))]),
) as Record<Lang, Variant[]>

// Italian terms that a literal variant cannot catch: "rilascio" stays right for products and
// services (clause 8.6) but never names the release of a document, and an audited process is
// "sottoposto ad audit" — "verificato" is the review of a draft in the window.
const ITALIAN_TERMS: { pattern: RegExp; instead: string; kinds?: Kind[] }[] = [
  { pattern: /rilasci/i, instead: 'emettere, emissione, emesso', kinds: ['catalogue'] },
  {
    pattern: /\b(?:document\w*|version\w*|bozz\w*|cronologia|modell\w*|procedur\w*|politic\w*|manual\w*)\s+(?:\w+\s+)?rilasciat\w*/i,
    instead: 'emesso, emessa',
  },
  { pattern: /\brilasci\w*\s+(?:[^\s.;:*]+\s+){0,2}(?:document|version|bozz|procedur|politic|manual)/i, instead: 'emettere, emissione' },
  {
    pattern: /\b(?:process[oi]|aree|area|reparti|reparto|funzion[ei])\b[^.;:]{0,40}\b(?:sono|è|vengono|viene)\s+(?:stat[oaie]\s+)?verificat[oaie]\b/i,
    instead: 'sottoposto ad audit',
  },
]

function termFindings(piece: Piece): string[] {
  const found: string[] = []
  const lower = piece.text.toLowerCase()
  for (const { variant, instead } of variantsOf[piece.lang]) {
    if (lower.includes(variant.toLowerCase())) found.push(`«${variant}» where the glossary says ${instead}`)
  }
  if (piece.lang === 'it') {
    for (const { pattern, instead, kinds } of ITALIAN_TERMS) {
      if (kinds && !kinds.includes(piece.kind)) continue
      const hit = pattern.exec(piece.text)
      if (hit) found.push(`«${hit[0]}» where the glossary says ${instead}`)
    }
  }
  return found
}

// ---------------------------------------------------------------------------------------------
// Italian: one voice to the reader. Quoted text keeps the words of whoever said it (an auditor's
// question to the staff, an example sentence), so quotes and code are left out first.

const unquoted = (text: string): string => text.replace(/«[^»]*»|"[^"]*"|“[^”]*”|`[^`]*`/g, ' ')

const TU_WORDS = /\b(?:puoi|hai|tuo|tua|tuoi|tue|devi|vuoi)\b/i
const VOI_WORDS = /\b(?:vostr[oaie]|potete|dovete|avete|siete|volete|sapete|fate)\b/i
const SENTENCE_START = String.raw`(?:^|[.!?:;]\s+|^\s*[-*]\s+|✎\s+|\*\*\s*|—\s+|\(\s*)`
// A word in -ate, -ete, -ite that opens a sentence is a voi imperative ("Verificate", "Tenete"),
// except for these nouns and adjectives, and except for a participle in -ate or -ite that a
// comma or a preposition follows ("— contrassegnate per il confronto", ": completate, aperte").
const NOT_IMPERATIVE = new Set(['date', 'uscite', 'entrate', 'vendite', 'mete', 'partite', 'rete', 'parete', 'limite', 'avanzate', 'visite', 'sedute', 'giornate', 'elite'])
const VOI_IMPERATIVE = new RegExp(`${SENTENCE_START}([A-Za-zàèéìòù]+(?:ate|ete|ite))\\b(?:\\s*([^\\s]+))?`, 'g')
const PARTICIPLE_FOLLOWERS = /^(?:[,;.)—]|per|da|dal|dalla|dai|dagli|dalle|come|in|nel|nella|nei|e|o|con|a|al|alla|entro|secondo|sotto|prima|dopo)/
// Absolute participles that read like a voi imperative and were reviewed as participles.
const REVIEWED_PARTICIPLES = ['selezionate le scorte']
const VOI_AFTER_AND = /\b(?:e|poi|quindi|infine)\s+([a-zàèéìòù]+(?:ate|ete|ite))\s+(?:il|lo|la|i|gli|le|l'|un|una|che|se|quali|come|dove|chi|ogni|tutt\w*)\b/
// Tu imperatives of -ere and -ire verbs differ from every Lei and third-person form; those of
// -are verbs ("Configura", "Ricarica") read as a third person in running text, so they count
// only in a message that is a whole sentence — a button keeps its short verb ("Salva bozza").
const TU_IMPERATIVE_ANYWHERE = ['Inserisci', 'Aggiungi', 'Scegli', 'Chiedi', 'Attendi', 'Sostituisci', 'Scrivi', 'Leggi', 'Definisci', 'Stabilisci', 'Tieni', 'Premi', 'Metti', 'Descrivi', 'Compila', 'Vai', 'Torna', 'Fai']
const TU_IMPERATIVE_IN_MESSAGES = ['Configura', 'Ricarica', 'Riprova', 'Seleziona', 'Controlla', 'Usa', 'Imposta', 'Prova', 'Copia', 'Incolla', 'Crea', 'Collega', 'Indica', 'Elenca', 'Annota', 'Registra', 'Considera', 'Apri', 'Salva', 'Clicca', 'Rinomina', 'Elimina', 'Conferma', 'Accedi', 'Esci']
const tuImperative = (words: string[]): RegExp => new RegExp(`${SENTENCE_START}(${words.join('|')})\\b`)
const TU_ANYWHERE = tuImperative(TU_IMPERATIVE_ANYWHERE)
const TU_IN_MESSAGES = tuImperative([...TU_IMPERATIVE_ANYWHERE, ...TU_IMPERATIVE_IN_MESSAGES])
const TU_AFTER_AND = /\b(?:e|poi)\s+(riprova|ricarica|inserisci|scegli|aggiungi|configura|controlla)\b/i

// The error messages tell the reader what to do in the infinitive ("Ricaricare l'elenco e
// riprovare"), as most of them always have; a Lei imperative among them ("Chieda", "Riprovi")
// is a second voice in the same kind of message.
// It may stand after a comma or an "oppure" and carry a pronoun before it ("poi lo inserisca").
const LEI_VERBS = ['Chieda', 'Riprovi', 'Verifichi', 'Inserisca', 'Scelga', 'Configuri', 'Apra', 'Ricarichi', 'Attenda', 'Colleghi', 'Crei', 'Rinomini', 'Imposti', 'Salvi', 'Aggiunga', 'Si rivolga', 'Effettui', 'Elimini', 'Emetta', 'Riavvii', 'Contatti', 'Confermi', 'Selezioni', 'Sostituisca', 'Scriva', 'Torni', 'Faccia', 'Tenga', 'Prema', 'Accetti', 'Suddivida', 'Ripeta', 'Rinnovi', 'Aggiorni', 'Chiuda']
const LEI_IMPERATIVE = new RegExp(
  `(?:${SENTENCE_START}|,\\s+|\\b(?:e|poi|oppure|o)\\s+)(?:(?:lo|la|li|le|ne|gli)\\s+)?(${LEI_VERBS.join('|')})\\b`,
  'i',
)

function italianVoiceFindings(piece: Piece): string[] {
  if (piece.lang !== 'it') return []
  const text = REVIEWED_PARTICIPLES.reduce((rest, phrase) => rest.replaceAll(phrase, ' '), unquoted(piece.text))
  const found: string[] = []
  const tu = TU_WORDS.exec(text)
  if (tu) found.push(`tu form «${tu[0]}»`)
  const voi = VOI_WORDS.exec(text)
  if (voi) found.push(`voi form «${voi[0]}»`)
  // A label or a button ("Scegli un'altra cartella…") is no instruction; a message is one
  // when it ends as a sentence.
  const sentence = piece.kind !== 'catalogue' || /[.!?]\s*$/.test(piece.text.trim())
  if (!sentence) return found
  for (const match of text.matchAll(VOI_IMPERATIVE)) {
    const word = match[1].toLowerCase()
    if (NOT_IMPERATIVE.has(word) || VOI_WORDS.test(word)) continue
    const next = match[2] ?? ''
    if (!word.endsWith('ete') && (next === '' || PARTICIPLE_FOLLOWERS.test(next.toLowerCase()))) continue
    found.push(`voi imperative «${match[1]}»`)
  }
  const voiAnd = VOI_AFTER_AND.exec(text)
  if (voiAnd) found.push(`voi imperative «${voiAnd[1]}»`)
  const imperative = (piece.kind === 'catalogue' ? TU_IN_MESSAGES : TU_ANYWHERE).exec(text)
  if (imperative) found.push(`tu imperative «${imperative[1]}»`)
  if (piece.kind === 'catalogue') {
    const tuAnd = TU_AFTER_AND.exec(text)
    if (tuAnd) found.push(`tu imperative «${tuAnd[1]}»`)
  }
  if (piece.key?.startsWith('errors.')) {
    const lei = LEI_IMPERATIVE.exec(text)
    if (lei) found.push(`Lei imperative «${lei[1]}» in an error message, where the errors use the infinitive`)
  }
  return found
}

// ---------------------------------------------------------------------------------------------
// Typography. French: the no-break space U+00A0 of the messages before « : ; ? ! » and « % »
// and inside « … »; never an ordinary space, the narrow one or none. Every other language but
// English: a space between a number and « % ».

const NBSP = '\u00a0'

/** The prose of a line: code spans, web addresses, link targets and number pairs such as
 *  "9001:2015" or "12:30" carry no punctuation of the sentence. */
const prose = (text: string): string =>
  text
    .replace(/`[^`]*`/g, ' ')
    .replace(/\]\([^)]*\)/g, ']')
    .replace(/\b[a-z]+:\/\/\S+/gi, ' ')
    .replace(/\d:\d/g, '0')

function frenchFindings(piece: Piece): string[] {
  if (piece.lang !== 'fr') return []
  const text = prose(piece.text)
  const found: string[] = []
  const around = (index: number): string => text.slice(Math.max(0, index - 20), index + 3)
  for (const match of text.matchAll(/([:;?!])(?=[\s*»)"]|$)/g)) {
    const index = match.index ?? 0
    if (text[index - 1] !== NBSP) found.push(`no no-break space before «${match[1]}» in «${around(index)}»`)
  }
  for (const match of text.matchAll(/«/g)) {
    const index = match.index ?? 0
    if (text[index + 1] !== NBSP) found.push(`no no-break space after « in «${text.slice(index, index + 20)}»`)
  }
  for (const match of text.matchAll(/»/g)) {
    const index = match.index ?? 0
    if (text[index - 1] !== NBSP) found.push(`no no-break space before » in «${around(index)}»`)
  }
  for (const match of text.matchAll(/[\d}]([ \u202f]?)%/g)) {
    found.push(`no no-break space before % in «${around(match.index ?? 0)}»`)
  }
  return found
}

// One apostrophe in every language: the straight one. English keeps the typographic one only in
// the texts the catalogue gives with it, word for word.
const english = JSON.parse(read('ui/tests/fixtures/english-catalogue.json')) as Record<string, string | null>
const GIVEN_CURLY = new Set(Object.entries(english).filter(([, text]) => text?.includes('’')).map(([key]) => key))

function apostropheFindings(piece: Piece): string[] {
  if (!piece.text.includes('’')) return []
  if (piece.lang === 'en' && piece.key && GIVEN_CURLY.has(piece.key)) return []
  return [`a curly apostrophe in «${piece.text.slice(Math.max(0, piece.text.indexOf('’') - 20), piece.text.indexOf('’') + 5)}» where the texts use the straight one`]
}

function percentFindings(piece: Piece): string[] {
  if (piece.lang === 'en' || piece.lang === 'fr') return []
  const hit = /\d%/.exec(prose(piece.text))
  return hit ? [`no space before % in «${hit[0]}»`] : []
}

// ---------------------------------------------------------------------------------------------
// Control names. In a page's section on how the program covers the clause, quoted text names a
// control, a heading or a line of the window: it must be a message of the page's language (its
// placeholders filled in, or one of its parts between dashes, or what stands before its first
// placeholder), or a starter template's title or one of its headings or field labels. Quotes
// there that name no control are listed below, as reviewed.

const QUOTE: Record<Lang, RegExp> = {
  en: /"([^"]+)"|“([^”]+)”/g,
  de: /„([^“"]+)[“"]|"([^"]+)"/g,
  fr: /«([^»]+)»|"([^"]+)"/g,
  it: /«([^»]+)»|"([^"]+)"/g,
  es: /«([^»]+)»|"([^"]+)"/g,
}

// Example names of a company's own processes and its staff's words, quoted in those sections.
const NOT_CONTROLS: Record<Lang, readonly string[]> = {
  en: [],
  de: ['Personal', 'Einkauf', 'Fertigung', 'Leistungserbringung', 'Instandhaltung', 'Angebot und Auftragsklärung', 'Risiko X fehlt'],
  fr: [],
  it: [],
  es: [],
}

const PLACEHOLDER = /\{\w+\}/
const escapeRegExp = (text: string): string => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')
const spaces = (text: string): string => text.replace(/[\s\u00a0\u202f]+/g, ' ').trim()

interface WindowTexts {
  exact: Set<string>
  filled: RegExp[]
}

function windowTexts(lang: Lang, messages: string[], templates: Piece[]): WindowTexts {
  const exact = new Set<string>()
  const filled: RegExp[] = []
  for (const message of messages) {
    for (const form of message.split(' | ').map(spaces)) {
      exact.add(form)
      for (const part of form.split(' — ')) exact.add(part.trim())
      const parts = form.split(new RegExp(PLACEHOLDER.source, 'g'))
      if (parts.length > 1) {
        exact.add(parts[0].trim())
        filled.push(new RegExp(`^${parts.map(escapeRegExp).join('.+?')}$`))
      }
    }
  }
  for (const piece of templates) {
    if (piece.lang !== lang) continue
    const heading = /^#+ (.*)$/.exec(piece.text)
    if (piece.head) exact.add(spaces(piece.text))
    else if (heading) exact.add(spaces(heading[1]))
    else for (const label of piece.text.matchAll(/\*\*([^*]+?):\*\*/g)) exact.add(spaces(label[1]))
  }
  return { exact, filled }
}

function controlNameFindings(piece: Piece, texts: WindowTexts): string[] {
  if (piece.kind !== 'page' || piece.section !== 'how_tarvo_covers_it') return []
  const found: string[] = []
  for (const match of piece.text.matchAll(QUOTE[piece.lang])) {
    const quoted = spaces(match[1] ?? match[2])
    if (texts.exact.has(quoted) || NOT_CONTROLS[piece.lang].includes(quoted)) continue
    if (texts.filled.some((pattern) => pattern.test(quoted))) continue
    found.push(`«${quoted}» is no text of the window`)
  }
  return found
}

// ---------------------------------------------------------------------------------------------
// Retention. Audit, management-review and corrective-action records, and every record whose period
// no product, contract, customer or person sets, are kept for two full certification cycles (six
// years): a period in years given in a sentence on keeping records is six, unless the same clause
// ties it to something that runs its own time (a product's life, a delivery, a contract, an
// employment, a customer's requirement). Clauses end at a semicolon, so that "inspection records
// 10 years (the customer's requirement); other records 5 years" is read as two.

const KEPT: Record<Lang, RegExp> = {
  en: /\b(?:kept|keep|retain\w*|retention)\b/i,
  de: /aufbewahr/i,
  fr: /conserv/i,
  it: /conserv/i,
  es: /conserv|guard/i,
}
const YEARS: Record<Lang, RegExp> = {
  en: /\b(\d+|one|two|three|four|five|six|seven|eight|nine|ten|twelve|fifteen|twenty)[\s\u00a0]+years?\b/gi,
  de: /\b(\d+|ein|einen|zwei|drei|vier|fünf|sechs|sieben|acht|neun|zehn|zwölf|fünfzehn|zwanzig)[\s\u00a0]+Jahre?n?\b/gi,
  fr: /\b(\d+|un|deux|trois|quatre|cinq|six|sept|huit|neuf|dix|douze|quinze|vingt)[\s\u00a0]+ans?\b/gi,
  it: /\b(\d+|un|uno|due|tre|quattro|cinque|sei|sette|otto|nove|dieci|dodici|quindici|venti)[\s\u00a0]+anni\b|\bun[\s\u00a0]+anno\b/gi,
  es: /\b(\d+|un|uno|dos|tres|cuatro|cinco|seis|siete|ocho|nueve|diez|doce|quince|veinte)[\s\u00a0]+años?\b/gi,
}
const SIX: Record<Lang, RegExp> = { en: /^(?:6|six)$/i, de: /^(?:6|sechs)$/i, fr: /^(?:6|six)$/i, it: /^(?:6|sei)$/i, es: /^(?:6|seis)$/i }
const OWN_TIME: Record<Lang, RegExp> = {
  en: /product|deliver|contract|customer|supplier|employment|equipment|batch|liabilit|warrant/i,
  de: /produkt|liefer|vertrag|kunde|beschäftigung|prüfmittel|\blos(?:es)?\b|medizintechnik|haftung|gewährleistung/i,
  fr: /produit|livraison|contrat|client|fournisseur|travail|équipement|\blot\b|responsabilité|garantie/i,
  it: /prodott|consegna|contratto|client|fornitor|lavoro|strument|\blott|responsabilità|garanzia/i,
  es: /producto|entrega|contrato|cliente|proveedor|laboral|equipo|\blote|responsabilidad|garantía/i,
}

function retentionFindings(piece: Piece): string[] {
  if (!KEPT[piece.lang].test(piece.text)) return []
  const found: string[] = []
  for (const clause of piece.text.split(/;/)) {
    if (OWN_TIME[piece.lang].test(clause)) continue
    for (const match of clause.matchAll(YEARS[piece.lang])) {
      if (!SIX[piece.lang].test(match[1] ?? '')) found.push(`«${match[0]}» where the records are kept for two full certification cycles (six years)`)
    }
  }
  return found
}

// ---------------------------------------------------------------------------------------------

interface Corpus {
  pieces: Piece[]
  texts: Record<Lang, WindowTexts>
}

function corpus(): Corpus {
  const templates = LANGS.flatMap(templatePieces)
  const texts = Object.fromEntries(
    LANGS.map((lang) => [lang, windowTexts(lang, flatten(localeMessages(lang)).map(([, text]) => text), templates)]),
  ) as Record<Lang, WindowTexts>
  const pieces = [...LANGS.flatMap(cataloguePieces), ...LANGS.flatMap(summaryPieces), ...templates, ...LANGS.flatMap(pagePieces)]
  return { pieces, texts }
}

type Check = 'terms' | 'voice' | 'typography' | 'controls' | 'retention'

function findings(pieces: Piece[], texts: Record<Lang, WindowTexts>, check: Check): string[] {
  return pieces.flatMap((piece) => {
    const found =
      check === 'terms'
        ? termFindings(piece)
        : check === 'voice'
          ? italianVoiceFindings(piece)
          : check === 'typography'
            ? [...frenchFindings(piece), ...percentFindings(piece), ...apostropheFindings(piece)]
            : check === 'retention'
              ? retentionFindings(piece)
              : controlNameFindings(piece, texts[piece.lang])
    return found.map((finding) => `${piece.where}: ${finding}`)
  })
}

const real = corpus()
const piece = (lang: Lang, kind: Kind, text: string, section?: string): Piece => ({ lang, kind, where: 'planted', text, section })
const message = (lang: Lang, key: string, text: string): Piece => ({ lang, kind: 'catalogue', where: 'planted', text, key })

describe('the glossaries', () => {
  it.each(['de', 'fr', 'it', 'es'] as const)('%s lists the variants we do not use', (lang) => {
    expect(variantsOf[lang].length).toBeGreaterThan(0)
  })

  it('read their table literally, spaces and apostrophes included', () => {
    const table = ['## Nicht verwenden', '', '| Nicht | Sondern |', '|---|---|', '| ` – ` | — |', "| `d'entrée` | x |", '', '## Weiter', '| `nie` | x |'].join('\n')
    expect(glossaryVariants('de', table)).toEqual([
      { variant: ' – ', instead: '—' },
      { variant: "d'entrée", instead: 'x' },
    ])
  })
})

describe('the text check finds a planted fault of each kind', () => {
  const cases: { name: string; check: Check; planted: Piece; clean: Piece }[] = [
    { name: 'a German record called Aufzeichnung', check: 'terms', planted: piece('de', 'page', 'Die Aufzeichnungen liegen im Repository.'), clean: piece('de', 'page', 'Die Nachweise liegen im Repository.') },
    { name: 'a German approver called Freigeber', check: 'terms', planted: piece('de', 'template', 'Der Freigeber signiert.'), clean: piece('de', 'template', 'Der Genehmiger signiert.') },
    { name: 'a German en dash between words', check: 'terms', planted: piece('de', 'catalogue', 'Import abgebrochen – bitte erneut versuchen.'), clean: piece('de', 'catalogue', 'Import abgebrochen — bitte erneut versuchen.') },
    { name: "French « données d'entrée »", check: 'terms', planted: piece('fr', 'page', "Les Données d'entrée de la conception"), clean: piece('fr', 'page', "Les éléments d'entrée de la conception") },
    { name: 'Italian riesame della direzione', check: 'terms', planted: piece('it', 'summary', 'Il riesame della direzione si tiene ogni anno.'), clean: piece('it', 'summary', 'Il riesame di direzione si tiene ogni anno.') },
    { name: 'an Italian reviewer called revisore', check: 'terms', planted: piece('it', 'catalogue', 'Spetta ai revisori.'), clean: piece('it', 'catalogue', 'Spetta ai verificatori.') },
    { name: 'an Italian message saying rilascio for a release', check: 'terms', planted: piece('it', 'catalogue', 'Un rilascio attende le approvazioni.'), clean: piece('it', 'catalogue', "Un'emissione attende le approvazioni.") },
    { name: 'an Italian page releasing a document', check: 'terms', planted: piece('it', 'page', 'Il documento viene rilasciato dopo due approvazioni.'), clean: piece('it', 'page', 'Il lotto viene rilasciato dopo il controllo finale.') },
    { name: 'an Italian page that releases a draft', check: 'terms', planted: piece('it', 'page', 'Prima di rilasciare la bozza servono due approvazioni.'), clean: piece('it', 'page', 'Dopo il rilascio finale. Il documento di trasporto accompagna il lotto.') },
    { name: 'an Italian page calling an audited process verificato', check: 'terms', planted: piece('it', 'page', 'I processi della qualità sono verificati da un collega formato.'), clean: piece('it', 'page', 'I processi della qualità sono sottoposti ad audit da un collega formato.') },
    { name: 'Spanish política de calidad', check: 'terms', planted: piece('es', 'template', 'title: Política de calidad'), clean: piece('es', 'template', 'title: Política de la calidad') },
    { name: 'Spanish carencias for gaps', check: 'terms', planted: piece('es', 'summary', 'las acciones para cubrir las carencias'), clean: piece('es', 'summary', 'las acciones para cerrar las brechas') },
    { name: 'Spanish chatarra for scrap', check: 'terms', planted: piece('es', 'page', 'Las piezas van a chatarra.'), clean: piece('es', 'page', 'Las piezas van a desecho.') },
    { name: 'a curly apostrophe in Italian', check: 'terms', planted: piece('it', 'catalogue', 'Nessun file è pronto per l’importazione.'), clean: piece('it', 'catalogue', "Nessun file è pronto per l'importazione.") },
    { name: 'curly quotes in Italian', check: 'terms', planted: piece('it', 'catalogue', 'Token (ambito “api”)'), clean: piece('it', 'catalogue', 'Token (ambito «api»)') },
    { name: 'an Italian tu word', check: 'voice', planted: piece('it', 'catalogue', 'Il tuo account è pronto.'), clean: piece('it', 'catalogue', 'Il Suo account è pronto.') },
    { name: 'an Italian tu imperative in a message', check: 'voice', planted: piece('it', 'catalogue', "Ricarica l'elenco e riprova."), clean: piece('it', 'catalogue', "Ricarichi l'elenco e riprovi.") },
    { name: 'an Italian tu imperative in a page', check: 'voice', planted: piece('it', 'page', '- Inserisci la data del prossimo audit.'), clean: piece('it', 'page', '- Inserire la data del prossimo audit.') },
    { name: 'an Italian voi imperative', check: 'voice', planted: piece('it', 'summary', 'Conservate il programma di audit.'), clean: piece('it', 'summary', 'Conservare il programma di audit.') },
    { name: 'an Italian voi imperative after a colon', check: 'voice', planted: piece('it', 'page', 'In pratica: verificate le registrazioni.'), clean: piece('it', 'page', 'In pratica: verificare le registrazioni.') },
    { name: 'an Italian voi imperative after «e»', check: 'voice', planted: piece('it', 'template', "Si sceglie l'auditor e definite il programma."), clean: piece('it', 'template', "Si sceglie l'auditor e si definisce il programma.") },
    { name: 'an Italian voi possessive', check: 'voice', planted: piece('it', 'page', 'Il campo di applicazione del vostro sistema.'), clean: piece('it', 'page', 'Il campo di applicazione del Suo sistema.') },
    { name: 'an ordinary space before a French colon', check: 'typography', planted: piece('fr', 'catalogue', 'Encore requis : {fields}.'), clean: piece('fr', 'catalogue', `Encore requis${NBSP}: {fields}.`) },
    { name: 'a narrow space before a French semicolon', check: 'typography', planted: piece('fr', 'template', 'un bloc par objectif\u202f; copiez-le'), clean: piece('fr', 'template', `un bloc par objectif${NBSP}; copiez-le`) },
    { name: 'no space before a French question mark', check: 'typography', planted: piece('fr', 'page', "Retirer l'accès?"), clean: piece('fr', 'page', `Retirer l'accès${NBSP}?`) },
    { name: 'ordinary spaces inside French quotes', check: 'typography', planted: piece('fr', 'catalogue', 'portée « api »'), clean: piece('fr', 'catalogue', `portée «${NBSP}api${NBSP}»`) },
    { name: 'an ordinary space before a French per cent sign', check: 'typography', planted: piece('fr', 'catalogue', '{value} %'), clean: piece('fr', 'catalogue', `{value}${NBSP}%`) },
    { name: 'a French curly apostrophe', check: 'typography', planted: piece('fr', 'catalogue', 'Ajoutez d’abord les fichiers.'), clean: piece('fr', 'catalogue', "Ajoutez d'abord les fichiers.") },
    { name: 'a per cent sign stuck to its number', check: 'typography', planted: piece('it', 'template', "dall'88% al 95 %"), clean: piece('it', 'template', "dall'88 % al 95 %") },
    { name: 'a quoted control the window does not show', check: 'controls', planted: piece('en', 'page', '- "Start the review" creates the record.', 'how_tarvo_covers_it'), clean: piece('en', 'page', '- "Start review" creates the record.', 'how_tarvo_covers_it') },
    { name: 'a quoted program line the window does not write', check: 'controls', planted: piece('en', 'page', 'for example "18 of 19 required records released".', 'how_tarvo_covers_it'), clean: piece('en', 'page', 'for example "Readiness: 94 % (17 of 18 applicable requirements covered by released documents)".', 'how_tarvo_covers_it') },
    { name: 'a German admin called Administration', check: 'terms', planted: piece('de', 'catalogue', 'Wenden Sie sich an Ihre Administration.'), clean: piece('de', 'catalogue', 'Wenden Sie sich an Ihren Admin.') },
    { name: 'a German admin called Administratorin oder Administrator', check: 'terms', planted: piece('de', 'catalogue', 'Eine Administratorin oder ein Administrator kann sie annehmen.'), clean: piece('de', 'catalogue', 'Ein Admin kann sie annehmen.') },
    { name: 'a German company called Firma', check: 'terms', planted: piece('de', 'catalogue', 'Das Team-Token der Firma gehört zu einem anderen Projekt.'), clean: piece('de', 'catalogue', 'Das Team-Token des Unternehmens gehört zu einem anderen Projekt.') },
    { name: 'the 2008 German term for continual improvement', check: 'terms', planted: piece('de', 'page', 'Sie wollen das System ständig verbessern.'), clean: piece('de', 'page', 'Sie wollen das System fortlaufend verbessern.') },
    { name: 'a curly apostrophe in an English message of our own', check: 'typography', planted: message('en', 'settings.connection.savedUnreachable', 'The remote can’t be reached right now.'), clean: message('en', 'settings.connection.savedUnreachable', "The remote can't be reached right now.") },
    { name: 'a curly apostrophe in an English page', check: 'typography', planted: piece('en', 'page', 'The auditor’s questions'), clean: piece('en', 'page', "The auditor's questions") },
    { name: 'a curly apostrophe in German', check: 'typography', planted: piece('de', 'catalogue', 'So geht’s weiter.'), clean: piece('de', 'catalogue', "So geht's weiter.") },
    { name: 'an Italian error asking in the Lei form', check: 'voice', planted: message('it', 'errors.renewal_other_remote', "Non è stato accettato nulla. Chieda all'amministratore di verificare l'accesso."), clean: message('it', 'errors.renewal_other_remote', "Non è stato accettato nulla. Chiedere all'amministratore di verificare l'accesso.") },
    { name: 'an Italian error with a Lei imperative after a comma', check: 'voice', planted: message('it', 'errors.release_tag_in_way', 'Il tag è già usato — Rinomini quel tag, poi emetta di nuovo.'), clean: message('it', 'errors.release_tag_in_way', 'Il tag è già usato — rinominare quel tag, poi emettere di nuovo.') },
    { name: 'a second retention period beside the rule in a page', check: 'retention', planted: piece('en', 'page', '- **Retention:** inspection records 10 years (the longest customer requirement); other records 5 years.'), clean: piece('en', 'page', '- **Retention:** inspection records 10 years (the longest customer requirement); other records two full certification cycles (six years).') },
    { name: 'a retention period of its own in a pencil note', check: 'retention', planted: piece('de', 'template', '> ✎ Legen Sie fest, wie lange diese Nachweise aufbewahrt werden und wo, z. B. „fünf Jahre, in diesem Repository“.'), clean: piece('de', 'template', '> ✎ Legen Sie fest, wie lange diese Nachweise aufbewahrt werden und wo, z. B. „zwei vollständige Zertifizierungszyklen (sechs Jahre), in diesem Repository“.') },
    { name: 'a retention period in an Italian hint', check: 'retention', planted: message('it', 'aud.hint.retention', 'Per quanto tempo e dove sono conservate le registrazioni di audit — di norma cinque anni.'), clean: message('it', 'aud.hint.retention', 'Per quanto tempo e dove sono conservate le registrazioni di audit — di norma due cicli di certificazione completi (sei anni).') },
    { name: 'a quoted Italian control in an old wording', check: 'controls', planted: piece('it', 'page', '- Imposti «Intervallo del riesame della direzione (mesi)».', 'how_tarvo_covers_it'), clean: piece('it', 'page', '- Imposti «Intervallo del riesame di direzione (mesi)».', 'how_tarvo_covers_it') },
  ]

  it.each(cases)('$name', ({ check, planted, clean }) => {
    expect(findings([planted], real.texts, check)).not.toEqual([])
    expect(findings([clean], real.texts, check)).toEqual([])
  })

  it('leaves quoted speech, labels and buttons in Italian alone', () => {
    const fine = [
      piece('it', 'page', '- «Come sapete che la formazione è stata efficace?»'),
      piece('it', 'catalogue', 'Apri {id}'),
      piece('it', 'catalogue', "Scegli un'altra cartella…"),
      piece('it', 'catalogue', 'Avanzate'),
      piece('it', 'page', '- **Consapevolezza solo in ufficio.** Vendite e pianificazione conoscono gli obiettivi.'),
      piece('it', 'page', 'Chi vi ha partecipato e quando.'),
      piece('it', 'page', '- Le non conformità vengono contenute in fretta: selezionate le scorte presso il cliente.'),
      piece('it', 'catalogue', 'Ripercorrere le azioni del riesame precedente: completate, ancora aperte, abbandonate — e perché.'),
      piece('it', 'catalogue', "I file diventano bozze — contrassegnate per il confronto con l'originale."),
      piece('it', 'page', 'Il «rilascio» è una decisione. Conferma che tutti i controlli sono stati fatti.'),
    ]
    expect(findings(fine, real.texts, 'voice')).toEqual([])
  })

  it('leaves the catalogue its typographic apostrophe, an Italian notice its Lei, and a product its own retention time', () => {
    expect(findings([message('en', 'errors.read_failed', 'The document couldn’t be read.')], real.texts, 'typography')).toEqual([])
    expect(findings([message('it', 'sync.conflict', "Non si perde nulla. Chieda all'amministratore di riunire le due versioni.")], real.texts, 'voice')).toEqual([])
    const ownTime = [
      piece('en', 'template', '> ✎ State how long these records are kept and where, e.g. "ten years after delivery, in this repository".'),
      piece('fr', 'page', '- Une conservation non définie, ou des enregistrements détruits alors qu\'un contrat client les exige pendant dix ans.'),
      piece('es', 'template', '> ✎ Indique durante cuánto tiempo se conservan, por ejemplo «mientras dure el contrato más cinco años».'),
    ]
    expect(findings(ownTime, real.texts, 'retention')).toEqual([])
  })

  it('leaves French colons in numbers, addresses and code alone', () => {
    const fine = [piece('fr', 'page', 'ISO 9001:2015, à 12:30, voir https://example.invalid/a?b et `id: x`.')]
    expect(findings(fine, real.texts, 'typography')).toEqual([])
  })

  it('looks for control names only where a page says how the program covers the clause', () => {
    expect(findings([piece('en', 'page', 'They said "we ship on Fridays".', 'worked_example')], real.texts, 'controls')).toEqual([])
    expect(findings([piece('en', 'page', 'The template "Supplier evaluation record" has a block "Supplier —".', 'how_tarvo_covers_it')], real.texts, 'controls')).toEqual([])
  })
})

describe('the texts of the five languages', () => {
  it('read every source: messages, summaries, templates and pages in each language', () => {
    for (const lang of LANGS) {
      for (const kind of ['catalogue', 'summary', 'template', 'page'] as const) {
        expect(real.pieces.filter((p) => p.lang === lang && p.kind === kind).length, `${lang} ${kind}`).toBeGreaterThan(0)
      }
    }
  })

  // One case per check and source, so that a finding in the pages does not hide one in the
  // messages; the control-name check reads pages only.
  const runs = (['terms', 'voice', 'typography', 'controls', 'retention'] as const).flatMap((check) =>
    (['catalogue', 'summary', 'template', 'page'] as const)
      .filter((kind) => check !== 'controls' || kind === 'page')
      .map((kind) => ({ check, kind })),
  )
  it.each(runs)('pass the $check check in the $kind texts', ({ check, kind }) => {
    expect(findings(real.pieces.filter((p) => p.kind === kind), real.texts, check)).toEqual([])
  })
})

describe('one retention rule', () => {
  // The advice on how long records are kept, the same in the audit hint, the review's
  // placeholder and the three record templates that advise a period.
  const RULE: Record<Lang, string> = {
    en: 'two full certification cycles (six years)',
    de: 'zwei vollständige Zertifizierungszyklen (sechs Jahre)',
    fr: 'deux cycles de certification complets (six ans)',
    it: 'due cicli di certificazione completi (sei anni)',
    es: 'dos ciclos de certificación completos (seis años)',
  }
  const message = (lang: Lang, key: string): string => new Map(flatten(localeMessages(lang))).get(key) ?? ''
  const template = (lang: Lang, name: string): string => read('core/data/templates', lang, name)

  it.each(LANGS)('%s gives it wherever a period is advised', (lang) => {
    const texts: Record<string, string> = {
      'aud.hint.retention': message(lang, 'aud.hint.retention'),
      'mr.retentionPlaceholder': message(lang, 'mr.retentionPlaceholder'),
      '17-internal-audit.md': template(lang, '17-internal-audit.md'),
      '18-management-review.md': template(lang, '18-management-review.md'),
      '19-corrective-action.md': template(lang, '19-corrective-action.md'),
    }
    const without = Object.entries(texts)
      .filter(([, text]) => !text.includes(RULE[lang]))
      .map(([where]) => where)
    expect(without).toEqual([])
  })
})
