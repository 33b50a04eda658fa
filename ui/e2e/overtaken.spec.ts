// A draft whose version was released meanwhile from another draft, in Chromium against the real
// core: the rail says what happened, "Continue as v…" moves the draft on to the next version with
// both changes in it (checked with git), and it is released as that version. English and German.
import type { Page } from '@playwright/test'
import { expect, snapshot, test } from './fixtures'
import { git, ok, today } from './documents'

const now = () => Math.floor(Date.now() / 1000)
const BODY = '# Calibration\n\nGauges are calibrated.\n\nRecords are kept.\n\nFaults are reported.\n'

interface Ref {
  doc_id: string
  path: string
}

const rail = (page: Page) => page.locator('.controls')

test('a draft overtaken by a release moves on to the next version and is released as it', async ({ page, workplace }) => {
  const relay = workplace.relay
  const repo = `${workplace.documents}/Acme QMS`
  await ok(relay, 'create_repository', { path: repo, companyName: 'Acme Ltd', yourName: 'Ana Lima' })
  const first = await ok<Ref>(relay, 'new_document', { path: repo, docType: 'PRO', title: 'Calibration', created: today, locale: 'en' })
  await ok(relay, 'save_document', { repoPath: repo, docPath: first.path, body: BODY, addresses: [] })
  await ok(relay, 'release_document', { repoPath: repo, docPath: first.path, releasedOn: today, signedAt: now(), changeNote: null })

  // The draft of v1.1 that stays open, put aside while v1.1 is released from another draft.
  const mine = await ok<Ref>(relay, 'start_new_version', { repoPath: repo, docPath: first.path, bump: 'minor', created: today })
  await ok(relay, 'save_document', { repoPath: repo, docPath: mine.path, body: BODY.replace('Gauges are calibrated.', 'Gauges are calibrated yearly.'), addresses: [] })
  git(repo, 'branch', '-m', 'wip/PRO-001', 'aside')
  git(repo, 'checkout', '-q', 'main')
  const theirs = await ok<Ref>(relay, 'start_new_version', { repoPath: repo, docPath: first.path, bump: 'minor', created: today })
  await ok(relay, 'save_document', { repoPath: repo, docPath: theirs.path, body: BODY.replace('Faults are reported.', 'Faults are reported at once.'), addresses: [] })
  await ok(relay, 'release_document', { repoPath: repo, docPath: theirs.path, releasedOn: today, signedAt: now(), changeNote: null })
  git(repo, 'branch', '-m', 'aside', 'wip/PRO-001')
  await ok(relay, 'open_repository', { path: repo })

  await page.goto(relay.url)
  const draftRow = page.locator('.tree .navitem--draft', { has: page.locator('.navitem-id', { hasText: 'PRO-001' }) })
  await draftRow.click()
  const notice = rail(page).locator('[data-notice=overtaken]')
  await expect(notice).toContainText('v1.1 was released meanwhile')
  await expect(notice).toContainText('Ana Lima released v1.1 of this document while this draft was open')
  await expect(rail(page).getByRole('button', { name: 'Continue as v1.2' })).toBeVisible()
  await expect(rail(page).getByRole('button', { name: 'Review & release' })).toHaveCount(0)
  await snapshot(page, 'e2e-overtaken-en')

  // The same in German.
  await ok(relay, 'set_app_locale', { locale: 'de' })
  await page.reload()
  await draftRow.click()
  await expect(notice).toContainText('v1.1 wurde inzwischen freigegeben')
  await expect(rail(page).getByRole('button', { name: 'Als v1.2 fortführen' })).toBeVisible()
  await snapshot(page, 'e2e-overtaken-de')
  await ok(relay, 'set_app_locale', { locale: 'en' })
  await page.reload()
  await draftRow.click()

  await rail(page).getByRole('button', { name: 'Continue as v1.2' }).click()
  await expect(notice).toHaveCount(0)
  await expect(rail(page).getByRole('button', { name: 'Review & release' })).toBeVisible()
  expect(git(repo, 'log', '-1', '--format=%s', 'wip/PRO-001')).toBe('Continue PRO-001 as v1.2')
  const text = git(repo, 'show', 'wip/PRO-001:PRO-001.md')
  expect(text).toMatch(/^version: ["']?1\.2["']?$/m)
  expect(text).toContain('Gauges are calibrated yearly.')
  expect(text).toContain('Faults are reported at once.')
  await snapshot(page, 'e2e-overtaken-moved-en')

  // Reviewed and released as v1.2.
  await rail(page).getByRole('button', { name: 'Review & release' }).click()
  await expect(page.locator('.controls .context-badge')).toContainText('v1.2')
  await rail(page).getByRole('button', { name: 'Approve & release' }).click()
  await expect(page.locator('.reader .badge')).toHaveText('Released · v1.2')
  expect(git(repo, 'tag', '--list', 'release/PRO-001/*')).toBe('release/PRO-001/1.0\nrelease/PRO-001/1.1\nrelease/PRO-001/1.2')
})
