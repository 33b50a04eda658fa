// The PDF's labels in every language: each of the forty fields is written, in the language's
// own words (apart from the few words that are the same by nature), for a current, a retired
// and a superseded document.
import { afterEach, describe, expect, it } from 'vitest'
import { buildExportStrings, type ExportStrings } from '../src/lib/exportRequest'
import { setLocale, supportedLocales, translate, type Locale } from '../src/i18n'

const t = (key: string, params?: Record<string, unknown>) => translate(key, params ?? {})

async function labels(locale: Locale, status: string, supersededBy: string | null): Promise<ExportStrings> {
  await setLocale(locale)
  const strings = buildExportStrings({ status, supersededBy, country: 'DE', locale, today: '2026-03-01', t })
  await setLocale('en')
  return strings
}

// Labels that read as in English: words the language shares with it.
const SAME: Partial<Record<Locale, readonly (keyof ExportStrings)[]>> = {
  de: ['history_version', 'history_status'],
  fr: ['history_version', 'figure_word', 'contact'],
}

afterEach(() => setLocale('en'))

describe.each(supportedLocales.filter((code) => code !== 'en'))('the PDF labels in %s', (locale) => {
  it.each([
    ['released', null],
    ['retired', null],
    ['released', 'PRO-009'],
  ] as const)('for a %s document superseded by %s', async (status, supersededBy) => {
    const own = await labels(locale, status, supersededBy)
    const english = await labels('en', status, supersededBy)
    expect(own.lang).toBe(locale)
    const same = Object.entries(own).filter(
      ([field, text]) => text !== null && text === english[field as keyof ExportStrings] && !(SAME[locale] ?? []).includes(field as keyof ExportStrings),
    )
    expect(same.map(([field, text]) => `${locale}: ${field} = ${text}`)).toEqual([])
    for (const [field, text] of Object.entries(own)) {
      if (field === 'watermark') continue
      expect(text, `${locale}: ${field}`).toMatch(/\S/)
    }
    expect(own.watermark === null).toBe(english.watermark === null)
  })
})
