// Every language carries every English message in its own words: nothing missing, nothing
// empty, nothing left in English unless it is the same by nature, and the same placeholders
// and plural forms. A failure names the language and the key, so that a key added in one
// language only shows up plainly when branches meet.
import { describe, expect, it } from 'vitest'
import { en } from '../src/i18n/en'
import { supportedLocales, type Locale } from '../src/i18n'
import { localeMessages } from '../src/i18n/tables'
import type { MessageTree } from '../src/i18n/types'

function flatten(tree: MessageTree, prefix = ''): [string, string][] {
  return Object.entries(tree).flatMap(([key, value]) =>
    typeof value === 'string' ? [[prefix + key, value] as [string, string]] : flatten(value, `${prefix}${key}.`),
  )
}

const placeholders = (text: string): string => [...text.matchAll(/\{(\w+)\}/g)].map((m) => m[1]).sort().join(', ')
const forms = (text: string): number => text.split(' | ').length

const ALL: readonly Locale[] = ['de', 'fr', 'it', 'es']

// Reviewed: texts that read the same as the English in a language by nature — the product's
// name, codes, clause references, placeholders with nothing around them, and words the
// language takes over as they are. Anything else equal to the English is a missed text.
export const SAME_AS_ENGLISH: Record<string, readonly Locale[]> = {
  'app.name': ALL,
  'reader.repository': ['de', 'it'],
  'cockpit.dateDay': ['es'],
  'cockpit.dateMonth': ['fr', 'it', 'es'],
  'reader.commit': ALL,
  'meta.version': ['de', 'fr'],
  'meta.status': ['de'],
  'controls.actions': ['fr'],
  'controls.relations': ['fr'],
  'newDoc.type': ['fr'],
  'import.colFile': ['it'],
  'import.colType': ['fr'],
  'import.colStatus': ['de'],
  'editor.italic': ['fr'],
  'editor.link': ['de'],
  'editor.diagramNodeStart': ['de'],
  'editor.diagramNo': ['it', 'es'],
  'editor.diagramLane': ['de', 'it'],
  'editor.helpBoxToken': ['de'],
  'editor.size_25': ALL,
  'editor.size_50': ALL,
  'editor.size_75': ALL,
  'editor.sizeOriginal': ['de', 'es'],
  'people.inviteName': ['de'],
  'settings.company.tier_support': ['fr'],
  'settings.company.email': ['fr', 'it'],
  'settings.accounts.passkeys': ['de'],
  'settings.accounts.passkey': ['de', 'it'],
  'role.admin': ALL,
  'readiness.clauseOption': ALL,
  'readiness.markNa': ['fr', 'it', 'es'],
  'readiness.naJustification': ['fr'],
  'updater.progressPct': ['de', 'it', 'es'],
  'inbox.kind.action': ['fr'],
  'mr.inputsRef': ALL,
  'mr.outputsRef': ALL,
  'aud.date': ['fr'],
  'aud.auditor': ['de', 'it', 'es'],
  'aud.severity.observation': ['fr'],
  'aud.plan.auditor': ['de', 'it', 'es'],
  'aud.auditsTitle': ['de', 'fr'],
  'wiki.docsCount': ['fr'],
  'wiki.chip.na': ['fr', 'it', 'es'],
  'knowledge.chapter.5': ['fr', 'it'],
  'knowledge.chapter.7': ['fr'],
  'comments.kind.question': ['fr'],
  'comments.kind.suggestion': ['fr'],
  'capa.lifecycleRef': ALL,
  'export.figureWord': ['fr'],
  'export.contact': ['fr'],
  'join.code': ['de', 'fr'],
  'settings.connection.repository': ['de', 'it'],
  'onboard.documentsFolder': ['fr'],
}

const english = flatten(en)
const others = supportedLocales.filter((code) => code !== 'en')

function problems(code: Locale): string[] {
  const table = new Map(flatten(localeMessages(code)))
  const found: string[] = []
  for (const [key, source] of english) {
    const text = table.get(key)
    if (text === undefined) {
      found.push(`${code}: ${key} is missing`)
      continue
    }
    if (text.trim() === '') found.push(`${code}: ${key} is empty`)
    else if (text === source && !(SAME_AS_ENGLISH[key] ?? []).includes(code)) {
      found.push(`${code}: ${key} is still the English text "${source}"`)
    }
    if (placeholders(text) !== placeholders(source)) {
      found.push(`${code}: ${key} has the placeholders {${placeholders(text)}} where English has {${placeholders(source)}}`)
    }
    if (forms(text) !== forms(source)) {
      found.push(`${code}: ${key} has ${forms(text)} plural forms where English has ${forms(source)}`)
    }
  }
  for (const key of table.keys()) {
    if (!english.some(([known]) => known === key)) found.push(`${code}: ${key} is not an English key`)
  }
  return found
}

describe('every language is complete', () => {
  it.each(others)('%s has every English message in its own words', (code) => {
    expect(problems(code)).toEqual([])
  })

  it('lists only keys that exist and still read as English, so the list stays reviewed', () => {
    const sources = new Map(english)
    const stale: string[] = []
    for (const [key, codes] of Object.entries(SAME_AS_ENGLISH)) {
      if (!sources.has(key)) {
        stale.push(`${key} is no English key`)
        continue
      }
      for (const code of codes) {
        const text = new Map(flatten(localeMessages(code))).get(key)
        if (text !== sources.get(key)) stale.push(`${code}: ${key} is listed as English but reads "${text}"`)
      }
    }
    expect(stale).toEqual([])
  })

  it('keeps the French no-break space before a colon, semicolon, question and exclamation mark', () => {
    const loose = flatten(localeMessages('fr')).filter(([, text]) =>
      /[^\s\u00a0\u202f{][:;?!](\s|$)/.test(text.replace(/https?:\/\/\S+/g, '')),
    )
    expect(loose.map(([key, text]) => `fr: ${key}: ${text}`)).toEqual([])
  })
})
