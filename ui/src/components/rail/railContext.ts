// What the rail's modes share: the props the shell gives the rail, the events it sends back
// and the derived view. The rail provides its emit once; each mode sends through it.
import { computed, inject, type InjectionKey } from 'vue'
import type { CommentEntry, DocumentMeta, DocumentView, RequirementStatus, VersionEntry } from '../../lib/documentRecords'
import type { DraftSummary } from '../../lib/records'
import type { ApprovalStatus } from '../review/diffRecords'
import { railView } from './railModel'

export interface RailProps {
  doc: DocumentView | null
  mode?: 'read' | 'edit' | 'review' | 'mr'
  myRole: string | null
  editable: boolean
  versionable: boolean
  supersededBy: string | null
  exporting?: boolean
  requirements?: RequirementStatus[]
  addresses?: string[]
  process?: string | null
  relatedBy?: string[]
  comments?: CommentEntry[]
  canComment?: boolean
  wizardDraft?: 'aud' | 'capa' | 'mr' | null
  remoteDraft?: DraftSummary | null
  /** The repository syncs with a company remote: a discarded draft goes from there too. */
  teamRemote?: boolean
  /** A key the company revoked worked on the teammate's draft shown. */
  remoteAuthorRevoked?: boolean
  history?: VersionEntry[]
  dirty?: boolean
  saving?: boolean
  savedFlash?: boolean
  releasing?: boolean
  approving?: boolean
  processNames?: string[]
  guidance?: number
  wizardKind?: 'aud' | 'capa' | 'mr'
  approvals?: ApprovalStatus | null
  retiring?: boolean
  /** A comment command is running. */
  commentBusy?: boolean
  /** A comment the core refused, put back into the composer. */
  returnedComment?: { kind: string; text: string } | null
  /** The version of this document that the main branch holds; none before its first release. */
  releasedVersion?: string | null
  /** The draft is moving on to the next version. */
  rebasing?: boolean
  /** The draft moved on, but the released changes touched its own lines: it kept its body. */
  rebaseOverlap?: boolean
}

/** What the rail assumes where the shell gives nothing. */
export const RAIL_DEFAULTS = {
  mode: 'read',
  dirty: false,
  saving: false,
  savedFlash: false,
  releasing: false,
  approving: false,
  processNames: () => [],
  guidance: 0,
  wizardKind: 'mr',
  approvals: null,
  retiring: false,
  commentBusy: false,
  returnedComment: null,
  exporting: false,
  requirements: () => [],
  addresses: () => [],
  process: null,
  relatedBy: () => [],
  comments: () => [],
  canComment: false,
  wizardDraft: null,
  remoteDraft: null,
  teamRemote: false,
  remoteAuthorRevoked: false,
  history: () => [],
  releasedVersion: null,
  rebasing: false,
  rebaseOverlap: false,
} as const

export type RailEvents = {
  edit: []
  save: []
  discard: []
  review: []
  approve: [changeNote: string | null]
  approveDraft: []
  back: []
  openEditor: []
  setAddresses: [clauses: string[]]
  setProcess: [process: string | null]
  continueReview: []
  continueCase: []
  abandonDraft: []
  rebaseDraft: []
  adoptDraft: []
  discardRemoteDraft: []
  open: [id: string]
  createCapa: []
  exportPdf: []
  newVersion: []
  retire: []
  openVersion: [entry: VersionEntry, label: string]
  addComment: [kind: string, text: string]
  triageComment: [file: string, status: string, note: string | null]
  promoteComment: [entry: CommentEntry]
  adoptComment: [entry: CommentEntry]
}

export type RailEmit = <K extends keyof RailEvents>(event: K, ...args: RailEvents[K]) => void

export const RAIL_EMIT: InjectionKey<RailEmit> = Symbol('rail-emit')

/** The comment being typed: its kind and text. */
export interface RailComposer {
  kind: string
  text: string
}
export const RAIL_COMPOSER: InjectionKey<RailComposer> = Symbol('rail-composer')

/** The rail's emit, for a mode rendered inside it. */
export function useRailEmit(): RailEmit {
  const emit = inject(RAIL_EMIT)
  if (!emit) throw new Error('a rail mode outside the rail')
  return emit
}

export function useRailComposer(): RailComposer {
  const composer = inject(RAIL_COMPOSER)
  if (!composer) throw new Error('a rail mode outside the rail')
  return composer
}

/** The document's head and what the user may do with it. */
export function useRailView(props: RailProps) {
  const meta = computed((): DocumentMeta => props.doc?.meta ?? {})
  const view = computed(() =>
    railView({
      meta: meta.value,
      myRole: props.myRole,
      editable: props.editable,
      versionable: props.versionable,
      supersededBy: props.supersededBy,
    }),
  )
  return { meta, view }
}
