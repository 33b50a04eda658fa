// The document dialogs in Chromium against the real core: each ends in its command, checked
// on the repository with git; a refusal is shown in the dialog and keeps what was entered.
import type { Page } from '@playwright/test'
import { expect, snapshot, test } from './fixtures'
import { bothSchemes, createRepo, git, ok, otherRelay, refuseOnce, releaseDocument } from './documents'

// The released entry of a document, not its draft.
const row = (page: Page, id: string) =>
  page.locator('.tree .navitem:not(.navitem--draft)', { has: page.locator('.navitem-id', { hasText: id }) })
const shots = (page: Page, name: string) => bothSchemes(page, name, snapshot)

interface Template {
  id: string
  doc_type: string
  title: string
  addresses: string[]
}

test('a new document from a template, then blank, through the dialog', async ({ page, workplace }) => {
  const repo = await createRepo(workplace.relay, workplace.documents)
  await releaseDocument(workplace.relay, repo, 'PRO', 'Calibration', 'Gauges are calibrated.\n')
  const templates = await ok<Template[]>(workplace.relay, 'list_templates', { locale: 'en' })
  const scope = templates.find((entry) => entry.addresses.includes('4.3'))
  if (!scope) throw new Error('no template for 4.3')
  await page.goto(workplace.relay.url)

  await page.getByRole('button', { name: 'New document' }).click()
  const dialog = page.getByRole('dialog', { name: 'New document' })
  await expect(dialog.getByLabel('Title')).toBeFocused()
  await expect(dialog.locator('.next-id')).toHaveText('Procedure · next ID PRO-002 · draft')
  await expect(dialog.getByRole('button', { name: 'Create' })).toBeDisabled()
  await dialog.getByLabel('Start from').selectOption(scope.id)
  await expect(dialog.getByLabel('Title')).toHaveValue(scope.title)
  await expect(dialog.locator('.type-opt.ui-option--active')).toHaveText('Policy')
  await expect(dialog.locator('.type-opt:disabled')).toHaveCount(3)
  await expect(dialog.locator('.next-id .id-mono')).toHaveText('POL-001')
  await expect(dialog.getByLabel('Supersedes (optional)')).toBeVisible()
  await shots(page, 'e2e-new-document')

  // Refused: the message stays in the dialog with everything entered.
  await refuseOnce(page, 'new_document', 'template_not_found')
  await dialog.getByLabel('Title').fill('Scope of our QMS')
  await dialog.getByRole('button', { name: 'Create' }).click()
  await expect(dialog.getByRole('alert')).toHaveText('This starter template is not available — please choose another or start blank.')
  await expect(dialog.getByLabel('Title')).toHaveValue('Scope of our QMS')
  await expect(dialog.getByLabel('Start from')).toHaveValue(scope.id)
  await shots(page, 'e2e-new-document-refused')

  await dialog.getByLabel('Title').press('Enter')
  await expect(dialog).toHaveCount(0)
  await expect(page.locator('.draft-bar')).toContainText('Workspace on draft POL-001')
  // The sequence ends in the editor; only then is the next step the user's.
  await expect(page.locator('.editor-surface')).toBeVisible()
  expect(git(repo, 'branch', '--show-current')).toBe('wip/POL-001')
  const file = git(repo, 'show', 'wip/POL-001:POL-001.md')
  expect(file).toContain('title: Scope of our QMS')
  expect(file).toContain('## What our QMS covers')
  expect(file).toMatch(/addresses:.*4\.3/)
  expect(git(repo, 'log', '-1', '--format=%s', 'wip/POL-001')).toBe('Create POL-001 (Scope of our QMS)')

  // Blank, superseding the released procedure.
  await page.locator('.draft-bar').getByRole('button', { name: 'Return to released view' }).click()
  await page.getByRole('button', { name: 'New document' }).click()
  await dialog.getByLabel('Title').fill('  Calibration, revised  ')
  await dialog.getByLabel('Supersedes (optional)').selectOption({ label: 'PRO-001 — Calibration' })
  await dialog.getByRole('button', { name: 'Create' }).click()
  await expect(page.locator('.draft-bar')).toContainText('Workspace on draft PRO-002')
  const blank = git(repo, 'show', 'wip/PRO-002:PRO-002.md')
  expect(blank).toContain('title: Calibration, revised')
  expect(blank).toMatch(/supersedes: "?PRO-001 v1\.0"?/)
  expect(blank).not.toContain('✎')
})

test('a new version and a retirement go through their dialogs', async ({ page, workplace }) => {
  const repo = await createRepo(workplace.relay, workplace.documents)
  const policy = await releaseDocument(workplace.relay, repo, 'POL', 'Quality policy', 'We measure true.\n')
  const table = await releaseDocument(workplace.relay, repo, 'SPEC', 'Torque table', 'Old values.\n')
  await page.goto(workplace.relay.url)
  const rail = page.locator('.controls')

  await row(page, policy.doc_id).click()
  await rail.getByRole('button', { name: 'New version' }).click()
  const versionDialog = page.getByRole('dialog', { name: 'New version' })
  await expect(versionDialog.locator('.dialog-sub')).toHaveText('Quality policy · current v1.0')
  await expect(versionDialog.locator('.opt')).toHaveText([/Minor\s*v1\.1/, /Major\s*v2\.0/])
  await expect(versionDialog.locator('.opt.ui-option--active')).toContainText('Minor')
  await versionDialog.locator('.opt', { hasText: 'Major' }).click()
  await shots(page, 'e2e-new-version')
  await versionDialog.getByRole('button', { name: 'Start new version' }).click()
  await expect(versionDialog).toHaveCount(0)
  await expect(page.locator('.draft-bar')).toContainText(`Workspace on draft ${policy.doc_id}`)
  await expect(page.locator('.editor-surface')).toBeVisible()
  expect(git(repo, 'branch', '--show-current')).toBe(`wip/${policy.doc_id}`)
  expect(git(repo, 'log', '-1', '--format=%s', `wip/${policy.doc_id}`)).toMatch(new RegExp(`^Start ${policy.doc_id} v2\\.0`))

  // A second new version while the draft exists: refused by the core, the choice stays.
  await page.locator('.draft-bar').getByRole('button', { name: 'Return to released view' }).click()
  await row(page, policy.doc_id).click()
  await rail.getByRole('button', { name: 'New version' }).click()
  await versionDialog.locator('.opt', { hasText: 'Major' }).click()
  await versionDialog.getByRole('button', { name: 'Start new version' }).click()
  await expect(versionDialog.getByRole('alert')).toHaveText('A draft of this document is already in progress.')
  await expect(versionDialog.locator('.opt.ui-option--active')).toContainText('Major')
  await page.keyboard.press('Escape')
  await expect(versionDialog).toHaveCount(0)

  // Retiring the policy is refused while its draft exists; the reason stays.
  await rail.getByRole('button', { name: 'Retire…' }).click()
  const retireDialog = page.getByRole('dialog', { name: 'Retire document' })
  await expect(retireDialog.locator('.dialog-sub')).toHaveText(`${policy.doc_id} · Quality policy · v2.0`)
  await expect(retireDialog.getByRole('button', { name: 'Start retirement' })).toBeDisabled()
  await retireDialog.getByLabel('Reason for retirement (required)').fill('Replaced by the group policy.')
  await retireDialog.getByRole('button', { name: 'Start retirement' }).click()
  await expect(retireDialog.getByRole('alert')).toHaveText('A draft of this document is already in progress.')
  await expect(retireDialog.getByLabel('Reason for retirement (required)')).toHaveValue('Replaced by the group policy.')
  await shots(page, 'e2e-retire-refused')
  await retireDialog.getByRole('button', { name: 'Cancel' }).click()

  // The torque table retires: its draft opens in review.
  await row(page, table.doc_id).click()
  await rail.getByRole('button', { name: 'Retire…' }).click()
  await retireDialog.getByLabel('Reason for retirement (required)').fill('  The old line was shut down.  ')
  await retireDialog.getByRole('button', { name: 'Start retirement' }).click()
  await expect(retireDialog).toHaveCount(0)
  await expect(page.locator('.draft-bar')).toContainText(`Workspace on draft ${table.doc_id}`)
  const retirement = git(repo, 'show', `wip/${table.doc_id}:${table.doc_id}.md`)
  expect(retirement).toContain('The old line was shut down.')
  expect(git(repo, 'log', '-1', '--format=%s', `wip/${table.doc_id}`)).toBe(`Start retirement of ${table.doc_id} v2.0`)
})

test('a second device sets up its identity through the dialog', async ({ page, workplace }) => {
  const first = await otherRelay(workplace)
  try {
    const repo = await createRepo(first, workplace.documents)
    await ok(workplace.relay, 'open_repository', { path: repo })
    await page.goto(workplace.relay.url)
    await page.getByRole('button', { name: 'Set up identity' }).click()
    const dialog = page.getByRole('dialog', { name: 'Set up your identity for this QMS' })
    await expect(dialog.getByLabel('Your name')).toBeFocused()
    await expect(dialog.locator('.role-note')).toHaveText('New signers start as reader; an admin can grant more.')
    await expect(dialog.getByRole('button', { name: 'Set up identity' })).toBeDisabled()
    await shots(page, 'e2e-identity-setup')

    await refuseOnce(page, 'setup_identity', 'key_storage_failed')
    await dialog.getByLabel('Your name').fill(' Ben Okafor ')
    await dialog.getByLabel('Your name').press('Enter')
    await expect(dialog.getByRole('alert')).toHaveText('Couldn’t access the secure key store (keyring). Approve the prompt, then try again.')
    await expect(dialog.getByLabel('Your name')).toHaveValue(' Ben Okafor ')

    await dialog.getByRole('button', { name: 'Set up identity' }).click()
    await expect(dialog).toHaveCount(0)
    await expect(page.locator('.identity-chip .chip-name')).toHaveText('Ben Okafor')
    await expect(page.locator('.identity-chip .chip-role')).toHaveText('Reader')
    const roster = JSON.parse(git(repo, 'show', 'main:.tarvo-signers.json')) as unknown
    expect(JSON.stringify(roster)).toContain('"Ben Okafor"')
    expect(git(repo, 'log', '-1', '--format=%H', 'main')).toBe(git(repo, 'log', '-1', '--format=%H', '--', '.tarvo-signers.json'))
  } finally {
    await first.close()
  }
})

test('a refused exclusion stays in its dialog; a gap opens the new document with its template', async ({ page, workplace }) => {
  const repo = await createRepo(workplace.relay, workplace.documents)
  const templates = await ok<Template[]>(workplace.relay, 'list_templates', { locale: 'en' })
  const scope = templates.find((entry) => entry.addresses.includes('4.3'))
  if (!scope) throw new Error('no template for 4.3')
  await page.goto(workplace.relay.url)
  await page.getByRole('button', { name: 'Needs attention' }).click()
  await page.locator('.inbox-item[data-kind=review] .inbox-row').click()
  const designRow = page.locator('[data-list=gaps] .rd-row', { has: page.locator('.rd-clause', { hasText: /^8\.3$/ }) })
  await designRow.hover()
  await designRow.getByRole('button', { name: /Mark not applicable/ }).click()
  const dialog = page.getByRole('dialog', { name: 'Mark not applicable' })
  await refuseOnce(page, 'set_exclusion', 'cannot_manage')
  await dialog.getByLabel('Justification').fill('We build to drawings only.')
  await dialog.getByRole('button', { name: 'Mark not applicable' }).click()
  await expect(dialog.getByRole('alert')).toHaveText('Only an admin can change roles.')
  await expect(dialog.getByLabel('Justification')).toHaveValue('We build to drawings only.')
  await shots(page, 'e2e-exclusion-refused')
  await dialog.getByRole('button', { name: 'Mark not applicable' }).click()
  await expect(dialog).toHaveCount(0)
  const company = JSON.parse(git(repo, 'show', 'main:.tarvo-company.json')) as { exclusions: { clause: string }[] }
  expect(company.exclusions.map((entry) => entry.clause)).toEqual(['8.3'])
  expect(git(repo, 'log', '-1', '--format=%s', 'main')).toBe('Update clause applicability')

  // Creating the document of a gap starts from the first template for its clause.
  const scopeRow = page.locator('[data-list=gaps] .rd-row', { has: page.locator('.rd-clause', { hasText: /^4\.3$/ }) })
  await scopeRow.getByRole('button', { name: 'Create' }).click()
  const newDoc = page.getByRole('dialog', { name: 'New document' })
  await expect(newDoc.getByLabel('Start from')).toHaveValue(scope.id)
  await expect(newDoc.getByLabel('Title')).toHaveValue(scope.title)
  await expect(newDoc.locator('.type-opt.ui-option--active')).toHaveText('Policy')
  await newDoc.getByRole('button', { name: 'Create' }).click()
  await expect(page.locator('.draft-bar')).toContainText('Workspace on draft POL-001')
  expect(git(repo, 'show', 'wip/POL-001:POL-001.md')).toMatch(/addresses:.*4\.3/)
})
