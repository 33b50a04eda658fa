// The import wizard's guards while a run goes on, with a scripted command bridge: drops are
// ignored, closing is refused, controls are disabled; afterwards the count closes it.
import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import ImportWizard from '../src/components/import/ImportWizard.vue'
import { i18n } from '../src/i18n'

type Handler = (args: Record<string, unknown>) => Promise<unknown>
let handlers: Record<string, Handler>
let sent: string[]

beforeEach(() => {
  i18n.global.locale.value = 'en'
  sent = []
  handlers = {}
  ;(window as unknown as { webkit: unknown }).webkit = {
    messageHandlers: {
      tarvo: {
        postMessage: async (message: string) => {
          const [name, args] = message.split('\n')
          sent.push(name)
          const handler = handlers[name]
          if (!handler) return { error: 'unexpected' }
          try {
            return { ok: await handler(JSON.parse(args)) }
          } catch (code) {
            return { error: code }
          }
        },
      },
    },
  }
})
afterEach(() => {
  delete (window as unknown as { webkit?: unknown }).webkit
})

const file = (name: string, size = 10) => ({ path: `/in/${name}`, name, size, sha256: null })
const drop = (paths: string[]) =>
  window.dispatchEvent(new CustomEvent('tarvo:drag-drop', { detail: { type: 'drop', paths } }))

describe('ImportWizard', () => {
  it('ignores drops and refuses closing while running, then closes with the count', async () => {
    let finish: (value: unknown) => void = () => undefined
    handlers.adopt_document = () => new Promise((resolve) => (finish = resolve))
    handlers.stat_import_files = async (args) => (args.paths as string[]).map((path) => file(path.slice(4)))
    const wrapper = mount(ImportWizard, {
      props: { repoPath: '/r', documents: [], initialFiles: [file('Scan.pdf'), file('Huge.zip', 30_000_000)] },
      attachTo: document.body,
    })
    expect(wrapper.findAll('.imp-name').map((cell) => cell.text())).toEqual(['Scan.pdf', 'Huge.zip'])
    expect(wrapper.text()).toContain('Over 25 MB — cannot be imported')

    const run = wrapper.findAll('.imp-foot button')[1]
    expect(run.text()).toBe('Import 1')
    await run.trigger('click')
    await flushPromises()
    expect(wrapper.find('.imp-status--busy').text()).toBe('Importing…')
    expect(run.text()).toBe('Importing…')
    expect(wrapper.findAll('button').every((button) => button.element.disabled)).toBe(true)

    drop(['/in/Late.docx'])
    await wrapper.find('.overlay').trigger('click')
    document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }))
    await flushPromises()
    expect(wrapper.findAll('.imp-row')).toHaveLength(2)
    expect(wrapper.emitted('close')).toBeUndefined()
    expect(sent).not.toContain('stat_import_files')

    finish({ doc_id: 'PRO-007' })
    await flushPromises()
    expect(wrapper.find('.imp-status--done').text()).toBe('Draft PRO-007')
    expect(wrapper.find('.imp-progress').text()).toBe('1 of 2 imported')
    drop(['/in/Late.docx'])
    await flushPromises()
    expect(wrapper.findAll('.imp-name').map((cell) => cell.text())).toEqual(['Scan.pdf', 'Huge.zip', 'Late.docx'])
    await wrapper.findAll('.imp-foot button')[0].trigger('click')
    expect(wrapper.emitted('close')).toEqual([[1]])
    wrapper.unmount()
  })

  it('shows a command failure by its message and an unknown code as itself', async () => {
    const codes = ['no_identity', 'strange_code']
    handlers.adopt_document = async () => {
      throw codes.shift()
    }
    const wrapper = mount(ImportWizard, {
      props: { repoPath: '/r', documents: [], initialFiles: [file('a.pdf'), file('b.pdf')] },
    })
    await wrapper.findAll('.imp-foot button')[1].trigger('click')
    await flushPromises()
    expect(wrapper.findAll('.imp-status--failed').map((cell) => cell.attributes('title'))).toEqual([
      'Set up your identity for this QMS first (top-right), then try again.',
      'strange_code',
    ])
    // The reason also stands in the table, under its row.
    expect(wrapper.findAll('.imp-failure-text').map((line) => line.text())).toEqual([
      'Set up your identity for this QMS first (top-right), then try again.',
      'strange_code',
    ])
    // Failed rows can run again and cannot be removed.
    expect(wrapper.findAll('.imp-foot button')[1].text()).toBe('Import 2')
    expect(wrapper.findAll('.imp-remove')).toHaveLength(0)
    wrapper.unmount()
  })
})
