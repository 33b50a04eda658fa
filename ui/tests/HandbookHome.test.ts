// The handbook home: search timing and stale answers, highlighting, the landscape's process
// boxes, the clause lens and the value-chain geometry.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import HandbookHome from '../src/components/homes/HandbookHome.vue'
import { chainLinks, clauseGroups, highlight, inForce, searchTerms, snippetText } from '../src/components/homes/handbookModel'
import { i18n } from '../src/i18n'
import type { DocumentSummary } from '../src/lib/records'
import { documentSummary, requirement } from './support/answers'

function doc(id: string, fields: Partial<DocumentSummary> = {}): DocumentSummary {
  return documentSummary({ doc_id: id, doc_type: id.split('-')[0], title: `T ${id}`, status: 'released', version: '1.0', supersedes: null, path: `/r/${id}.md`, addresses: [], process: null, relates_to: [], ...fields })
}

const pieces = (text: string, query: string) =>
  highlight(text, searchTerms(query)).map((piece) => (piece.mark ? `[${piece.text}]` : piece.text)).join('')

describe('highlighting', () => {
  it.each([
    ['Plan planning', 'plan planning', '[Plan] [plan]ning'],
    ['Plan planning', 'planning plan', '[Plan] [planning]'],
    ['Calibration of GAUGES', '  gauges   cal ', '[Cal]ibration of [GAUGES]'],
    ['Nothing here', 'zzz', 'Nothing here'],
    ['Plain', '   ', 'Plain'],
  ])('%s with %j', (text, query, expected) => {
    expect(pieces(text, query)).toBe(expected)
  })
})

describe('search snippets', () => {
  it.each([
    ['> ✎ Replace this with the scope', '✎ Replace this with the scope'],
    ['## Purpose of the **calibration**', 'Purpose of the calibration'],
    ['> - [ ] Check the *gauge* `G-12`', 'Check the gauge G-12'],
    ['1. See [the policy](POL-001) and ![label](assets/a.png)', 'See the policy and label'],
    ['| Calibrate | Metrology lab |', 'Calibrate · Metrology lab'],
    ['A rate of 2*3 and snake_case_name stay', 'A rate of 2*3 and snake_case_name stay'],
    ['…of the ~~old~~ line', '…of the old line'],
  ])('%j reads %j', (line, text) => {
    expect(snippetText(line)).toBe(text)
  })
})

describe('derived lists', () => {
  it('leave superseded documents out of the documents in force and file clause rows', () => {
    const docs = [doc('PRO-001', { addresses: ['7.1.5.1'] }), doc('PRO-002', { supersedes: 'PRO-001 old' }), doc('PRO-003', { status: 'retired', supersedes: 'PRO-002' })]
    expect(inForce(docs).map((entry) => entry.doc_id)).toEqual([])
    const groups = clauseGroups(
      [
        { clause: '3.1', title: 'Dropped', node_id: null, node_title: null },
        { clause: '7', title: 'Support', node_id: null, node_title: null },
        { clause: '7.1.5.1', title: 'Measurement traceability', node_id: 'n', node_title: null },
        { clause: '7.1.5.2', title: 'Traceability', node_id: null, node_title: null },
      ],
      { requirements: [requirement({ clause: '7.1.5.1', title: 'M', kind: 'record', state: 'missing' })] },
      [doc('PRO-009', { addresses: ['7.1.5.1'] })],
      false,
    )
    expect(groups.map((group) => group.group)).toEqual(['7'])
    expect(groups[0].rows.map((row) => [row.row.clause, row.sub, row.docs?.map((d) => d.doc_id) ?? null])).toEqual([
      ['7.1.5.1', false, ['PRO-009']],
      ['7.1.5.2', true, null],
    ])
  })

  it('bend a link down into a box on the next line, 20 pixels from its left edge', () => {
    const [same, wrapped] = chainLinks(
      [
        { left: 0, top: 0, width: 150, height: 72 },
        { left: 176, top: 0, width: 150, height: 72 },
        { left: 0, top: 98, width: 150, height: 72 },
      ],
      352,
    )
    expect(same.path).toBe('M152 36 H167')
    expect(same.head).toBe('M175 36 L167 31.5 L167 40.5 Z')
    expect(wrapped.path.startsWith('M328 36 H334')).toBe(true)
    expect(wrapped.path.endsWith('V89')).toBe(true)
    expect(wrapped.head).toBe('M20 97 L15.5 89 L24.5 89 Z')
  })
})

const hit = (id: string, draft: boolean) => ({ doc_id: id, title: `Gauges ${id}`, process: 'Make', path: `/r/${id}.md`, snippets: ['all gauges here'], draft })

describe('search', () => {
  type Hit = ReturnType<typeof hit>
  let sent: string[]
  let limits: number[]
  // Each request's answer, given the whole list of hits the core would find: the page of it that
  // the request's limit asks for, as the core's search_documents_page answers.
  let answers: ((hits: Hit[]) => void)[]
  beforeEach(() => {
    vi.useFakeTimers()
    sent = []
    limits = []
    answers = []
    window.webkit = {
      messageHandlers: {
        tarvo: {
          postMessage: (message: string) => {
            expect(message.slice(0, message.indexOf('\n'))).toBe('search_documents_page')
            const args = JSON.parse(message.slice(message.indexOf('\n') + 1)) as { query: string; limit: number }
            sent.push(args.query)
            limits.push(args.limit)
            return new Promise((resolve) =>
              answers.push((hits) => {
                const released = hits.filter((h) => !h.draft)
                const drafts = hits.filter((h) => h.draft)
                resolve({
                  ok: {
                    released: released.slice(0, args.limit),
                    released_count: released.length,
                    drafts: drafts.slice(0, args.limit),
                    draft_count: drafts.length,
                  },
                })
              }),
            )
          },
        },
      },
    }
  })
  afterEach(() => {
    vi.useRealTimers()
    delete window.webkit
  })

  function home(query: string) {
    return mount(HandbookHome, {
      global: { plugins: [i18n] },
      props: { documents: [], processes: [], readiness: null, repoPath: '/r', openFeedback: 0, isAdmin: false, query, knowledge: [], lens: 'landscape' },
    })
  }

  it('waits 200 ms of quiet, sends the text as typed, and applies only the answer for the current text', async () => {
    const page = home('')
    await page.setProps({ query: ' gau' })
    vi.advanceTimersByTime(150)
    await page.setProps({ query: ' gauge  ' })
    vi.advanceTimersByTime(199)
    expect(sent).toEqual([])
    vi.advanceTimersByTime(1)
    expect(sent).toEqual([' gauge  '])
    await flushPromises()
    expect(page.find('.empty-line').text()).toBe('Searching…')
    await page.setProps({ query: ' gauges' })
    answers[0]([hit('PRO-001', false)])
    await flushPromises()
    // The answer for the earlier text is dropped.
    expect(page.findAll('.hit')).toHaveLength(0)
    vi.advanceTimersByTime(200)
    answers[1]([hit('PRO-001', false), hit('PRO-002', true)])
    await flushPromises()
    expect(page.findAll('.hit').map((row) => row.find('.hit-meta').text())).toEqual(['PRO-001 · Make', 'PRO-002 · Make · Draft'])
    expect(page.find('.hit mark').text()).toBe('Gauges')
    expect(page.find('.hit-snippet mark').text()).toBe('gauges')
    await page.findAll('.hit')[1].trigger('click')
    expect(page.emitted('openDraft')).toEqual([['PRO-002']])
  })

  it('shows the first 50 hits of each group, says how many there are, and shows the rest on demand', async () => {
    const page = home('')
    await page.setProps({ query: 'gauges' })
    vi.advanceTimersByTime(200)
    const released = Array.from({ length: 120 }, (_, i) => hit(`PRO-${1000 + i}`, false))
    answers[0]([...released, hit('SPEC-001', true), hit('SPEC-002', true)])
    await flushPromises()
    const shownIds = () => page.findAll('.hit').map((row) => row.find('.hit-meta').text().split(' · ')[0])
    expect(shownIds()).toEqual([...released.slice(0, 50).map((h) => h.doc_id), 'SPEC-001', 'SPEC-002'])
    expect(page.find('.section-count').text()).toBe('120')
    // Only the released group has more; the drafts' two are all shown.
    expect(page.findAll('.more-hits')).toHaveLength(1)
    expect(page.find('.more-hits__count').text()).toBe('Showing 50 of 120')
    expect(limits).toEqual([50])
    // The rest is asked for, a page at a time, at once and without waiting for quiet.
    await page.find('.more-hits button').trigger('click')
    expect(limits).toEqual([50, 100])
    answers[1]([...released, hit('SPEC-001', true), hit('SPEC-002', true)])
    await flushPromises()
    expect(shownIds().slice(0, 100)).toEqual(released.slice(0, 100).map((h) => h.doc_id))
    expect(page.find('.more-hits__count').text()).toBe('Showing 100 of 120')
    expect(page.find('.more-hits button').text()).toBe('Show 20 more')
    await page.find('.more-hits button').trigger('click')
    answers[2]([...released, hit('SPEC-001', true), hit('SPEC-002', true)])
    await flushPromises()
    expect(shownIds()).toHaveLength(122)
    expect(page.findAll('.more-hits')).toHaveLength(0)
    // A new search starts again at the first page.
    await page.setProps({ query: 'gauge' })
    vi.advanceTimersByTime(200)
    expect(limits).toEqual([50, 100, 150, 50])
    answers[3](released)
    await flushPromises()
    expect(page.findAll('.hit')).toHaveLength(50)
  })

  it('passes over a longer page that arrives after the text changed', async () => {
    const page = home('')
    await page.setProps({ query: 'gauges' })
    vi.advanceTimersByTime(200)
    const released = Array.from({ length: 60 }, (_, i) => hit(`PRO-${1000 + i}`, false))
    answers[0](released)
    await flushPromises()
    await page.find('.more-hits button').trigger('click')
    await page.setProps({ query: 'gauge' })
    answers[1](released)
    await flushPromises()
    expect(page.findAll('.hit')).toHaveLength(50)
    vi.advanceTimersByTime(200)
    answers[2](released.slice(0, 2))
    await flushPromises()
    expect(page.findAll('.hit')).toHaveLength(2)
    expect(page.find('.section-count').text()).toBe('2')
  })

  it('sends nothing for spaces and shows the landscape', async () => {
    const page = home('')
    await page.setProps({ query: '   ' })
    vi.advanceTimersByTime(500)
    expect(sent).toEqual([])
    expect(page.find('.home-title').text()).toBe('Handbook')
  })
})
