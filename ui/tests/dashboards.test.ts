// The derivations of the readiness home and the attention inbox, and the company page's
// helpers: pure functions over the core's records.
import { describe, expect, it } from 'vitest'
import {
  attentionItems,
  auditCardStatus,
  coverageLevel,
  reviewCardStatus,
  type AttentionInputs,
  type AuditProgramme,
} from '../src/lib/dashboards'
import { addressLines, countryOptions, COUNTRY_CODES, vatFormatExample } from '../src/lib/company'
import { actionItem, auditEntry, capaEntry, commentEntry, processCoverage, reviewStatus } from './support/answers'

const TODAY = '2026-03-10'
const NOW = new Date(2026, 2, 10, 12)

function inputs(over: Partial<AttentionInputs>): AttentionInputs {
  return { actions: [], audit: null, review: null, myName: 'Ana', today: TODAY, approvals: [], comments: [], ...over }
}
const action = (text: string, over: object = {}) => actionItem({ doc_id: 'REC-001', text, owner: null, due: null, done: false, draft: false, ...over })
const capa = (doc_id: string, over: object = {}) => capaEntry({ doc_id, title: null, owner: null, due: null, overdue: false, closed: false, draft: false, ...over })
const programme = (over: Partial<AuditProgramme>): AuditProgramme => ({ cycle_months: 12, capas: [], processes: [], audits: [], auditors_recorded: true, ...over })

describe('coverage level', () => {
  it.each([
    [100, 'high'], [85, 'high'], [84, 'mid'], [50, 'mid'], [49, 'low'], [0, 'low'], [undefined, 'low'],
  ])('%s%% is %s', (percent, level) => {
    expect(coverageLevel(percent)).toBe(level)
  })
})

describe('management-review card', () => {
  const last = { doc_id: 'REC-004', version: null, approved_at: '2025-03-01', path: 'REC-004.md' }
  it.each([
    ['a draft outranks an overdue review', { draft: { doc_id: 'REC-009', branch: 'wip/REC-009' }, overdue: true, last_review: last, due_on: '2026-03-01' }, 'progress', 'mr.inProgress', { id: 'REC-009' }, undefined],
    ['never held', { overdue: false, last_review: null }, 'warn', 'mr.neverHeld', {}, undefined],
    ['overdue by three days', { overdue: true, last_review: last, due_on: '2026-03-07' }, 'warn', 'mr.overdueBy', { n: 3 }, undefined],
    ['due today', { overdue: false, last_review: last, due_on: '2026-03-10' }, 'ok', 'mr.dueOn', { date: '2026-03-10' }, { key: 'mr.dueToday', params: {} }],
    ['due tomorrow', { overdue: false, last_review: last, due_on: '2026-03-11' }, 'ok', 'mr.dueOn', { date: '2026-03-11' }, { key: 'mr.dueIn', params: { n: 1 } }],
  ])('%s', (_name, status, kind, key, params, suffix) => {
    expect(reviewCardStatus({ cadence_months: 12, ...status } as never, NOW)).toEqual({ kind, key, params, ...(suffix ? { suffix } : {}) })
  })
  it('has no status with a last review but no due date', () => {
    expect(reviewCardStatus(reviewStatus({ cadence_months: 12, overdue: false, last_review: last, due_on: null }), NOW)).toBeNull()
  })
})

describe('internal-audit card', () => {
  it.each([
    ['an overdue CAPA outranks an unscheduled process',
      programme({ capas: [capa('REC-1', { overdue: true })], processes: [processCoverage({ process: 'Sales', state: 'unscheduled' })] }), 'warn', 'aud.cardOverdueCases', { n: 1 }],
    ['unscheduled processes', programme({ processes: [processCoverage({ process: 'Sales', state: 'unscheduled' }), processCoverage({ process: 'Buy', state: 'unscheduled' })] }), 'warn', 'aud.cardUncovered', { n: 2 }],
    ['a planned audit with a date', programme({ audits: [auditEntry({ state: 'completed', doc_id: 'REC-1' }), auditEntry({ state: 'planned', date: '2026-05-01', doc_id: 'REC-2' })] }), 'progress', 'aud.cardNext', { date: '2026-05-01' }],
    ['an audit without a date', programme({ audits: [auditEntry({ state: 'in_progress', date: null, doc_id: 'REC-3' })] }), 'progress', 'aud.cardInProgress', { id: 'REC-3' }],
    ['every process covered', programme({ processes: [processCoverage({ process: 'Sales', state: 'covered' })] }), 'ok', 'aud.cardCovered', {}],
    ['no processes', programme({}), 'warn', 'aud.cardNoProcesses', {}],
  ])('%s', (_name, audit, kind, key, params) => {
    expect(auditCardStatus(audit)).toEqual({ kind, key, params })
  })
})

describe('attention items', () => {
  it('leaves out done actions, actions of drafts, closed CAPAs and CAPAs in draft', () => {
    const items = attentionItems(
      inputs({
        actions: [action('done', { done: true }), action('in a draft', { draft: true })],
        audit: programme({ capas: [capa('REC-2', { closed: true }), capa('REC-3', { draft: true })] }),
      }),
    )
    expect(items).toEqual([])
  })

  it('counts an action as overdue from the day after its due date; an empty date never', () => {
    const items = attentionItems(
      inputs({ actions: [action('today', { due: TODAY }), action('yesterday', { due: '2026-03-09' }), action('none', { due: '' })] }),
    )
    expect(items.map((i) => [i.title, i.overdue, i.due])).toEqual([
      ['yesterday', true, '2026-03-09'],
      ['today', false, TODAY],
      ['none', false, null],
    ])
  })

  it('puts overdue items first and keeps the order within each part', () => {
    const items = attentionItems(
      inputs({
        actions: [action('a'), action('b')],
        audit: programme({ capas: [capa('REC-7', { title: 'Late', overdue: true }), capa('REC-8', { overdue: true })] }),
      }),
    )
    expect(items.map((i) => i.title)).toEqual(['Late', 'REC-8', 'a', 'b'])
  })

  it('lists a review never held, but none while a review draft is open', () => {
    const never = attentionItems(inputs({ review: reviewStatus({ cadence_months: 12, overdue: false, last_review: null }) }))
    expect(never).toEqual([{ kind: 'review', title: '', owner: null, due: null, overdue: false, mine: false, home: 'readiness', neverHeld: true }])
    const drafting = attentionItems(inputs({ review: reviewStatus({ cadence_months: 12, overdue: true, last_review: null, due_on: '2026-01-01', draft: { doc_id: 'REC-5', branch: 'wip/REC-5' } }) }))
    expect(drafting).toEqual([])
  })

  it('marks as mine only what the own signer owns, and nothing without a roster name', () => {
    const actions = [action('mine', { owner: 'Ana' }), action('theirs', { owner: 'Ben' }), action('anyone')]
    const audit = programme({ processes: [processCoverage({ process: 'Sales', state: 'unscheduled' })] })
    expect(attentionItems(inputs({ actions, audit })).map((i) => i.mine)).toEqual([true, false, false, false])
    expect(attentionItems(inputs({ actions, audit, myName: null })).some((i) => i.mine)).toBe(false)
  })

  it('adds drafts awaiting approval and open comments, leading to the draft and triaged in place', () => {
    const open = commentEntry({ file: '.tarvo/comments/POL-001/a.json', doc_id: 'POL-001', kind: 'question', text: 'Why?', author: 'Ben', created: TODAY, status: 'open', author_verified: true })
    const items = attentionItems(
      inputs({
        approvals: [{ doc_id: 'PRO-002', title: 'Purchasing', branch: 'wip/PRO-002', author: 'Ben' }],
        comments: [open, { ...open, file: 'b.json', status: 'resolved' }],
      }),
    )
    expect(items.map((i) => [i.kind, i.title, i.owner, i.branch, i.comment?.file])).toEqual([
      ['approval', 'PRO-002 — Purchasing', 'Ben', 'wip/PRO-002', undefined],
      ['comment', 'POL-001: Why?', 'Ben', undefined, open.file],
    ])
  })

  it('names the author of a comment that does not prove it only as a claim', () => {
    const claimed = commentEntry({ file: 'c.json', doc_id: 'POL-001', kind: 'comment', text: 'Fine', author: 'Ben', created: TODAY, status: 'open' })
    for (const flag of [false, undefined]) {
      const items = attentionItems(inputs({ comments: [{ ...claimed, author_verified: flag as boolean }] }))
      expect(items.find((i) => i.kind === 'comment')?.owner).toBe('Ben (unverified)')
    }
    // A proven author is named as the roster entry that proves them: name and e-mail; a claim never gets one.
    const proven = attentionItems(inputs({ comments: [{ ...claimed, author_verified: true, author_email: 'ben@acme.example' }] }))
    expect(proven.find((i) => i.kind === 'comment')?.owner).toBe('Ben <ben@acme.example>')
    const unproven = attentionItems(inputs({ comments: [{ ...claimed, author_verified: false, author_email: 'ben@acme.example' }] }))
    expect(unproven.find((i) => i.kind === 'comment')?.owner).toBe('Ben (unverified)')
  })
})

describe('company helpers', () => {
  it.each([
    ['de 123456789', 'DE', null],
    ['DE12345678', 'DE', 'DE123456789'],
    ['CHE-123.456.789 TVA', 'CH', null],
    ['che123 456-789', 'CH', null],
    ['123456', 'LI', '12345'],
    ['12345', 'LI', null],
    ['ATU12345678', ' at ', null],
    ['FR 1A 123456789', 'FR', null],
    ['IT1234567890', 'IT', 'IT12345678901'],
    ['ESX1234567Z', 'ES', null],
    ['NL123456789B01', '', null],
    ['1', '', 'DE123456789'],
    ['   ', 'DE', null],
  ])('VAT %j in %j expects %j', (vat, country, example) => {
    expect(vatFormatExample(vat, country)).toBe(example)
  })

  it('offers every assigned code once, the preferred seven first, the rest by name', () => {
    expect(new Set(COUNTRY_CODES).size).toBe(249)
    const options = countryOptions('en-US')
    expect(options).toHaveLength(249)
    expect(options.slice(0, 7).map((o) => o.code)).toEqual(['DE', 'AT', 'CH', 'LI', 'FR', 'IT', 'ES'])
    const rest = options.slice(7).map((o) => o.name)
    expect(rest).toEqual([...rest].sort(new Intl.Collator('en').compare))
    expect(countryOptions('de').find((o) => o.code === 'AT')?.name).toBe('Österreich')
  })

  it('builds the address lines, leaving out empty parts', () => {
    expect(addressLines('Hauptstr. 1', '10115', 'Berlin', 'DE', 'en')).toEqual(['Hauptstr. 1', '10115 Berlin · Germany'])
    expect(addressLines('', '', 'Wien', '', 'en')).toEqual(['Wien'])
    expect(addressLines('', '', '', '', 'en')).toEqual([])
  })
})
