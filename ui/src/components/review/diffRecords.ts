// What the review and the release steps read from the core: a draft's diff against its
// released version, and the approvals given for it.
import type { DocumentDiff } from '../../generated/command_results'
export type { ApprovalEntry, ApprovalStatus, DiffLine, DocumentDiff } from '../../generated/command_results'
export const EMPTY_DIFF: DocumentDiff = { body: [], clauses_added: [], clauses_removed: [], guidance: 0, retires: null }

