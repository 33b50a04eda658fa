// The record dialogs and wizards around the layouts: default due date, the audits home's
// derivations, and the wizards' editing against the body they read.
import { describe, expect, it, vi, beforeEach } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { threeMonthsAfter } from '../src/components/records/dueDate'
import { auditHomeModel, type AuditHomeProgramme } from '../src/components/homes/auditsHomeModel'
import { composeAudit, composeCapa, composeReview, newAuditRecord, newCapaRecord, newReviewRecord } from '../src/lib/recordFormats'

const commands = vi.hoisted(() => ({ answers: {} as Record<string, unknown> }))
vi.mock('../src/lib/command', () => ({
  callCommand: vi.fn(async (name: string) => {
    const answer = commands.answers[name]
    if (answer instanceof Error) throw answer
    return answer
  }),
  toErrorCode: (failure: unknown) => String(failure),
}))

import AuditPane from '../src/components/records/AuditPane.vue'
import CapaPane from '../src/components/records/CapaPane.vue'
import { formatDate } from '../src/lib/dates'
import ScheduleAuditDialog from '../src/components/records/ScheduleAuditDialog.vue'
import ManagementReviewPane from '../src/components/records/ManagementReviewPane.vue'
import { actionItem, capaEntry, processCoverage, reviewStatus } from './support/answers'

describe('default due date of a case: three months on, surplus days run into the next month', () => {
  it.each([
    ['2026-11-30', '2027-03-02'],
    ['2027-11-30', '2028-03-01'],
    ['2026-12-14', '2027-03-14'],
    ['2026-01-31', '2026-05-01'],
    ['2026-03-10', '2026-06-10'],
  ])('%s → %s', (today, due) => {
    expect(threeMonthsAfter(today)).toBe(due)
  })
})

describe('audits home derivations', () => {
  const programme = (states: string[]): AuditHomeProgramme => ({
    cycle_months: 12,
    processes: states.map((state, i) => processCoverage({ process: `P${i}`, state })),
    audits: [],
    capas: [
      capaEntry({ doc_id: 'REC-001', closed: true, overdue: true, draft: false, path: 'a' }),
      capaEntry({ doc_id: 'REC-002', closed: false, overdue: true, draft: false, path: 'b' }),
      capaEntry({ doc_id: 'REC-003', closed: false, overdue: false, draft: false, path: 'c' }),
    ],
    auditors_recorded: true,
  })

  it.each([
    [['planned', 'in_progress', 'completed', 'planned', 'unscheduled'], 80],
    [['planned', 'planned', 'planned', 'planned', 'planned', 'planned', 'unscheduled'], 86],
    [['planned', 'unscheduled'], 50],
    [[], 0],
  ])('coverage of %j is %d %%', (states, percent) => {
    expect(auditHomeModel(programme(states), [], '2026-03-10').percent).toBe(percent)
  })

  it('cases: closed wins over overdue; actions: done hidden, overdue first, order kept', () => {
    const action = (text: string, due: string | null, done = false) => actionItem({ doc_id: 'REC-9', text, due, done, draft: false })
    const model = auditHomeModel(
      programme([]),
      [action('today', '2026-03-10'), action('done', '2026-01-01', true), action('late', '2026-03-09'), action('none', null), action('late2', '2026-01-01')],
      '2026-03-10',
    )
    expect(model.cases.map((row) => [row.dot, row.badgeKey])).toEqual([
      ['completed', 'closed'],
      ['late', 'overdue'],
      ['open', 'open'],
    ])
    expect(model.actions.map((row) => [row.item.text, row.overdue])).toEqual([
      ['late', true],
      ['late2', true],
      ['today', false],
      ['none', false],
    ])
  })
})

describe('scheduling dialog', () => {
  it('carries the chosen process and names what still keeps the button disabled', async () => {
    const wrapper = mount(ScheduleAuditDialog, {
      props: { processes: ['Sales', 'Purchasing'], signers: [], today: '2026-03-10', initialProcess: 'Purchasing' },
      attachTo: document.body,
    })
    const [process, , auditor, title, box] = wrapper.findAll('input')
    expect((process.element as HTMLInputElement).value).toBe('Purchasing')
    expect((title.element as HTMLInputElement).value).toBe('Internal audit — Purchasing 2026')
    expect(wrapper.find('.rec-hint--missing').text()).toBe('Still needed: Auditor, the impartiality confirmation.')
    await process.setValue('')
    // No process: the suggested title has no double space.
    expect((title.element as HTMLInputElement).value).toBe('Internal audit — 2026')
    expect(wrapper.find('.rec-hint--missing').text()).toContain('Process, Auditor')
    await process.setValue('Sales')
    await auditor.setValue('Ben')
    await box.setValue(true)
    expect(wrapper.find('.rec-hint--missing').exists()).toBe(false)
    expect(wrapper.findAll('button').at(-1)!.attributes('disabled')).toBeUndefined()
    wrapper.unmount()
  })

  it('suggests the title until typed into, and needs the impartiality box', async () => {
    const wrapper = mount(ScheduleAuditDialog, { props: { processes: [], signers: [], today: '2026-03-10' }, attachTo: document.body })
    const inputs = wrapper.findAll('input')
    const [process, date, auditor, title, box] = inputs
    await process.setValue('Sales')
    expect((title.element as HTMLInputElement).value).toBe('Internal audit — Sales 2026')
    await date.setValue('2027-02-01')
    expect((title.element as HTMLInputElement).value).toBe('Internal audit — Sales 2027')
    await auditor.setValue('Ben')
    const schedule = wrapper.findAll('button').at(-1)!
    expect(schedule.attributes('disabled')).toBeDefined()
    await box.setValue(true)
    expect(schedule.attributes('disabled')).toBeUndefined()
    await title.setValue('My audit')
    await process.setValue('Purchasing')
    expect((title.element as HTMLInputElement).value).toBe('My audit')
    expect(wrapper.text()).toContain('No QMS processes defined yet')
    await schedule.trigger('click')
    expect(wrapper.emitted('schedule')).toEqual([[{ title: 'My audit', process: 'Purchasing', date: '2027-02-01', auditor: 'Ben' }]])
    wrapper.unmount()
  })
})

describe('wizards', () => {
  beforeEach(() => {
    commands.answers = {}
  })

  it('audit: opening changes nothing; plan fields regenerate plan lines and facts; findings compose', async () => {
    const body = composeAudit(newAuditRecord('en', 'Audit', '2026-04-02', 'Sales', 'Ben'))
    commands.answers.read_body = body
    const meta = { addresses: ['9.2'], audit_scope: 'Sales', audit_date: '2026-04-02', auditor: 'Ben', relates_to: [] }
    const wrapper = mount(AuditPane, { props: { docPath: '/r/REC-001.md', meta, signers: [] } })
    await flushPromises()
    expect(wrapper.emitted('ready')).toEqual([[body]])
    expect(wrapper.emitted('change')).toBeUndefined()
    expect(wrapper.emitted('facts')?.[0][0]).toMatchObject({ audit_scope: 'Sales', audit_date: '2026-04-02', auditor: 'Ben' })

    await wrapper.find('.aud-scope').setValue('')
    const changes = wrapper.emitted('change') as string[][]
    expect(changes.at(-1)![0]).not.toContain('- Process:')
    expect(changes.at(-1)![0]).toContain('- Auditor: Ben\n- Impartiality')
    expect((wrapper.emitted('facts') as unknown[][]).at(-1)![0]).toMatchObject({ audit_scope: null })

    const count = changes.length
    await wrapper.find('.finding-add').trigger('click')
    expect(wrapper.emitted('change')).toHaveLength(count)
    await wrapper.find('.finding-text').setValue('Form F-3 unsigned')
    expect((wrapper.emitted('change') as string[][]).at(-1)![0]).toContain('## Findings\n\n- **Minor** — Form F-3 unsigned\n\n## Follow-up')
  })

  it('audit: prose findings are edited as free text; an unreadable body falls back', async () => {
    const body = composeAudit(newAuditRecord('en', 'Audit', '2026-04-02', 'Sales', 'Ben')).replace(
      /## Findings\n\n[^\n]*/,
      '## Findings\n\nAll fine, nothing to note.',
    )
    commands.answers.read_body = body
    const wrapper = mount(AuditPane, { props: { docPath: '/r/REC-001.md', meta: { addresses: ['9.2'] }, signers: [] } })
    await flushPromises()
    expect(wrapper.find('.finding-row').exists()).toBe(false)
    expect(wrapper.find('[data-section="findings"] textarea').element).toHaveProperty('value', 'All fine, nothing to note.')

    commands.answers.read_body = '# Notes\n\n## Something else\n\ntext\n'
    const other = mount(AuditPane, { props: { docPath: '/r/REC-002.md', meta: { addresses: ['9.2'] }, signers: [] } })
    await flushPromises()
    expect(other.emitted('fallback')).toHaveLength(1)
    expect(other.emitted('ready')).toBeUndefined()
  })

  it('CAPA: dates change only the facts; verified date unlocks closure; stages appear once written', async () => {
    const body = composeCapa(newCapaRecord('en', 'Late deliveries', [{ docId: 'REC-001', title: 'Audit' }]))
    commands.answers.read_body = body
    const meta = { addresses: ['10.2'], relates_to: ['REC-001'], due: '2026-06-10', author: 'Ana' }
    const wrapper = mount(CapaPane, { props: { docPath: '/r/REC-002.md', meta, signers: [] } })
    await flushPromises()
    expect(wrapper.text()).toContain('Owner: Ana')
    expect(wrapper.find('.capa-locked').exists()).toBe(true)
    await wrapper.find('.capa-due').setValue('2026-07-01')
    expect(wrapper.emitted('change')).toBeUndefined()
    expect((wrapper.emitted('facts') as unknown[][]).at(-1)![0]).toMatchObject({ relates_to: ['REC-001'], due: '2026-07-01', effectiveness_on: null })

    await wrapper.find('.capa-verified').setValue('2026-05-01')
    expect(wrapper.find('.capa-locked').exists()).toBe(false)
    expect(wrapper.find('[data-stage="effectiveness"]').classes()).toContain('capa-stage--done')
    await wrapper.find('.capa-closed').setValue('2026-05-02')
    expect((wrapper.emitted('facts') as unknown[][]).at(-1)![0]).toMatchObject({ effectiveness_on: '2026-05-01', closed_on: '2026-05-02' })

    await wrapper.find('[data-stage="rootCause"] textarea').setValue('No check at goods-in.')
    expect((wrapper.emitted('change') as string[][]).at(-1)![0]).toContain('> ✎ Describe the nonconformity')
    expect((wrapper.emitted('change') as string[][]).at(-1)![0]).toMatch(/## Root cause\n\nNo check at goods-in\.\n$/)
  })
})

describe('management review wizard', () => {
  const signer = (name: string, role: string) => ({ name, role, fingerprint: name, public_key: '', email: null, assurance: 'self_asserted' as const, valid_from: null, valid_until: null, revoked_at: null, waiting_role: null })
  const body = composeReview(
    newReviewRecord('en', 'Management review 2026', 'Why.', { documents: [], drafts: [], activity: [], today: '2026-03-10' }),
  )
  const inDays = (n: number) => new Date(Date.now() + n * 86_400_000).toISOString().slice(0, 10)

  it('chips write the participants line; an empty action and an emptied date change nothing', async () => {
    commands.answers.read_body = body
    const signers = [signer('Ana Lima', 'admin'), signer('Ben Ode', 'approver')]
    const wrapper = mount(ManagementReviewPane, { props: { docPath: '/r/REC-001.md', mr: null, signers } })
    await flushPromises()
    expect(wrapper.emitted('ready')).toEqual([[body]])
    const [ana, ben] = wrapper.findAll('.mr-person')
    await ben.trigger('click')
    await ana.trigger('click')
    const last = () => (wrapper.emitted('change') as string[][]).at(-1)![0]
    expect(last()).toContain('### Date and participants\n\nBen Ode, Ana Lima\n\n### Status')
    await wrapper.find('[data-input="participants"] textarea').setValue('Guest: auditor')
    expect(last()).toContain('Ben Ode, Ana Lima\n\nGuest: auditor\n\n###')
    const count = wrapper.emitted('change')!.length
    await wrapper.find('.action-add').trigger('click')
    await wrapper.find('.mr-date input').setValue('')
    expect(wrapper.emitted('change')).toHaveLength(count)
    await wrapper.find('.action-what').setValue('Train staff')
    expect(last()).toContain('## Decisions and actions\n\n- [ ] **Train staff**\n\n## Retention')
    expect(last()).toContain('## Review — 2026-03-10')
  })

  it.each([
    [reviewStatus({ cadence_months: 12, overdue: false, last_review: null }), 'Not yet held', 'warn'],
    [reviewStatus({ cadence_months: 12, overdue: false, due_on: inDays(0), last_review: { doc_id: 'REC-1', version: null, approved_at: '', path: 'p' } }), `Next review due ${formatDate(inDays(0))} (today)`, 'ok'],
    [reviewStatus({ cadence_months: 12, overdue: false, due_on: inDays(12), last_review: { doc_id: 'REC-1', version: null, approved_at: '', path: 'p' } }), `Next review due ${formatDate(inDays(12))} (in 12 days)`, 'ok'],
  ])('due chip %#', async (mr, text, kind) => {
    commands.answers.read_body = body
    const wrapper = mount(ManagementReviewPane, { props: { docPath: '/r/REC-001.md', mr, signers: [] } })
    await flushPromises()
    expect(wrapper.find('.due-chip').text()).toBe(text)
    expect(wrapper.find('.due-chip').classes()).toContain(`due-chip--${kind}`)
  })
})
