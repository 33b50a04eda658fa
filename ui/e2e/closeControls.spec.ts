// The shared close and remove crosses in Chromium against the real core: each closes its own
// dialog (and only it, giving the focus back) or removes its own row or chip.
import { expect, test } from './fixtures'
import { buildHandbook } from './repository'

const row = (page: import('@playwright/test').Page, id: string) =>
  page.locator('.tree .navitem', { has: page.locator('.navitem-id', { hasText: id }) })

test('every close cross closes its dialog and every remove cross removes its row', async ({ page, workplace }) => {
  test.setTimeout(90_000)
  const book = await buildHandbook(workplace.relay, workplace.root)
  await page.goto(workplace.relay.url)

  // The version viewer's cross.
  await row(page, book.calibration).click()
  const history = page.locator('.controls .history-row')
  await history.nth(1).click()
  const viewer = page.getByRole('dialog', { name: `${book.calibration} Superseded` })
  await expect(viewer).toBeVisible()
  await viewer.getByRole('button', { name: 'Close' }).click()
  await expect(viewer).toHaveCount(0)
  await expect(history.nth(1)).toBeFocused()

  // The settings dialog's cross.
  const gear = page.getByRole('button', { name: 'Settings' })
  await gear.click()
  const settings = page.getByRole('dialog', { name: 'Settings' })
  await expect(settings).toBeVisible()
  await settings.getByRole('button', { name: 'Close' }).click()
  await expect(settings).toHaveCount(0)
  await expect(gear).toBeFocused()

  // The company page: an added process goes again by its cross, and the dialog stays.
  await gear.click()
  const processes = settings.locator('[data-block=processes]')
  await processes.getByRole('button', { name: 'Edit' }).click()
  await processes.getByLabel('e.g. Purchasing').fill('Goods receipt')
  await processes.getByRole('button', { name: 'Add', exact: true }).click()
  const remove = processes.getByRole('button', { name: 'Remove Goods receipt' })
  await expect(remove).toBeVisible()
  await remove.click()
  await expect(remove).toHaveCount(0)
  await expect(settings).toBeVisible()
  await page.keyboard.press('Escape')
  await expect(settings).toHaveCount(0)

  // A clause linked to the draft is unlinked by its chip's cross.
  await row(page, book.draftId).click()
  const rail = page.locator('.controls')
  await rail.getByRole('button', { name: 'Edit' }).click()
  // Linked only once the editor holds the draft: a link made while it still loads is lost.
  await expect(page.locator('.editor-surface .ProseMirror')).toHaveAttribute('contenteditable', 'true')
  const link = rail.getByLabel('Link a clause…')
  await expect(link).toBeVisible()
  const clause = await link.locator('option').nth(1).getAttribute('value')
  if (!clause) throw new Error('no clause to link')
  await link.selectOption(clause)
  const unlink = rail.getByRole('button', { name: `Unlink ${clause}` })
  await expect(unlink).toBeVisible()
  await unlink.click()
  await expect(unlink).toHaveCount(0)
})

test('the audit wizard removes a finding and an action by their crosses', async ({ page, workplace }) => {
  const { relay } = workplace
  const repo = `${workplace.documents}/Acme QMS`
  const call = async (cmd: string, args: object): Promise<unknown> => {
    const answer = await relay.call(cmd, args)
    if ('error' in answer && answer.error !== undefined) throw new Error(`${cmd}: ${String(answer.error)}`)
    return answer.ok
  }
  await call('create_repository', { path: repo, companyName: 'Acme Ltd', yourName: 'Ana Lima' })
  const company = (await call('read_company', { repoPath: repo })) as Record<string, unknown>
  await call('save_company', { repoPath: repo, settings: { ...company, processes: [{ name: 'Sales', kind: 'core' }] }, section: null })
  await call('open_repository', { path: repo })
  await page.goto(relay.url)

  await page.getByRole('button', { name: 'Internal audit & actions' }).click()
  await page.locator('.ah-process', { hasText: 'Sales' }).getByRole('button', { name: 'Schedule' }).click()
  const dialog = page.getByRole('dialog', { name: 'Schedule an internal audit' })
  await dialog.getByLabel('Auditor', { exact: true }).fill('Ana Lima')
  await dialog.getByRole('checkbox').check()
  await dialog.getByRole('button', { name: 'Schedule audit' }).click()
  await expect(dialog).toHaveCount(0)

  for (const [key, add, field] of [
    ['findings', 'Add finding', '.finding-text'],
    ['followUp', 'Add action', '.action-what'],
  ] as const) {
    const part = page.locator(`.aud [data-section="${key}"]`)
    await part.getByRole('button', { name: add }).click()
    await part.getByRole('button', { name: add }).click()
    await part.locator(field).first().fill('the first')
    await part.locator(field).nth(1).fill('the second')
    await part.getByRole('button', { name: 'Remove' }).first().click()
    await expect(part.locator(field)).toHaveCount(1)
    await expect(part.locator(field)).toHaveValue('the second')
  }
})
