// The desktop shell's updater and process-restart services. The shell reads the manifest,
// compares versions, verifies and installs; the page only asks and shows progress.
import { callShell } from './command'

/** An update the shell offers: the version it would install. */
export interface UpdateOffer {
  version: string
}

/** Progress of a download, as the shell tells it. */
export type DownloadEvent =
  | { event: 'Started'; data: { contentLength?: number } }
  | { event: 'Progress'; data: { chunkLength: number } }
  | { event: 'Finished' }

/** The services the update checker uses; a fake stands in for them in tests. */
export interface UpdaterService {
  check(): Promise<UpdateOffer | null>
  downloadAndInstall(update: UpdateOffer, onEvent: (event: DownloadEvent) => void): Promise<void>
  restart(): Promise<void>
}

const PROGRESS_EVENT = 'tarvo:update-progress'

export const shellUpdater: UpdaterService = {
  async check() {
    const offer = await callShell<UpdateOffer | null>('shell:updater.check')
    return offer && typeof offer.version === 'string' ? offer : null
  },
  async downloadAndInstall(update, onEvent) {
    const listener = (event: Event) => onEvent((event as CustomEvent<DownloadEvent>).detail)
    window.addEventListener(PROGRESS_EVENT, listener)
    try {
      await callShell('shell:updater.download_and_install', { version: update.version })
    } finally {
      window.removeEventListener(PROGRESS_EVENT, listener)
    }
  },
  async restart() {
    await callShell('shell:process.restart')
  },
}
