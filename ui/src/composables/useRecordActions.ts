// The shell's side of the record wizards: scheduling an audit, opening and continuing a
// corrective action, starting a management review, and the wizard's save, completion and
// hand-over to the editor. The shell passes its state and operations in; the edited body and
// facts of the open wizard live here until they are saved.
import { computed, ref, shallowRef } from 'vue'
import { currentLocale, translate } from '../i18n'
import { callCommand, toErrorCode } from '../lib/command'
import { todayIso } from '../lib/dates'
import { writeRecordDraft } from '../lib/recordDraft'
import type { CompanySettings } from '../lib/records'
import type { ReleaseActivity } from '../lib/recordFormats'
import { emptyFacts, recordKind, type RecordFacts, type RecordKind } from '../lib/recordFormats/kind'
import type { Shell } from './shellState'
import type { DocumentRef } from '../generated/command_results'

// The layouts read and write records in every language, so they bring all five message
// tables: they load when a record is written, not with the page.
export const recordLayouts = () => import('../lib/recordFormats')

export type RecordShell = Pick<
  Shell,
  | 'repoPath' | 'documents' | 'drafts' | 'currentBranch' | 'selectedPath' | 'doc' | 'readiness' | 'review'
  | 'audit' | 'wizard' | 'editing' | 'reviewing' | 'error'
  | 'loadRepository' | 'reloadDashboards' | 'showDocument' | 'switchToBranch' | 'requestSync'
>

export interface CapaSource {
  docId: string
  title?: string | null
}

export function useRecordActions(shell: RecordShell) {
  // ---- dialogs ----
  const scheduling = ref(false)
  const capaDialog = ref(false)
  const capaSource = shallowRef<CapaSource | null>(null)

  // ---- the open wizard ----
  const body = ref<string | null>(null)
  const savedBody = ref<string | null>(null)
  const facts = shallowRef<RecordFacts | null>(null)
  const savedFacts = shallowRef<RecordFacts | null>(null)
  const saving = ref(false)
  const savedFlash = ref(false)
  /** Set when a record no longer followed its form and was handed to the editor. */
  const fallbackNotice = ref(false)

  const dirty = computed(
    () =>
      shell.wizard.value &&
      (body.value !== savedBody.value || JSON.stringify(facts.value) !== JSON.stringify(savedFacts.value)),
  )

  const reviewDraftId = computed(() => shell.review.value?.draft?.doc_id ?? null)

  /** The wizard of the open draft, or null when it has none. */
  const wizardKind = computed<RecordKind | null>(() => {
    const meta = shell.doc.value?.meta
    if (!meta || meta.status !== 'draft' || !meta.doc_id) return null
    if (shell.currentBranch.value !== `wip/${meta.doc_id}`) return null
    if (meta.doc_id === reviewDraftId.value) return 'mr'
    const kind = recordKind(meta)
    return kind === 'mr' ? null : kind
  })

  function resetWizard(): void {
    body.value = null
    savedBody.value = null
    facts.value = null
    savedFacts.value = null
    savedFlash.value = false
  }

  function enterWizard(): void {
    resetWizard()
    fallbackNotice.value = false
    shell.wizard.value = true
  }

  async function afterCreate(path: string, created: DocumentRef): Promise<void> {
    await shell.loadRepository(path)
    await shell.showDocument(created.path)
    enterWizard()
    shell.requestSync()
  }

  /** new_document then the first save_document; a failure stops the sequence. */
  async function createRecord(
    title: string,
    recordBody: string,
    addresses: string[],
    recordFacts: RecordFacts | null,
  ): Promise<void> {
    const path = shell.repoPath.value
    if (path === null) return
    shell.error.value = null
    try {
      const created = await writeRecordDraft(path, { title, body: recordBody, addresses, facts: recordFacts })
      await afterCreate(path, created)
    } catch (failure) {
      // A record whose first save failed stays as a draft: show the repository as it is.
      const code = toErrorCode(failure)
      await shell.loadRepository(path)
      shell.error.value = code
    }
  }

  async function scheduleAudit(request: { title: string; process: string; date: string; auditor: string }): Promise<void> {
    scheduling.value = false
    const recordFacts = { ...emptyFacts(), audit_scope: request.process, audit_date: request.date, auditor: request.auditor }
    const locale = currentLocale()
    const { composeAudit, newAuditRecord } = await recordLayouts()
    const recordBody = composeAudit(newAuditRecord(locale, request.title, request.date, request.process, request.auditor))
    await createRecord(request.title, recordBody, ['9.2'], recordFacts)
  }

  function openCapaDialog(source: CapaSource | null): void {
    capaSource.value = source
    capaDialog.value = true
  }
  function cancelCapa(): void {
    capaDialog.value = false
    capaSource.value = null
  }

  async function openCapa(request: { title: string; due: string }): Promise<void> {
    capaDialog.value = false
    const source = capaSource.value
    capaSource.value = null
    const recordFacts = { ...emptyFacts(), relates_to: source ? [source.docId] : [], due: request.due }
    const locale = currentLocale()
    const { composeCapa, newCapaRecord } = await recordLayouts()
    const recordBody = composeCapa(newCapaRecord(locale, request.title, source ? [source] : []))
    await createRecord(request.title, recordBody, ['10.2'], recordFacts)
  }

  /** "Corrective action from finding" on the shown record. */
  function capaFromShown(): void {
    const meta = shell.doc.value?.meta
    if (meta?.doc_id) openCapaDialog({ docId: meta.doc_id, title: meta.title ?? null })
  }

  async function startReview(): Promise<void> {
    const path = shell.repoPath.value
    if (path === null) return
    shell.error.value = null
    let activity: ReleaseActivity[]
    let company: CompanySettings | null
    try {
      ;[activity, company] = await Promise.all([
        callCommand('release_activity', { repoPath: path }),
        callCommand('read_company', { repoPath: path }),
      ])
    } catch (failure) {
      shell.error.value = toErrorCode(failure)
      return
    }
    const { composeReview, newReviewRecord } = await recordLayouts()
    const today = todayIso()
    const title = translate('mr.recordTitle', { year: new Date().getFullYear() })
    const name = (company?.name ?? '').trim()
    const purpose = name
      ? translate('mr.purposeText', { company: name })
      : translate('mr.purposeTextNoCompany')
    const record = newReviewRecord(currentLocale(), title, purpose, {
      readiness: shell.readiness.value,
      documents: shell.documents.value,
      drafts: shell.drafts.value,
      activity,
      mr: shell.review.value,
      today,
    })
    await createRecord(title, composeReview(record), ['9.3'], null)
  }

  async function continueReview(): Promise<void> {
    const draft = shell.review.value?.draft
    const path = shell.repoPath.value
    if (!draft || path === null) return
    shell.error.value = null
    await shell.switchToBranch(draft.branch ?? `wip/${draft.doc_id}`)
    if (shell.error.value === null) enterWizard()
  }

  /** Continues the open draft's wizard (the rail's or the prompt's "Continue …"). */
  function continueWizard(): void {
    if (wizardKind.value !== null) enterWizard()
  }

  async function continueCase(): Promise<void> {
    const path = shell.repoPath.value
    const docPath = shell.selectedPath.value
    if (path === null || docPath === null) return
    shell.error.value = null
    try {
      const created = await callCommand('start_new_version', {
        repoPath: path,
        docPath,
        bump: 'minor',
        created: todayIso(),
      })
      await afterCreate(path, created)
    } catch (failure) {
      shell.error.value = toErrorCode(failure)
    }
  }

  /** A home's request to create the document for a requirement; false when not a record of ours. */
  function createFor(clause: string): boolean {
    if (clause === '9.3') {
      void startReview()
      return true
    }
    if (clause === '9.2') {
      scheduling.value = true
      return true
    }
    return false
  }

  // ---- the wizard's events ----
  function onReady(text: string): void {
    body.value = text
    savedBody.value = text
  }
  function onChange(text: string): void {
    body.value = text
    savedFlash.value = false
  }
  function onFacts(value: RecordFacts): void {
    if (savedFacts.value === null) savedFacts.value = value
    facts.value = value
    savedFlash.value = false
  }
  /** The body no longer follows its form: it opens in the editor, nothing is written. */
  function onFallback(): void {
    shell.wizard.value = false
    resetWizard()
    fallbackNotice.value = true
    shell.editing.value = true
  }

  async function save(): Promise<boolean> {
    const path = shell.repoPath.value
    const docPath = shell.selectedPath.value
    const meta = shell.doc.value?.meta
    const text = body.value
    if (path === null || docPath === null || text === null || !meta) return false
    saving.value = true
    shell.error.value = null
    const sentFacts = facts.value
    try {
      await callCommand('save_document', {
        repoPath: path,
        docPath,
        body: text,
        addresses: [...(meta.addresses ?? [])],
        process: meta.process ?? null,
        ...(sentFacts ? { facts: sentFacts } : {}),
      })
    } catch (failure) {
      // The entered text stays in the wizard and in the unsaved body.
      shell.error.value = toErrorCode(failure)
      return false
    } finally {
      saving.value = false
    }
    savedBody.value = text
    savedFacts.value = sentFacts
    savedFlash.value = true
    await shell.reloadDashboards()
    shell.requestSync()
    return true
  }

  /** "Complete & sign": save, then the review of the draft. */
  async function complete(): Promise<void> {
    if (!(await save())) return
    shell.wizard.value = false
    shell.editing.value = false
    shell.reviewing.value = true
  }

  async function back(): Promise<void> {
    shell.wizard.value = false
    resetWizard()
    const docPath = shell.selectedPath.value
    if (docPath !== null) await shell.showDocument(docPath)
  }

  function openEditor(): void {
    shell.wizard.value = false
    resetWizard()
    shell.editing.value = true
  }

  return {
    scheduling,
    capaDialog,
    capaSource,
    body,
    saving,
    savedFlash,
    fallbackNotice,
    dirty,
    wizardKind,
    scheduleAudit,
    openCapaDialog,
    cancelCapa,
    openCapa,
    capaFromShown,
    startReview,
    continueReview,
    continueWizard,
    continueCase,
    createFor,
    onReady,
    onChange,
    onFacts,
    onFallback,
    save,
    complete,
    back,
    openEditor,
  }
}
