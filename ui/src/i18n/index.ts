// Message look-up: one table per language, English as the fallback, placeholders "{name}"
// and plural forms separated by " | " (two forms: one | other; three: zero | one | more).
import { computed } from 'vue'
import { createI18n } from 'vue-i18n'
import { en } from './en'
import { de } from './de'
import { fr } from './fr'
import { it } from './it'
import { es } from './es'
import type { MessageTree } from './types'
import { supportedLocales } from '../generated/languages'

export { supportedLocales }
export type Locale = (typeof supportedLocales)[number]

/** The native name of each language, for the language picker. */
export const nativeNames: Record<Locale, string> = {
  en: 'English',
  de: 'Deutsch',
  fr: 'Français',
  it: 'Italiano',
  es: 'Español',
}

const tables: Record<Locale, MessageTree> = { en, de, fr, it, es }

// The choice of form by count, the same in every language: the absolute value counts.
function pluralIndex(choice: number, forms: number): number {
  const count = Math.abs(choice)
  if (forms === 3) return count === 0 ? 0 : count === 1 ? 1 : 2
  return count === 1 ? 0 : 1
}
const pluralRules = Object.fromEntries(supportedLocales.map((code) => [code, pluralIndex]))

export const i18n = createI18n({
  legacy: false,
  locale: 'en',
  fallbackLocale: 'en',
  messages: tables as Record<string, MessageTree>,
  pluralRules,
  missingWarn: false,
  fallbackWarn: false,
  warnHtmlMessage: false,
})

/** One of the five codes for a language tag ("de-CH" → "de"), or undefined. Only the hyphen
 *  separates: "en_US" and "pt-BR" give nothing. */
export function normalizeLocale(tag: string | null | undefined): Locale | undefined {
  if (typeof tag !== 'string' || tag === '') return undefined
  const base = tag.toLowerCase().split('-')[0]
  return (supportedLocales as readonly string[]).includes(base) ? (base as Locale) : undefined
}

export function setLocale(locale: Locale): void {
  i18n.global.locale.value = locale
}

/** The current language; reactive, so a computed or a template that reads it follows it. */
export const currentLocaleRef = computed<Locale>(() => i18n.global.locale.value as Locale)

export function currentLocale(): Locale {
  return i18n.global.locale.value as Locale
}

type Params = Record<string, unknown>

/** The text of a key in the current language, else in English, else the key itself. A count
 *  picks the plural form: the parameter `count`, else `n`, else the count argument (which
 *  also fills `n` and `count` unless the caller gave them). */
export function translate(key: string, params: Params = {}, count?: number): string {
  const filled: Params = { ...params }
  if (count !== undefined) {
    if (!('n' in filled)) filled.n = count
    if (!('count' in filled)) filled.count = count
  }
  const plural =
    typeof filled.count === 'number' ? filled.count : typeof filled.n === 'number' ? filled.n : count
  return plural === undefined ? i18n.global.t(key, filled) : i18n.global.t(key, filled, plural)
}

/** Whether the current language's table (or the English fallback) has the key. */
export function hasMessage(key: string): boolean {
  return i18n.global.te(key, currentLocale()) || i18n.global.te(key, 'en')
}

/** The message tree of a language, for code that reads the texts directly. */
export function localeMessages(locale: Locale): MessageTree {
  return tables[locale]
}
