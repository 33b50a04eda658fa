// What the audits home derives from the programme and the open actions: coverage, the case
// badges and the open actions with the overdue ones first.
import type { ActionItem, AuditProgramme, CapaEntry } from '../../lib/dashboards'

/** The programme as the audits home reads it: the core's record itself. */
export type AuditHomeProgramme = AuditProgramme
export type AuditHomeCase = CapaEntry

export interface CaseRow {
  entry: AuditHomeCase
  dot: 'completed' | 'late' | 'open'
  badge: 'done' | 'warn' | 'open'
  badgeKey: 'closed' | 'overdue' | 'open'
}

export function auditHomeModel(status: AuditHomeProgramme, actions: ActionItem[], today: string) {
  const covered = status.processes.filter((row) => row.state !== 'unscheduled').length
  const total = status.processes.length
  const percent = total === 0 ? 0 : Math.floor((covered * 100) / total + 0.5)
  const cases: CaseRow[] = status.capas.map((entry) =>
    entry.closed
      ? { entry, dot: 'completed', badge: 'done', badgeKey: 'closed' }
      : entry.overdue
        ? { entry, dot: 'late', badge: 'warn', badgeKey: 'overdue' }
        : { entry, dot: 'open', badge: 'open', badgeKey: 'open' },
  )
  const open = actions
    .filter((item) => !item.done)
    .map((item) => ({ item, overdue: !!item.due && item.due < today }))
  // A stable sort keeps the command's order within each group.
  const ordered = [...open.filter((row) => row.overdue), ...open.filter((row) => !row.overdue)]
  return { covered, percent, cases, actions: ordered }
}
