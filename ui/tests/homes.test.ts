// The knowledge view, the readiness home, the attention inbox and the company page against a
// scripted command bridge.
import { afterEach, describe, expect, it } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { i18n, setLocale } from '../src/i18n'
import KnowledgeView from '../src/components/homes/KnowledgeView.vue'
import ReadinessHome from '../src/components/homes/ReadinessHome.vue'
import AttentionInbox from '../src/components/shell/AttentionInbox.vue'
import CompanyPage from '../src/components/settings/CompanyPage.vue'
import type { AttentionItem, StandardCoverage } from '../src/lib/dashboards'
import { commentEntry, requirement } from './support/answers'

type Answer = { ok: unknown } | { error: string }
function bridge(answer: (name: string, args: Record<string, unknown>) => Answer) {
  const calls: { name: string; args: Record<string, unknown> }[] = []
  window.webkit = {
    messageHandlers: {
      tarvo: {
        postMessage: async (message: string) => {
          const newline = message.indexOf('\n')
          const name = message.slice(0, newline)
          const args = JSON.parse(message.slice(newline + 1)) as Record<string, unknown>
          calls.push({ name, args })
          return answer(name, args)
        },
      },
    },
  }
  return calls
}

const mounted: { unmount(): void }[] = []
function mountIt<T>(component: T, props: Record<string, unknown>) {
  const wrapper = mount(component as never, { props: props as never, global: { plugins: [i18n] }, attachTo: document.body })
  mounted.push(wrapper)
  return wrapper
}
afterEach(() => {
  for (const w of mounted.splice(0)) w.unmount()
  delete window.webkit
  setLocale('en')
  document.body.innerHTML = ''
})

describe('knowledge view', () => {
  const page = {
    id: 'ctx',
    title: 'Context of the organisation',
    clauses: ['4.1', '4.2'],
    sections: [
      { key: 'in_plain_words', html: '<p>Know your setting.<img src="x" onerror="alert(1)"></p><script>alert(2)</script>' },
      { key: 'worked_example', profile: 'service', html: '<p>A consultancy.</p>' },
      { key: 'worked_example', profile: 'Maschinenbau', html: '<p>A workshop.</p>' },
    ],
  }

  it('lays out one heading per run of sections, the profile labels, and sanitised markup', async () => {
    const calls = bridge(() => ({ ok: page }))
    const view = mountIt(KnowledgeView, { nodeId: 'ctx', origin: 'readiness' })
    await flushPromises()
    expect(calls[0]).toEqual({ name: 'knowledge_page', args: { id: 'ctx', locale: 'en' } })
    expect(view.find('.kn-back').text()).toBe('Back to readiness')
    expect(view.findAll('.kn-clause').map((c) => c.text())).toEqual(['Clause 4.1', 'Clause 4.2'])
    expect(view.findAll('.kn-heading').map((h) => h.text())).toEqual(['In plain words', 'A worked example'])
    expect(view.findAll('.kn-profile').map((p) => p.text())).toEqual(['In a service business', 'Maschinenbau'])
    // The sanitiser itself is checked in Chromium (happy-dom's parser misleads it).
    expect(view.find('.kn-body').text()).toContain('Know your setting.')
    expect(view.find('.kn-disclaimer').exists()).toBe(true)
  })

  it('says so for an unknown page, reloads on a language change, and reads "back to the clause view" elsewhere', async () => {
    const calls = bridge(() => ({ ok: null }))
    const view = mountIt(KnowledgeView, { nodeId: 'nope', origin: 'knowledge' })
    await flushPromises()
    expect(view.find('.kn-missing').text()).toBe('This explanation is not available yet.')
    expect(view.find('.kn-back').text()).toBe('Back to the clause view')
    await setLocale('de')
    await flushPromises()
    expect(calls.map((c) => c.args.locale)).toEqual(['en', 'de'])
    await view.find('.kn-back').trigger('click')
    expect(view.emitted('back')).toHaveLength(1)
  })
})

describe('readiness home', () => {
  const report: StandardCoverage = {
    standard: 'iso9001',
    title: 'ISO 9001:2015',
    percent: 42,
    covered: 8,
    applicable: 19,
    requirements: [
      requirement({ clause: '4.3', title: 'Scope', summary: 'The scope.', state: 'missing' }),
      requirement({ clause: '5.2', title: 'Policy', summary: 'The policy.', state: 'draft', doc_id: 'POL-002' }),
      requirement({ clause: '7.5', title: 'Info', summary: 'Control.', state: 'covered', doc_id: 'PRO-001' }),
      requirement({ clause: '7.1.5', title: 'Monitoring', summary: 'Devices.', state: 'at_risk', doc_id: 'PRO-003' }),
      requirement({ clause: '8.3', title: 'Design', summary: 'x', state: 'na', justification: 'We design nothing.' }),
    ],
  }
  const props = { report, mr: null, audit: null, canAuthor: true, canManage: true, knowledge: [{ clause: '4.3', node_id: 'scope' }] }

  it('shows the percent in its level, the lists and the actions a role allows', async () => {
    const view = mountIt(ReadinessHome, props)
    expect(view.find('.pct').text()).toBe('42%')
    expect(view.find('.pct').classes()).toContain('pct--low')
    expect(view.find('.ui-bar__fill').attributes('style')).toContain('width: 42%')
    const clauses = (list: string) => view.findAll(`[data-list=${list}] .rd-clause`).map((c) => c.text())
    expect(clauses('gaps')).toEqual(['4.3', '5.2'])
    expect(clauses('at-risk')).toEqual(['7.1.5'])
    expect(clauses('excluded')).toEqual(['8.3'])
    expect(view.find('[data-list=excluded] .rd-row__summary').text()).toBe('We design nothing.')
    const gapButtons = view.findAll('[data-list=gaps] .rd-row__actions button').map((b) => b.text())
    expect(gapButtons).toEqual(['N/A', 'Create', 'N/A', 'Continue'])

    await view.findAll('[data-list=gaps] .rd-row__body')[0].trigger('click')
    expect(view.emitted('explain')).toEqual([['scope']])
    await view.findAll('[data-list=gaps] .rd-row__body')[1].trigger('click')
    expect(view.emitted('explain')).toHaveLength(1)
    await view.findAll('[data-list=gaps] .rd-na')[0].trigger('click')
    expect((view.emitted('markNa')?.[0]?.[0] as { clause: string }).clause).toBe('4.3')
    await view.find('[data-list=excluded] .ui-btn').trigger('click')
    expect(view.emitted('clearNa')).toEqual([['8.3']])
    await view.find('[data-list=at-risk] .ui-btn').trigger('click')
    expect(view.emitted('open')).toEqual([['PRO-003']])
  })

  it('gives a reader only the way into a draft, and shows nothing without a report', () => {
    const reader = mountIt(ReadinessHome, { ...props, canAuthor: false, canManage: false })
    expect(reader.findAll('[data-list=gaps] .rd-row__actions button').map((b) => b.text())).toEqual(['Continue'])
    expect(reader.find('[data-list=excluded] .ui-btn').exists()).toBe(false)
    expect(mountIt(ReadinessHome, { ...props, report: null }).find('.rd').exists()).toBe(false)
  })

  it('shows the review card with its next step and the audit card with its open cases', () => {
    const view = mountIt(ReadinessHome, {
      ...props,
      mr: { cadence_months: 12, overdue: true, due_on: '2020-01-01', last_review: null, draft: { doc_id: 'REC-003' } },
      audit: { cycle_months: 24, capas: [{ doc_id: 'REC-9', overdue: false, closed: false, draft: false }], processes: [], audits: [] },
    })
    expect(view.find('[data-card=mr] .ui-chip').text()).toBe('Review in progress — REC-003')
    expect(view.find('[data-card=mr] .ui-btn').text()).toBe('Continue review')
    expect(view.find('[data-card=audit] .ui-card__meta').text()).toBe('ISO 9.2 · every 24 months')
    expect(view.find('[data-card=audit] .ui-hint').text()).toBe('1 open corrective action')
  })
})

describe('attention inbox', () => {
  const item = (over: Partial<AttentionItem>): AttentionItem => ({
    kind: 'action', title: 'Calibrate', owner: null, due: null, overdue: false, mine: false, home: 'audit', ...over,
  })
  const items = [
    item({ kind: 'capa', title: 'Late CAPA', owner: 'Ana', due: '2026-01-01', overdue: true, mine: true }),
    item({ title: 'Mine', owner: 'Ana', due: '2027-01-01', mine: true }),
    item({ title: 'Theirs', owner: 'Ben' }),
    item({ kind: 'review', title: '', home: 'readiness' }),
    item({ kind: 'audit', title: 'Sales' }),
  ]

  it('counts every item on the bell while "Just mine" filters the panel', async () => {
    const inbox = mountIt(AttentionInbox, { items })
    expect(inbox.find('.inbox-count').text()).toBe('5')
    await inbox.find('.inbox-bell').trigger('click')
    expect(inbox.find('.inbox-bell').attributes('aria-expanded')).toBe('true')
    expect(inbox.findAll('.inbox-kind').map((k) => k.text())).toEqual([
      'Corrective action', 'Action', 'Action', 'Management review', 'Schedule audit',
    ])
    expect(inbox.findAll('.inbox-meta').map((m) => m.text())).toEqual([
      'Late CAPA · Ana · overdue', 'Mine · Ana · due 1/1/2027', 'Theirs · Ben', '', 'Sales',
    ])
    expect(inbox.find('.inbox-meta').classes()).toContain('inbox-meta--late')
    await inbox.findAll('.inbox-filter button')[1].trigger('click')
    expect(inbox.findAll('.inbox-item')).toHaveLength(2)
    expect(inbox.find('.inbox-count').text()).toBe('5')
    await inbox.findAll('.inbox-row')[1].trigger('click')
    expect(inbox.emitted('open')?.[0]?.[0]).toMatchObject({ title: 'Mine' })
    expect(inbox.find('.inbox-panel').exists()).toBe(false)
  })

  it('has no badge without items, says so when the filter leaves none, and closes on Escape', async () => {
    const inbox = mountIt(AttentionInbox, { items: [item({})] })
    await inbox.find('.inbox-bell').trigger('click')
    await inbox.findAll('.inbox-filter button')[1].trigger('click')
    expect(inbox.find('.inbox-empty').text()).toBe('Nothing due — you\'re clear.')
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }))
    await flushPromises()
    expect(inbox.find('.inbox-panel').exists()).toBe(false)
    expect(mountIt(AttentionInbox, { items: [] }).find('.inbox-count').exists()).toBe(false)
  })

  it('resolves an open comment in place with the trimmed note', async () => {
    const comment = commentEntry({ file: '.tarvo/comments/POL-001/x.json', doc_id: 'POL-001', kind: 'question', text: 'Why?', author: 'Ben', created: '2026-01-01', status: 'open' })
    const inbox = mountIt(AttentionInbox, { items: [item({ kind: 'comment', title: 'POL-001: Why?', comment })] })
    await inbox.find('.inbox-bell').trigger('click')
    expect(inbox.find('.inbox-kind').text()).toBe('Question')
    await inbox.find('.inbox-act').trigger('click')
    await inbox.find('.inbox-resolve input').setValue('  Answered in v2  ')
    await inbox.find('.inbox-resolve input').trigger('keydown', { key: 'Enter' })
    expect(inbox.emitted('triage')).toEqual([[comment.file, 'Answered in v2']])
  })
})

describe('company page', () => {
  const settings = {
    schema: 1,
    name: 'Acme',
    street: '',
    postal_code: '10115',
    city: 'Berlin',
    country: 'DE',
    email: '',
    phone: '',
    vat_id: '',
    domains: [{ domain: 'acme.example', verified_at: null, token: null }],
    review_policy: { default_cadence_months: 12, management_review_cadence_months: 12, audit_cycle_months: 12, required_approver_role: 'approver', required_approver_count: 1 },
    exclusions: [{ clause: '8.3', justification: 'None', decided_on: '2026-01-01' }],
    processes: [{ name: 'Sales', kind: 'core' }, { name: 'Delivery', kind: 'core' }, { name: 'HR', kind: 'support' }],
    accounts: null,
  }

  it('shows the stored facts and offers no control to a non-admin', () => {
    bridge(() => ({ ok: null }))
    const view = mountIt(CompanyPage, { repoPath: '/r', canManage: false, settings })
    expect(view.find('.facts').text()).toContain('10115 Berlin · Germany')
    expect(view.findAll('.tiers dd').map((d) => d.text())).toEqual(['Sales → Delivery', 'HR'])
    expect(view.findAll('button')).toHaveLength(0)
  })

  it('shows the defaults of a repository without a company file', () => {
    const view = mountIt(CompanyPage, { repoPath: '/r', canManage: true, settings: {} })
    expect(view.findAll('.none').map((n) => n.text())).toEqual(['Not set yet', 'No domains yet.', 'No processes yet.'])
    expect(view.findAll('.kv dd').map((d) => d.text())).toEqual(['12 months', '12 months', '12 months', 'Approver', '1 person'])
  })

  it('adds a domain trimmed and lower-cased at once, and ignores one already listed', async () => {
    const calls = bridge(() => ({ ok: null }))
    const view = mountIt(CompanyPage, { repoPath: '/r', canManage: true, settings })
    await view.find('[data-block=domains] .block__edit').trigger('click')
    await view.find('[data-block=domains] input').setValue('  ACME.example ')
    await view.find('[data-block=domains] input').trigger('keydown', { key: 'Enter' })
    expect(calls).toHaveLength(0)
    await view.find('[data-block=domains] input').setValue(' Shop.Example ')
    await view.find('[data-block=domains] input').trigger('keydown', { key: 'Enter' })
    await flushPromises()
    expect(calls).toHaveLength(1)
    expect(calls[0].args.section).toBe('domains')
    const sent = calls[0].args.settings as typeof settings
    expect(sent.domains.map((d) => d.domain)).toEqual(['acme.example', 'shop.example'])
    // Everything else passes through unchanged.
    expect(sent.exclusions).toEqual(settings.exclusions)
    expect(sent.schema).toBe(1)
    expect(view.emitted('changed')).toHaveLength(1)
  })

  it('saves the policy as entered, and keeps the block open with the error when refused', async () => {
    const calls = bridge(() => ({ error: 'cannot_manage' }))
    const view = mountIt(CompanyPage, { repoPath: '/r', canManage: true, settings })
    await view.find('[data-block=policy] .block__edit').trigger('click')
    const numbers = view.findAll('[data-block=policy] input[type=number]')
    await numbers[1].setValue('6')
    await view.find('[data-block=policy] select').setValue('admin')
    await view.find('[data-block=policy] .ui-btn--primary').trigger('click')
    await flushPromises()
    expect(calls[0].args.section).toBe('policy')
    expect((calls[0].args.settings as typeof settings).review_policy).toMatchObject({ management_review_cadence_months: 6, required_approver_role: 'admin' })
    expect(view.find('[data-block=policy]').classes()).toContain('block--open')
    expect(view.find('.page-error').text()).toBe('Only an admin can change roles.')
  })

  it('moves and adds processes only on the working copy, and drops edits when another block opens', async () => {
    const calls = bridge(() => ({ ok: null }))
    const view = mountIt(CompanyPage, { repoPath: '/r', canManage: true, settings })
    await view.find('[data-block=processes] .block__edit').trigger('click')
    const up = view.findAll('[aria-label="Move up"]')
    expect((up[0].element as HTMLButtonElement).disabled).toBe(true)
    expect((view.findAll('[aria-label="Move down"]')[2].element as HTMLButtonElement).disabled).toBe(true)
    await up[1].trigger('click')
    await view.find('[data-block=processes] .add-row input').setValue('Sales')
    await view.find('[data-block=processes] .add-row input').trigger('keydown', { key: 'Enter' })
    expect(view.findAll('.proc-edit__name').map((n) => n.text())).toEqual(['Delivery', 'Sales', 'HR'])
    await view.find('[data-block=identity] .block__edit').trigger('click')
    await view.find('[data-block=processes] .block__edit').trigger('click')
    expect(view.findAll('.proc-edit__name').map((n) => n.text())).toEqual(['Sales', 'Delivery', 'HR'])
    expect(calls).toHaveLength(0)
  })
})
