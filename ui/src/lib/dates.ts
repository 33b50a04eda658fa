// "Today", signing times and dates for display. Every calendar date sent to the core is the
// UTC calendar date of now; a bare calendar date is shown as that same day in every zone.
import { currentLocale } from '../i18n'

const DAY_MS = 86_400_000
const CALENDAR_DATE = /^(\d{4})-(\d{2})-(\d{2})$/

/** The UTC calendar date of now, "YYYY-MM-DD". */
export function todayIso(now: Date = new Date()): string {
  return now.toISOString().slice(0, 10)
}

/** Whole seconds since the Unix epoch, the form of every `signedAt`. */
export function signingTime(nowMs: number = Date.now()): number {
  return Math.floor(nowMs / 1000)
}

/** A date in the current language's numeric short form: a number is Unix seconds, a text a
 *  calendar date or a date-time. A text that cannot be read as a date is shown unchanged. */
export function formatDate(value: number | string): string {
  const format = new Intl.DateTimeFormat(currentLocale(), { year: 'numeric', month: 'numeric', day: 'numeric' })
  if (typeof value === 'number') return format.format(new Date(value * 1000))
  const calendar = CALENDAR_DATE.exec(value)
  if (calendar) {
    // Read in UTC and shown in UTC, so the day never moves with the local zone.
    const date = new Date(Date.UTC(Number(calendar[1]), Number(calendar[2]) - 1, Number(calendar[3])))
    if (Number.isNaN(date.getTime())) return value
    return new Intl.DateTimeFormat(currentLocale(), {
      year: 'numeric',
      month: 'numeric',
      day: 'numeric',
      timeZone: 'UTC',
    }).format(date)
  }
  const instant = new Date(value)
  return Number.isNaN(instant.getTime()) ? value : format.format(instant)
}

/** A stored date as shown: none stays none, a text that cannot be read as a date stays as it is. */
export function shownDate(value: string | null | undefined): string | null {
  if (value === null || value === undefined) return null
  if (Number.isNaN(Date.parse(value))) return value
  return formatDate(value)
}

/** Whole days from local today to a calendar date: negative when past, 0 today. */
export function daysUntil(date: string, now: Date = new Date()): number {
  const [y, m, d] = date.split('-').map(Number)
  const target = new Date(y, m - 1, d).getTime()
  const today = new Date(now.getFullYear(), now.getMonth(), now.getDate()).getTime()
  return Math.round((target - today) / DAY_MS)
}

type DatePart = 'day' | 'month' | 'year'

/** The order of day, month and year in the current language's numeric date form. */
export function dateFieldOrder(): DatePart[] {
  const parts = new Intl.DateTimeFormat(currentLocale(), {
    year: 'numeric',
    month: 'numeric',
    day: 'numeric',
    timeZone: 'UTC',
  }).formatToParts(new Date(Date.UTC(2026, 11, 31)))
  return parts.map((part) => part.type).filter((type): type is DatePart => type === 'day' || type === 'month' || type === 'year')
}

/** A calendar date typed in the current language's form ("12/31/2026", "31.12.2026") or as
 *  "YYYY-MM-DD", as "YYYY-MM-DD"; null when it is not a whole, real date (a four-digit year
 *  is required, so a half-typed date never counts). */
export function parseShownDate(text: string): string | null {
  const trimmed = text.trim()
  const iso = CALENDAR_DATE.exec(trimmed)
  let year: number
  let month: number
  let day: number
  if (iso) {
    ;[year, month, day] = [Number(iso[1]), Number(iso[2]), Number(iso[3])]
  } else {
    const numbers = trimmed.split(/[^0-9]+/).filter((piece) => piece !== '')
    if (numbers.length !== 3) return null
    const order = dateFieldOrder()
    if (order.length !== 3) return null
    const value = (part: DatePart) => numbers[order.indexOf(part)]
    if (value('year').length !== 4 || value('month').length > 2 || value('day').length > 2) return null
    ;[year, month, day] = [Number(value('year')), Number(value('month')), Number(value('day'))]
  }
  const date = new Date(Date.UTC(year, month - 1, day))
  if (date.getUTCFullYear() !== year || date.getUTCMonth() !== month - 1 || date.getUTCDate() !== day) return null
  return `${String(year).padStart(4, '0')}-${String(month).padStart(2, '0')}-${String(day).padStart(2, '0')}`
}
