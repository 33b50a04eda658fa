// The shell's record sequences: what is sent in which order, and what stays when a step fails.
import { beforeEach, describe, expect, it, vi } from 'vitest'
import { ref, shallowRef } from 'vue'

const calls = vi.hoisted(() => ({ sent: [] as [string, Record<string, unknown>][], fail: new Set<string>() }))
vi.mock('../src/lib/command', () => ({
  callCommand: vi.fn(async (name: string, args: Record<string, unknown>) => {
    calls.sent.push([name, args])
    if (calls.fail.has(name)) throw new Error('not_on_draft')
    if (name === 'new_document' || name === 'start_new_version') return { doc_id: 'REC-002', path: '/r/REC-002.md', branch: 'wip/REC-002' }
    if (name === 'release_activity') return []
    if (name === 'read_company') return { name: ' Acme Ltd ', processes: [] }
    return null
  }),
  toErrorCode: (failure: unknown) => (failure instanceof Error ? failure.message : String(failure)),
}))

import { useRecordActions } from '../src/composables/useRecordActions'
import { emptyFacts } from '../src/lib/recordFormats'

function shell() {
  const state = {
    repoPath: ref<string | null>('/r'),
    documents: shallowRef([]),
    drafts: shallowRef([]),
    currentBranch: ref<string | null>('wip/REC-001'),
    selectedPath: ref<string | null>('/r/REC-001.md'),
    doc: shallowRef({
      meta: { doc_id: 'REC-001', status: 'draft', addresses: ['9.2'], audit_date: '2026-01-01', process: null },
      body_html: '',
      repo: { branch: null, short_commit: null },
      file_name: 'REC-001.md',
    } as never),
    readiness: shallowRef(null),
    review: shallowRef(null),
    audit: shallowRef(null),
    wizard: ref(false),
    editing: ref(false),
    reviewing: ref(false),
    error: ref<string | null>(null),
    loadRepository: vi.fn(async () => undefined),
    reloadDashboards: vi.fn(async () => undefined),
    showDocument: vi.fn(async () => undefined),
    switchToBranch: vi.fn(async () => undefined),
    requestSync: vi.fn(),
  }
  return state
}

beforeEach(() => {
  calls.sent = []
  calls.fail.clear()
})

describe('record sequences', () => {
  it('scheduling: new_document and the first save carry the facts, then the wizard opens', async () => {
    const s = shell()
    const records = useRecordActions(s)
    await records.scheduleAudit({ title: 'Internal audit — Sales 2026', process: 'Sales', date: '2026-04-02', auditor: 'Ben' })
    const facts = { ...emptyFacts(), audit_scope: 'Sales', audit_date: '2026-04-02', auditor: 'Ben' }
    expect(calls.sent.map(([name]) => name)).toEqual(['new_document', 'save_document'])
    expect(calls.sent[0][1]).toMatchObject({ path: '/r', docType: 'REC', title: 'Internal audit — Sales 2026', facts })
    expect(calls.sent[1][1]).toMatchObject({ docPath: '/r/REC-002.md', addresses: ['9.2'], facts })
    expect(s.showDocument).toHaveBeenCalledWith('/r/REC-002.md')
    expect(s.wizard.value).toBe(true)
    expect(s.requestSync).toHaveBeenCalled()
  })

  it('a failed first save leaves the new draft and shows the error; no wizard', async () => {
    const s = shell()
    calls.fail.add('save_document')
    const records = useRecordActions(s)
    records.openCapaDialog({ docId: 'REC-001', title: 'Audit' })
    await records.openCapa({ title: 'Late', due: '2026-06-01' })
    expect(calls.sent[0][1]).toMatchObject({ facts: { ...emptyFacts(), relates_to: ['REC-001'], due: '2026-06-01' } })
    expect((calls.sent[1][1].body as string)).toContain('- Raised from REC-001 — Audit')
    expect(s.error.value).toBe('not_on_draft')
    expect(s.wizard.value).toBe(false)
    expect(records.capaSource.value).toBeNull()
  })

  it('a review is started without facts, with the company in its purpose', async () => {
    const s = shell()
    const records = useRecordActions(s)
    await records.startReview()
    expect(calls.sent.slice(0, 2).map(([name]) => name).sort()).toEqual(['read_company', 'release_activity'])
    const [, create] = calls.sent.find(([name]) => name === 'new_document')!
    const [, save] = calls.sent.find(([name]) => name === 'save_document')!
    expect(create).not.toHaveProperty('facts')
    expect(save).not.toHaveProperty('facts')
    expect(save.addresses).toEqual(['9.3'])
    expect(save.body).toContain("top management's periodic review of the QMS at Acme Ltd:")
  })

  it('a failed save keeps the edited body and facts unsaved; the next save sends them', async () => {
    const s = shell()
    s.wizard.value = true
    const records = useRecordActions(s)
    records.onReady('# A\n')
    records.onFacts({ ...emptyFacts(), audit_date: '2026-01-01' })
    expect(records.dirty.value).toBe(false)
    records.onChange('# A\n\nmore\n')
    records.onFacts({ ...emptyFacts(), audit_date: '2026-02-01' })
    calls.fail.add('save_document')
    expect(await records.save()).toBe(false)
    expect(s.error.value).toBe('not_on_draft')
    expect(records.dirty.value).toBe(true)
    expect(records.body.value).toBe('# A\n\nmore\n')
    calls.fail.clear()
    expect(await records.save()).toBe(true)
    expect(calls.sent.at(-1)![1]).toMatchObject({ body: '# A\n\nmore\n', addresses: ['9.2'], process: null, facts: { audit_date: '2026-02-01' } })
    expect(records.dirty.value).toBe(false)
  })

  it('an unreadable body hands over to the editor without writing anything', () => {
    const s = shell()
    s.wizard.value = true
    const records = useRecordActions(s)
    records.onFallback()
    expect(s.wizard.value).toBe(false)
    expect(s.editing.value).toBe(true)
    expect(records.fallbackNotice.value).toBe(true)
    expect(calls.sent).toEqual([])
  })

  it('requirements 9.3 and 9.2 start their records; others are not ours', () => {
    const records = useRecordActions(shell())
    expect(records.createFor('9.2')).toBe(true)
    expect(records.scheduling.value).toBe(true)
    expect(records.createFor('7.5')).toBe(false)
  })
})
