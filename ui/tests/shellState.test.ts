// The links between documents the reader and the rail show, looked up by id in a table built
// once per document list.
import { describe, expect, it } from 'vitest'
import { documentLinks } from '../src/composables/shellState'
import type { DocumentSummary } from '../src/lib/records'
import { documentSummary } from './support/answers'

const doc = (id: string, fields: Partial<DocumentSummary> = {}) =>
  documentSummary({ doc_id: id, path: `/repo/${id}.md`, status: 'released', version: '1.0', ...fields })

describe('the links between documents', () => {
  const links = documentLinks([
    doc('PRO-001', { status: 'draft', version: '2.0' }),
    doc('PRO-002', { supersedes: 'PRO-001 (replaced by the new line)', relates_to: ['POL-001', 'POL-001'] }),
    doc('PRO-003', { supersedes: 'PRO-001', relates_to: ['POL-001', 'SPEC-001'] }),
    doc('PRO-001', { version: '1.1' }),
    doc('SPEC-001', { supersedes: '', relates_to: [] }),
  ])

  it.each([
    // The first document that names it, by the first word of its `supersedes` only.
    ['PRO-001', 'successor', 'PRO-002'],
    ['PRO-002', 'successor', undefined],
    // Each document once, in list order, however often it names the id.
    ['POL-001', 'relatedBy', ['PRO-002', 'PRO-003']],
    ['SPEC-001', 'relatedBy', ['PRO-003']],
    ['PRO-003', 'relatedBy', undefined],
    // The first entry of the id that is no draft.
    ['PRO-001', 'releasedVersion', '1.1'],
    ['SPEC-001', 'releasedVersion', '1.0'],
    ['POL-001', 'releasedVersion', undefined],
  ] as const)('%s: %s', (id, link, expected) => {
    expect(links[link].get(id)).toEqual(expected)
  })

  it('has no entry for an empty supersedes', () => {
    expect(links.successor.has('')).toBe(false)
  })
})
