// Which wizard a record belongs to, from its front matter.
import type { RecordFacts } from '../../generated/command_results'
import type { DocumentMeta } from '../documentRecords'

/** The record facts as the core takes them; a fact sent as null is cleared. */
export type { RecordFacts }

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
