// What the wipe of a deactivated account's local copy took with it that the company never
// received, as the core reports it, grouped for the notice on the first-start screen.
import type { WipeReport } from '../../generated/command_results'
import { callCommand } from '../../lib/command'

export type { LostCommit, WipeReport } from '../../generated/command_results'

export type WipeGroupKey = 'drafts' | 'commits' | 'files' | 'tags'

export interface WipeGroup {
  key: WipeGroupKey
  items: string[]
}

const DRAFT_PREFIX = 'wip/'

/** The groups that hold something, in a fixed order. A draft's commits are named by its draft. */
export function wipeGroups(report: WipeReport): WipeGroup[] {
  const commits = report.unpushed_commits
    .filter((commit) => !commit.branch.startsWith(DRAFT_PREFIX))
    .map((commit) => (commit.subject.trim() !== '' ? commit.subject : commit.commit.slice(0, 12)))
  const groups: WipeGroup[] = [
    { key: 'drafts', items: report.unpushed_drafts },
    { key: 'commits', items: commits },
    { key: 'files', items: report.uncommitted_files },
    { key: 'tags', items: report.unpushed_tags },
  ]
  return groups.filter((group) => group.items.length > 0)
}

/** The first `limit` items of a group, and how many more there are. */
export function shownItems(items: string[], limit: number): { shown: string[]; more: number } {
  return { shown: items.slice(0, limit), more: Math.max(0, items.length - limit) }
}

function isReport(value: unknown): value is WipeReport {
  if (value === null || typeof value !== 'object') return false
  const r = value as Record<string, unknown>
  return ['unpushed_commits', 'unpushed_drafts', 'uncommitted_files', 'unpushed_tags'].every((key) => Array.isArray(r[key]))
}

const running = new Map<string, Promise<WipeReport | null>>()

/**
 * Wipes the local copy at `repoPath` once, however many callers learn of the deactivation at
 * the same time (the start-up's sync and account check both may): every caller gets the report
 * of that one wipe, so that a second attempt, which finds nothing left, never replaces what the
 * first one listed. Null when the wipe failed (the caller forgets the copy anyway).
 */
export function wipeLocalCopy(repoPath: string): Promise<WipeReport | null> {
  const pending = running.get(repoPath)
  if (pending) return pending
  const started = callCommand('offboard_wipe', { repoPath })
    .then((answer) => (isReport(answer) ? answer : null))
    .catch(() => null)
    .finally(() => running.delete(repoPath))
  running.set(repoPath, started)
  return started
}
