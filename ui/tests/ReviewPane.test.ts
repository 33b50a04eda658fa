// The review view from one diff answer: the retirement lead, the guidance warning, clause
// changes with their titles, the changed lines with their marks, and the empty diff.
import { afterEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import ReviewPane from '../src/components/review/ReviewPane.vue'
import { i18n } from '../src/i18n'
import type { RequirementStatus } from '../src/lib/documentRecords'

function answer(reply: { ok?: unknown; error?: unknown }) {
  const posted: string[] = []
  window.webkit = { messageHandlers: { tarvo: { postMessage: async (message: string) => (posted.push(message), reply) } } }
  return posted
}

async function pane(reply: { ok?: unknown; error?: unknown }) {
  const posted = answer(reply)
  const wrapper = mount(ReviewPane, {
    global: { plugins: [i18n] },
    props: { repoPath: '/r', docPath: '/r/PRO-001.md', requirements: [{ clause: '8.5', title: 'Production' }] as RequirementStatus[] },
  })
  await flushPromises()
  return { wrapper, posted }
}

afterEach(() => {
  delete window.webkit
  vi.restoreAllMocks()
})

const diff = (over: object) => ({ body: [], clauses_added: [], clauses_removed: [], guidance: 0, retires: null, ...over })

describe('review pane', () => {
  it('asks once and shows the lines with their marks', async () => {
    const { wrapper, posted } = await pane({
      ok: diff({ body: [{ kind: 'context', text: 'Same' }, { kind: 'del', text: 'Old' }, { kind: 'add', text: 'New' }] }),
    })
    expect(posted).toEqual(['diff_document\n{"repoPath":"/r","docPath":"/r/PRO-001.md"}'])
    expect(wrapper.findAll('.diff-line').map((l) => [l.classes().join(' '), l.find('.diff-mark').text(), l.find('.diff-text').text()])).toEqual([
      ['diff-line diff-line--context', '', 'Same'],
      ['diff-line diff-line--del', '\u2212', 'Old'],
      ['diff-line diff-line--add', '+', 'New'],
    ])
    expect(wrapper.find('.diff-section').exists()).toBe(false)
    expect(wrapper.emitted('loaded')?.[0]?.[0]).toMatchObject({ guidance: 0 })
  })

  it('shows a clause-only change without a content title, a known clause with its title', async () => {
    const { wrapper } = await pane({ ok: diff({ clauses_added: ['8.5'], clauses_removed: ['4.4'] }) })
    expect(wrapper.findAll('.diff-section').map((s) => s.text())).toEqual(['Clauses addressed'])
    expect(wrapper.findAll('.diff-line--meta .diff-text').map((s) => s.text())).toEqual(['8.5 — Production', '4.4'])
  })

  it.each([
    [1, '1 guidance note (✎) or placeholder from the template is still in the document'],
    [4, '4 guidance notes (✎) or placeholders from the template are still in the document'],
  ])('warns of %s guidance', async (count, text) => {
    const { wrapper } = await pane({ ok: diff({ guidance: count, body: [{ kind: 'add', text: 'x' }] }) })
    expect(wrapper.find('.guidance-warn').text()).toContain(text)
  })

  it('leads with the retirement reason above what changed', async () => {
    const { wrapper } = await pane({ ok: diff({ retires: 'Line closed.' }) })
    expect(wrapper.find('.retire-lead-reason').text()).toBe('Line closed.')
    expect(wrapper.html().indexOf('retire-lead')).toBeLessThan(wrapper.html().indexOf('review-head'))
  })

  it('shows and reports the empty diff after a failure', async () => {
    const { wrapper } = await pane({ error: 'read_failed' })
    expect(wrapper.find('.diff-empty').text()).toBe('No changes from the released version.')
    expect(wrapper.find('.guidance-warn').exists()).toBe(false)
    expect(wrapper.emitted('loaded')?.[0]?.[0]).toEqual(diff({}))
  })
})
