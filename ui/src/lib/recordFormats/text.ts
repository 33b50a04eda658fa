// Shared pieces of the record layouts: the fixed separators, the hint prefix, message
// look-up in a record's own language and the heading indexes the readers match against.
import { supportedLocales, type Locale } from '../../i18n'
import { localeMessages } from '../../i18n/tables'
import type { MessageTree } from '../../i18n/types'
import { HINT_PREFIX, isHintLine } from './guidance'

export { HINT_PREFIX, guidanceCount, isHintLine } from './guidance'

/** The record languages in the order that decides a heading shared by two of them. */
export const RECORD_LOCALES: readonly Locale[] = supportedLocales

export const EM_SEP = ' — '
export const DOT_SEP = ' · '

/** A message of exactly this language (no fallback), or undefined when it lacks it. */
export function recordMessage(locale: Locale, key: string): string | undefined {
  let node: string | MessageTree | undefined = localeMessages(locale)
  for (const part of key.split('.')) {
    if (node === undefined || typeof node === 'string') return undefined
    node = node[part]
  }
  return typeof node === 'string' && node !== '' ? node : undefined
}

/** Every "{name}" with a parameter of that name is replaced; others stay as written. */
export function fillPlaceholders(template: string, params: Record<string, unknown>): string {
  return template.replace(/\{([A-Za-z0-9_]+)\}/g, (whole, name: string) =>
    Object.prototype.hasOwnProperty.call(params, name) ? String(params[name]) : whole,
  )
}

export function hintLine(hint: string): string {
  return `${HINT_PREFIX} ${hint}`
}

export interface HeadingEntry<K extends string> {
  locale: Locale
  key: K
}

/** Heading text → (locale, key); the first language, then the first key, keeps a text. */
export function headingIndex<K extends string>(group: string, keys: readonly K[]): Map<string, HeadingEntry<K>> {
  const index = new Map<string, HeadingEntry<K>>()
  for (const locale of RECORD_LOCALES) {
    for (const key of keys) {
      const text = recordMessage(locale, `${group}.${key}`)
      if (text !== undefined && !index.has(text)) index.set(text, { locale, key })
    }
  }
  return index
}

/** A heading "<word> — <date>": the language of the first word that matches, and the date. */
export function datedHeading(text: string, wordKey: string): { locale: Locale; date: string } | null {
  for (const locale of RECORD_LOCALES) {
    const word = recordMessage(locale, wordKey)
    if (word === undefined) continue
    const lead = word + EM_SEP
    if (text.startsWith(lead)) return { locale, date: text.slice(lead.length).trim() }
  }
  return null
}

/** Blocks joined by one empty line, the body ending with one line feed. */
export function joinBlocks(blocks: string[]): string {
  return blocks.join('\n\n') + '\n'
}

// The text typed under one heading of a record, read line by line: guidance lines never count,
// and list lines before any text belong to the heading itself (a plan, sources, assembled lines).
export function sectionText() {
  let buffer: string[] = []
  let textSeen = false
  return {
    opensList(line: string): boolean {
      return !textSeen && line.startsWith('- ')
    },
    add(line: string): void {
      if (isHintLine(line)) return
      buffer.push(line)
      if (line.trim() !== '') textSeen = true
    },
    take(): string {
      const text = buffer.join('\n').trim()
      buffer = []
      textSeen = false
      return text
    },
  }
}
