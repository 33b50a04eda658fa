// Every language's message tree at once, for code that reads the texts directly (the record
// layouts read a record in whichever language it was written). Importing this loads all five
// tables, so the page's first load does not.
import { en } from './en'
import { de } from './de'
import { fr } from './fr'
import { it } from './it'
import { es } from './es'
import type { MessageTree } from './types'
import type { Locale } from './index'

const tables: Record<Locale, MessageTree> = { en, de, fr, it, es }

/** The message tree of a language. */
export function localeMessages(locale: Locale): MessageTree {
  return tables[locale]
}
