// The reader and the version viewer: head, metadata, banners, the body treatment (guidance,
// images, diagrams) and link handling. Sanitising itself is checked in Chromium (e2e).
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import DocumentReader from '../src/components/reader/DocumentReader.vue'
import VersionViewerDialog from '../src/components/reader/VersionViewerDialog.vue'
import { linkTarget } from '../src/components/reader/bodyTreatment'
import { metaFields, verificationPill } from '../src/components/reader/readerView'
import { i18n, setLocale } from '../src/i18n'
import type { DocumentView, VerificationReport } from '../src/lib/documentRecords'
import { documentMeta, versionEntry } from './support/answers'

const render = vi.fn()
// DOMPurify misreads documents under happy-dom; the real one runs in the Chromium tests.
vi.mock('../src/lib/sanitize', () => ({ sanitizeBody: (html: string) => html }))
vi.mock('mermaid', () => ({ default: { initialize: vi.fn(), render: (...args: unknown[]) => render(...args) } }))

const calls: { name: string; args: Record<string, unknown> }[] = []
beforeEach(() => {
  calls.length = 0
  render.mockReset()
  window.webkit = {
    messageHandlers: {
      tarvo: {
        postMessage: async (message: string) => {
          const newline = message.indexOf('\n')
          calls.push({ name: message.slice(0, newline), args: JSON.parse(message.slice(newline + 1)) })
          return { ok: null }
        },
      },
    },
  }
})
afterEach(() => {
  delete window.webkit
  document.body.innerHTML = ''
})

function view(body: string, meta: Partial<DocumentView['meta']> = {}): DocumentView {
  return {
    meta: documentMeta({ doc_id: 'PRO-001', title: 'Calibration', status: 'released', version: '1.2', ...meta }),
    body_html: body,
    repo: { branch: 'main', short_commit: 'abc1234' },
    file_name: 'PRO-001.md',
  }
}

function mountReader(doc: DocumentView | null, props: Record<string, unknown> = {}) {
  return mount(DocumentReader, {
    global: { plugins: [i18n] },
    attachTo: document.body,
    props: { doc, verification: null, supersededBy: null, repoPath: '/home/ana/QMS', remoteAuthor: null, ...props },
  })
}

const report = (fields: Partial<VerificationReport>): VerificationReport => ({
  status: 'verified', signer_name: 'Ana Lima', role: null, version: null, signed_at: null, identity_assurance: null, approver_names: [],
  detail: null, signer_email: null, refused_commit: null, ...fields,
})

describe('links', () => {
  it.each([
    ['PRO-001', 'document'],
    ['ABCDEFGH-12', 'document'],
    ['PRO-001.md', 'none'],
    ['pro-001', 'none'],
    ['P-1', 'none'],
    ['ABCDEFGHI-1', 'none'],
    ['PRO-1a', 'none'],
    ['HTTPS://example.org', 'external'],
    ['MAILTO:qm@example.org', 'external'],
    ['http://example.org', 'external'],
    ['assets/ab12.png', 'asset'],
    ['./assets/ab12.png', 'none'],
    ['#fn-1', 'none'],
    ['', 'none'],
  ])('%s leads to %s', (href, kind) => {
    expect(linkTarget(href).kind).toBe(kind)
  })

  it('open documents, external addresses and assets without following the link', async () => {
    const reader = mountReader(
      view('<p><a href="PRO-002">p</a> <a href="https://example.org/x">w</a> <a href="assets/f.pdf">f</a> <a href="#fn">n</a></p>'),
    )
    await flushPromises()
    const links = reader.findAll('.doc-body a')
    const prevented: boolean[] = []
    for (const link of links) {
      const event = new MouseEvent('click', { bubbles: true, cancelable: true })
      link.element.dispatchEvent(event)
      prevented.push(event.defaultPrevented)
    }
    await flushPromises()
    expect(prevented).toEqual([true, true, true, true])
    expect(reader.emitted('open')).toEqual([['PRO-002']])
    expect(calls).toEqual([
      { name: 'shell:opener.open_url', args: { url: 'https://example.org/x' } },
      { name: 'open_asset', args: { repoPath: '/home/ana/QMS', reference: 'assets/f.pdf' } },
    ])
  })
})

describe('the head', () => {
  it.each([
    [report({}), 'ok', 'Verified · signed by Ana Lima'],
    [
      report({ signed_at: Date.UTC(2026, 2, 14, 12) / 1000, identity_assurance: 'attested', approver_names: ['Bo', 'Cy'] }),
      'ok',
      'Verified · signed by Ana Lima · 3/14/2026 · identity attested · also approved by Bo, Cy',
    ],
    [report({ signer_email: 'ana@acme.example' }), 'ok', 'Verified · signed by Ana Lima <ana@acme.example>'],
    [report({ status: 'no_release' }), 'muted', 'Unsigned'],
    [report({ status: 'content_changed' }), 'bad', 'Verification failed — content changed since signing'],
    [report({ status: 'missing_approvals' }), 'bad', 'Released without the required approvals'],
    [report({ status: 'something_new' as VerificationReport['status'] }), 'bad', 'Verification failed'],
  ])('pill %#', (given, style, text) => {
    expect(verificationPill(given)).toEqual({ style, text })
  })

  it('names the change that breaks the signed history, the core\'s words kept for a closer look', () => {
    const detail = `the main branch's signed chain does not hold at ${'ab12cd34'.repeat(5)}: the commit is not signed`
    expect(verificationPill(report({ status: 'untrusted_signer', detail }))).toEqual({
      style: 'bad',
      text: 'Verification failed — the released history holds an unsigned or unauthorized change (ab12cd3)',
      detail,
    })
    // Without a break the signer is simply not in the list.
    expect(verificationPill(report({ status: 'untrusted_signer', detail: null })).text).toBe(
      'Verification failed — signer not in the trust list',
    )
  })

  it('names the refused commit behind a failed verification: when, which files, by whom', async () => {
    const refused = {
      commit: 'ab12cd34'.repeat(5), reason: 'the commit is not signed', committed_at: Date.UTC(2026, 2, 14, 12) / 1000,
      files: ['PRO-001.md', 'assets/a.png'], signed: false, signer: null, email: null, local: true, outstanding: true, roles: [],
    }
    const cases: [Partial<VerificationReport>, string, string][] = [
      [{ status: 'content_changed', refused_commit: refused }, 'A commit that breaks the signing rules changed this document.', 'unsigned'],
      [
        { status: 'untrusted_signer', refused_commit: { ...refused, signed: true } },
        'This version was released by a commit that breaks the signing rules.',
        'signed with a key that is not on the trust list',
      ],
      [
        { status: 'content_changed', refused_commit: { ...refused, signed: true, signer: 'Bo Berg', email: 'bo@acme.example' } },
        'changed this document',
        'signed by Bo Berg <bo@acme.example>',
      ],
    ]
    for (const [fields, text, who] of cases) {
      const reader = mountReader(view('<p>x</p>'), { verification: report(fields) })
      await flushPromises()
      const banner = reader.get('[data-refused-commit]')
      expect(banner.text()).toContain('Changed outside the signed history')
      expect(banner.text()).toContain(text)
      expect(banner.text()).toContain(`ab12cd3 · 3/14/2026 · ${who}`)
      expect(banner.text()).toContain('Files changed: PRO-001.md, assets/a.png')
      expect(banner.text()).toContain('The commit is listed under “People & trust list”, where it can be undone.')
      reader.unmount()
    }
    // Without a refused commit there is no banner, whatever the verdict.
    const plain = mountReader(view('<p>x</p>'), { verification: report({ status: 'content_changed' }) })
    expect(plain.find('[data-refused-commit]').exists()).toBe(false)
  })

  it('list the approvers of also_approved_by under the approver, dates beside', () => {
    const fields = metaFields(
      { approved_by: 'Ana', approved_at: '2026-03-14', also_approved_by: ['Bo Berg (2026-03-12)', 'Cy without date'] },
      'released',
    )
    const value = (key: string) => fields.find((field) => field.key === key)?.value
    expect(value('approvedBy')).toBe('Ana\nBo Berg\nCy without date')
    expect(value('approvedAt')).toBe('3/14/2026\n3/12/2026\n—')
    expect(value('author')).toBe('—')
    expect(fields.filter((field) => field.first).map((field) => field.key)).toEqual(['version', 'approvedBy'])
  })

  it('shows superseded over retired, muted, with only the successor banner', async () => {
    const reader = mountReader(view('<p>x</p>', { status: 'retired', retired_on: '2026-01-02' }), { supersededBy: 'PRO-004' })
    expect(reader.find('.badge').text()).toBe('Superseded · v1.2')
    expect(reader.find('.badge').classes()).toContain('badge--muted')
    expect(reader.findAll('.superseded-banner')).toHaveLength(1)
    await reader.find('.superseded-link').trigger('click')
    expect(reader.emitted('open')).toEqual([['PRO-004']])
  })

  it.each<['en' | 'de', string]>([
    ['en', 'Retired 1/2/2026 — no longer in force; retained for reference.'],
    ['de', 'Zurückgezogen am 2.1.2026 — nicht mehr in Kraft'],
  ])('writes the retirement date of a retired document as the other dates of the screen (%s)', async (locale, text) => {
    await setLocale(locale)
    try {
      const reader = mountReader(view('<p>x</p>', { status: 'retired', retired_on: '2026-01-02', retired_reason: 'Merged' }))
      const note = reader.find('.superseded-banner')
      expect(note.text()).toContain(text)
      expect(note.text()).not.toContain('2026-01-02')
      expect(note.find('.retired-reason').text()).toBe('Merged')
    } finally {
      await setLocale('en')
    }
  })

  it('shows the file name without title, no pill for a draft, the remote banner with a dash', () => {
    const reader = mountReader(view('', { title: null, status: 'draft' }), { remoteAuthor: '—' })
    expect(reader.find('.doc-title').text()).toBe('PRO-001.md')
    expect(reader.find('.verify').exists()).toBe(false)
    expect(reader.find('.remote-banner').text()).toBe('— is working on this draft on another device. You are viewing a read-only copy.')
  })

  it('shows the empty state without a document', () => {
    expect(mountReader(null).find('.reader-empty').text()).toBe('Select a document from the tree to read it.')
  })
})

describe('the body', () => {
  it('marks guidance quotes and loads repository images from the asset scheme', async () => {
    const reader = mountReader(
      view('<blockquote><p>   ✎ Replace me</p></blockquote><blockquote><p>Keep ✎ here</p></blockquote>' +
        '<p><img src="assets/ab 1.png"><img src="https://example.org/x.png"></p>'),
    )
    await flushPromises()
    expect(reader.findAll('blockquote').map((quote) => quote.classes('guidance'))).toEqual([true, false])
    expect(reader.findAll('img').map((image) => image.attributes('src'))).toEqual([
      'tarvo-asset://localhost/home/ana/QMS/assets/ab%201.png',
      'https://example.org/x.png',
    ])
  })

  it('draws diagrams in order and leaves a refused one as code', async () => {
    render.mockImplementationOnce(async () => {
      const leftover = document.createElement('div')
      leftover.id = 'dtarvo-diagram-1'
      document.body.append(leftover)
      throw new Error('parse error')
    })
    render.mockImplementationOnce(async (id: string) => ({ svg: `<svg id="${id}"></svg>` }))
    const reader = mountReader(
      view('<pre><code class="language-mermaid">graph TD; A--</code></pre><pre><code class="language-mermaid">graph TD; A--&gt;B</code></pre>'),
    )
    await vi.waitFor(() => expect(reader.findAll('.diagram')).toHaveLength(1))
    expect(render.mock.calls.map((call) => call[0])).toEqual(['tarvo-diagram-1', 'tarvo-diagram-2'])
    expect(render.mock.calls[1][1]).toBe('graph TD; A-->B')
    expect(reader.findAll('pre code.language-mermaid')).toHaveLength(1)
    expect(document.getElementById('dtarvo-diagram-1')).toBeNull()
  })

  it('does not load the renderer for a body without diagrams', async () => {
    mountReader(view('<pre><code class="language-js">x</code></pre>'))
    await flushPromises()
    expect(render).not.toHaveBeenCalled()
  })
})

describe('the version viewer', () => {
  it('shows the version chip and the reason over the note, numbers its own diagrams and closes on Escape', async () => {
    render.mockImplementation(async (id: string) => ({ svg: `<svg id="${id}"></svg>` }))
    const viewer = mount(VersionViewerDialog, {
      global: { plugins: [i18n] },
      attachTo: document.body,
      props: {
        doc: view('<pre><code class="language-mermaid">graph TD; A--&gt;B</code></pre>'),
        entry: versionEntry({ version: '1.0', status: 'released', approved_at: '2026-01-05', retired_reason: 'Merged', change_note: 'First' }),
        label: 'Superseded',
        repoPath: '/repo',
      },
    })
    expect(viewer.find('[role=dialog]').attributes('aria-label')).toBe('PRO-001 Superseded')
    expect(viewer.find('.head-chip').text()).toBe('v1.0 · Superseded · 1/5/2026')
    expect(viewer.find('.head-note').text()).toBe('Merged')
    await vi.waitFor(() => expect(viewer.findAll('.diagram')).toHaveLength(1))
    expect(render.mock.calls[0][0]).toBe('tarvo-history-diagram-1')
    expect(document.activeElement?.classList.contains('close-btn')).toBe(true)
    await viewer.find('.dialog').trigger('keydown', { key: 'Escape' })
    expect(viewer.emitted('close')).toHaveLength(1)
    viewer.unmount()
  })
})
