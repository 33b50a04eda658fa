// Exporting a released document from the rail in Chromium against the real core: the labels
// of the PDF in English and, after switching the language, in German; the diagram drawn as
// SVG by the page; a refusal in the banner.
import { execFileSync } from 'node:child_process'
import { existsSync } from 'node:fs'
import { rm } from 'node:fs/promises'
import path from 'node:path'
import type { Page } from '@playwright/test'
import { expect, snapshot, test } from './fixtures'
import { bothSchemes, createRepo, git, otherRelay, releaseDocument } from './documents'

const BODY = [
  '## Purpose', '', 'Every gauge is calibrated before use.', '',
  '## Flow', '', '```mermaid', 'graph LR', '  A[Gauge due] --> B[Calibrate]', '  B --> C[Label]', '```', '',
  '## Records', '', 'The lab keeps the certificates.', '',
  '## Responsibilities', '', 'The metrology lab.', '',
].join('\n')

/** The PDF's text, one space between words, ligatures spelled out. */
function pdfText(file: string): string {
  return execFileSync('pdftotext', ['-enc', 'UTF-8', file, '-'], { encoding: 'utf8' }).normalize('NFKC').replace(/\s+/g, ' ')
}

interface ExportRequest {
  docPath: string
  strings: Record<string, string | null>
  diagrams: string[]
  fileName: string
}

function exportRequests(page: Page): ExportRequest[] {
  const seen: ExportRequest[] = []
  page.on('request', (request) => {
    const data = request.postData() ?? ''
    if (request.url().endsWith('/__bridge') && data.startsWith('export_pdf\n')) seen.push(JSON.parse(data.slice(data.indexOf('\n') + 1)) as ExportRequest)
  })
  return seen
}

test('the rail exports the PDF with the labels in the language of the user', async ({ page, workplace }) => {
  test.setTimeout(240_000)
  const target = path.join(workplace.root, 'export.pdf')
  const device = await otherRelay(workplace, ['--save-dialog-answer', target])
  try {
    const repo = await createRepo(device, workplace.documents)
    const doc = await releaseDocument(device, repo, 'PRO', 'Calibration of gauges', BODY)
    const sent = exportRequests(page)
    await page.goto(device.url)
    await page.locator('.tree .navitem', { has: page.locator('.navitem-id', { hasText: doc.doc_id }) }).click()
    const exportButton = page.locator('.controls').getByRole('button', { name: 'Export PDF' })
    await exportButton.click()
    await expect.poll(() => existsSync(target), { timeout: 60_000 }).toBe(true)
    await expect(exportButton).toBeEnabled()
    await expect(page.locator('.banner-error')).toHaveCount(0)

    expect(sent).toHaveLength(1)
    expect(sent[0].fileName).toBe(`${doc.doc_id}-v1.0.pdf`)
    expect(sent[0].strings).toMatchObject({ lang: 'en', watermark: null, status_value: 'Released' })
    expect(Object.keys(sent[0].strings)).toHaveLength(40)
    expect(sent[0].diagrams).toHaveLength(1)
    expect(sent[0].diagrams[0]).toMatch(/^<svg[\s\S]*Calibrate[\s\S]*<\/svg>$/)
    expect(sent[0].diagrams[0]).not.toContain('foreignObject')

    const english = pdfText(target)
    for (const label of [
      'Calibration of gauges',
      'Contents',
      'Revision history',
      'Verification annex',
      'This PDF is a rendering of a signed controlled document.',
      'Content hash (SHA-256)',
      'Signed by',
      'Key fingerprint',
      'Release tag',
      'Verify without tarvo',
      'Printed or exported copies are uncontrolled — the signed release in the QMS remains authoritative.',
      `Rendered by tarvo from the signed release on ${new Date().toISOString().slice(0, 10)}.`,
    ]) expect(english, label).toContain(label)
    expect(english).not.toContain('Prüfanhang')

    // German, chosen in the settings.
    await rm(target)
    await page.getByRole('button', { name: 'Settings' }).click()
    await page.getByRole('button', { name: 'Deutsch' }).click()
    await page.keyboard.press('Escape')
    const germanButton = page.locator('.controls').getByRole('button', { name: 'PDF exportieren' })
    await germanButton.click()
    await expect.poll(() => existsSync(target), { timeout: 60_000 }).toBe(true)
    expect(sent[1].strings).toMatchObject({ lang: 'de', status_value: 'Freigegeben' })
    const german = pdfText(target)
    for (const label of ['Inhalt', 'Änderungshistorie', 'Prüfanhang', 'Inhalts-Hash (SHA-256)', 'Freigabe-Tag', 'Prüfung ohne tarvo', 'Signiert von']) {
      expect(german, label).toContain(label)
    }
    expect(german).not.toContain('Verification annex')
    await bothSchemes(page, 'e2e-export-german', snapshot)

    // A document changed behind the program's back is refused, shown in the banner.
    await rm(target)
    const file = path.join(repo, `${doc.doc_id}.md`)
    execFileSync('sed', ['-i', 's/before use/after use/', file])
    git(repo, '-c', 'user.name=Test', '-c', 'user.email=test@example.org', '-c', 'commit.gpgsign=false', 'commit', '-qam', 'Edit by hand')
    await page.reload()
    await page.locator('.tree .navitem', { has: page.locator('.navitem-id', { hasText: doc.doc_id }) }).click()
    await page.locator('.controls').getByRole('button', { name: 'PDF exportieren' }).click()
    await expect(page.locator('.banner-error')).toHaveText('Das Dokument stimmt nicht mehr mit seiner signierten Freigabe überein — Export verweigert.')
    expect(existsSync(target)).toBe(false)
  } finally {
    await device.close()
  }
})
