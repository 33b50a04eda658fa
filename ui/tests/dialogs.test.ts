// The document dialogs: version offers, what may be superseded, the new-document dialog's
// template, type and title rules, and the confirm rules of the text dialogs.
import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import NewDocDialog from '../src/components/dialogs/NewDocDialog.vue'
import RetireDialog from '../src/components/dialogs/RetireDialog.vue'
import IdentitySetup from '../src/components/dialogs/IdentitySetup.vue'
import ExclusionDialog from '../src/components/dialogs/ExclusionDialog.vue'
import { nextVersions, supersedable, supersedesValue } from '../src/components/dialogs/dialogModel'
import { i18n } from '../src/i18n'
import type { DocumentSummary } from '../src/lib/records'
import { documentSummary } from './support/answers'

function doc(fields: Partial<DocumentSummary>): DocumentSummary {
  return documentSummary({
    doc_id: 'PRO-001', doc_type: 'PRO', title: 'T', status: 'released', version: '1.0', supersedes: null,
    path: `/q/${fields.doc_id ?? 'PRO-001'}.md`, addresses: [], process: null, relates_to: [], ...fields,
  })
}

describe('version offers', () => {
  it.each([
    ['1.4', 'v1.5', 'v2.0'],
    ['3', 'v3.1', 'v4.0'],
    ['2.3', 'v2.4', 'v3.0'],
    ['0.2', 'v1.3', 'v2.0'],
    ['', 'v1.1', 'v2.0'],
    ['x.y', 'v1.1', 'v2.0'],
    ['10.9b', 'v10.10', 'v11.0'],
  ])('at %j: minor %s, major %s', (current, minor, major) => {
    expect(nextVersions(current)).toEqual({ minor, major })
  })
})

describe('supersedable documents', () => {
  const list = [
    doc({ doc_id: 'PRO-004', version: '2.1' }),
    doc({ doc_id: 'PRO-005', version: null }),
    doc({ doc_id: 'SPEC-001', status: 'retired' }),
    doc({ doc_id: 'PRO-006' }),
    doc({ doc_id: 'PRO-007', supersedes: 'PRO-006 v1.0' }),
  ]

  it('leaves out retired documents and those another already supersedes, in list order', () => {
    expect(supersedable(list).map((entry) => entry.doc_id)).toEqual(['PRO-004', 'PRO-005', 'PRO-007'])
  })

  it.each([
    ['PRO-004', 'PRO-004 v2.1'],
    ['PRO-005', 'PRO-005'],
  ])('%s is sent as %j', (id, value) => {
    expect(supersedesValue(list, id)).toBe(value)
  })
})

const templates = [
  { id: 'scope', standard: 'iso9001', doc_type: 'SPEC', title: 'QMS scope', addresses: ['4.3'] },
  { id: 'policy', standard: 'iso9001', doc_type: 'POL', title: 'Quality policy', addresses: ['5.2'] },
]

describe('new document', () => {
  let next: string[]
  beforeEach(() => {
    next = []
    window.webkit = {
      messageHandlers: {
        tarvo: {
          postMessage: async (message: string) => {
            const [name, args] = message.split('\n')
            if (name !== 'next_doc_id') return { error: 'unexpected' }
            const type = (JSON.parse(args) as { docType: string }).docType
            next.push(type)
            return type === 'REC' ? { error: 'git_failed' } : { ok: `${type}-003` }
          },
        },
      },
    }
  })
  afterEach(() => {
    delete window.webkit
  })

  function dialog(props: Record<string, unknown> = {}) {
    return mount(NewDocDialog, {
      global: { plugins: [i18n] },
      props: { repoPath: '/q', documents: [doc({ doc_id: 'PRO-004', version: '2.1', title: 'Old' })], templates, ...props },
      attachTo: document.body,
    })
  }
  const typeButtons = (wrapper: ReturnType<typeof dialog>) =>
    wrapper.findAll('.type-opt').map((b) => `${b.text()}${b.classes('ui-option--active') ? '*' : ''}${b.attributes('disabled') !== undefined ? '-' : ''}`)

  it('follows the chosen template for type and title, keeps a typed title, frees the types on blank', async () => {
    const wrapper = dialog()
    await flushPromises()
    expect(typeButtons(wrapper)).toEqual(['Policy', 'Procedure*', 'Specification', 'Record'])
    await wrapper.find('select').setValue('scope')
    await flushPromises()
    expect(typeButtons(wrapper)).toEqual(['Policy-', 'Procedure-', 'Specification*', 'Record-'])
    expect((wrapper.find('#new-doc-name').element as HTMLInputElement).value).toBe('QMS scope')
    expect(wrapper.find('.template-note').exists()).toBe(true)
    // A title the template brought follows the next template; a typed one stays.
    await wrapper.find('select').setValue('policy')
    expect((wrapper.find('#new-doc-name').element as HTMLInputElement).value).toBe('Quality policy')
    await wrapper.find('#new-doc-name').setValue('Our own words')
    await wrapper.find('select').setValue('scope')
    await wrapper.find('select').setValue('')
    await flushPromises()
    expect(typeButtons(wrapper)).toEqual(['Policy', 'Procedure', 'Specification*', 'Record'])
    expect((wrapper.find('#new-doc-name').element as HTMLInputElement).value).toBe('Our own words')
    expect(wrapper.find('.template-note').exists()).toBe(false)
    expect(wrapper.find('.next-id').text()).toBe('Specification · next ID SPEC-003 · draft')
    wrapper.unmount()
  })

  it('hides the id preview when the core cannot give one', async () => {
    const wrapper = dialog()
    await flushPromises()
    expect(wrapper.find('.id-mono').text()).toBe('PRO-003')
    await wrapper.findAll('.type-opt')[3].trigger('click')
    await flushPromises()
    expect(next).toEqual(['PRO', 'REC'])
    expect(wrapper.find('.next-id').exists()).toBe(false)
    wrapper.unmount()
  })

  it('creates only with a title, trimmed, with the superseded version and the template', async () => {
    const wrapper = dialog({ initialTemplate: 'policy', initialTitle: 'Quality policy', initialType: 'POL' })
    await flushPromises()
    const create = wrapper.findAll('.dialog-foot button')[1]
    await wrapper.find('#new-doc-name').setValue('   ')
    expect(create.attributes('disabled')).toBeDefined()
    await wrapper.find('#new-doc-name').trigger('keydown', { key: 'Enter' })
    expect(wrapper.emitted('create')).toBeUndefined()
    await wrapper.find('#new-doc-name').setValue('  Quality policy 2026 ')
    await wrapper.find('#new-doc-supersedes').setValue('PRO-004')
    await wrapper.find('#new-doc-name').trigger('keydown', { key: 'Enter' })
    expect(wrapper.emitted('create')).toEqual([
      [{ docType: 'POL', title: 'Quality policy 2026', supersedes: 'PRO-004 v2.1', template: 'policy' }],
    ])
    wrapper.unmount()
  })
})

describe('text dialogs', () => {
  it.each([
    ['retirement', RetireDialog, { docId: 'PRO-001', title: 'T', currentVersion: '2.3' }, '#retire-reason', 'retire'],
    ['identity', IdentitySetup, { firstSigner: true }, '#identity-name', 'setup'],
    ['exclusion', ExclusionDialog, { clause: '8.3', title: 'Design' }, '#exclusion-text', 'confirm'],
  ] as const)('%s: confirms only a text that is not blank, and sends it trimmed', async (_name, component, props, field, event) => {
    const wrapper = mount(component as Parameters<typeof mount>[0], { global: { plugins: [i18n] }, props: props as Record<string, unknown>, attachTo: document.body })
    const confirm = wrapper.findAll('.dialog-foot button')[1]
    await wrapper.find(field).setValue('   ')
    expect(confirm.attributes('disabled')).toBeDefined()
    await wrapper.find(field).setValue('  Line closed. ')
    await confirm.trigger('click')
    expect(wrapper.emitted(event)).toEqual([['Line closed.']])
    wrapper.unmount()
  })

  it('names the retirement as the next major version', () => {
    const wrapper = mount(RetireDialog, { global: { plugins: [i18n] }, props: { docId: 'PRO-001', title: 'Calibration', currentVersion: '2.3' } })
    expect(wrapper.find('.dialog-sub').text()).toBe('PRO-001 · Calibration · v3.0')
  })

  it.each([
    [true, 'You\'re the first signer — you\'ll be set up as admin.'],
    [false, 'New signers start as reader; an admin can grant more.'],
  ])('identity with first signer %s tells the role', (firstSigner, note) => {
    const wrapper = mount(IdentitySetup, { global: { plugins: [i18n] }, props: { firstSigner } })
    expect(wrapper.find('.role-note').text()).toBe(note)
  })

  it('shows a refusal in the dialog and keeps the text', async () => {
    const wrapper = mount(ExclusionDialog, { global: { plugins: [i18n] }, props: { clause: '8.3', title: 'Design' } })
    await wrapper.find('#exclusion-text').setValue('Not ours.')
    await wrapper.setProps({ error: 'Only an admin can change roles.' })
    expect(wrapper.find('[role=alert]').text()).toBe('Only an admin can change roles.')
    expect((wrapper.find('#exclusion-text').element as HTMLTextAreaElement).value).toBe('Not ours.')
  })

  it('cancels on Escape and on the backdrop, not on a click inside', async () => {
    const wrapper = mount(IdentitySetup, { global: { plugins: [i18n] }, props: { firstSigner: false }, attachTo: document.body })
    await wrapper.find('.dialog').trigger('click')
    expect(wrapper.emitted('cancel')).toBeUndefined()
    await wrapper.find('.overlay').trigger('click')
    await wrapper.find('#identity-name').trigger('keydown', { key: 'Escape' })
    expect(wrapper.emitted('cancel')).toHaveLength(2)
    wrapper.unmount()
  })
})
