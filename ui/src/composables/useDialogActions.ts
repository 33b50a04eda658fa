// The shell's side of the document dialogs and the PDF export: which dialog shows, what it
// was opened with, and the command sequence each of their events starts. A dialog stays open
// while its command runs; a refusal is shown in the dialog and what the user typed stays.
import { computed, ref, shallowRef } from 'vue'
import { currentLocale, translate } from '../i18n'
import { callCommand, toErrorCode } from '../lib/command'
import { todayIso } from '../lib/dates'
import type { RequirementStatus } from '../lib/dashboards'
import { errorText } from '../lib/errors'
import { useExportPdf } from '../lib/exportRequest'
import type { NewDocRequest } from '../components/dialogs/NewDocDialog.vue'
import type { Shell } from './shellState'

export type DialogShell = Pick<
  Shell,
  | 'repoPath' | 'documents' | 'templates' | 'signers' | 'identity' | 'company' | 'selectedPath' | 'doc'
  | 'supersededBy' | 'editing' | 'error' | 'pendingClause'
  | 'guardUnsaved' | 'loadRepository' | 'reloadDashboards' | 'reloadIdentity' | 'showDocument' | 'requestSync'
  | 'startReview' | 'startManagementReview' | 'scheduleAudit'
>

/** What a home's create action hands the new-document dialog. */
export interface NewDocPreset {
  title: string
  type: string
  template: string | null
}

type Dialog = 'newDoc' | 'newVersion' | 'retire' | 'identity' | 'exclusion'

/** A dialog command the core refused; the dialog shows why. */
const REFUSED = Symbol('refused')

export function useDialogActions(shell: DialogShell) {
  const open = ref<Dialog | null>(null)
  const preset = shallowRef<NewDocPreset | null>(null)
  /** The clause a home asked a document for; the new draft takes it once its editor is ready. */
  const pendingClause = shell.pendingClause
  const exclusion = shallowRef<RequirementStatus | null>(null)
  const busy = ref(false)
  /** The message of the shown dialog's last refused command. */
  const dialogError = ref<string | null>(null)

  const firstSigner = computed(() => shell.signers.value.length === 0)
  const templates = computed(() => shell.templates.value)
  const versionProps = computed(() => ({
    docId: shell.doc.value?.meta.doc_id ?? '',
    title: shell.doc.value?.meta.title ?? '',
    currentVersion: shell.doc.value?.meta.version || '1.0',
  }))

  function show(dialog: Dialog): void {
    dialogError.value = null
    busy.value = false
    open.value = dialog
  }

  function hide(): void {
    open.value = null
    dialogError.value = null
  }

  /** Runs a dialog's command: on success the dialog closes and the answer is returned; on a
   *  refusal the dialog stays with the message and nothing follows. */
  async function run<T>(command: () => Promise<T>): Promise<T | typeof REFUSED> {
    busy.value = true
    dialogError.value = null
    shell.error.value = null
    try {
      const answer = await command()
      hide()
      return answer
    } catch (failure) {
      dialogError.value = errorText(toErrorCode(failure))
      return REFUSED
    } finally {
      busy.value = false
    }
  }

  /** Steps after the dialog has closed report to the shell's banner. */
  async function thenShow(path: string, answerPath: string): Promise<boolean> {
    await shell.loadRepository(path)
    if (shell.error.value !== null) return false
    await shell.showDocument(answerPath)
    return shell.error.value === null
  }

  // ---- new document --------------------------------------------------------------------------
  function openNewDocument(): void {
    shell.guardUnsaved(() => {
      preset.value = null
      pendingClause.value = null
      show('newDoc')
    })
  }

  /** A home's create action for a requirement without its document. */
  function createForRequirement(requirement: Pick<RequirementStatus, 'clause' | 'title' | 'kind'>): void {
    if (requirement.clause === '9.3') return shell.startManagementReview()
    if (requirement.clause === '9.2') return shell.scheduleAudit()
    const template = templates.value.find((entry) => entry.addresses.includes(requirement.clause)) ?? null
    shell.guardUnsaved(() => {
      pendingClause.value = requirement.clause
      preset.value = {
        title: template?.title ?? requirement.title,
        type: template?.doc_type ?? (requirement.kind === 'record' ? 'REC' : 'PRO'),
        template: template?.id ?? null,
      }
      show('newDoc')
    })
  }

  async function createDocument(request: NewDocRequest): Promise<void> {
    const path = shell.repoPath.value
    if (path === null || busy.value) return
    const answer = await run(() =>
      callCommand('new_document', {
        path,
        docType: request.docType,
        title: request.title,
        created: todayIso(),
        supersedes: request.supersedes,
        template: request.template,
        locale: currentLocale(),
      }),
    )
    if (answer === REFUSED) return
    preset.value = null
    // The template brings its own clause link.
    if (request.template !== null) pendingClause.value = null
    if (!(await thenShow(path, answer.path))) return
    shell.editing.value = true
    shell.requestSync()
  }

  function cancelNewDocument(): void {
    hide()
    preset.value = null
    pendingClause.value = null
  }

  /** The new-document dialog's import entry: the shell opens the import wizard. */
  function leaveForImport(): void {
    hide()
    preset.value = null
  }

  // ---- new version and retirement ------------------------------------------------------------
  function openNewVersion(): void {
    if (shell.doc.value !== null && shell.selectedPath.value !== null) show('newVersion')
  }

  function openRetire(): void {
    if (shell.doc.value !== null && shell.selectedPath.value !== null) show('retire')
  }

  async function startNewVersion(bump: 'minor' | 'major'): Promise<void> {
    const path = shell.repoPath.value
    const docPath = shell.selectedPath.value
    if (path === null || docPath === null || busy.value) return
    const answer = await run(() =>
      callCommand('start_new_version', { repoPath: path, docPath, bump, created: todayIso() }),
    )
    if (answer === REFUSED || !(await thenShow(path, answer.path))) return
    shell.editing.value = true
    shell.requestSync()
  }

  async function retire(reason: string): Promise<void> {
    const path = shell.repoPath.value
    const docPath = shell.selectedPath.value
    if (path === null || docPath === null || busy.value) return
    const answer = await run(() =>
      callCommand('retire_document', { repoPath: path, docPath, reason, created: todayIso() }),
    )
    if (answer === REFUSED || !(await thenShow(path, answer.path))) return
    shell.startReview()
    shell.requestSync()
  }

  // ---- identity ------------------------------------------------------------------------------
  function openIdentitySetup(): void {
    if (shell.repoPath.value !== null) show('identity')
  }

  async function setupIdentity(name: string): Promise<void> {
    const path = shell.repoPath.value
    if (path === null || busy.value) return
    const answer = await run(() => callCommand('setup_identity', { repoPath: path, name }))
    if (answer === REFUSED) return
    shell.identity.value = answer
    await shell.reloadIdentity(path)
    // The rail's offers depend on the role.
    if (shell.selectedPath.value !== null) await shell.showDocument(shell.selectedPath.value)
    shell.requestSync()
  }

  // ---- exclusions ----------------------------------------------------------------------------
  function markNotApplicable(requirement: RequirementStatus): void {
    exclusion.value = requirement
    show('exclusion')
  }

  function cancelExclusion(): void {
    hide()
    exclusion.value = null
  }

  async function confirmExclusion(justification: string): Promise<void> {
    const path = shell.repoPath.value
    const target = exclusion.value
    if (path === null || target === null || busy.value) return
    const answer = await run(() =>
      callCommand('set_exclusion', { repoPath: path, clause: target.clause, justification, decidedOn: todayIso() }),
    )
    if (answer === REFUSED) return
    exclusion.value = null
    await shell.reloadDashboards()
    shell.requestSync()
  }

  async function clearExclusion(clause: string): Promise<void> {
    const path = shell.repoPath.value
    if (path === null) return
    shell.error.value = null
    try {
      await callCommand('clear_exclusion', { repoPath: path, clause })
    } catch (failure) {
      shell.error.value = toErrorCode(failure)
      return
    }
    await shell.reloadDashboards()
    shell.requestSync()
  }

  // ---- export --------------------------------------------------------------------------------
  const { exportingPdf, exportPdf } = useExportPdf({
    target: () => {
      const doc = shell.doc.value
      const path = shell.selectedPath.value
      return doc !== null && path !== null ? { doc, path } : null
    },
    supersededBy: () => shell.supersededBy.value,
    country: () => {
      const country = shell.company.value?.country
      return typeof country === 'string' ? country : ''
    },
    locale: () => currentLocale(),
    t: (key, params) => translate(key, params ?? {}),
    setError: (code) => {
      shell.error.value = code
    },
  })

  return {
    open,
    preset,
    pendingClause,
    exclusion,
    busy,
    dialogError,
    firstSigner,
    templates,
    versionProps,
    openNewDocument,
    createForRequirement,
    createDocument,
    cancelNewDocument,
    leaveForImport,
    openNewVersion,
    openRetire,
    startNewVersion,
    retire,
    openIdentitySetup,
    setupIdentity,
    markNotApplicable,
    cancelExclusion,
    confirmExclusion,
    clearExclusion,
    hide,
    exportingPdf,
    exportPdf,
  }
}
