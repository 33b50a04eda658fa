// What the review and the release steps read from the core: a draft's diff against its
// released version, and the approvals given for it.
export interface DiffLine {
  kind: 'add' | 'del' | 'context'
  text: string
}

export interface DocumentDiff {
  body: DiffLine[]
  clauses_added: string[]
  clauses_removed: string[]
  guidance: number
  retires: string | null
}

export const EMPTY_DIFF: DocumentDiff = { body: [], clauses_added: [], clauses_removed: [], guidance: 0, retires: null }

export interface ApprovalEntry {
  name: string
  email: string | null
  signed_at: number
  fresh: boolean
  authorized: boolean
  mine: boolean
}

export interface ApprovalStatus {
  required: number
  satisfied: boolean
  approvals: ApprovalEntry[]
}
