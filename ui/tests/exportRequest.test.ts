// The export request: the labels in the user's language, the watermark, the file name, the
// diagrams drawn for print and the flow's single run.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { buildExportStrings, exportFileName, useExportPdf } from '../src/lib/exportRequest'
import { i18n, setLocale, translate } from '../src/i18n'
import type { DocumentView } from '../src/lib/documentRecords'

const rendered: { id: string; config: unknown }[] = []
const loads = vi.fn()
vi.mock('mermaid', () => {
  loads()
  let config: unknown = null
  return {
    default: {
      initialize: (settings: unknown) => void (config = settings),
      render: async (id: string, text: string) => {
        rendered.push({ id, config })
        if (text.includes('broken')) {
          const leftover = document.createElement('div')
          leftover.id = id
          document.body.append(leftover)
          throw new Error('Parse error')
        }
        return { svg: `<svg id="${id}"><text>${text}</text></svg>` }
      },
    },
  }
})

const t = (key: string, params?: Record<string, unknown>) => translate(key, params ?? {})
const base = { status: 'released', supersededBy: null, country: 'DE', locale: 'en', today: '2026-03-01', t }

describe('labels', () => {
  afterEach(() => setLocale('en'))

  it('carries the forty fields in the order the export reads them, in English', () => {
    const strings = buildExportStrings(base)
    expect(Object.keys(strings)).toEqual([
      'status_value', 'process', 'author', 'reviewed_by', 'approved_by', 'also_approved_by', 'next_review', 'clauses',
      'company', 'address', 'contact', 'country_name', 'vat', 'contents', 'uncontrolled', 'watermark', 'history_title',
      'history_version', 'history_date', 'history_status', 'history_approved', 'status_released', 'status_superseded',
      'status_retired', 'figure_word', 'legacy_id', 'imported_from', 'annex_title', 'annex_intro', 'content_hash',
      'signed_by', 'signed_at', 'fingerprint', 'release_tag', 'verify_title', 'verify_step1', 'verify_step2',
      'verify_step3', 'rendered_note', 'lang',
    ])
    expect(strings).toMatchObject({
      status_value: 'Released',
      process: 'Process',
      clauses: 'Clauses addressed',
      country_name: 'Germany',
      vat: 'VAT / UID',
      watermark: null,
      history_date: 'Approved',
      history_approved: 'Approved by',
      uncontrolled: 'Printed or exported copies are uncontrolled — the signed release in the QMS remains authoritative.',
      rendered_note: 'Rendered by tarvo from the signed release on 2026-03-01.',
      lang: 'en',
    })
    // Every label has its text: no key shows through.
    for (const [field, value] of Object.entries(strings)) {
      if (field !== 'watermark') expect(value, field).not.toMatch(/^[a-z]+\.[a-zA-Z]+$/)
    }
  })

  it.each([
    ['a current released document', 'released', null, 'Released', null],
    ['a superseded one', 'released', 'PRO-002', 'Superseded', 'Superseded'],
    ['a retired one', 'retired', null, 'Retired', 'Retired'],
    ['a retired one another supersedes', 'retired', 'PRO-002', 'Superseded', 'Superseded'],
  ])('%s', (_name, status, supersededBy, statusValue, watermark) => {
    const strings = buildExportStrings({ ...base, status, supersededBy })
    expect([strings.status_value, strings.watermark]).toEqual([statusValue, watermark])
  })

  it.each([
    ['', ''],
    ['DEU', ''],
    ['at', 'Austria'],
  ])('company country %j gives %j', (country, name) => {
    expect(buildExportStrings({ ...base, country }).country_name).toBe(name)
  })

  it('follows the active language', async () => {
    await setLocale('de')
    const strings = buildExportStrings({ ...base, locale: 'de-CH', status: 'retired' })
    expect(strings).toMatchObject({ lang: 'de', watermark: 'Zurückgezogen', annex_title: 'Prüfanhang', country_name: 'Deutschland' })
    expect(i18n.global.locale.value).toBe('de')
  })

  it.each([
    [{ doc_id: 'PRO-004', version: '2.1' }, 'PRO-004-v2.1.pdf'],
    [{ doc_id: null, version: null }, 'document-v0.pdf'],
    [{ doc_id: 'POL-001', version: '' }, 'POL-001-v0.pdf'],
  ])('file name of %j is %s', (meta, name) => {
    expect(exportFileName(meta)).toBe(name)
  })
})

describe('the flow', () => {
  const sent: { name: string; args: Record<string, unknown> }[] = []
  let sources: string[] = []
  let exportAnswer: Promise<unknown> = Promise.resolve({ ok: null })

  beforeEach(() => {
    sent.length = 0
    rendered.length = 0
    window.webkit = {
      messageHandlers: {
        tarvo: {
          postMessage: async (message: string) => {
            const newline = message.indexOf('\n')
            const name = message.slice(0, newline)
            sent.push({ name, args: JSON.parse(message.slice(newline + 1)) as Record<string, unknown> })
            return name === 'diagram_sources' ? { ok: sources } : exportAnswer
          },
        },
      },
    }
  })
  afterEach(() => {
    delete window.webkit
  })

  const doc = { meta: { doc_id: 'PRO-001', version: '1.2', status: 'released' } } as DocumentView
  function flow(errors: (string | null)[] = []) {
    return useExportPdf({
      target: () => ({ doc, path: '/q/PRO-001.md' }),
      supersededBy: () => null,
      country: () => '',
      locale: () => 'en',
      t,
      setError: (code) => void errors.push(code),
    })
  }

  it('sends no diagrams and loads no renderer for a document without any', async () => {
    sources = []
    await flow().exportPdf()
    expect(sent.map((entry) => entry.name)).toEqual(['diagram_sources', 'export_pdf'])
    expect(sent[1].args).toMatchObject({ docPath: '/q/PRO-001.md', diagrams: [], fileName: 'PRO-001-v1.2.pdf' })
    expect(Object.keys(sent[1].args.strings as object)).toHaveLength(40)
    expect(loads).not.toHaveBeenCalled()
  })

  it('keeps positions when a diagram fails, draws for print and never reuses an id', async () => {
    sources = ['graph LR\n A-->B', 'broken', 'graph TD\n C-->D']
    await flow().exportPdf()
    const diagrams = sent[1].args.diagrams as string[]
    expect(diagrams).toHaveLength(3)
    expect(diagrams[1]).toBe('')
    expect(diagrams[0]).toContain('A-->B')
    expect(document.getElementById(rendered[1].id)).toBeNull()
    expect(rendered[0].config).toMatchObject({ theme: 'default', htmlLabels: false, securityLevel: 'strict', startOnLoad: false, flowchart: { htmlLabels: false }, class: { htmlLabels: false } })
    await flow().exportPdf()
    const ids = rendered.map((entry) => entry.id)
    expect(ids).toEqual(['1', '2', '3', '4', '5', '6'].map((n) => `tarvo-export-diagram-${n}`))
  })

  it('runs once while running, and shows a refusal', async () => {
    sources = []
    let refuse: (answer: unknown) => void = () => undefined
    exportAnswer = new Promise((resolve) => (refuse = resolve))
    const errors: (string | null)[] = []
    const run = flow(errors)
    const first = run.exportPdf()
    void run.exportPdf()
    await vi.waitFor(() => expect(sent.map((entry) => entry.name)).toEqual(['diagram_sources', 'export_pdf']))
    expect(run.exportingPdf.value).toBe(true)
    refuse({ error: 'release_unverified' })
    await first
    expect(run.exportingPdf.value).toBe(false)
    expect(errors).toEqual([null, 'release_unverified'])
    exportAnswer = Promise.resolve({ ok: null })
  })
})
