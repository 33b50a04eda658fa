// The shell's view state as one typed object, grouped as the shell holds it: the repository,
// the selection, the modes, the dashboards and the dialogs, beside the values derived from
// them. The shell creates it once and owns it; the composables read and write the parts they
// act on and reach the shell's sequences through one set of actions.
import { computed, ref, shallowRef, type ComputedRef, type Ref, type ShallowRef } from 'vue'
import type {
  ActionItem,
  AuditProgramme,
  ClauseOverviewRow,
  CommentEntry,
  CompanySettings,
  DocumentSummary,
  DocumentView,
  DraftSummary,
  ManagementReviewStatus,
  SignerView,
  StandardCoverage,
  TemplateInfo,
  VerificationReport,
  VersionEntry,
  WipeReport,
} from '../generated/command_results'
import { lastPathSegment } from '../lib/paths'
import type { SyncState } from '../lib/sync'

/** The page the cockpit's middle pane shows when no document is. */
export type HomeView = 'handbook' | 'knowledge' | 'readiness' | 'audit'
export type SettingsTab = 'company' | 'people' | 'connection'

export interface RepositoryState {
  /** The open repository; none shows the connect screen. */
  repoPath: Ref<string | null>
  documents: ShallowRef<DocumentSummary[]>
  drafts: ShallowRef<DraftSummary[]>
  currentBranch: Ref<string | null>
  company: ShallowRef<CompanySettings | null>
  /** The repository whose company file `company` was read from. */
  companyReadFor: Ref<string | null>
  /** This device's signer, none before the identity is set up. */
  identity: ShallowRef<SignerView | null>
  signers: ShallowRef<SignerView[]>
  /** A remote credential is stored: syncs run. */
  credentialSet: Ref<boolean>
  syncState: Ref<SyncState>
}

export interface SelectionState {
  selectedPath: Ref<string | null>
  /** The shown document. */
  doc: ShallowRef<DocumentView | null>
  verification: ShallowRef<VerificationReport | null>
  history: ShallowRef<VersionEntry[]>
  /** A teammate's draft fetched from the remote and shown without a checkout. */
  remoteDraft: ShallowRef<DraftSummary | null>
}

export interface ModeState {
  editing: Ref<boolean>
  reviewing: Ref<boolean>
  wizard: Ref<boolean>
  homeView: Ref<HomeView>
  knowledgeNode: Ref<string | null>
  searchQuery: Ref<string>
  /** A clause to add to the new draft's clauses once its editor is ready. */
  pendingClause: Ref<string | null>
}

export interface DashboardState {
  readiness: ShallowRef<StandardCoverage | null>
  /** The management-review status. */
  review: ShallowRef<ManagementReviewStatus | null>
  /** The audit programme with its cases. */
  audit: ShallowRef<AuditProgramme | null>
  actionItems: ShallowRef<ActionItem[]>
  comments: ShallowRef<CommentEntry[]>
  templates: ShallowRef<TemplateInfo[]>
  knowledgeOverview: ShallowRef<ClauseOverviewRow[]>
}

export interface DialogState {
  showSettings: Ref<boolean>
  showJoin: Ref<boolean>
  settingsTab: Ref<SettingsTab>
  offboardedNotice: Ref<boolean>
  /** What the wipe took with it that the company never received; none when the wipe failed. */
  wipeReport: ShallowRef<WipeReport | null>
  /** The stored repository's folder that was gone at start, named on the connect screen. */
  goneFolder: Ref<string | null>
}

export interface DerivedState {
  repoName: ComputedRef<string>
  onDraftBranch: ComputedRef<boolean>
  /** The checked-out draft's id, none on main. */
  draftId: ComputedRef<string | null>
  myRole: ComputedRef<string | null>
  /** A document (or a remote draft) is shown rather than a home. */
  documentContext: ComputedRef<boolean>
  /** The shown document is the checked-out draft. */
  editable: ComputedRef<boolean>
  homeVisible: ComputedRef<boolean>
  /** The home the tree marks: the shown home, none while a document is shown. */
  activeHome: ComputedRef<HomeView | null>
  /** The released document whose `supersedes` names the shown one. */
  supersededBy: ComputedRef<string | null>
  /** The lists' links between documents, by id. */
  links: ComputedRef<DocumentLinks>
}

/** What the shown document's reader and rail look up in the document list, by document id:
 *  built once per list, so that showing a document costs the same in a list of any length. */
export interface DocumentLinks {
  /** The first document whose `supersedes` names the id as its first word. */
  successor: Map<string, string>
  /** The documents whose `relates_to` names the id, in list order. */
  relatedBy: Map<string, string[]>
  /** The version of the first document of the id that is not a draft. */
  releasedVersion: Map<string, string | null>
}

export function documentLinks(documents: DocumentSummary[]): DocumentLinks {
  const links: DocumentLinks = { successor: new Map(), relatedBy: new Map(), releasedVersion: new Map() }
  for (const entry of documents) {
    const replaced = (entry.supersedes ?? '').split(' ')[0]
    if (replaced && !links.successor.has(replaced)) links.successor.set(replaced, entry.doc_id)
    for (const id of new Set(entry.relates_to ?? [])) {
      const list = links.relatedBy.get(id)
      if (list) list.push(entry.doc_id)
      else links.relatedBy.set(id, [entry.doc_id])
    }
    if (entry.status !== 'draft' && !links.releasedVersion.has(entry.doc_id)) {
      links.releasedVersion.set(entry.doc_id, entry.version)
    }
  }
  return links
}

export interface ShellState extends RepositoryState, SelectionState, ModeState, DashboardState, DialogState {
  error: Ref<string | null>
}

/** The shell's sequences the composables start; each reloads and reports as the shell does. */
export interface ShellActions {
  loadRepository(path: string): Promise<void>
  reloadDashboards(): Promise<void>
  reloadIdentity(path: string): Promise<void>
  /** Shows a document by its path, leaving a draft branch that does not hold it. */
  showDocument(path: string): Promise<void>
  /** Reads the shown document's version history again (the team may have released). */
  reloadHistory(): Promise<void>
  switchToBranch(branch: string): Promise<void>
  returnToMain(): Promise<void>
  leaveDraftBranch(): Promise<void>
  clearSelection(): void
  /** Runs an action at once, or holds it back while an edit buffer has unsaved changes. */
  guardUnsaved(action: () => Promise<void> | void): void
  goHome(view: HomeView): Promise<void>
  requestSync(): void
  /** A remote credential is stored: drafts were pushed to the company remote. */
  remoteConnected(): boolean
  /** Review mode for the shown draft, from a fresh start. */
  startReview(): void
  startManagementReview(): void
  scheduleAudit(): void
}

/** What the shell hands every composable: its state and its actions in one. */
export type Shell = ShellState & DerivedState & ShellActions

export function createShellState(): ShellState & DerivedState {
  const state: ShellState = {
    repoPath: ref(null),
    documents: shallowRef([]),
    drafts: shallowRef([]),
    currentBranch: ref(null),
    company: shallowRef(null),
    companyReadFor: ref(null),
    identity: shallowRef(null),
    signers: shallowRef([]),
    credentialSet: ref(false),
    syncState: ref('idle'),
    selectedPath: ref(null),
    doc: shallowRef(null),
    verification: shallowRef(null),
    history: shallowRef([]),
    remoteDraft: shallowRef(null),
    editing: ref(false),
    reviewing: ref(false),
    wizard: ref(false),
    homeView: ref('handbook'),
    knowledgeNode: ref(null),
    searchQuery: ref(''),
    pendingClause: ref(null),
    readiness: shallowRef(null),
    review: shallowRef(null),
    audit: shallowRef(null),
    actionItems: shallowRef([]),
    comments: shallowRef([]),
    templates: shallowRef([]),
    knowledgeOverview: shallowRef([]),
    showSettings: ref(false),
    showJoin: ref(false),
    settingsTab: ref('company'),
    offboardedNotice: ref(false),
    wipeReport: shallowRef(null),
    goneFolder: ref(null),
    error: ref(null),
  }
  const onDraftBranch = computed(() => (state.currentBranch.value ?? '').startsWith('wip/'))
  const draftId = computed(() => (onDraftBranch.value ? (state.currentBranch.value ?? '').slice(4) : null))
  const documentContext = computed(() => state.selectedPath.value !== null || state.remoteDraft.value !== null)
  const homeVisible = computed(
    () => !documentContext.value && !state.editing.value && !state.reviewing.value && !state.wizard.value,
  )
  const links = computed(() => documentLinks(state.documents.value))
  const derived: DerivedState = {
    repoName: computed(() => (state.repoPath.value === null ? '' : lastPathSegment(state.repoPath.value))),
    onDraftBranch,
    draftId,
    myRole: computed(() => state.identity.value?.role ?? null),
    documentContext,
    editable: computed(() => {
      const id = state.doc.value?.meta.doc_id
      return onDraftBranch.value && !!id && id === draftId.value
    }),
    homeVisible,
    activeHome: computed(() => (homeVisible.value ? state.homeView.value : null)),
    supersededBy: computed(() => {
      const id = state.doc.value?.meta.doc_id
      return id ? (links.value.successor.get(id) ?? null) : null
    }),
    links,
  }
  return { ...state, ...derived }
}
