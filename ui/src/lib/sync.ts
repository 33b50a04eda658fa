// Sync requests: at most one sync runs; every request made while it runs collapses into
// exactly one rerun after it.

export type SyncState = 'idle' | 'syncing' | 'synced' | 'issue' | 'offline'

export interface SyncHooks {
  /** The repository to sync, or null when there is nothing to sync (no repository open or
   *  no remote credential stored). */
  target(): string | null
  /** Sends the sync command. */
  run(repoPath: string): Promise<{ main_fast_forwarded: boolean }>
  setState(state: SyncState): void
  /** The repository moved to the remote's state. */
  fastForwarded(repoPath: string): void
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
          hooks.setState('synced')
          if (outcome?.main_fast_forwarded) hooks.fastForwarded(repoPath)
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
