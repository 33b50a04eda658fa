// Message look-up: one table per language, English as the fallback, placeholders "{name}"
// and plural forms separated by " | " (two forms: one | other; three: zero | one | more).
// Only English comes with the page; another language's table is loaded when it is chosen.
import { computed } from 'vue'
import { createI18n } from 'vue-i18n'
import { compileMessage } from './compile'
import { en } from './en'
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

// A file of its own each, so that the first load carries English only.
const loaders: Record<Exclude<Locale, 'en'>, () => Promise<MessageTree>> = {
  de: () => import('./de').then((table) => table.de),
  fr: () => import('./fr').then((table) => table.fr),
  it: () => import('./it').then((table) => table.it),
  es: () => import('./es').then((table) => table.es),
}

// The choice of form by count, by the language's own rule (French counts 0 as singular); the
// absolute value counts. Three forms are zero | one | more in every language.
function pluralIndexFor(code: string): (choice: number, forms: number) => number {
  const rules = new Intl.PluralRules(code)
  return (choice, forms) => {
    const count = Math.abs(choice)
    if (forms === 3) return count === 0 ? 0 : count === 1 ? 1 : 2
    return rules.select(count) === 'one' ? 0 : 1
  }
}
const pluralRules = Object.fromEntries(supportedLocales.map((code) => [code, pluralIndexFor(code)]))

export const i18n = createI18n({
  legacy: false,
  locale: 'en',
  fallbackLocale: 'en',
  messages: { en } as Record<string, MessageTree>,
  pluralRules,
  messageCompiler: compileMessage,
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

const loaded = new Set<Locale>(['en'])
let wanted: Locale = 'en'

// Makes the texts of a language available without switching to it.
async function loadLocale(locale: Locale): Promise<void> {
  if (loaded.has(locale)) return
  const table = await loaders[locale as Exclude<Locale, 'en'>]()
  i18n.global.setLocaleMessage(locale, table)
  loaded.add(locale)
}

/** Switches the language once its texts are there: at once for a loaded one. When calls
 *  overlap, the last one decides; a table that does not load leaves the language as it was. */
export async function setLocale(locale: Locale): Promise<void> {
  wanted = locale
  if (!loaded.has(locale)) await loadLocale(locale)
  if (wanted === locale) i18n.global.locale.value = locale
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
