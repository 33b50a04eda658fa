// @vitest-environment node
// The file conversion of the import, on files built here: Word (through the real DOCX
// converter), HTML, Markdown and text.
import { describe, expect, it } from 'vitest'
import JSZip from 'jszip'
import { convertFile, cutFrontMatter } from '../src/lib/import/convert'
import { MAX_DEPTH, xmlDepth } from '../src/lib/import/docxBounds'
import { buildDocx } from '../e2e/docx'
import { picture } from '../e2e/repository'

const HINT = 'Imported from file — verify the content against the original before release.'
const utf8 = (text: string) => new TextEncoder().encode(text)

// Sets the size that the archive's directory declares for one part.
function declareSize(docx: Buffer, name: string, size: number): Buffer {
  const out = Buffer.from(docx)
  for (let at = out.lastIndexOf(Buffer.from('PK\x01\x02', 'latin1')); at >= 0; at = out.lastIndexOf(Buffer.from('PK\x01\x02', 'latin1'), at - 1)) {
    const length = out.readUInt16LE(at + 28)
    if (out.toString('latin1', at + 46, at + 46 + length) === name) {
      out.writeUInt32LE(size, at + 24)
      return out
    }
  }
  throw new Error(`no part ${name}`)
}

async function withDocument(xml: string): Promise<Buffer> {
  const zip = await JSZip.loadAsync(await buildDocx([{ paragraph: 'Scope' }]))
  zip.file('word/document.xml', xml)
  return zip.generateAsync({ type: 'nodebuffer', compression: 'DEFLATE' })
}

describe('convertFile: Word files built to exhaust the converter', () => {
  const W = 'http://schemas.openxmlformats.org/wordprocessingml/2006/main'
  const deep = (levels: number) =>
    `<?xml version="1.0"?><w:document xmlns:w="${W}"><w:body>${'<w:sdt><w:sdtContent>'.repeat(levels)}` +
    `<w:p><w:r><w:t>x</w:t></w:r></w:p>${'</w:sdtContent></w:sdt>'.repeat(levels)}</w:body></w:document>`

  it.each([
    ['a part declared larger than one part may be', async () => declareSize(await buildDocx([{ paragraph: 'x' }]), 'word/document.xml', 0x7fffffff), 'import_too_large'],
    ['a part that inflates past its declared size', async () => declareSize(await buildDocx([{ paragraph: 'x'.repeat(5000) }]), 'word/document.xml', 64), 'import_too_large'],
    ['twenty thousand nested elements', async () => withDocument(deep(20_000)), 'import_too_deep'],
  ])('%s is refused at once', async (_name, build, code) => {
    const docx = await build()
    const started = Date.now()
    await expect(convertFile('bomb.docx', 't', HINT, docx)).rejects.toThrow(code)
    expect(Date.now() - started).toBeLessThan(5_000)
  })

  it('lets ordinary nesting through and counts depth as the XML nests it', async () => {
    const result = await convertFile('nested.docx', 't', HINT, await withDocument(deep(40)))
    expect(result.body).toContain('x')
    expect(xmlDepth('<?xml?><a><b/><c><!-- <d> --><e>t</e></c></a>')).toBe(3)
    expect(xmlDepth(deep(MAX_DEPTH))).toBeGreaterThan(MAX_DEPTH)
  })
})

describe('convertFile: Word files', () => {
  it('writes headings, a table, a list and tokens for the PNG and JPEG pictures only', async () => {
    const png = picture()
    const docx = await buildDocx([
      { heading: 1, text: 'Document control' },
      { paragraph: 'Every controlled document has an owner.' },
      { heading: 2, text: 'Records' },
      { table: [['Record', 'Kept'], ['Audit report', '5 years']] },
      { list: ['Identify', 'Review'] },
      { picture: png, type: 'png', alt: 'Flow chart' },
      { picture: png, type: 'gif' },
      { picture: png, type: 'png' },
    ])
    const result = await convertFile('QM-04.docx', 'QM 04', HINT, docx)
    expect(result.body.startsWith(`> ✎ ${HINT}\n\n# Document control\n`)).toBe(true)
    expect(result.body).toContain('\n## Records\n')
    expect(result.body).toMatch(/\| Record\s+\| Kept\s+\|\n\| -+ \| -+ \|\n\| Audit report \| 5 years \|/)
    expect(result.body).toContain('- Identify\n- Review\n')
    expect(result.body).toContain('![Flow chart](tarvo-import:0000)')
    expect(result.body).toContain('](tarvo-import:0001)')
    expect(result.body).not.toContain('tarvo-skip')
    expect(result.images.map((image) => [image.token, image.ext])).toEqual([
      ['tarvo-import:0000', 'png'],
      ['tarvo-import:0001', 'png'],
    ])
    expect(Buffer.from(result.images[0].base64, 'base64').equals(png)).toBe(true)
    expect(result.notes).toEqual([{ kind: 'imageSkipped', detail: 'image/gif' }])
  })

  it('adds the title heading when the file starts otherwise, and notes merged cells', async () => {
    const docx = await buildDocx([{ paragraph: 'Scope' }, { table: [['A', 'B'], ['1', '2']], merged: true }])
    const result = await convertFile('x.docx', 'Scope statement', HINT, docx)
    expect(result.body.startsWith(`> ✎ ${HINT}\n\n# Scope statement\n\nScope\n`)).toBe(true)
    expect(result.notes).toContainEqual({ kind: 'mergedCells' })
  })

  it('throws on a damaged file and on a name without a convertible format', async () => {
    await expect(convertFile('broken.docx', 't', HINT, utf8('not a zip'))).rejects.toThrow()
    await expect(convertFile('scan.pdf', 't', HINT, utf8('%PDF'))).rejects.toThrow('not_convertible')
    await expect(convertFile('.docx', 't', HINT, utf8(''))).rejects.toThrow('not_convertible')
  })
})

describe('convertFile: HTML, Markdown and text', () => {
  const cases: {
    name: string
    file: string
    input: string | Uint8Array
    body: string
    notes?: object[]
    absent?: string[]
  }[] = [
    {
      name: 'html: head, scripts, styles and pictures leave nothing; a note for the pictures',
      file: 'page.html',
      input:
        '<html><head><title>Old title</title><style>p{color:red}</style></head><body>' +
        '<h1>Work instruction</h1><p>Step one<img src="a.png"></p><p><img src="b.png"></p>' +
        '<script>alert(1)</script><ul><li>a</li><li>b</li></ul></body></html>',
      body: `> ✎ ${HINT}\n\n# Work instruction\n\nStep one\n\n- a\n- b\n`,
      notes: [{ kind: 'imagesDropped' }],
      absent: ['Old title', 'color', 'alert'],
    },
    {
      name: 'html: hostile markup becomes inert text',
      file: 'hostile.htm',
      input:
        '<body onload="steal()"><p onclick="steal()">Hello <a href="javascript:steal()">click</a> ' +
        '<a href="java\tscript:x()">tab</a> <a href="https://example.org/x">ok</a></p>' +
        '<iframe src="https://evil.test"></iframe><object data="x"></object><noscript>n</noscript>' +
        '<template><p>hidden</p></template><svg><script>steal()</script></svg></body>',
      body: `> ✎ ${HINT}\n\n# T\n\nHello click tab [ok](https://example.org/x)\n`,
      absent: ['steal', 'onclick', 'javascript', 'evil', 'hidden'],
    },
    {
      name: 'md: the front matter goes with a note; breaks at paragraph edges go',
      file: 'notes.markdown',
      input: '---\ntitle: x\n---\r\n# Own heading\n\n<br>\n\nText *soft* and __strong__<br />\n\n* one\n* two\n',
      body: `> ✎ ${HINT}\n\n# Own heading\n\nText _soft_ and **strong**\n\n- one\n- two\n`,
      notes: [{ kind: 'frontmatter' }],
    },
    {
      name: 'md: a first line --- without a closing line keeps the text',
      file: 'rule.md',
      input: '---\n\nBody\n',
      body: `> ✎ ${HINT}\n\n# T\n\n---\n\nBody\n`,
    },
    {
      name: 'txt: lines of a paragraph joined by hard breaks; Windows-1252 read with a note',
      file: 'check.txt',
      input: new Uint8Array([...utf8('Pr'), 0xfc, ...utf8('fung  \r\n  eingehend\r\n\r\n\r\nEnde')]),
      body: `> ✎ ${HINT}\n\n# T\n\nPrüfung\\\n&#x20; eingehend\n\nEnde\n`,
      notes: [{ kind: 'encoding', detail: 'Windows-1252' }],
    },
  ]
  it.each(cases)('$name', async ({ file, input, body, notes, absent }) => {
    const bytes = typeof input === 'string' ? utf8(input) : input
    const result = await convertFile(file, 'T', HINT, bytes)
    expect(result.body).toBe(body)
    expect(result.notes).toEqual(notes ?? [])
    expect(result.images).toEqual([])
    for (const text of absent ?? []) expect(result.body).not.toContain(text)
  })

  it('cuts a front-matter block only when it closes on the third line or later', () => {
    expect(cutFrontMatter('---\n---\nx')).toBeNull()
    expect(cutFrontMatter('--- \na: 1\n---\t\r\nrest')).toBe('rest')
    expect(cutFrontMatter('---\na: 1\n---')).toBe('')
    expect(cutFrontMatter('text\n---\n---\n')).toBeNull()
  })
})
