// What every wizard pane does first: read the body once and hand it to its reader, and the
// props and events the panes share.
import { onMounted } from 'vue'
import { callCommand } from '../../lib/command'
import type { DocumentMeta } from '../../lib/documentRecords'
import type { SignerView } from '../../lib/records'
import type { RecordFacts } from '../../lib/recordFormats'

/** What the audit and corrective-action panes are given. */
export interface RecordPaneProps {
  docPath: string
  meta: DocumentMeta
  signers: SignerView[]
}

/** What those panes tell the shell: the body read, each edit, the facts, and a body that does not follow the form. */
export type RecordPaneEvents = { ready: [body: string]; change: [body: string]; facts: [facts: RecordFacts]; fallback: [] }

/** The body and its record, or null when the body cannot be read or does not follow the form. */
export async function readRecord<R>(path: string, parse: (body: string) => R | null): Promise<{ body: string; record: R } | null> {
  let body: string
  try {
    body = await callCommand('read_body', { path })
  } catch {
    return null
  }
  const record = parse(body)
  return record === null ? null : { body, record }
}

/** Merges a change into one entry of an edited list. */
export function mergeAt<T extends object>(list: T[], index: number, change: Partial<T>): void {
  list[index] = { ...list[index], ...change }
}

/** On mount: reads the body, hands its record to `fill` and tells the shell it is ready, then
 *  runs `then`; a body that cannot be read as the form sends the pane back to the editor. */
export function useRecordBody<R>(
  docPath: string,
  parse: (body: string) => R | null,
  tell: { ready(body: string): void; fallback(): void },
  fill: (record: R) => void,
  then?: () => void,
): void {
  onMounted(async () => {
    const read = await readRecord(docPath, parse)
    if (!read) {
      tell.fallback()
      return
    }
    fill(read.record)
    tell.ready(read.body)
    then?.()
  })
}
