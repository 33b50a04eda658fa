// What a new user meets first, in English and German against the real core: "Schedule"
// beside a process carries that process into the dialog, which names what it still needs;
// a search hit shows its snippet as text, not as Markdown.
import type { Page } from '@playwright/test'
import { expect, snapshot, test, type Workplace } from './fixtures'
import type { Relay } from './relay'

const today = new Date().toISOString().slice(0, 10)
const year = today.slice(0, 4)
const now = () => Math.floor(Date.now() / 1000)

async function ok<T = unknown>(relay: Relay, cmd: string, args: object = {}): Promise<T> {
  const answer = await relay.call(cmd, args)
  if (answer.error !== undefined) throw new Error(`${cmd}: ${String(answer.error)}`)
  return answer.ok as T
}

async function prepare(workplace: Workplace): Promise<string> {
  const { relay } = workplace
  const repo = `${workplace.documents}/Northwind QMS`
  await ok(relay, 'create_repository', { path: repo, companyName: 'Northwind Gauges Ltd', yourName: 'Ana Lima' })
  const ref = await ok<{ path: string }>(relay, 'new_document', { path: repo, docType: 'PRO', title: 'Supplier evaluation', created: today, locale: 'en' })
  const body = '# Supplier evaluation\n\n> Every **supplier** is rated once a year against [the policy](POL-001).\n\n- [ ] Rate each `critical` supplier.\n'
  await ok(relay, 'save_document', { repoPath: repo, docPath: ref.path, body, addresses: [] })
  await ok(relay, 'release_document', { repoPath: repo, docPath: ref.path, releasedOn: today, signedAt: now(), changeNote: null })
  const company = await ok<Record<string, unknown>>(relay, 'read_company', { repoPath: repo })
  const processes = [
    { name: 'Sales', kind: 'core' },
    { name: 'Purchasing', kind: 'support' },
  ]
  await ok(relay, 'save_company', { repoPath: repo, settings: { ...company, processes }, section: null })
  await ok(relay, 'open_repository', { path: repo })
  return repo
}

async function inLanguage(page: Page, relay: Relay, locale: 'en' | 'de'): Promise<void> {
  await ok(relay, 'set_app_locale', { locale })
  await page.goto(relay.url)
  await expect(page.locator('html')).toHaveAttribute('lang', locale)
}

test('the schedule flow and a search hit, in English and German', async ({ page, workplace }) => {
  test.setTimeout(180_000)
  await prepare(workplace)
  const labels = {
    en: { still: 'Still needed: Auditor, the impartiality confirmation.', title: `Internal audit — Purchasing ${year}` },
    de: { still: 'Noch erforderlich:', title: null },
  }
  for (const locale of ['en', 'de'] as const) {
    await inLanguage(page, workplace.relay, locale)
    const expected = labels[locale]
    // The third home of the tree is the audits home, in every language.
    await page.locator('.tree .navitem--home').nth(2).click()
    await expect(page.locator('.audit-home')).toBeVisible()
    await page.locator('.ah-process', { hasText: 'Purchasing' }).locator('.ah-chip--action').click()
    const dialog = page.getByRole('dialog')
    await expect(dialog.locator('input').first()).toHaveValue('Purchasing')
    await expect(dialog.locator('.rec-hint--missing')).toContainText(expected.still)
    if (expected.title) await expect(dialog.locator('input').nth(3)).toHaveValue(expected.title)
    await expect(dialog.locator('.ui-btn--primary')).toBeDisabled()
    await snapshot(page, `e2e-schedule-dialog-${locale}`)
    await dialog.locator('input').nth(2).fill('Ana Lima')
    await dialog.getByRole('checkbox').check()
    await expect(dialog.locator('.rec-hint--missing')).toHaveCount(0)
    await expect(dialog.locator('.ui-btn--primary')).toBeEnabled()
    await snapshot(page, `e2e-schedule-ready-${locale}`)
    await page.keyboard.press('Escape')

    await page.getByRole('searchbox').fill('supplier rated')
    // Heading, quote, task and the inline marks read as text.
    await expect(page.locator('.hit-snippet')).toHaveText([
      'Supplier evaluation',
      'Every supplier is rated once a year against the policy.',
      'Rate each critical supplier.',
    ])
    await expect(page.locator('.hit-snippet').nth(1).locator('mark')).toHaveText(['supplier', 'rated'])
    await snapshot(page, `e2e-search-hit-${locale}`)
  }
})
