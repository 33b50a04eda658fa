// The default date by which a corrective action is to be resolved.

/** Three months after a "YYYY-MM-DD" date, the day kept; days beyond the end of the target
 *  month run on into the next one (30 November gives 2 March, 1 March in a leap year). */
export function threeMonthsAfter(today: string): string {
  const [year, month, day] = today.split('-').map(Number)
  // Date.UTC carries surplus days into the following month by itself.
  const date = new Date(Date.UTC(year, month - 1 + 3, day))
  return date.toISOString().slice(0, 10)
}
