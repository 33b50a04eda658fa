// Sync requests: at most one sync runs; every request made while it runs collapses into
// exactly one rerun after it.
import type { SyncOutcome } from '../generated/command_results'

export type SyncState = 'idle' | 'syncing' | 'synced' | 'diverged' | 'issue' | 'offline'

/** What the sync command answers, as far as the window acts on it. */
export type SyncAnswer = Pick<SyncOutcome, 'main_fast_forwarded'> &
  Partial<
    Pick<
      SyncOutcome,
      | 'main_diverged'
      | 'main_replayed'
      | 'cleaned'
      | 'conflicts'
      | 'released_meanwhile'
      | 'put_back'
      | 'put_back_refused'
      | 'put_back_files'
      | 'main_rolled_back'
      | 'collided'
      | 'set_aside'
      | 'device_revoked'
    >
  >

/** A message of the sync's own: its key and its values. */
export interface SyncNotice {
  key: string
  params: Record<string, string>
}

/** Who reads the notice: an administrator is never told to ask an administrator. */
export interface SyncReader {
  admin: boolean
}

const shortId = (commit: string): string => commit.slice(0, 8)

/** What the window says after a sync that could not bring everything in step, or that did
 *  something on the user's behalf the user should know of. */
export function syncNotices(answer: SyncAnswer | null | undefined, reader: SyncReader = { admin: false }): SyncNotice[] {
  if (!answer) return []
  const notices: SyncNotice[] = []
  if (answer.device_revoked) notices.push({ key: 'sync.deviceRevoked', params: {} })
  const collided = answer.collided ?? []
  if (collided.length > 0) notices.push({ key: 'sync.collided', params: { documents: collided.join(', ') } })
  const setAside = answer.set_aside ?? []
  if (setAside.length > 0) notices.push({ key: 'sync.setAside', params: { documents: setAside.join(', ') } })
  const conflicts = answer.conflicts ?? []
  const admin = reader.admin ? 'Admin' : ''
  if (answer.main_rolled_back) {
    notices.push({ key: answer.main_diverged ? `sync.rolledBackApart${admin}` : 'sync.rolledBack', params: {} })
  } else if (conflicts.length > 0) {
    notices.push({ key: `sync.conflict${admin}`, params: { documents: conflicts.join(', ') } })
  } else if (answer.main_diverged) {
    notices.push({ key: `sync.apart${admin}`, params: {} })
  }
  if (answer.put_back) {
    const commits = (answer.put_back_refused ?? []).map(shortId).join(', ')
    const files = (answer.put_back_files ?? []).join(', ')
    notices.push({
      key: commits ? 'sync.putBack' : 'sync.putBackFiles',
      params: { commit: shortId(answer.put_back), commits, files },
    })
  }
  const meanwhile = answer.released_meanwhile ?? []
  if (meanwhile.length > 0) notices.push({ key: 'sync.releasedMeanwhile', params: { documents: meanwhile.join(', ') } })
  return notices
}

/** Whether the sync changed what this device shows: main moved, or drafts left. */
export function syncMovedFiles(answer: SyncAnswer | null | undefined): boolean {
  return (
    !!answer &&
    (answer.main_fast_forwarded || !!answer.main_replayed || (answer.cleaned ?? []).length > 0 || (answer.collided ?? []).length > 0 ||
      (answer.set_aside ?? []).length > 0)
  )
}

export interface SyncHooks {
  /** The repository to sync, or null when there is nothing to sync (no repository open or
   *  no remote credential stored). */
  target(): string | null
  /** Sends the sync command. */
  run(repoPath: string): Promise<SyncAnswer>
  setState(state: SyncState): void
  /** The repository moved to the remote's state (or released drafts left it). */
  fastForwarded(repoPath: string): void
  /** What the last sync that answered found. */
  answered?(answer: SyncAnswer): void
  /** The account was deactivated: the local copy is wiped. */
  deactivated(): void
}

export function createSyncRequester(hooks: SyncHooks): { request(): void; running(): boolean } {
  let inFlight = false
  let rerun = false

  function request(): void {
    const repoPath = hooks.target()
    if (repoPath === null) return
    if (inFlight) {
      rerun = true
      return
    }
    inFlight = true
    rerun = false
    hooks.setState('syncing')
    hooks
      .run(repoPath)
      .then(
        (outcome) => {
          hooks.setState(outcome?.main_diverged ? 'diverged' : 'synced')
          hooks.answered?.(outcome)
          if (syncMovedFiles(outcome)) hooks.fastForwarded(repoPath)
        },
        (failure: unknown) => {
          const code = typeof failure === 'string' ? failure.split(':')[0] : 'unknown'
          if (code === 'account_deactivated') {
            // No new state: the wipe closes the repository; a later request syncs again.
            hooks.deactivated()
          } else {
            hooks.setState(code === 'remote_auth' ? 'issue' : 'offline')
          }
        },
      )
      .finally(() => {
        inFlight = false
        if (rerun) request()
      })
  }

  return { request, running: () => inFlight }
}
