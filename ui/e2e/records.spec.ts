// The record wizards end to end with the real core: an audit scheduled, held and released
// with a finding; a corrective action raised from it, continued and closed; a management
// review started with its evidence, completed and released. Approving and releasing a draft
// belong to the review view, so the test asks the core for those two steps directly.
import { execFileSync } from 'node:child_process'
import type { Locator, Page } from '@playwright/test'
import { expect, snapshot, test, type Workplace } from './fixtures'
import type { Relay } from './relay'

const today = new Date().toISOString().slice(0, 10)
const year = today.slice(0, 4)
const now = () => Math.floor(Date.now() / 1000)

function git(repo: string, ...args: string[]): string {
  return execFileSync('git', ['-C', repo, ...args], { encoding: 'utf8' })
}

async function ok<T = unknown>(relay: Relay, cmd: string, args: object = {}): Promise<T> {
  const answer = await relay.call(cmd, args)
  if ('error' in answer && answer.error !== undefined) throw new Error(`${cmd}: ${String(answer.error)}`)
  return answer.ok as T
}

async function bothSchemes(page: Page, name: string): Promise<void> {
  await page.emulateMedia({ colorScheme: 'light' })
  await snapshot(page, name)
  await page.emulateMedia({ colorScheme: 'dark' })
  await snapshot(page, `${name}-dark`)
  await page.emulateMedia({ colorScheme: 'light' })
}

async function createRepo(workplace: Workplace): Promise<string> {
  const repo = `${workplace.documents}/Acme QMS`
  await ok(workplace.relay, 'create_repository', { path: repo, companyName: 'Acme Ltd', yourName: 'Ana Lima' })
  const company = await ok<Record<string, unknown>>(workplace.relay, 'read_company', { repoPath: repo })
  const processes = [
    { name: 'Sales', kind: 'core' },
    { name: 'Purchasing', kind: 'support' },
  ]
  await ok(workplace.relay, 'save_company', { repoPath: repo, settings: { ...company, processes }, section: null })
  await ok(workplace.relay, 'open_repository', { path: repo })
  return repo
}

/** Approve and release the checked-out draft, as the review view would. */
async function release(relay: Relay, repo: string, docPath: string): Promise<string> {
  await ok(relay, 'approve_document', { repoPath: repo, docPath, signedAt: now() })
  const released = await ok<{ path: string }>(relay, 'release_document', {
    repoPath: repo, docPath, releasedOn: today, signedAt: now(), changeNote: null,
  })
  return released.path
}

const currentDraft = (repo: string): string => git(repo, 'rev-parse', '--abbrev-ref', 'HEAD').trim()
const bodyOf = (repo: string, rev: string, id: string): string => git(repo, 'show', `${rev}:${id}.md`).replace(/^---\n[\s\S]*?\n---\n\n?/, '')

async function auditHome(page: Page): Promise<void> {
  await page.getByRole('button', { name: 'Internal audit & actions' }).click()
  await expect(page.locator('.audit-home')).toBeVisible()
}

async function openTreeDoc(page: Page, id: string): Promise<void> {
  await page.locator('.pane-left').getByText(id, { exact: false }).first().click()
}

const section = (page: Page, key: string): Locator => page.locator(`.aud [data-section="${key}"]`)

test('audit → finding → corrective action → management review, each on the core', async ({ page, workplace }) => {
  test.setTimeout(300_000)
  const { relay } = workplace
  const repo = await createRepo(workplace)
  await page.goto(relay.url)
  await auditHome(page)
  await expect(page.locator('.audit-home .pct')).toHaveText('0%')
  await expect(page.locator('.ah-process')).toHaveText([/Sales\s*Schedule/, /Purchasing\s*Schedule/])
  await bothSchemes(page, 'e2e-records-home-empty')

  // ---- schedule ----
  await page.locator('.ah-process', { hasText: 'Sales' }).getByRole('button', { name: 'Schedule' }).click()
  const dialog = page.getByRole('dialog', { name: 'Schedule an internal audit' })
  await dialog.getByLabel('Process', { exact: true }).fill('Sales')
  await dialog.getByLabel('Auditor', { exact: true }).fill('Ana Lima')
  await expect(dialog.getByLabel('Report title')).toHaveValue(`Internal audit — Sales ${year}`)
  await expect(dialog.getByRole('button', { name: 'Schedule audit' })).toBeDisabled()
  await dialog.getByRole('checkbox').check()
  await bothSchemes(page, 'e2e-records-schedule')
  await dialog.getByRole('button', { name: 'Schedule audit' }).click()
  await expect(page.locator('.aud .rec-title')).toHaveText(`Internal audit — Sales ${year}`)
  const auditId = currentDraft(repo).replace('wip/', '')
  expect(bodyOf(repo, 'HEAD', auditId)).toContain(`## Internal audit — ${today}\n\n- Process: Sales\n- Auditor: Ana Lima\n- Impartiality:`)
  await expect(page.locator('.controls .guidance-count')).toHaveText('6 sections still open')
  await bothSchemes(page, 'e2e-records-audit-new')

  // ---- hold the audit ----
  await section(page, 'checked').locator('textarea').fill('Spoke to the sales lead; sampled five orders.')
  await section(page, 'strengths').locator('textarea').fill('Order reviews are documented.')
  await section(page, 'findings').getByRole('button', { name: 'Add finding' }).click()
  await section(page, 'findings').locator('.finding-text').fill('Order 1043 was confirmed without a credit check.')
  await section(page, 'findings').locator('.finding-severity').selectOption('major')
  await section(page, 'followUp').getByRole('button', { name: 'Add action' }).click()
  await section(page, 'followUp').locator('.action-what').fill('Add the credit check to the order form')
  await section(page, 'followUp').locator('.action-side').first().fill('Ana Lima')
  await bothSchemes(page, 'e2e-records-audit-filled')

  // A save that fails keeps everything typed: the draft branch is left behind the app's back.
  git(repo, 'checkout', '-q', 'main')
  await page.getByRole('button', { name: 'Save draft' }).click()
  await expect(page.locator('.banner-error')).toBeVisible()
  await expect(section(page, 'checked').locator('textarea')).toHaveValue('Spoke to the sales lead; sampled five orders.')
  await expect(section(page, 'findings').locator('.finding-text')).toHaveValue('Order 1043 was confirmed without a credit check.')
  await bothSchemes(page, 'e2e-records-audit-save-failed')
  git(repo, 'checkout', '-q', `wip/${auditId}`)
  await page.getByRole('button', { name: 'Save draft' }).click()
  await expect(page.locator('.banner-error')).toHaveCount(0)
  await expect(page.locator('.controls .guidance-count')).toHaveText('2 sections still open')

  // Left half-way, the wizard reopens with what was saved.
  await page.getByRole('button', { name: /Back/ }).click()
  await expect(page.locator('.aud')).toHaveCount(0)
  await page.getByRole('button', { name: 'Continue audit' }).click()
  await expect(section(page, 'strengths').locator('textarea')).toHaveValue('Order reviews are documented.')
  await expect(section(page, 'followUp').locator('.action-what')).toHaveValue('Add the credit check to the order form')
  await section(page, 'reportedTo').locator('textarea').fill('Top management')
  await section(page, 'retention').locator('textarea').fill('Kept for three years in the QMS repository.')
  await expect(page.locator('.aud-open')).toHaveText('Every section is answered — complete & sign from the rail.')
  await page.getByRole('button', { name: 'Complete & sign' }).click()
  await expect(page.locator('.aud')).toHaveCount(0)
  const auditBody = bodyOf(repo, 'HEAD', auditId)
  expect(auditBody).toBe(
    `# Internal audit — Sales ${year}\n\n## Internal audit — ${today}\n\n` +
      '- Process: Sales\n- Auditor: Ana Lima\n- Impartiality: the auditor does not audit their own work (ISO 9.2).\n\n' +
      '## What was looked at\n\nSpoke to the sales lead; sampled five orders.\n\n' +
      '## What works well\n\nOrder reviews are documented.\n\n' +
      '## Findings\n\n- **Major** — Order 1043 was confirmed without a credit check.\n\n' +
      '## Follow-up\n\n- [ ] **Add the credit check to the order form** — Ana Lima\n\n' +
      '## Reported to\n\nTop management\n\n## Retention\n\nKept for three years in the QMS repository.\n',
  )
  const auditPath = await release(relay, repo, `${repo}/${auditId}.md`)

  // ---- the home follows the core ----
  await page.reload()
  await auditHome(page)
  const programme = await ok<{ processes: { process: string; state: string }[]; audits: { state: string }[] }>(
    relay, 'audit_capa_status', { repoPath: repo, today },
  )
  expect(programme.audits.map((a) => a.state)).toEqual(['completed'])
  await expect(page.locator('.audit-home .pct')).toHaveText('50%')
  await expect(page.locator('.ah-process', { hasText: 'Sales' })).toContainText('Completed')
  await expect(page.locator('.ah-section', { hasText: 'Audits' }).locator('.badge')).toHaveText('Completed')
  await expect(page.locator('.ah-section', { hasText: 'Open actions' }).locator('.ui-row__title')).toHaveText(['Add the credit check to the order form'])

  // ---- a corrective action from the finding ----
  await page.locator('.ah-section', { hasText: 'Audits' }).locator('.ah-row').click()
  await page.getByRole('complementary').getByRole('button', { name: 'Corrective action from finding' }).click()
  const capaDialog = page.getByRole('dialog', { name: 'New corrective action' })
  await expect(capaDialog).toContainText(`From ${auditId} — Internal audit — Sales ${year}`)
  await capaDialog.getByLabel('What happened').fill('Orders confirmed without credit check')
  await bothSchemes(page, 'e2e-records-capa-dialog')
  await capaDialog.getByLabel('What happened').press('Enter')
  await expect(page.locator('.capa .rec-title')).toHaveText('Orders confirmed without credit check')
  const capaId = currentDraft(repo).replace('wip/', '')
  expect(bodyOf(repo, 'HEAD', capaId)).toBe(
    '# Orders confirmed without credit check\n\n## What happened\n\n' +
      `- Raised from ${auditId} — Internal audit — Sales ${year}\n\n` +
      '> ✎ Describe the nonconformity or complaint: what happened, where it surfaced, any reference.\n',
  )
  await expect(page.getByRole('button', { name: 'Release this stage' })).toBeDisabled()
  await bothSchemes(page, 'e2e-records-capa-new')
  const stage = (key: string) => page.locator(`.capa [data-stage="${key}"]`)
  await stage('what').locator('textarea').fill('Order 1043 was confirmed without a credit check (audit finding).')
  await stage('correction').locator('textarea').fill('Credit check done for order 1043.')
  await stage('rootCause').locator('textarea').fill('The order form has no credit-check step.')
  await stage('actions').getByRole('button', { name: 'Add action' }).click()
  await stage('actions').locator('.action-what').fill('Add a credit-check field to the order form')
  await stage('actions').locator('.action-side').first().fill('Ana Lima')
  await bothSchemes(page, 'e2e-records-capa-stages')
  await page.getByRole('button', { name: 'Release this stage' }).click()
  await expect(page.locator('.capa')).toHaveCount(0)
  const capaPath = await release(relay, repo, `${repo}/${capaId}.md`)

  // Continued on a new version: the effectiveness date unlocks the closure.
  await page.reload()
  await openTreeDoc(page, capaId)
  await page.getByRole('button', { name: 'Continue case' }).click()
  await expect(page.locator('.capa')).toBeVisible()
  await expect(stage('closure').locator('.capa-locked')).toBeVisible()
  await stage('effectiveness').locator('textarea').fill('No order without a credit check in the sampled month.')
  await stage('effectiveness').locator('.capa-verified').fill(today)
  await stage('closure').locator('textarea').fill('Closed: the actions were effective.')
  await stage('closure').locator('.capa-closed').fill(today)
  await bothSchemes(page, 'e2e-records-capa-closing')
  await page.getByRole('button', { name: 'Release this stage' }).click()
  await expect(page.locator('.capa')).toHaveCount(0)
  const capaBody = bodyOf(repo, 'HEAD', capaId)
  expect(capaBody).toContain('## Corrective actions\n\n- [ ] **Add a credit-check field to the order form** — Ana Lima\n\n## Effectiveness check')
  expect(capaBody.endsWith('## Closure\n\nClosed: the actions were effective.\n')).toBe(true)
  await release(relay, repo, `${repo}/${capaId}.md`)
  const head = git(repo, 'show', `main:${capaId}.md`)
  expect(head).toContain(`effectiveness_on: ${today}`)
  expect(head).toContain(`closed_on: ${today}`)

  await page.reload()
  await auditHome(page)
  await expect(page.locator('.ah-section', { hasText: 'Corrective actions' }).locator('.badge')).toHaveText('Closed')
  await expect(page.locator('.ah-section', { hasText: 'Audits' }).locator('.ui-row__meta')).toContainText(`raised ${capaId}`)
  await bothSchemes(page, 'e2e-records-home')
  expect(capaPath).toContain(capaId)
  expect(auditPath).toContain(auditId)

  // ---- management review ----
  await page.getByRole('button', { name: 'Readiness', exact: true }).click()
  await page.getByRole('button', { name: 'Start review' }).click()
  await expect(page.locator('.mr .rec-title')).toHaveText(`Management review ${year}`)
  const mrId = currentDraft(repo).replace('wip/', '')
  const input = (key: string) => page.locator(`.mr [data-input="${key}"]`)
  await expect(input('previous').locator('.mr-auto li')).toHaveText(['No previous management review on record.'])
  // Newest release first, as the core lists them.
  await expect(input('status').locator('.mr-auto li').last()).toHaveText(
    `Released so far: ${capaId} v1.1, ${capaId} v1.0, ${auditId} v1.0`,
  )
  await expect(input('audits').locator('.mr-auto li')).toHaveText([`${auditId} — Internal audit — Sales ${year}`])
  await expect(input('nonconformities').locator('.mr-auto li')).toHaveText([`${capaId} — Orders confirmed without credit check`])
  await expect(page.locator('.mr .due-chip')).toHaveText('Not yet held')
  await bothSchemes(page, 'e2e-records-mr-new')
  await input('participants').getByRole('button', { name: /Ana Lima/ }).click()
  await input('participants').locator('textarea').fill('External auditor as guest')
  for (const key of ['previous', 'changes', 'status', 'satisfaction', 'objectives', 'audits', 'nonconformities', 'providers', 'resources', 'risks', 'improvements']) {
    await input(key).locator('textarea').fill(`Discussed: ${key}.`)
  }
  const decisions = page.locator('.mr .rec-card', { hasText: 'Decisions and actions' })
  await decisions.getByRole('button', { name: 'Add action' }).click()
  await decisions.locator('.action-what').fill('Train sales staff on the credit check')
  await decisions.locator('.action-side').first().fill('Ana Lima')
  await page.locator('.mr .rec-card', { hasText: 'Retention' }).locator('textarea').fill('Kept for ten years.')
  await bothSchemes(page, 'e2e-records-mr-filled')
  await page.getByRole('button', { name: 'Complete & sign' }).click()
  await expect(page.locator('.mr')).toHaveCount(0)
  const mrBody = bodyOf(repo, 'HEAD', mrId)
  expect(mrBody).toContain(`## Review — ${today}\n\n### Date and participants\n\nAna Lima\n\nExternal auditor as guest\n\n### Status of actions from the last review\n\n- No previous management review on record.\n\nDiscussed: previous.`)
  expect(mrBody).toContain('## Decisions and actions\n\n- [ ] **Train sales staff on the credit check** — Ana Lima\n\n## Retention\n\nKept for ten years.\n')
  expect(mrBody).not.toContain('> ✎')
  await release(relay, repo, `${repo}/${mrId}.md`)

  const mr = await ok<{ last_review: { doc_id: string } | null; due_on: string | null }>(relay, 'management_review_status', { repoPath: repo, today })
  expect(mr.last_review?.doc_id).toBe(mrId)
  await page.reload()
  await auditHome(page)
  const openActions = page.locator('.ah-section', { hasText: 'Open actions' }).locator('.ui-row__title')
  await expect(openActions).toHaveCount(3)
  for (const text of ['Add the credit check to the order form', 'Add a credit-check field to the order form', 'Train sales staff on the credit check']) {
    await expect(openActions.filter({ hasText: text })).toHaveCount(1)
  }
  await bothSchemes(page, 'e2e-records-home-after-review')

  // The readiness dashboards show the same states.
  await page.getByRole('button', { name: 'Readiness', exact: true }).click()
  await expect(page.locator('[data-card=mr] .ui-btn--link')).toHaveText(`Last review: ${mrId} · ${new Intl.DateTimeFormat('en', { timeZone: 'UTC' }).format(new Date(`${today}T00:00:00Z`))}`)
  await expect(page.locator('[data-card=mr]').getByRole('button', { name: 'Start review' })).toBeVisible()
  await expect(page.locator('[data-card=audit] .ui-chip')).toHaveText('1 process not scheduled')
  await expect(page.locator('[data-card=audit] .ui-hint')).toHaveText('No open corrective actions')
  await bothSchemes(page, 'e2e-records-readiness')
})

test('a record that no longer follows its form opens in the editor with a notice, unchanged', async ({ page, workplace }) => {
  const { relay } = workplace
  const repo = await createRepo(workplace)
  const ref = await ok<{ doc_id: string; path: string }>(relay, 'new_document', {
    path: repo, docType: 'REC', title: 'Hand-written audit', created: today, template: null, locale: 'en',
    facts: { relates_to: [], audit_scope: 'Sales', audit_date: today, auditor: 'Ana Lima', due: null, effectiveness_on: null, closed_on: null },
  })
  const body = `# Hand-written audit\n\n## Internal audit — ${today}\n\n## Notes typed by hand\n\nEverything fine.\n`
  await ok(relay, 'save_document', {
    repoPath: repo, docPath: ref.path, body, addresses: ['9.2'],
    facts: { relates_to: [], audit_scope: 'Sales', audit_date: today, auditor: 'Ana Lima', due: null, effectiveness_on: null, closed_on: null },
  })
  await page.goto(relay.url)
  await openTreeDoc(page, ref.doc_id)
  await page.getByRole('button', { name: 'Continue audit' }).click()
  await expect(page.locator('.record-notice')).toContainText('no longer follows the layout of its form')
  await expect(page.locator('.aud')).toHaveCount(0)
  await bothSchemes(page, 'e2e-records-fallback')
  expect(bodyOf(repo, 'HEAD', ref.doc_id)).toBe(body)
})
