// The controls rail while editing, in a record wizard and in review: which buttons show and
// when they are enabled, the discard question, clause and process choices, the approvals
// block and the release label.
import { describe, expect, it } from 'vitest'
import { mount } from '@vue/test-utils'
import ControlsPane from '../src/components/rail/ControlsPane.vue'
import { i18n, setLocale } from '../src/i18n'
import type { DocumentView, RequirementStatus } from '../src/lib/documentRecords'
import type { ApprovalStatus } from '../src/components/review/diffRecords'
import { overtakenDraft } from '../src/components/rail/railModel'
import type { VersionEntry } from '../src/generated/command_results'
import { documentMeta } from './support/answers'

const draft: DocumentView = {
  meta: documentMeta({ doc_id: 'PRO-004', title: 'Calibration', status: 'draft', version: '1.0', author: 'Ana Lima' }),
  body_html: '',
  repo: { branch: 'wip/PRO-004', short_commit: null },
  file_name: 'PRO-004.md',
}

const requirements = [
  { clause: '7.1.5', title: 'Monitoring and measuring resources' },
  { clause: '7.5', title: 'Documented information' },
] as RequirementStatus[]

function rail(props: Record<string, unknown>) {
  return mount(ControlsPane, {
    global: { plugins: [i18n] },
    props: { doc: draft, myRole: 'approver', editable: true, versionable: false, supersededBy: null, ...props },
  })
}

const buttons = (pane: ReturnType<typeof rail>) =>
  pane
    .findAll('.ui-btn')
    .map((b) => `${b.text()}${b.classes('ui-btn--primary') ? '*' : ''}${(b.element as HTMLButtonElement).disabled ? ' (off)' : ''}`)

const approvals = (required: number, entries: Partial<ApprovalStatus['approvals'][number]>[], satisfied: boolean): ApprovalStatus => ({
  required,
  satisfied,
  approvals: entries.map((entry) => ({ name: 'Ben Ode', email: null, signed_at: 1, fresh: true, authorized: true, mine: false, ...entry })),
})

describe('edit mode', () => {
  it.each([
    ['clean, approver', { dirty: false }, ['Save draft* (off)', 'Review & release', 'Discard changes']],
    ['dirty', { dirty: true }, ['Save draft*', 'Review & release', 'Discard changes']],
    ['saving', { dirty: true, saving: true }, ['Saving…* (off)', 'Review & release (off)', 'Discard changes']],
    ['an author', { dirty: true, myRole: 'author' }, ['Save draft*', 'Discard changes']],
  ])('%s', (_name, props, expected) => {
    expect(buttons(rail({ mode: 'edit', ...props }))).toEqual(expected)
  })

  it('leaves at once when clean, asks first when dirty', async () => {
    const clean = rail({ mode: 'edit', dirty: false })
    await clean.find('.ui-btn--danger-ghost').trigger('click')
    expect(clean.emitted('discard')).toHaveLength(1)

    const dirty = rail({ mode: 'edit', dirty: true })
    await dirty.find('.ui-btn--danger-ghost').trigger('click')
    expect(dirty.emitted('discard')).toBeUndefined()
    expect(dirty.find('.ui-confirm__text').text()).toBe('Discard unsaved changes?')
    await dirty.findAll('.ui-confirm .ui-btn').find((b) => b.text() === 'Keep editing')!.trigger('click')
    expect(dirty.find('.ui-confirm').exists()).toBe(false)
    await dirty.find('.ui-btn--danger-ghost').trigger('click')
    await dirty.find('.ui-confirm .ui-btn--danger').trigger('click')
    expect(dirty.emitted('discard')).toHaveLength(1)
  })

  it('shows the guidance count and the saved flash', () => {
    const pane = rail({ mode: 'edit', guidance: 3, savedFlash: true })
    expect(pane.find('.guidance-count').text()).toBe('✎ 3 guidance notes left to replace')
    expect(pane.find('.saved-flag').attributes('role')).toBe('status')
    expect(rail({ mode: 'edit', guidance: 1 }).find('.guidance-count').text()).toBe('✎ 1 guidance note left to replace')
  })

  it('unlinks a clause, links one from the list and chooses a process', async () => {
    const pane = rail({ mode: 'edit', addresses: ['7.1.5'], requirements, processNames: ['Production'], process: 'Old process' })
    expect(pane.find('.clause-chip').text()).toContain('Monitoring and measuring resources')
    await pane.find('.clause-remove').trigger('click')
    expect(pane.emitted('setAddresses')?.[0]).toEqual([[]])
    const add = pane.find('select[aria-label="Link a clause…"]')
    expect(add.findAll('option').map((o) => o.text())).toEqual(['Link a clause…', '7.5 — Documented information'])
    await add.setValue('7.5')
    expect(pane.emitted('setAddresses')?.[1]).toEqual([['7.1.5', '7.5']])
    expect((add.element as HTMLSelectElement).value).toBe('')
    const process = pane.find('#rail-process')
    expect(process.findAll('option').map((o) => o.text())).toEqual(['No process', 'Old process', 'Production'])
    await process.setValue('')
    expect(pane.emitted('setProcess')?.[0]).toEqual([null])
  })
})

describe('record wizard mode', () => {
  it('holds signing back while points are open and the editor while unsaved', () => {
    const pane = rail({ mode: 'mr', wizardKind: 'aud', dirty: true, guidance: 2 })
    expect(buttons(pane)).toEqual(['Save draft*', 'Complete & sign (off)', 'Open in editor (off)', 'Back'])
    expect(pane.find('.guidance-count').text()).toBe('2 sections still open')
    expect(pane.find('.control-hint').text()).toBe('Save the session first.')
  })
})

describe('review mode', () => {
  it.each([
    ['one approver required', null, ['Approve & release']],
    ['policy of one', approvals(1, [], true), ['Approve & release']],
    ['three required, one other approval', approvals(3, [{}], false), ['Approve*', 'Approve & release (off)']],
    ['two required, satisfied by another', approvals(2, [{}], true), ['Approve', 'Approve & release*']],
    ['two required, mine valid', approvals(2, [{ mine: true, name: 'Ana Lima' }], true), ['Release*']],
  ])('%s', (_name, status, expected) => {
    const pane = rail({ mode: 'review', approvals: status })
    expect(buttons(pane).slice(0, -1)).toEqual(expected)
    expect(buttons(pane).at(-1)).toBe('Back')
  })

  it('counts the approvals needed in all and marks stale ones', () => {
    const pane = rail({ mode: 'review', approvals: approvals(3, [{}, { fresh: false, name: 'Cy Dee' }, { authorized: false, name: 'Di Ek' }], false) })
    expect(pane.findAll('.approval-chip').map((c) => c.text())).toEqual(['valid', 'outdated', 'does not count'])
    expect(pane.find('.approval-state').text()).toBe('Releasing needs 2 approvals from other people.')
  })

  it('sends the trimmed change note, or none for spaces only; a retirement has no note field', async () => {
    const pane = rail({ mode: 'review' })
    await pane.find('#change-note').setValue('  Wording fixed  ')
    await pane.findAll('.ui-btn').find((b) => b.text() === 'Approve & release')!.trigger('click')
    await pane.find('#change-note').setValue('   ')
    await pane.findAll('.ui-btn').find((b) => b.text() === 'Approve & release')!.trigger('click')
    expect(pane.emitted('approve')).toEqual([['Wording fixed'], [null]])
    expect(rail({ mode: 'review', retiring: true }).find('#change-note').exists()).toBe(false)
  })

  it('keeps the change note on one line: Enter adds no break and a pasted one becomes a space', async () => {
    const pane = rail({ mode: 'review' })
    const field = pane.find('#change-note')
    const enter = new KeyboardEvent('keydown', { key: 'Enter', cancelable: true })
    field.element.dispatchEvent(enter)
    expect(enter.defaultPrevented).toBe(true)
    await field.setValue('Wording fixed\nin step 2')
    await pane.findAll('.ui-btn').find((b) => b.text() === 'Approve & release')!.trigger('click')
    expect(pane.emitted('approve')).toEqual([['Wording fixed in step 2']])
  })

  it('holds the release back while guidance is left or it runs', () => {
    expect(buttons(rail({ mode: 'review', guidance: 1 }))).toEqual(['Approve & release (off)', 'Back'])
    expect(buttons(rail({ mode: 'review', releasing: true }))).toEqual(['Releasing… (off)', 'Back (off)'])
  })

  it('shows the context head and the review cycle with the author', () => {
    const pane = rail({ mode: 'review' })
    expect(pane.find('.doc-context').text()).toContain('Draft · v1.0')
    expect(pane.findAll('.cycle-who').map((c) => c.text())).toEqual(['Ana Lima', 'pending'])
  })
})

describe('a draft whose version a teammate released meanwhile', () => {
  const entry = (version: string, by: string | null = 'Ben Ode'): VersionEntry => ({
    version, status: 'released', approved_at: '2026-03-01', approved_by: by, retired_on: null, retired_reason: null, change_note: null,
  })
  const meta = (version: string | null, status = 'draft') => documentMeta({ doc_id: 'PRO-004', status, version })

  // The version main holds decides; the history only names who released it.
  it.each([
    ['the same version', meta('1.0'), true, '1.0', [entry('1.0'), entry('0.9')], { released: '1.0', by: 'Ben Ode', next: '1.1' }],
    ['a later one', meta('1.1'), true, '1.2', [entry('1.2')], { released: '1.2', by: 'Ben Ode', next: '1.3' }],
    ['a first draft before 1.0', meta('0.3'), true, '1.0', [entry('1.0', null)], { released: '1.0', by: null, next: '1.1' }],
    ['minor 10 after 9', meta('1.9'), true, '1.10', [entry('1.10')], { released: '1.10', by: 'Ben Ode', next: '1.11' }],
    ['a releaser the history does not show yet', meta('1.1'), true, '1.1', [entry('1.0')], { released: '1.1', by: null, next: '1.2' }],
    ['a hand-made tag of the version', meta('1.1'), true, '1.0', [entry('1.1'), entry('1.0')], null],
    ['a draft ahead of the releases', meta('1.2'), true, '1.1', [entry('1.1')], null],
    ['a major step ahead', meta('2.0'), true, '1.10', [entry('1.10')], null],
    ['no release yet', meta('0.1'), true, null, [], null],
    ['another branch checked out', meta('1.0'), false, '1.0', [entry('1.0')], null],
    ['a released document', meta('1.0', 'released'), true, '1.0', [entry('1.0')], null],
  ] as const)('%s', (_name, head, editable, released, history, expected) => {
    expect(overtakenDraft(head, editable, released, [...history])).toEqual(expected)
  })

  const overtaken = { doc: draft, history: [entry('1.0')], releasedVersion: '1.0' }

  it('says what happened and offers the next version or the discard, in read mode', async () => {
    const pane = rail({ ...overtaken, myRole: 'author' })
    expect(pane.find('[data-notice=overtaken]').text()).toContain('Ben Ode released v1.0 of this document while this draft was open')
    expect(buttons(pane)).toEqual(['Continue as v1.1*', 'Discard draft', 'Edit'])
    await pane.find('[data-action=rebase]').trigger('click')
    expect(pane.emitted('rebaseDraft')).toHaveLength(1)
    await pane.findAll('.ui-btn').find((b) => b.text() === 'Discard draft')!.trigger('click')
    await pane.find('.ui-confirm .ui-btn--danger').trigger('click')
    expect(pane.emitted('abandonDraft')).toHaveLength(1)
  })

  it('cannot be released in review mode, and reads in German', async () => {
    const pane = rail({ ...overtaken, mode: 'review' })
    expect(buttons(pane)).toContain('Approve & release (off)')
    expect(buttons(pane)).toContain('Continue as v1.1*')
    await setLocale('de')
    try {
      expect(pane.find('[data-notice=overtaken]').text()).toContain('v1.0 wurde inzwischen freigegeben')
      expect(buttons(pane)).toContain('Als v1.1 fortführen*')
    } finally {
      await setLocale('en')
    }
  })

  it('names the overlap once it moved on while the released changes touched its lines', () => {
    const moved = { ...draft, meta: { ...draft.meta, version: '1.1' } }
    const pane = rail({ doc: moved, history: [entry('1.0')], releasedVersion: '1.0', rebaseOverlap: true, myRole: 'author' })
    expect(pane.find('[data-notice=overtaken]').exists()).toBe(false)
    expect(pane.find('[data-notice=rebase-overlap]').text()).toContain('the draft kept your text')
  })
})
