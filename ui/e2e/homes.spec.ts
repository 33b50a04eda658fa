// The readiness home, the knowledge view, the attention inbox and the company page, with the
// real core answering; the repository is prepared through the same commands first.
import { execFileSync } from 'node:child_process'
import { mkdir, mkdtemp, rm } from 'node:fs/promises'
import { tmpdir } from 'node:os'
import path from 'node:path'
import type { Page } from '@playwright/test'
import { expect, snapshot, test, type Workplace } from './fixtures'
import { startRelay, type Relay } from './relay'

const here = path.dirname(new URL(import.meta.url).pathname)
const today = new Date().toISOString().slice(0, 10)
const now = () => Math.floor(Date.now() / 1000)

function git(repo: string, ...args: string[]): string {
  return execFileSync('git', ['-C', repo, ...args], { encoding: 'utf8' }).trim()
}

async function ok<T = unknown>(relay: Relay, cmd: string, args: object = {}): Promise<T> {
  const answer = await relay.call(cmd, args)
  if ('error' in answer && answer.error !== undefined) throw new Error(`${cmd}: ${String(answer.error)}`)
  return answer.ok as T
}

async function createRepo(workplace: Workplace): Promise<string> {
  const repo = path.join(workplace.documents, 'Acme QMS')
  await ok(workplace.relay, 'create_repository', { path: repo, companyName: 'Acme Ltd', yourName: 'Ana Lima' })
  // Opened once, so the next start finds it.
  await ok(workplace.relay, 'open_repository', { path: repo })
  return repo
}

interface Draft {
  docType: string
  title: string
  addresses: string[]
  facts?: Record<string, unknown>
}

/** A new draft with a body free of guidance, left checked out on its branch. */
async function draft(relay: Relay, repo: string, doc: Draft): Promise<{ doc_id: string; path: string }> {
  const ref = await ok<{ doc_id: string; path: string }>(relay, 'new_document', {
    path: repo, docType: doc.docType, title: doc.title, created: today, template: null, locale: 'en', facts: doc.facts ?? null,
  })
  await ok(relay, 'save_document', {
    repoPath: repo, docPath: ref.path, body: `# ${doc.title}\n\nHow we do it.\n`, addresses: doc.addresses, facts: doc.facts ?? null,
  })
  return ref
}

async function release(relay: Relay, repo: string, doc: Draft): Promise<{ doc_id: string; path: string }> {
  const ref = await draft(relay, repo, doc)
  await ok(relay, 'approve_document', { repoPath: repo, docPath: ref.path, signedAt: now() })
  return ok(relay, 'release_document', { repoPath: repo, docPath: ref.path, releasedOn: today, signedAt: now(), changeNote: null })
}

async function openInbox(page: Page): Promise<void> {
  await page.getByRole('button', { name: 'Needs attention' }).click()
  await expect(page.getByRole('dialog', { name: 'Needs attention' })).toBeVisible()
}

async function readinessHome(page: Page): Promise<void> {
  // A QMS whose management review was never held lists it, and the item leads to readiness.
  await openInbox(page)
  await page.locator('.inbox-item[data-kind=review] .inbox-row').click()
  await expect(page.locator('.rd-summary')).toBeVisible()
}

async function bothSchemes(page: Page, name: string): Promise<void> {
  await page.emulateMedia({ colorScheme: 'light' })
  await snapshot(page, name)
  await page.emulateMedia({ colorScheme: 'dark' })
  await snapshot(page, `${name}-dark`)
  await page.emulateMedia({ colorScheme: 'light' })
}

test('readiness follows releases and exclusions, and explains a clause', async ({ page, workplace }) => {
  const repo = await createRepo(workplace)
  await page.goto(workplace.relay.url)
  await readinessHome(page)

  const before = await ok<{ percent: number; covered: number; applicable: number }>(workplace.relay, 'readiness', { repoPath: repo, today, locale: 'en' })
  await expect(page.locator('.pct')).toHaveText(`${before.percent}%`)
  await expect(page.locator('.pct-of')).toHaveText(`${before.covered} of ${before.applicable} required items released`)
  await expect(page.locator('.pct')).toHaveClass(/pct--low/)
  const scopeRow = page.locator('[data-list=gaps] .rd-row', { has: page.locator('.rd-clause', { hasText: /^4\.3$/ }) })
  await expect(scopeRow.locator('.rd-state')).toHaveText('Open')
  await expect(page.locator('[data-card=mr] .ui-chip')).toHaveText('Not yet held')
  await expect(page.locator('[data-card=audit] .ui-chip')).toHaveText('No QMS processes defined yet')
  await bothSchemes(page, 'e2e-readiness')

  // A draft addressing the clause shows as a draft; once released, the clause is covered.
  const ref = await draft(workplace.relay, repo, { docType: 'SPEC', title: 'Scope of the QMS', addresses: ['4.3'] })
  await ok(workplace.relay, 'switch_branch', { path: repo, branch: 'main' })
  await page.reload()
  await readinessHome(page)
  await expect(scopeRow.locator('.rd-state')).toHaveText('Draft')
  await expect(scopeRow.getByRole('button', { name: 'Continue' })).toBeVisible()
  await ok(workplace.relay, 'switch_branch', { path: repo, branch: `wip/${ref.doc_id}` })
  await ok(workplace.relay, 'approve_document', { repoPath: repo, docPath: ref.path, signedAt: now() })
  await ok(workplace.relay, 'release_document', { repoPath: repo, docPath: ref.path, releasedOn: today, signedAt: now(), changeNote: null })
  await page.reload()
  await readinessHome(page)
  await expect(page.locator('.pct-of')).toHaveText(`${before.covered + 1} of ${before.applicable} required items released`)
  await expect(scopeRow).toHaveCount(0)
  const after = await ok<{ percent: number }>(workplace.relay, 'readiness', { repoPath: repo, today, locale: 'en' })
  expect(after.percent).toBeGreaterThan(before.percent)
  await expect(page.locator('.pct')).toHaveText(`${after.percent}%`)

  // Marking a clause not applicable is a commit of the company settings.
  const designRow = page.locator('[data-list=gaps] .rd-row', { has: page.locator('.rd-clause', { hasText: /^8\.3$/ }) })
  await designRow.hover()
  await designRow.getByRole('button', { name: /Mark not applicable/ }).click()
  const dialog = page.getByRole('dialog', { name: 'Mark not applicable' })
  await expect(dialog.getByRole('button', { name: 'Mark not applicable' })).toBeDisabled()
  await dialog.getByLabel('Justification').fill('  We build to our customers\' designs only.  ')
  await snapshot(page, 'e2e-readiness-exclusion')
  await dialog.getByRole('button', { name: 'Mark not applicable' }).click()
  const excluded = page.locator('[data-list=excluded] .rd-row', { has: page.locator('.rd-clause', { hasText: /^8\.3$/ }) })
  await expect(excluded.locator('.rd-row__summary')).toHaveText("We build to our customers' designs only.")
  await expect(designRow).toHaveCount(0)
  const company = JSON.parse(git(repo, 'show', 'main:.tarvo-company.json')) as { exclusions: { clause: string; justification: string }[] }
  expect(company.exclusions).toEqual([expect.objectContaining({ clause: '8.3', justification: "We build to our customers' designs only." })])
  expect(git(repo, 'log', '-1', '--format=%an', 'main')).toBe('Ana Lima')
  expect(git(repo, 'log', '-1', '--format=%H', 'main')).toBe(git(repo, 'log', '-1', '--format=%H', '--', '.tarvo-company.json'))
  await bothSchemes(page, 'e2e-readiness-excluded')

  await excluded.getByRole('button', { name: 'Make applicable' }).click()
  await expect(excluded).toHaveCount(0)
  await expect(designRow).toHaveCount(1)

  // A gap's body opens its explanation; back returns to readiness.
  await page.locator('[data-list=gaps] .rd-row__body').first().click()
  await expect(page.locator('.kn-back')).toHaveText('Back to readiness')
  await expect(page.locator('.kn-title')).not.toBeEmpty()
  await expect(page.locator('.kn-heading').first()).toHaveText('In plain words')
  await expect(page.locator('.kn-disclaimer')).toBeVisible()
  await bothSchemes(page, 'e2e-knowledge')
  await page.locator('.kn-back').click()
  await expect(page.locator('.rd-summary')).toBeVisible()
})

test('the knowledge view sanitises the markup it is given', async ({ page, workplace }) => {
  await createRepo(workplace)
  // The embedded pages are clean; a hostile answer is put in place of one to prove the sanitiser.
  await page.route('**/__bridge', async (route) => {
    if (!(route.request().postData() ?? '').startsWith('knowledge_page\n')) return route.fallback()
    await route.fulfill({
      contentType: 'application/json',
      body: JSON.stringify({
        ok: {
          id: 'x', title: 'Hostile', clauses: ['4.1'],
          sections: [{ key: 'in_plain_words', html: '<p id="kept">Kept<img src="x" onerror="window.__owned=1"><a href="javascript:window.__owned=2">l</a></p><script>window.__owned=3</script>' }],
        },
      }),
    })
  })
  await page.goto(workplace.relay.url)
  await readinessHome(page)
  await page.locator('[data-list=gaps] .rd-row__body').first().click()
  await expect(page.locator('#kept')).toContainText('Kept')
  const body = await page.locator('.kn-body').innerHTML()
  expect(body).not.toMatch(/onerror|javascript:|<script/)
  expect(await page.evaluate(() => (window as { __owned?: number }).__owned)).toBeUndefined()
})

test('the inbox lists what is due and resolves a comment on main', async ({ page, workplace }) => {
  const repo = await createRepo(workplace)
  const relay = workplace.relay
  const policy = await release(relay, repo, { docType: 'POL', title: 'Quality policy', addresses: ['5.2'] })
  await release(relay, repo, { docType: 'REC', title: 'Late deliveries', addresses: ['10.2'], facts: { due: '2026-01-05' } })
  const comment = await ok<{ file: string }>(relay, 'add_comment', { repoPath: repo, docId: policy.doc_id, kind: 'question', text: 'Does this cover suppliers?', created: today })
  const pending = await draft(relay, repo, { docType: 'PRO', title: 'Purchasing', addresses: ['8.4'] })
  await ok(relay, 'switch_branch', { path: repo, branch: 'main' })

  await page.goto(relay.url)
  await expect(page.locator('.inbox-count')).toHaveText('4')
  await openInbox(page)
  await expect(page.locator('.inbox-item .inbox-kind')).toHaveText(['Corrective action', 'Management review', 'Approval', 'Question'])
  await expect(page.locator('.inbox-item[data-kind=capa] .inbox-meta')).toHaveText('Late deliveries · Ana Lima · overdue')
  await expect(page.locator('.inbox-item[data-kind=capa] .inbox-dot')).toHaveClass(/inbox-dot--late/)
  await expect(page.locator('.inbox-item[data-kind=approval] .inbox-meta')).toHaveText(`${pending.doc_id} — Purchasing · Ana Lima`)
  await expect(page.locator('.inbox-item[data-kind=comment] .inbox-meta')).toHaveText(`${policy.doc_id}: Does this cover suppliers? · Ana Lima`)
  await bothSchemes(page, 'e2e-inbox')

  await page.locator('.inbox-item[data-kind=comment]').getByRole('button', { name: 'Resolve' }).click()
  await page.getByLabel('What was decided (optional)').fill('  Yes — see section 3.  ')
  await page.getByRole('button', { name: 'Confirm' }).click()
  await expect(page.locator('.inbox-count')).toHaveText('3')
  await expect(page.locator('.inbox-item[data-kind=comment]')).toHaveCount(0)
  const stored = JSON.parse(git(repo, 'show', `main:${comment.file}`)) as Record<string, string>
  expect(stored).toMatchObject({ status: 'resolved', resolved_by: 'Ana Lima', resolved_on: today, resolution_note: 'Yes — see section 3.' })
  expect(git(repo, 'log', '-1', '--format=%s', 'main')).toBe(`Triage comment on ${policy.doc_id}`)

  // The approval leads to the draft's branch.
  await page.locator('.inbox-item[data-kind=approval] .inbox-row').click()
  await expect.poll(() => git(repo, 'rev-parse', '--abbrev-ref', 'HEAD')).toBe(`wip/${pending.doc_id}`)
  await expect(page.locator('.banner-error')).toHaveCount(0)
})

test('the company page saves the address and the review policy; a non-admin only reads it', async ({ page, workplace, browser }) => {
  const repo = await createRepo(workplace)
  await page.goto(workplace.relay.url)
  await page.getByRole('button', { name: 'Settings' }).click()
  const dialog = page.getByRole('dialog', { name: 'Settings' })
  await expect(dialog.locator('.settings__tab--active')).toHaveText('Company')
  await expect(dialog.locator('[data-block=identity] .facts__lead')).toHaveText('Acme Ltd')
  await bothSchemes(page, 'e2e-settings-company')

  await dialog.locator('[data-block=identity]').getByRole('button', { name: 'Edit' }).click()
  await dialog.getByLabel('Street and number', { exact: true }).fill(' Hauptstraße 5 ')
  await dialog.getByLabel('Postal code', { exact: true }).fill('10115')
  await dialog.getByLabel('Town / city', { exact: true }).fill('Berlin')
  await dialog.getByLabel('Country', { exact: true }).selectOption('DE')
  await dialog.getByLabel('VAT / UID number', { exact: true }).fill('DE12345678')
  await expect(dialog.locator('.cif-hint--warn')).toHaveText('Expected format: DE123456789')
  await dialog.getByLabel('VAT / UID number', { exact: true }).fill('de 123456789')
  await expect(dialog.locator('.cif-hint--warn')).toHaveCount(0)
  await bothSchemes(page, 'e2e-settings-company-edit')
  await dialog.locator('[data-block=identity]').getByRole('button', { name: 'Save' }).click()
  await expect(dialog.locator('[data-block=identity] .facts__line').first()).toHaveText('Hauptstraße 5')
  await expect(dialog.locator('[data-block=identity] .facts__line').nth(1)).toHaveText('10115 Berlin · Germany')
  let stored = JSON.parse(git(repo, 'show', 'main:.tarvo-company.json')) as Record<string, unknown>
  expect(stored).toMatchObject({ name: 'Acme Ltd', street: 'Hauptstraße 5', postal_code: '10115', city: 'Berlin', country: 'DE', vat_id: 'de 123456789' })
  expect(git(repo, 'log', '-1', '--format=%s', 'main')).toBe('Update company master data')

  await dialog.locator('[data-block=policy]').getByRole('button', { name: 'Edit' }).click()
  await dialog.getByLabel('Management-review cadence (months)').fill('6')
  await dialog.getByLabel('Minimum role to approve a release').selectOption('admin')
  await dialog.locator('[data-block=policy]').getByRole('button', { name: 'Save' }).click()
  await expect(dialog.locator('[data-block=policy] .kv dd').nth(1)).toHaveText('6 months')
  await expect(dialog.locator('[data-block=policy] .kv dd').nth(3)).toHaveText('Admin')
  stored = JSON.parse(git(repo, 'show', 'main:.tarvo-company.json')) as Record<string, unknown>
  expect(stored.review_policy).toMatchObject({ management_review_cadence_months: 6, required_approver_role: 'admin' })
  expect(stored.street).toBe('Hauptstraße 5')
  expect(git(repo, 'log', '-1', '--format=%s', 'main')).toBe('Update review policy')
  // The saved block's button is gone, so the focus is outside the box: Escape still closes.
  await page.keyboard.press('Escape')
  await expect(dialog).toHaveCount(0)

  // A second device joins as a reader: the same page, without a single control.
  const root = await mkdtemp(path.join(tmpdir(), 'tarvo-e2e-reader-'))
  await mkdir(path.join(root, 'config'))
  const fixtures = path.resolve(here, '..')
  const reader = await startRelay({
    dist: process.env.TARVO_UI_DIST ?? path.join(fixtures, 'dist'),
    invoke: process.env.TARVO_INVOKE ?? path.resolve(fixtures, '../build/app/tools/tarvo-invoke'),
    configDir: path.join(root, 'config'),
    documentsDir: root,
  })
  try {
    const ben = await ok<{ role: string }>(reader, 'setup_identity', { repoPath: repo, name: 'Ben Okafor' })
    expect(ben.role).toBe('reader')
    await ok(reader, 'open_repository', { path: repo })
    const other = await browser.newPage()
    await other.goto(reader.url)
    await other.getByRole('button', { name: 'Settings' }).click()
    const readOnly = other.getByRole('dialog', { name: 'Settings' })
    await expect(readOnly.locator('[data-block=identity] .facts__line').nth(1)).toHaveText('10115 Berlin · Germany')
    await expect(readOnly.locator('[data-block=policy] .kv dd').nth(1)).toHaveText('6 months')
    await expect(readOnly.locator('.settings__content button')).toHaveCount(0)
    await expect(readOnly.locator('.settings__content input, .settings__content select')).toHaveCount(0)
    await snapshot(other, 'e2e-settings-company-reader')
    await other.close()
  } finally {
    await reader.close()
    await rm(root, { recursive: true, force: true })
  }
})
