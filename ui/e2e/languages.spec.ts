// The cockpit, the editor, the review, the readiness home, the audit wizard and the import
// wizard in all five languages with the real core: each view shows no line of English, its
// buttons and the company name keep their text inside their box, nothing runs past the rail
// (clause chips, the history with a change note, the comment row) or the tree, the rows meant
// as one line stay one, no placeholder is clipped, and a screenshot of each view (German
// also in the dark scheme) goes to the artifacts to be looked at.
import type { Page } from '@playwright/test'
import { mkdir, mkdtemp, rm, writeFile } from 'node:fs/promises'
import { tmpdir } from 'node:os'
import path from 'node:path'
import { en } from '../src/i18n/en'
import { de } from '../src/i18n/de'
import { fr } from '../src/i18n/fr'
import { it as itTable } from '../src/i18n/it'
import { es } from '../src/i18n/es'
import type { MessageTree } from '../src/i18n/types'
import { dist, expect, invoke, snapshot, test, type Workplace } from './fixtures'
import { ok, today } from './documents'
import { startRelay } from './relay'
import { clippedPlaceholders, historyLinesStartingWithDot, pastTheEdge, wrappedRows } from './layout'

const now = () => Math.floor(Date.now() / 1000)

function flatten(tree: MessageTree, prefix = ''): [string, string][] {
  return Object.entries(tree).flatMap(([key, value]) =>
    typeof value === 'string' ? [[prefix + key, value] as [string, string]] : flatten(value, `${prefix}${key}.`),
  )
}

// Invented companies and documents, one per language.
const CASES = [
  { lang: 'en', table: en, company: 'Harwick Precision Tools Ltd', user: 'Emma Clarke', process: 'Sales',
    released: ['Control of documented information', 'We control documented information with tarvo.'],
    draft: ['Complaint handling', 'Complaints are recorded on the day they arrive.'],
    note: 'Release responsibilities clarified' },
  { lang: 'de', table: de, company: 'Nordhang Feinmechanik GmbH', user: 'Jonas Weber', process: 'Vertrieb',
    released: ['Lenkung dokumentierter Information', 'Wir lenken dokumentierte Information über tarvo.'],
    draft: ['Reklamationsbearbeitung', 'Reklamationen werden am Tag des Eingangs erfasst.'],
    note: 'Zuständigkeiten für die Freigabe ergänzt' },
  { lang: 'fr', table: fr, company: 'Ateliers Berlinval SARL', user: 'Claire Duval', process: 'Ventes',
    released: ["Maîtrise de l'information documentée", "Nous maîtrisons l'information documentée avec tarvo."],
    draft: ['Traitement des réclamations', 'Les réclamations sont enregistrées le jour de leur réception.'],
    note: 'Responsabilités de validation précisées' },
  { lang: 'it', table: itTable, company: 'Officine Valdora S.r.l.', user: 'Giulia Conti', process: 'Vendite',
    released: ['Gestione delle informazioni documentate', 'Gestiamo le informazioni documentate con tarvo.'],
    draft: ['Gestione dei reclami', 'I reclami sono registrati il giorno stesso in cui arrivano.'],
    note: 'Responsabilità di approvazione precisate' },
  { lang: 'es', table: es, company: 'Talleres Ribalta S.L.', user: 'Lucía Herrera', process: 'Ventas',
    released: ['Control de la información documentada', 'Controlamos la información documentada con tarvo.'],
    draft: ['Tratamiento de reclamaciones', 'Las reclamaciones se registran el mismo día en que llegan.'],
    note: 'Responsabilidades de aprobación precisadas' },
] as const

// A line of the page that is an English message and no message of the language.
function englishLines(text: string, table: MessageTree): string[] {
  const own = new Set(flatten(table).map(([, source]) => source))
  const english = new Set(
    flatten(en)
      .map(([, source]) => source)
      .filter((source) => !own.has(source) && !source.includes('{') && /[A-Za-z]{3}/.test(source)),
  )
  return text.split('\n').map((line) => line.trim()).filter((line) => english.has(line))
}

// Buttons, tabs, chips, the company name in the top bar and choice boxes whose text runs
// past their box.
async function cutOff(page: Page): Promise<string[]> {
  return page.evaluate(() => {
    const boxes = [...document.querySelectorAll<HTMLElement>('button, [role=tab], .chip, .badge, label, .brand-company, .history-label')]
      .filter((el) => el.offsetParent !== null && el.scrollWidth > el.clientWidth + 1 && getComputedStyle(el).overflow !== 'visible')
      .map((el) => el.innerText.trim())
    // A choice box clips its chosen text without any scroll width: measure the text itself,
    // leaving room for the padding and the arrow.
    const measure = document.createElement('canvas').getContext('2d')!
    const choices = [...document.querySelectorAll<HTMLSelectElement>('select')]
      .filter((el) => el.offsetParent !== null && el.selectedOptions.length > 0)
      .filter((el) => {
        const style = getComputedStyle(el)
        measure.font = `${style.fontWeight} ${style.fontSize} ${style.fontFamily}`
        const room = el.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight) - 16
        return measure.measureText(el.selectedOptions[0].text).width > room
      })
      .map((el) => el.selectedOptions[0].text)
    return [...boxes, ...choices].filter((text) => text !== '')
  })
}

// The panes whose content must stay inside them, and the rows that hold one line. A history
// row may put its date under the label, but no line of it begins with the "·".
const PANES = ['.pane-left', '.controls', '.topbar']
const ONE_LINE_ROWS = '.controls .composer-row, .topbar .brand'

async function layoutFaults(page: Page): Promise<string[]> {
  const faults: string[] = []
  for (const pane of PANES) {
    const found = page.locator(pane)
    if ((await found.count()) > 0) faults.push(...(await pastTheEdge(found.first())).map((text) => `past ${pane}: ${text}`))
  }
  faults.push(...(await wrappedRows(page, ONE_LINE_ROWS)).map((text) => `wrapped: ${text}`))
  faults.push(...(await historyLinesStartingWithDot(page)).map((text) => `history line begins with "·": ${text}`))
  faults.push(...(await clippedPlaceholders(page)).map((text) => `placeholder clipped: ${text}`))
  return faults
}

async function judge(page: Page, table: MessageTree, name: string): Promise<void> {
  await page.waitForTimeout(300)
  await snapshot(page, name)
  if (name.startsWith('lang-de-')) {
    await page.emulateMedia({ colorScheme: 'dark' })
    await snapshot(page, `${name}-dark`)
    await page.emulateMedia({ colorScheme: 'light' })
  }
  expect(englishLines(await page.locator('body').innerText(), table), `${name}: English left`).toEqual([])
  expect(await cutOff(page), `${name}: text cut off`).toEqual([])
  expect(await layoutFaults(page), `${name}: layout`).toEqual([])
}

async function prepare(workplace: Workplace, c: (typeof CASES)[number]): Promise<{ repo: string; draftId: string; releasedId: string }> {
  const relay = workplace.relay
  const repo = `${workplace.documents}/QMS`
  await ok(relay, 'create_repository', { path: repo, companyName: c.company, yourName: c.user })
  const company = await ok<Record<string, unknown>>(relay, 'read_company', { repoPath: repo })
  await ok(relay, 'save_company', { repoPath: repo, settings: { ...company, processes: [{ name: c.process, kind: 'core' }] }, section: null })
  await ok(relay, 'set_app_locale', { locale: c.lang })
  const released = await ok<{ doc_id: string; path: string }>(relay, 'new_document', {
    path: repo, docType: 'PRO', title: c.released[0], created: today, template: null, locale: c.lang,
  })
  // The longest clause title of the standard, as a chip in the rail.
  await ok(relay, 'save_document', { repoPath: repo, docPath: released.path, body: `# ${c.released[0]}\n\n${c.released[1]}\n`, addresses: ['7.5', '10.2'] })
  await ok(relay, 'approve_document', { repoPath: repo, docPath: released.path, signedAt: now() })
  await ok(relay, 'release_document', { repoPath: repo, docPath: released.path, releasedOn: today, signedAt: now(), changeNote: null })
  // A second version with a change note, so that the rail's history has a superseded row too.
  const second = await ok<{ doc_id: string; path: string }>(relay, 'start_new_version', { repoPath: repo, docPath: released.path, bump: 'minor', created: today })
  await ok(relay, 'save_document', { repoPath: repo, docPath: second.path, body: `# ${c.released[0]}\n\n${c.released[1]} ${c.note}.\n`, addresses: ['7.5', '10.2'] })
  await ok(relay, 'approve_document', { repoPath: repo, docPath: second.path, signedAt: now() })
  await ok(relay, 'release_document', { repoPath: repo, docPath: second.path, releasedOn: today, signedAt: now(), changeNote: c.note })
  const draft = await ok<{ doc_id: string; path: string }>(relay, 'new_document', {
    path: repo, docType: 'PRO', title: c.draft[0], created: today, template: null, locale: c.lang,
  })
  await ok(relay, 'save_document', { repoPath: repo, docPath: draft.path, body: `# ${c.draft[0]}\n\n${c.draft[1]}\n`, addresses: ['9.1.2'] })
  await ok(relay, 'switch_branch', { path: repo, branch: 'main' })
  await ok(relay, 'open_repository', { path: repo })
  return { repo, draftId: draft.doc_id, releasedId: released.doc_id }
}

for (const c of CASES) {
  test.describe(c.lang, () => {
    // The web view runs in the stored language, as the program starts it.
    test.use({ locale: c.lang })
    test(`the main views in ${c.lang} show no English and cut nothing off`, async ({ page, workplace }) => {
      const t = Object.fromEntries(flatten(c.table))
      const { draftId, releasedId } = await prepare(workplace, c)
      await page.goto(workplace.relay.url)
      await expect(page.locator('html')).toHaveAttribute('lang', c.lang)
      const tree = page.locator('.pane-left')

      // The cockpit: tree, a released document in the reader and its controls.
      await tree.getByText(releasedId, { exact: false }).first().click()
      await expect(page.locator('.pane-mid')).toContainText(c.released[1])
      // Its history: the current version with its change note above the superseded one.
      await expect(page.locator('.controls .history-line')).toHaveCount(2)
      await expect(page.locator('.controls .history-note')).toHaveText(c.note)
      await judge(page, c.table, `lang-${c.lang}-cockpit`)

      // The editor on a draft.
      await tree.getByText(draftId, { exact: false }).first().click()
      await page.getByRole('button', { name: t['editor.edit'], exact: true }).click()
      await expect(page.getByRole('button', { name: t['editor.save'] })).toBeVisible()
      await expect(page.locator('.pane-mid')).toContainText(c.draft[1])
      await judge(page, c.table, `lang-${c.lang}-editor`)
      await page.getByRole('button', { name: t['editor.discard'] }).click()

      // The review of that draft, with the change note still empty.
      await page.getByRole('button', { name: t['controls.review'], exact: true }).click()
      await expect(page.locator('#change-note')).toBeVisible()
      await judge(page, c.table, `lang-${c.lang}-review`)
      await page.locator('.controls .ui-btn', { hasText: t['review.back'] }).click()

      // The readiness home.
      await tree.getByRole('button', { name: t['readiness.title'], exact: true }).click()
      await expect(page.locator('.rd-summary')).toBeVisible()
      await judge(page, c.table, `lang-${c.lang}-readiness`)

      // The audit wizard, scheduled from the audit home.
      await tree.getByRole('button', { name: t['aud.homeTitle'], exact: true }).click()
      await page.locator('.ah-process', { hasText: c.process }).getByRole('button', { name: t['aud.scheduleChip'] }).click()
      const dialog = page.getByRole('dialog', { name: t['aud.scheduleTitle'] })
      await dialog.getByLabel(t['aud.process'], { exact: true }).fill(c.process)
      await dialog.getByLabel(t['aud.auditor'], { exact: true }).fill(c.user)
      await dialog.getByRole('checkbox').check()
      await judge(page, c.table, `lang-${c.lang}-audit-schedule`)
      await dialog.getByRole('button', { name: t['aud.schedule'], exact: true }).click()
      await expect(page.locator('.aud .rec-title')).toHaveText(t['aud.recordTitle'].replace('{process}', c.process).replace('{year}', today.slice(0, 4)))
      await expect(page.locator('.aud')).toContainText(t['aud.impartialNote'])
      await judge(page, c.table, `lang-${c.lang}-audit-wizard`)
    })
  })
}

// The import wizard with one convertible file, in each language: its route, type and status
// choices keep their text inside their box.
test('the import wizard cuts nothing off in any language', async ({ page }) => {
  const root = await mkdtemp(path.join(tmpdir(), 'tarvo-e2e-import-lang-'))
  const file = path.join(root, 'Calibration procedure.md')
  await writeFile(file, '# Calibration\n\nGauges are calibrated yearly.\n')
  await mkdir(path.join(root, 'config'))
  await mkdir(path.join(root, 'Documents'))
  const relay = await startRelay({
    dist,
    invoke,
    configDir: path.join(root, 'config'),
    documentsDir: path.join(root, 'Documents'),
    invokeArgs: ['--grant', file],
  })
  try {
    const repo = path.join(root, 'Documents', 'QMS')
    await ok(relay, 'create_repository', { path: repo, companyName: 'Harwick Precision Tools Ltd', yourName: 'Emma Clarke' })
    for (const c of CASES) {
      await ok(relay, 'set_app_locale', { locale: c.lang })
      await ok(relay, 'open_repository', { path: repo })
      await page.goto(relay.url)
      await expect(page.locator('html')).toHaveAttribute('lang', c.lang)
      // The cockpit is up (it takes the drop), then the file is dropped on the window.
      await expect(page.locator('.brand-company')).toHaveText('Harwick Precision Tools Ltd')
      await page.evaluate((dropped) => {
        const tell = (detail: object) => window.dispatchEvent(new CustomEvent('tarvo:drag-drop', { detail }))
        tell({ type: 'enter' })
        tell({ type: 'over' })
        tell({ type: 'leave' })
        tell({ type: 'drop', paths: dropped })
      }, [file])
      const wizard = page.getByRole('dialog', { name: flatten(c.table).find(([key]) => key === 'import.title')![1] })
      await expect(wizard.locator('.imp-name')).toHaveText(['Calibration procedure.md'])
      await page.waitForTimeout(300)
      await snapshot(page, `lang-${c.lang}-import`)
      expect(await cutOff(page), `${c.lang} import: text cut off`).toEqual([])
      expect(await clippedPlaceholders(page), `${c.lang} import: placeholder clipped`).toEqual([])
    }
  } finally {
    await relay.close()
    await rm(root, { recursive: true, force: true })
  }
})
