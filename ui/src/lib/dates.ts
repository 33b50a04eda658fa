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
