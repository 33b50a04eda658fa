// Message look-up. English is the fallback table; the other languages' tables join it.
import { createI18n } from 'vue-i18n'
import { en } from './en'

export const supportedLocales = ['en', 'de', 'fr', 'it', 'es'] as const
export type Locale = (typeof supportedLocales)[number]

// Languages without a table of their own yet show the English texts.
const messages: Record<string, typeof en> = { en }

export const i18n = createI18n({
  legacy: false,
  locale: 'en',
  fallbackLocale: 'en',
  messages,
  missingWarn: false,
  fallbackWarn: false,
})

/** One of the five codes for a language tag ("de-CH" → "de"), or undefined. */
export function normalizeLocale(tag: string | null | undefined): Locale | undefined {
  if (!tag) return undefined
  const base = tag.toLowerCase().split('-')[0]
  return (supportedLocales as readonly string[]).includes(base) ? (base as Locale) : undefined
}

export function setLocale(locale: Locale): void {
  i18n.global.locale.value = locale
}

export function currentLocale(): Locale {
  return i18n.global.locale.value as Locale
}

export function translate(key: string, params: Record<string, unknown> = {}): string {
  return i18n.global.t(key, params)
}

export function hasMessage(key: string): boolean {
  return i18n.global.te(key, currentLocale()) || i18n.global.te(key, 'en')
}
