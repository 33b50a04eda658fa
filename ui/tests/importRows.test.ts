// What the import wizard proposes for each file from its facts.
import { describe, expect, it } from 'vitest'
import { addFiles, formatFileSize, importFormat, isImportable, newRow, replacedDocument, titleFromFileName } from '../src/lib/import/rows'

describe('import rows', () => {
  it.each([
    ['Policy v3.docx', 'docx', 'Policy v3'],
    ['QM_04-Document.control.docx', 'docx', 'QM 04 Document control'],
    ['page.HTM', 'html', 'page'],
    ['notes.markdown', 'md', 'notes'],
    ['a.txt', 'txt', 'a'],
    ['Scan 2019.pdf', null, 'Scan 2019'],
    ['.docx', null, '.docx'],
    ['README', null, 'README'],
    ['__.md', 'md', '__.md'],
  ])('%s: format %s, title %s', (name, format, title) => {
    expect(importFormat(name)).toBe(format)
    expect(titleFromFileName(name)).toBe(title)
    expect(newRow({ path: '/x/' + name, name, size: 10, sha256: null }, []).route).toBe(format ? 'convert' : 'adopt')
  })

  it.each([
    [300, '1 KB'],
    [52_000, '51 KB'],
    [1_048_575, '1024 KB'],
    [1_048_576, '1.0 MB'],
    [3_460_300, '3.3 MB'],
  ])('formatFileSize(%d) = %s', (bytes, text) => expect(formatFileSize(bytes)).toBe(text))

  it('flags large files and refuses those above the limit', () => {
    const row = (size: number) => newRow({ path: '/f', name: 'f.pdf', size, sha256: null }, [])
    expect([row(2_097_152).large, row(2_097_153).large, row(26_214_400).large]).toEqual([false, true, true])
    expect(row(26_214_400).tooLarge).toBe(false)
    expect(row(26_214_401).tooLarge).toBe(true)
    expect(isImportable(row(26_214_401))).toBe(false)
    expect(isImportable({ ...row(10), title: '  ' })).toBe(false)
    expect(isImportable({ ...row(10), status: 'failed' })).toBe(true)
    expect(isImportable({ ...row(10), status: 'done' })).toBe(false)
  })

  it('proposes to replace the document imported from the same file unless already replaced', () => {
    const docs = [
      { doc_id: 'PRO-001', status: 'released', imported_sha256: 'aa' },
      { doc_id: 'PRO-002', status: 'released', imported_sha256: 'bb' },
      { doc_id: 'PRO-003', status: 'released', imported_sha256: 'bb', supersedes: 'PRO-002 (v2)' },
    ]
    expect(replacedDocument('aa', docs)).toBe('PRO-001')
    expect(replacedDocument('bb', docs)).toBe('PRO-003')
    expect(replacedDocument('cc', docs)).toBeNull()
    expect(replacedDocument(null, docs)).toBeNull()
  })

  it('adds each path once, in the order answered', () => {
    const a = { path: '/a.md', name: 'a.md', size: 1, sha256: null }
    const b = { path: '/b.md', name: 'b.md', size: 1, sha256: null }
    const rows = addFiles(addFiles([], [a], []), [b, a, b], [])
    expect(rows.map((row) => row.path)).toEqual(['/a.md', '/b.md'])
  })
})
