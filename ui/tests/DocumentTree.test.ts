// The document tree: its sections and groups, the selection marks, the events, and the
// collapsed sections remembered in local storage.
import { afterEach, describe, expect, it } from 'vitest'
import { mount, type ComponentMountingOptions } from '@vue/test-utils'
import type { ComponentPublicInstance } from 'vue'
import type { HomeView } from '../src/composables/shellState'
import DocumentTree from '../src/components/tree/DocumentTree.vue'
import { COLLAPSED_KEY, readCollapsed, toggled, treeSections } from '../src/components/tree/treeModel'
import { i18n } from '../src/i18n'
import type { DocumentSummary, DraftSummary } from '../src/lib/records'
import { documentSummary, draftSummary } from './support/answers'

function doc(id: string, fields: Partial<DocumentSummary> = {}): DocumentSummary {
  return documentSummary({
    doc_id: id,
    doc_type: id.split('-')[0],
    title: `Title of ${id}`,
    status: 'released',
    version: '1.0',
    supersedes: null,
    path: `/repo/${id}.md`,
    addresses: [],
    process: null,
    relates_to: [],
    ...fields,
  })
}

function draft(id: string, fields: Partial<DraftSummary> = {}): DraftSummary {
  return draftSummary({ doc_id: id, title: `Draft ${id}`, branch: `wip/${id}`, remote: false, author: null, ...fields })
}

const documents = [
  doc('FRM-004'),
  doc('POL-001'),
  doc('POL-002'),
  doc('PRO-001', { status: 'retired' }),
  doc('PRO-002', { supersedes: 'PRO-001 (replaced)' }),
  doc('PRO-003', { status: 'in_review' }),
  doc('REC-001', { doc_type: null }),
  doc('SPEC-001', { status: 'retired' }),
]

function mountTree(props: Record<string, unknown> = {}) {
  return mount(DocumentTree, {
    global: { plugins: [i18n] },
    props: {
      documents,
      drafts: [draft('REC-007'), draft('PRO-009', { remote: true, author: 'Jonas Weber' })],
      selectedPath: null,
      currentBranch: null,
      remoteDraftId: null,
      activeHome: 'handbook',
      ...props,
    },
  })
}

const ids = (groups: { rows: { doc_id: string | null }[] }[]) => groups.map((group) => group.rows.map((row) => row.doc_id))

afterEach(() => localStorage.clear())

describe('the sections', () => {
  it('group by type in the fixed order, keep the input order and place superseded and retired apart', () => {
    const sections = treeSections(documents, [draft('REC-007'), draft('POL-010'), draft('X-1')])
    expect(sections.released.map((group) => group.type)).toEqual(['POL', 'PRO', 'other'])
    // FRM-004 has a type of its own and REC-001 none: both under "other", in list order.
    expect(ids(sections.released)).toEqual([['POL-001', 'POL-002'], ['PRO-002', 'PRO-003'], ['FRM-004', 'REC-001']])
    expect(sections.drafts.map((group) => group.type)).toEqual(['POL', 'REC', 'other'])
    // A superseded document is listed there only, whatever its status.
    expect(ids(sections.superseded)).toEqual([['PRO-001']])
    expect(ids(sections.retired)).toEqual([['SPEC-001']])
  })

  it('show the rows with status dots, the active row and the remote author', () => {
    const tree = mountTree({ selectedPath: '/repo/PRO-003.md' })
    expect(tree.findAll('.toggle:not(.toggle--sub)').map((t) => t.text())).toEqual([
      'Released', 'Drafts in progress', 'Superseded', 'Retired',
    ])
    const active = tree.findAll('.navitem[aria-current="true"]')
    expect(active.map((row) => row.find('.navitem-id').text())).toEqual(['PRO-003'])
    expect(active[0].find('.dot').classes()).toContain('dot--in_review')
    expect(tree.findAll('.navitem--obsolete .navitem-id').map((row) => row.text())).toEqual(['PRO-001', 'SPEC-001'])
    const remote = tree.findAll('.navitem--draft').find((row) => row.text().includes('PRO-009'))!
    expect(remote.find('.draft-author').text()).toBe('Jonas Weber')
    expect(remote.attributes('title')).toBe('Draft by Jonas Weber on another device')
    expect(tree.findAll('.draft-author')).toHaveLength(1)
    // Open sections show no counts.
    expect(tree.findAll('.count')).toHaveLength(0)
  })

  it('raise select, switchDraft and openRemoteDraft by the row clicked', async () => {
    const tree = mountTree({ currentBranch: 'wip/REC-007' })
    const rows = tree.findAll('.navitem:not(.navitem--home)')
    await rows.find((row) => row.text().includes('POL-002'))!.trigger('click')
    await rows.find((row) => row.text().includes('REC-007'))!.trigger('click')
    await rows.find((row) => row.text().includes('PRO-009'))!.trigger('click')
    expect(tree.emitted('select')).toEqual([['/repo/POL-002.md']])
    expect(tree.emitted('switchDraft')).toEqual([['wip/REC-007']])
    expect(tree.emitted('openRemoteDraft')).toEqual([['PRO-009']])
    expect(tree.find('.navitem--draft.navitem--active').text()).toContain('REC-007')
  })

  it('leave out empty sections', () => {
    const tree = mountTree({ documents: [doc('POL-001')], drafts: [] })
    expect(tree.findAll('.toggle:not(.toggle--sub)').map((t) => t.text())).toEqual(['Released'])
  })
})

describe('a new selection', () => {
  // Blocks of 50 rows: POL-0001…, POL-0051…, POL-0101… and PRO-0001…, PRO-0051…; a draft block each.
  const many = [
    ...Array.from({ length: 120 }, (_, at) => doc(`POL-${String(at + 1).padStart(4, '0')}`)),
    ...Array.from({ length: 60 }, (_, at) => doc(`PRO-${String(at + 1).padStart(4, '0')}`)),
  ]
  const drafts = [draft('REC-0007'), draft('PRO-0900', { remote: true, author: 'Jonas Weber' })]
  const path = (id: string) => `/repo/${id}.md`
  interface Selection {
    selectedPath: string | null
    currentBranch: string | null
    remoteDraftId: string | null
    activeHome: HomeView | null
  }
  const start: Selection = { selectedPath: path('POL-0002'), currentBranch: null, remoteDraftId: null, activeHome: null }

  // The first row of every block drawn again after mounting.
  function mountCounting(props: Partial<Selection>) {
    const redrawn: string[] = []
    const counting = {
      updated(this: ComponentPublicInstance) {
        if (this.$.type.__name === 'TreeBlock') redrawn.push((this.$el as HTMLElement).querySelector('.navitem-id')!.textContent!)
      },
    }
    const options: ComponentMountingOptions<typeof DocumentTree> = {
      global: { plugins: [i18n], mixins: [counting] },
      props: { documents: many, drafts, ...start, ...props },
    }
    return { tree: mount(DocumentTree, options), redrawn }
  }

  it.each<[string, Partial<Selection>, Partial<Selection>, string[], string[]]>([
    ['moves to another block', {}, { selectedPath: path('POL-0120') }, ['POL-0001', 'POL-0101'], ['POL-0120']],
    ['moves within its block', {}, { selectedPath: path('POL-0003') }, ['POL-0001'], ['POL-0003']],
    ['moves to another group', {}, { selectedPath: path('PRO-0055') }, ['POL-0001', 'PRO-0051'], ['PRO-0055']],
    ['is cleared', {}, { selectedPath: null }, ['POL-0001'], []],
    ['leaves the rows alone when only the home changes', {}, { activeHome: 'handbook' }, [], ['POL-0002']],
    ['keeps a marked draft block as it is', { currentBranch: 'wip/REC-0007' }, { selectedPath: path('POL-0120') },
      ['POL-0001', 'POL-0101'], ['POL-0120', 'REC-0007']],
    ['marks a remote draft in its block alone', {}, { remoteDraftId: 'PRO-0900' }, ['PRO-0900'], ['POL-0002', 'PRO-0900']],
  ])('%s: only the blocks whose marks change are drawn again', async (_name, before, after, blocks, active) => {
    const { tree, redrawn } = mountCounting(before)
    await tree.setProps(after)
    expect(redrawn.sort()).toEqual(blocks)
    expect(tree.findAll('.navitem[aria-current="true"] .navitem-id').map((id) => id.text()).sort()).toEqual(active)
    expect(tree.findAll('.navitem--active:not(.navitem--home)')).toHaveLength(active.length)
  })
})

describe('collapsed sections', () => {
  it.each([
    ['nothing stored', null, []],
    ['not JSON', '{oops', []],
    ['an object', '{"drafts":true}', []],
    ['a mixed array', JSON.stringify(['drafts', 3, null, 'rel:POL']), ['drafts', 'rel:POL']],
  ])('read %s', (_name, stored, expected) => {
    expect(readCollapsed({ getItem: () => stored })).toEqual(expected)
  })

  it('move a key collapsed again to the end', () => {
    expect(toggled(toggled(toggled(['a'], 'b'), 'a'), 'a')).toEqual(['b', 'a'])
  })

  it('show the count while closed, keep the groups state and write the set', async () => {
    const tree = mountTree()
    const subToggle = () => tree.findAll('.toggle--sub').find((t) => t.text().startsWith('Policies'))!
    await subToggle().trigger('click')
    expect(subToggle().attributes('aria-expanded')).toBe('false')
    expect(subToggle().find('.count').text()).toBe('2')
    const released = () => tree.findAll('.toggle:not(.toggle--sub)')[0]
    await released().trigger('click')
    expect(released().find('.count').text()).toBe('6')
    expect(JSON.parse(localStorage.getItem(COLLAPSED_KEY)!)).toEqual(['rel:POL', 'released'])
    await released().trigger('click')
    expect(subToggle().attributes('aria-expanded')).toBe('false')
    expect(JSON.parse(localStorage.getItem(COLLAPSED_KEY)!)).toEqual(['rel:POL'])
  })

  it('start from a stored value that is not JSON with everything open, then replace it', async () => {
    localStorage.setItem(COLLAPSED_KEY, 'not json')
    const tree = mountTree()
    expect(tree.findAll('.toggle[aria-expanded="false"]')).toHaveLength(0)
    await tree.findAll('.toggle:not(.toggle--sub)')[1].trigger('click')
    expect(JSON.parse(localStorage.getItem(COLLAPSED_KEY)!)).toEqual(['drafts'])
  })
})
