// The import wizard in Chromium against the real core: files built here (Word, HTML,
// Markdown, text, PDF, one too large), brought in by a drop and by the file dialog, each
// becoming a draft as its route says; and twenty Word files converted in one run.
import { test as base, type Page } from '@playwright/test'
import { execFileSync } from 'node:child_process'
import { createHash } from 'node:crypto'
import { mkdir, mkdtemp, rm, truncate, writeFile } from 'node:fs/promises'
import { tmpdir } from 'node:os'
import path from 'node:path'
import { buildDocx, type DocxBlock } from './docx'
import { expect, snapshot } from './fixtures'
import { startRelay, type Relay } from './relay'
import { picture } from './repository'

const here = path.dirname(new URL(import.meta.url).pathname)
const dist = process.env.TARVO_UI_DIST ?? path.resolve(here, '../dist')
const invoke = process.env.TARVO_INVOKE ?? path.resolve(here, '../../build/app/tools/tarvo-invoke')

interface Desk {
  relay: Relay
  repo: string
  files: Record<string, string>
}

type FileSet = Record<string, Buffer | { size: number }>

/** A workplace whose core was started with the given files granted (as if dropped) and
 *  with one file-dialog answer listing `picked`. */
async function openDesk(root: string, set: FileSet, picked: string[]): Promise<Desk> {
  const incoming = path.join(root, 'incoming')
  await mkdir(incoming, { recursive: true })
  const files: Record<string, string> = {}
  for (const [name, content] of Object.entries(set)) {
    const file = path.join(incoming, name)
    files[name] = file
    if (Buffer.isBuffer(content)) {
      await writeFile(file, content)
    } else {
      await writeFile(file, '')
      await truncate(file, content.size)
    }
  }
  const answers = path.join(root, 'dialog-answers')
  await writeFile(answers, JSON.stringify(picked.map((name) => files[name])) + '\n')
  const grants = Object.values(files).flatMap((file) => ['--grant', file])
  await mkdir(path.join(root, 'config'))
  await mkdir(path.join(root, 'Documents'))
  const relay = await startRelay({
    dist,
    invoke,
    configDir: path.join(root, 'config'),
    documentsDir: path.join(root, 'Documents'),
    invokeArgs: ['--dialog-answers', answers, ...grants],
  })
  const repo = path.join(root, 'Documents', 'Acme QMS')
  for (const [cmd, args] of [
    ['create_repository', { path: repo, companyName: 'Acme Ltd', yourName: 'Ana Lima' }],
    ['open_repository', { path: repo }],
  ] as const) {
    const answer = await relay.call(cmd, args)
    if (answer.error !== undefined) throw new Error(`${cmd}: ${String(answer.error)}`)
  }
  return { relay, repo, files }
}

const test = base.extend<{ root: string }>({
  root: async ({}, use) => {
    const root = await mkdtemp(path.join(tmpdir(), 'tarvo-import-'))
    await use(root)
    await rm(root, { recursive: true, force: true })
  },
})

function git(repo: string, ...args: string[]): string {
  return execFileSync('git', ['-C', repo, ...args], { encoding: 'utf8', maxBuffer: 64 << 20 })
}

function gitBytes(repo: string, object: string): Buffer {
  return execFileSync('git', ['-C', repo, 'cat-file', 'blob', object], { maxBuffer: 64 << 20 })
}

/** The body of a draft's document file on its branch, and the branch's files. */
function draftOf(repo: string, id: string): { text: string; files: string[] } {
  const files = git(repo, 'ls-tree', '-r', '--name-only', `wip/${id}`).trim().split('\n')
  const doc = files.find((file) => file.endsWith('.md') && path.basename(file).startsWith(id))
  if (!doc) throw new Error(`no document file for ${id} in ${files.join(', ')}`)
  return { text: git(repo, 'show', `wip/${id}:${doc}`), files }
}

/** Stands in for the desktop shell: files dragged over the window and dropped. */
async function dropFiles(page: Page, paths: string[]): Promise<void> {
  await page.evaluate((dropped) => {
    const tell = (detail: object) => window.dispatchEvent(new CustomEvent('tarvo:drag-drop', { detail }))
    tell({ type: 'enter' })
    tell({ type: 'over' })
    tell({ type: 'leave' })
    tell({ type: 'drop', paths: dropped })
  }, paths)
}

async function bothSchemes(page: Page, name: string): Promise<void> {
  await page.emulateMedia({ colorScheme: 'light' })
  await snapshot(page, name)
  await page.emulateMedia({ colorScheme: 'dark' })
  await snapshot(page, `${name}-dark`)
  await page.emulateMedia({ colorScheme: 'light' })
}

const sha256 = (bytes: Buffer) => createHash('sha256').update(bytes).digest('hex')

function pdf(): Buffer {
  return Buffer.from(
    '%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n2 0 obj<</Type/Pages/Kids[]/Count 0>>endobj\n' +
      'trailer<</Root 1 0 R>>\n%%EOF\n\u00e4\u00ff binary tail',
    'latin1',
  )
}

test('files of every kind become drafts as their routes say', async ({ page, root }) => {
  test.setTimeout(300_000)
  const png = picture()
  const scan = pdf()
  const desk = await openDesk(
    root,
    {
      'QM-04 Document control.docx': await buildDocx([
        { heading: 1, text: 'Document control' },
        { paragraph: 'Every controlled document has an owner and a reviewer.' },
        { heading: 2, text: 'Retention' },
        { table: [['Record', 'Kept for'], ['Audit report', '5 years'], ['Training record', '10 years']] },
        { heading: 2, text: 'Steps' },
        { list: ['Identify the document', 'Review it yearly'] },
        { picture: png, type: 'png', alt: 'Approval flow' },
      ]),
      'Work instruction.html': Buffer.from(
        '<html><head><title>WI</title></head><body><h1>Work instruction</h1>' +
          '<p>Clean the gauge.</p><p><img src="photo.png" alt="Gauge"></p></body></html>',
      ),
      'notes.md': Buffer.from('---\nowner: QM\n---\n# Meeting notes\n\n* first\n* second\n'),
      'checklist.txt': Buffer.from('Incoming inspection\nCheck the delivery note\n\nSign the sheet\n'),
      'Scan 2019.pdf': scan,
      'Archive.zip': { size: 26 * 1024 * 1024 },
      'hostile.html': Buffer.from(
        '<body onload="steal()"><h2 onclick="steal()">Notice</h2><script>steal()</script>' +
          '<p onmouseover="steal()">Read <a href="javascript:steal()">this</a>.</p>' +
          '<img src=x onerror="steal()"><style>*{display:none}</style></body>',
      ),
    },
    ['notes.md', 'checklist.txt', 'Scan 2019.pdf', 'Archive.zip', 'hostile.html', 'QM-04 Document control.docx'],
  )
  try {
    await page.goto(desk.relay.url)
    await expect(page.locator('.brand-company')).toHaveText('Acme Ltd')

    // A drop on the window opens the wizard with both files.
    await dropFiles(page, [desk.files['QM-04 Document control.docx'], desk.files['Work instruction.html']])
    const wizard = page.getByRole('dialog', { name: 'Import existing documents' })
    await expect(wizard).toBeVisible()
    const names = wizard.locator('.imp-name')
    await expect(names).toHaveText(['QM-04 Document control.docx', 'Work instruction.html'])

    // The dialog adds the rest; the Word file it lists again keeps its one row.
    await wizard.getByRole('button', { name: 'Add files…' }).click()
    await expect(names).toHaveText([
      'QM-04 Document control.docx',
      'Work instruction.html',
      'notes.md',
      'checklist.txt',
      'Scan 2019.pdf',
      'Archive.zip',
      'hostile.html',
    ])
    const row = (name: string) => wizard.locator('.imp-row', { has: page.locator('.imp-name', { hasText: name }) })
    await expect(row('QM-04').getByLabel('Title: QM-04 Document control.docx')).toHaveValue('QM 04 Document control')
    await expect(row('Scan 2019.pdf').getByLabel('Import as: Scan 2019.pdf')).toBeDisabled()
    await expect(row('Scan 2019.pdf').getByLabel('Import as: Scan 2019.pdf')).toHaveValue('adopt')
    await expect(row('Archive.zip')).toContainText('Over 25 MB — cannot be imported')
    await expect(row('Archive.zip')).toContainText('26.0 MB')
    await expect(row('Archive.zip').getByLabel('Title: Archive.zip')).toBeDisabled()
    await row('checklist.txt').getByLabel('Type: checklist.txt').selectOption('REC')
    await row('notes.md').getByLabel('Legacy ID: notes.md').fill(' QM-09 ')
    await expect(wizard.getByRole('button', { name: 'Import 6' })).toBeEnabled()
    await bothSchemes(page, 'e2e-import-list')

    await wizard.getByRole('button', { name: 'Import 6' }).click()
    await expect(wizard.locator('.imp-progress')).toHaveText('6 of 7 imported', { timeout: 120_000 })
    await expect(wizard.getByRole('button', { name: 'Close' })).toHaveCount(1)
    await expect(wizard.locator('.imp-notes')).toHaveCount(3)
    await expect(wizard.locator('.imp-notes').first()).toContainText(
      'Images the converter could not bring along were removed.',
    )
    await expect(wizard.locator('.imp-notes').nth(1)).toContainText(
      'The source file\'s own metadata block was removed — tarvo keeps its own document head.',
    )
    await bothSchemes(page, 'e2e-import-done')

    const ids: Record<string, string> = {}
    for (const name of Object.keys(desk.files)) {
      if (name === 'Archive.zip') continue
      const text = (await row(name).locator('.imp-status').innerText()).trim()
      expect(text, name).toMatch(/^Draft [A-Z]+-\d+$/)
      ids[name] = text.slice('Draft '.length)
    }
    expect(ids['checklist.txt']).toMatch(/^REC-/)

    // The Word file: headings, table, list as Markdown, the picture as an asset link.
    const word = draftOf(desk.repo, ids['QM-04 Document control.docx'])
    const body = word.text.slice(word.text.indexOf('\n---\n', 4) + 5).replace(/^\n+/, '')
    expect(body.startsWith('> ✎ Imported from QM-04 Document control.docx — verify the content against the original before release.\n')).toBe(true)
    expect(body).toContain('\n# Document control\n')
    expect(body).toContain('\n## Retention\n')
    expect(body).toMatch(/\n\| Record +\| Kept for +\|\n\| -+ \| -+ \|\n\| Audit report +\| 5 years +\|\n\| Training record \| 10 years +\|\n/)
    expect(body).toContain('\n- Identify the document\n- Review it yearly\n')
    const link = /!\[Approval flow\]\((assets\/[0-9a-f]{64}\.png)\)/.exec(body)
    expect(link, body).not.toBeNull()
    expect(word.files).toContain(link![1])
    expect(body).not.toContain('tarvo-import:')

    const html = draftOf(desk.repo, ids['Work instruction.html']).text
    expect(html).toContain('> ✎ Imported from Work instruction.html')
    expect(html).toContain('\n# Work instruction\n\nClean the gauge.\n')
    expect(html).not.toMatch(/Gauge\]|photo\.png|\nWI\n/)

    const notes = draftOf(desk.repo, ids['notes.md']).text
    expect(notes).toContain('\n# Meeting notes\n\n- first\n- second\n')
    expect(notes).toMatch(/legacy_id: "?QM-09"?\n/)
    expect(notes).not.toContain('owner: QM')

    const text = draftOf(desk.repo, ids['checklist.txt']).text
    expect(text).toContain('\n# checklist\n\nIncoming inspection\\\nCheck the delivery note\n\nSign the sheet\n')

    const hostile = draftOf(desk.repo, ids['hostile.html']).text
    expect(hostile).toContain('## Notice')
    expect(hostile).toContain('Read this.')
    expect(hostile).not.toMatch(/steal|script|onclick|onload|onerror|onmouseover|display:none|<img|javascript/i)

    // The adopted PDF: stored byte for byte, behind a cover that links to it.
    const adopted = draftOf(desk.repo, ids['Scan 2019.pdf'])
    const stored = `assets/${sha256(scan)}.pdf`
    expect(adopted.files).toContain(stored)
    expect(gitBytes(desk.repo, `wip/${ids['Scan 2019.pdf']}:${stored}`).equals(scan)).toBe(true)
    expect(adopted.text).toContain('This controlled document adopts the existing document “Scan 2019.pdf” as-is.')
    expect(adopted.text).toContain(stored)
    git(desk.repo, 'fsck', '--no-progress')

    // A draft opens from its row; the shell switches to its branch.
    await row('notes.md').getByRole('button', { name: `Draft ${ids['notes.md']}` }).click()
    await expect(wizard).toHaveCount(0)
    await expect.poll(() => git(desk.repo, 'branch', '--show-current').trim()).toBe(`wip/${ids['notes.md']}`)
  } finally {
    await desk.relay.close()
  }
})

test('a failed row says why, and the run goes on', async ({ page, root }) => {
  const desk = await openDesk(
    root,
    { 'broken.docx': Buffer.from('not a zip at all'), 'ok.txt': Buffer.from('Fine\n') },
    ['broken.docx', 'ok.txt'],
  )
  try {
    await page.goto(desk.relay.url)
    await expect(page.locator('.brand-company')).toHaveText('Acme Ltd')
    await dropFiles(page, [desk.files['broken.docx']])
    const wizard = page.getByRole('dialog', { name: 'Import existing documents' })
    await wizard.getByRole('button', { name: 'Add files…' }).click()
    await wizard.getByRole('button', { name: 'Import 2' }).click()
    await expect(wizard.locator('.imp-progress')).toHaveText('1 of 2 imported')
    const failed = wizard.locator('.imp-status--failed')
    await expect(failed).toHaveText('Failed')
    await expect(failed).toHaveAttribute(
      'title',
      'The file could not be converted — import it with “Adopt as-is” instead.',
    )
    // The reason also stands under the row, not only in its tooltip.
    await expect(wizard.locator('.imp-failure-text')).toHaveText(
      'The file could not be converted — import it with “Adopt as-is” instead.',
    )
    // Adopting it instead works.
    await wizard.getByLabel('Import as: broken.docx').selectOption('adopt')
    await wizard.getByRole('button', { name: 'Import 1' }).click()
    await expect(wizard.locator('.imp-progress')).toHaveText('2 of 2 imported')
    await wizard.getByRole('button', { name: 'Close' }).click()
    await expect(wizard).toHaveCount(0)
  } finally {
    await desk.relay.close()
  }
})

test('twenty Word files of 200 KB convert one by one with the page responsive', { tag: '@timing' }, async ({ page, root }) => {
  test.setTimeout(600_000)
  const paragraph = 'The organisation shall determine the knowledge necessary for the operation of its processes. '
  const blocks: DocxBlock[] = [{ heading: 1, text: 'Procedure' }]
  for (let i = 0; i < 66; i++) {
    blocks.push({ heading: 2, text: `Section ${i + 1}` })
    blocks.push({ paragraph: paragraph.repeat(18) })
    blocks.push({ list: ['Plan', 'Do', 'Check', 'Act'] })
    blocks.push({ table: [['Input', 'Output'], ['Order', 'Delivery'], ['Complaint', 'Action']] })
  }
  const docx = await buildDocx(blocks, true)
  expect(docx.length).toBeGreaterThan(190_000)
  expect(docx.length).toBeLessThan(230_000)
  const set: FileSet = {}
  for (let i = 1; i <= 20; i++) set[`Procedure ${String(i).padStart(2, '0')}.docx`] = docx
  const desk = await openDesk(root, set, [])
  const workers: string[] = []
  page.on('worker', (worker) => workers.push(worker.url()))
  try {
    await page.goto(desk.relay.url)
    await expect(page.locator('.brand-company')).toHaveText('Acme Ltd')
    await dropFiles(page, Object.values(desk.files))
    const wizard = page.getByRole('dialog', { name: 'Import existing documents' })
    await expect(wizard.locator('.imp-row')).toHaveCount(20)

    // The longest stall of the page's script thread while the run goes on.
    await page.evaluate(() => {
      const w = window as unknown as { stall: number; last: number; timer: number }
      w.stall = 0
      w.last = performance.now()
      w.timer = window.setInterval(() => {
        const now = performance.now()
        w.stall = Math.max(w.stall, now - w.last)
        w.last = now
      }, 20)
    })
    const started = Date.now()
    await wizard.getByRole('button', { name: 'Import 20' }).click()
    // Progress shows per file: one row converting while earlier ones are done.
    const progress = wizard.locator('.imp-progress')
    await expect(wizard.locator('.imp-status--busy')).toHaveText('Converting…')
    // Any count from 3 to 19: on a quiet machine the counter can pass a value between two looks.
    await expect(progress).toHaveText(/^([3-9]|1[0-9]) of 20 imported$/, { timeout: 120_000 })
    await expect(wizard.locator('.imp-status--busy')).toHaveCount(1)
    await expect(wizard.getByRole('button', { name: 'Importing…' })).toBeDisabled()
    await snapshot(page, 'e2e-import-running')
    await expect(progress).toHaveText('20 of 20 imported', { timeout: 480_000 })
    const seconds = (Date.now() - started) / 1000
    const stall = await page.evaluate(() => {
      const w = window as unknown as { stall: number; timer: number }
      window.clearInterval(w.timer)
      return w.stall
    })
    console.log(`import of 20 Word files of ${docx.length} bytes: ${seconds.toFixed(1)} s, longest stall ${stall.toFixed(0)} ms`)
    // The thread is given back between the converter's steps: a page that froze for a whole
    // file (or the whole run) would stall far longer, even on a loaded machine.
    expect(stall).toBeLessThan(2500)
    expect(workers.filter((url) => url.includes('convertWorker'))).toHaveLength(1)
    const ids = await wizard.locator('.imp-status--done').allInnerTexts()
    expect(ids.map((text) => text.trim())).toEqual(
      Array.from({ length: 20 }, (_, i) => `Draft PRO-${String(i + 1).padStart(3, '0')}`),
    )
  } finally {
    await desk.relay.close()
  }
})
