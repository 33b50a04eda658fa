// What every wizard pane does first: read the body once and hand it to its reader.
import { callCommand } from '../../lib/command'

/** The body and its record, or null when the body cannot be read or does not follow the form. */
export async function readRecord<R>(path: string, parse: (body: string) => R | null): Promise<{ body: string; record: R } | null> {
  let body: string
  try {
    body = await callCommand<string>('read_body', { path })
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
