// The desktop shell's own services that the front end uses, reached through the same
// command channel under the "shell:" prefix.
import { callShell } from './command'

/** The folder picker for one folder; null when cancelled. */
export function chooseFolder(): Promise<string | null> {
  return callShell<string | null>('shell:dialog.open', { directory: true, multiple: false })
}

/** The user's Documents folder. */
export function documentsFolder(): Promise<string> {
  return callShell<string>('shell:path.resolve_directory', { directory: 'document' })
}

/** Path pieces joined with the platform's separator. */
export function joinPath(...paths: string[]): Promise<string> {
  return callShell<string>('shell:path.join', { paths })
}

/** Opens an http, https or mailto address with the system's default program. */
export async function openExternal(url: string): Promise<void> {
  await callShell('shell:opener.open_url', { url })
}

export async function startWindowDrag(): Promise<void> {
  await callShell('shell:window.start_dragging')
}

export async function toggleMaximize(): Promise<void> {
  await callShell('shell:window.toggle_maximize')
}
