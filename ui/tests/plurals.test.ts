// Counts in every language by its own plural rule: "1 person", "1 month", and French's 0 as one.
import { afterEach, expect, it } from 'vitest'
import { setLocale, translate } from '../src/i18n'

afterEach(() => setLocale('en'))

it.each([
  ['en', 'settings.company.people', 1, '1 person'],
  ['en', 'settings.company.people', 2, '2 people'],
  ['en', 'settings.company.months', 1, '1 month'],
  ['en', 'mr.dueIn', 1, 'in 1 day'],
  ['de', 'settings.company.people', 1, '1 Person'],
  ['de', 'settings.company.months', 12, '12 Monate'],
  ['de', 'mr.overdueBy', 1, 'Seit 1 Tag überfällig — ein Auditor wird das bemängeln'],
  ['fr', 'settings.company.people', 0, '0 personne'],
  ['fr', 'settings.company.people', 3, '3 personnes'],
  ['it', 'settings.company.months', 1, '1 mese'],
  ['es', 'settings.company.people', 1, '1 persona'],
  ['es', 'aud.cardMeta', 1, 'ISO 9.2 · cada mes'],
] as const)('%s: %s with n = %d', async (locale, key, n, text) => {
  await setLocale(locale)
  expect(translate(key, { n })).toBe(text)
})

