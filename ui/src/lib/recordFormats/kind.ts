// Which wizard a record belongs to, from its front matter.
import type { DocumentMeta } from '../documentRecords'

export type RecordKind = 'aud' | 'capa' | 'mr'

const present = (value: unknown): boolean => value !== null && value !== undefined

export function recordKind(meta: DocumentMeta): RecordKind {
  const clauses = meta.addresses ?? []
  if (clauses.includes('9.2') && (present(meta.audit_scope) || present(meta.audit_date))) return 'aud'
  if (
    clauses.includes('10.2') &&
    ((meta.relates_to ?? []).length > 0 || present(meta.due) || present(meta.effectiveness_on) || present(meta.closed_on))
  ) {
    return 'capa'
  }
  return 'mr'
}

/** The record facts as the core takes them; a fact sent as null is cleared. */
// A type alias, not an interface, so that it fits the command client's open record type.
export type RecordFacts = {
  relates_to: string[]
  audit_scope: string | null
  audit_date: string | null
  auditor: string | null
  due: string | null
  effectiveness_on: string | null
  closed_on: string | null
}

export function emptyFacts(): RecordFacts {
  return {
    relates_to: [],
    audit_scope: null,
    audit_date: null,
    auditor: null,
    due: null,
    effectiveness_on: null,
    closed_on: null,
  }
}

/** A trimmed text, or null when nothing is left. */
export const textOrNull = (value: string): string | null => (value.trim() === '' ? null : value.trim())
