// The update checker behind the update banner: checks at most every 2 hours (on mounting,
// every 6 hours and whenever the window gains the focus), offers a found update, installs it
// with progress and restarts; a failed installation stops every further check for this run.
import { ref, type Ref } from 'vue'
import type { DownloadEvent, UpdateOffer, UpdaterService } from '../lib/updater'

export type UpdatePhase = 'idle' | 'available' | 'downloading' | 'failed'

/** The least time between two checks. */
export const MIN_CHECK_SPACING_MS = 7_200_000
/** The interval of the check timer. */
export const CHECK_INTERVAL_MS = 21_600_000

export interface UpdateChecker {
  phase: Ref<UpdatePhase>
  version: Ref<string>
  progress: Ref<number | null>
  start(): Promise<void>
  install(): Promise<void>
  dismiss(): void
}

export function createUpdateChecker(service: UpdaterService, now: () => number = Date.now): UpdateChecker {
  const phase = ref<UpdatePhase>('idle')
  const version = ref('')
  const progress = ref<number | null>(null)
  let update: UpdateOffer | null = null
  let lastCheck = 0

  async function start(): Promise<void> {
    if (phase.value !== 'idle') return
    const time = now()
    if (lastCheck !== 0 && time - lastCheck < MIN_CHECK_SPACING_MS) return
    // Taken before the answer: a failing or slow check counts for the spacing too.
    lastCheck = time
    try {
      const found = await service.check()
      if (found && phase.value === 'idle') {
        update = found
        version.value = found.version
        phase.value = 'available'
      }
    } catch {
      // A failing check is silent.
    }
  }

  async function install(): Promise<void> {
    if (update === null || phase.value !== 'available') return
    const offered = update
    phase.value = 'downloading'
    progress.value = null
    let total: number | null = null
    let received = 0
    const onEvent = (event: DownloadEvent) => {
      if (event.event === 'Started') {
        const length = event.data?.contentLength
        total = typeof length === 'number' ? length : null
        received = 0
        progress.value = total !== null ? 0 : null
      } else if (event.event === 'Progress') {
        received += event.data.chunkLength
        if (total !== null && total > 0) progress.value = Math.min(received / total, 1)
      } else {
        progress.value = 1
      }
    }
    try {
      await service.downloadAndInstall(offered, onEvent)
      update = null
      await service.restart()
    } catch {
      phase.value = 'failed'
      progress.value = null
    }
  }

  function dismiss(): void {
    if (phase.value === 'available') phase.value = 'idle'
  }

  return { phase, version, progress, start, install, dismiss }
}
