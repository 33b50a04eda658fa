// First start to the cockpit, with the real core answering every command.
import { mkdir, writeFile } from 'node:fs/promises'
import path from 'node:path'
import { expect, snapshot, test } from './fixtures'

test('a new user sets up a QMS and lands in the cockpit as its admin', async ({ page, workplace }) => {
  await page.goto(workplace.relay.url)
  await expect(page.getByRole('heading', { name: 'Welcome to tarvo' })).toBeVisible()
  await expect(page.locator('.card')).toHaveText([/Set up a new QMS/, /Join with an invitation/, /Open an existing QMS/])
  await snapshot(page, 'e2e-first-start')
  await page.emulateMedia({ colorScheme: 'dark' })
  await snapshot(page, 'e2e-first-start-dark')
  await page.emulateMedia({ colorScheme: 'light' })

  await page.getByRole('button', { name: /Set up a new QMS/ }).click()
  await expect(page.getByRole('heading', { name: 'About your company' })).toBeFocused()
  const next = page.getByRole('button', { name: 'Continue' })
  await expect(next).toBeDisabled()
  await page.getByLabel('Company name').fill('  Acme / Tools: Ltd ')
  await expect(next).toBeDisabled()
  await page.getByLabel('Your name').fill('Ana Lima')
  await snapshot(page, 'e2e-create-form')
  await page.getByLabel('Your name').press('Enter')

  await expect(page.getByRole('heading', { name: 'Where should your QMS documents live?' })).toBeFocused()
  await expect(page.locator('.location__path')).toHaveText('Documents › Acme Tools Ltd QMS')
  await expect(page.locator('.location__sub')).toHaveText('Suggested place in your Documents folder')
  await snapshot(page, 'e2e-create-location')
  await page.getByRole('button', { name: 'Set up QMS' }).click()

  await expect(page.getByRole('heading', { name: 'Your QMS is ready' })).toBeVisible()
  await expect(page.locator('.onboarding__done li')).toHaveText([
    '✓Document storage created and secured',
    '✓Ana Lima registered as admin',
    '✓Company profile for Acme / Tools: Ltd saved',
  ])
  await page.getByRole('button', { name: "Let's go" }).click()

  await expect(page.locator('.brand-company')).toHaveText('Acme / Tools: Ltd')
  await expect(page.locator('.identity-chip .chip-name')).toHaveText('Ana Lima')
  await expect(page.locator('.identity-chip .chip-role')).toHaveText('Admin')
  await expect(page.locator('.identity-chip .chip-avatar')).toHaveText('AL')
  await expect(page.locator('.sync-dot.sync-local')).toHaveCount(1)
  await expect(page.locator('.sync-status')).toHaveAttribute('title', 'Local only · no remote connected · Acme / Tools: Ltd')
  await expect(page.getByRole('button', { name: 'New document' })).toBeVisible()
  await expect(page.locator('.banner-error')).toHaveCount(0)

  // The core agrees: the repository exists where the page said, with this device as admin.
  const repo = path.join(workplace.documents, 'Acme Tools Ltd QMS')
  const me = await workplace.relay.call('my_identity', { repoPath: repo })
  expect(me.ok).toMatchObject({ name: 'Ana Lima', role: 'admin' })
  expect((await workplace.relay.call('connected_repo')).ok).toBe(repo)
  // Created, then opened: no sync is asked for (no remote is connected either).
  expect(workplace.relay.commands).not.toContain('sync_now')

  await snapshot(page, 'e2e-empty-cockpit')
  await page.emulateMedia({ colorScheme: 'dark' })
  await snapshot(page, 'e2e-empty-cockpit-dark')
})

// The page's scripts other than its entry: the parts left out of the first load.
const laterPart = /\/assets\/(?!index-)[\w.-]+\.js$/

test('the welcome needs only the page\'s own script; the other views and languages follow once it is painted', async ({ page, workplace }) => {
  // Every part but the entry is held back until the welcome stands: it must be drawn without them.
  const held: string[] = []
  const release: Array<() => Promise<void>> = []
  let holding = true
  await page.route(laterPart, async (route) => {
    if (!holding) return route.continue()
    held.push(new URL(route.request().url()).pathname)
    release.push(() => route.continue())
  })
  await page.goto(workplace.relay.url)
  await expect(page.getByRole('heading', { name: 'Welcome to tarvo' })).toBeVisible()
  await expect(page.getByRole('button', { name: /Join with an invitation/ })).toBeVisible()
  // Once it is painted the page asks for the rest by itself.
  await expect.poll(() => held.length, { timeout: 30_000 }).toBeGreaterThan(0)
  holding = false
  for (const go of release.splice(0)) await go()

  // The parts left out of the first load arrive: the dialogs, the settings, the record layouts
  // with every language's table.
  const fetchedPaths = () =>
    page.evaluate(() => performance.getEntriesByType('resource').map((entry) => new URL(entry.name).pathname))
  await expect
    .poll(async () => {
      const all = await fetchedPaths()
      return ['JoinDialog', 'SettingsView', 'DocumentReader', 'recordFormats', 'de', 'fr', 'it', 'es'].filter(
        (part) => !all.some((file) => new RegExp(`^/assets/${part}-[\\w-]+\\.js$`).test(file)),
      )
    }, { timeout: 30_000 })
    .toEqual([])

  // A first click on a part loaded that way opens it at once.
  await page.getByRole('button', { name: /Join with an invitation/ }).click()
  await expect(page.locator('[data-dialog=join]')).toBeVisible()
})

test('a folder that is not empty keeps the form open with the message', async ({ page, workplace }) => {
  const taken = path.join(workplace.documents, 'Acme QMS')
  await mkdir(taken)
  await writeFile(path.join(taken, 'notes.txt'), 'kept')
  await page.goto(workplace.relay.url)
  await page.getByRole('button', { name: /Set up a new QMS/ }).click()
  await page.getByLabel('Company name').fill('Acme')
  await page.getByLabel('Your name').fill('Ana Lima')
  await page.getByRole('button', { name: 'Continue' }).click()
  await page.getByRole('button', { name: 'Set up QMS' }).click()
  await expect(page.locator('.error[role=alert]')).toHaveText(
    "This folder already exists and isn't empty — choose another place.",
  )
  await expect(page.getByRole('heading', { name: 'Where should your QMS documents live?' })).toBeVisible()

  // Another place is chosen and the same input succeeds.
  const elsewhere = path.join(workplace.root, 'Elsewhere')
  await mkdir(elsewhere)
  workplace.relay.answerFolderDialog(elsewhere)
  await page.getByRole('button', { name: 'Choose another folder…' }).click()
  await expect(page.locator('.error[role=alert]')).toHaveCount(0)
  await expect(page.locator('.location__path')).toHaveText('Elsewhere › Acme QMS')
  await expect(page.locator('.location__sub')).toHaveText(elsewhere)
  await page.getByRole('button', { name: 'Set up QMS' }).click()
  await expect(page.getByRole('heading', { name: 'Your QMS is ready' })).toBeVisible()
})

test('opening a folder that holds no QMS shows the message in the banner', async ({ page, workplace }) => {
  const plain = path.join(workplace.root, 'Plain folder')
  await mkdir(plain)
  workplace.relay.answerFolderDialog(plain)
  await page.goto(workplace.relay.url)
  await page.getByRole('button', { name: /Open an existing QMS/ }).click()
  await expect(page.locator('.banner-error')).toHaveText(
    'That file isn’t inside a git repository. tarvo reads documents from a git repository — your QMS document store.',
  )
  await expect(page.getByRole('heading', { name: 'Welcome to tarvo' })).toBeVisible()
  await snapshot(page, 'e2e-error-banner')
  await page.emulateMedia({ colorScheme: 'dark' })
  await snapshot(page, 'e2e-error-banner-dark')

  // A cancelled dialog changes nothing.
  workplace.relay.answerFolderDialog(null)
  await page.getByRole('button', { name: /Open an existing QMS/ }).click()
  await expect(page.locator('.banner-error')).toHaveCount(1)
})

test('choosing German stores it and the next start speaks German', async ({ page, workplace }) => {
  const repo = path.join(workplace.documents, 'Muster QMS')
  const created = await workplace.relay.call('create_repository', {
    path: repo,
    companyName: 'Muster GmbH',
    yourName: 'Jonas Weber',
  })
  expect(created.error).toBeUndefined()
  // Opened once, as on an earlier run: the start opens it again.
  expect((await workplace.relay.call('open_repository', { path: repo })).error).toBeUndefined()
  await page.goto(workplace.relay.url)
  await expect(page.locator('.brand-company')).toHaveText('Muster GmbH')
  await expect(page.locator('html')).toHaveAttribute('lang', 'en')

  await page.getByRole('button', { name: 'Settings' }).click()
  const dialog = page.getByRole('dialog', { name: 'Settings' })
  await expect(dialog).toBeVisible()
  await dialog.getByRole('button', { name: 'Deutsch' }).click()
  // The language applies at once, before any restart.
  await expect(page.locator('html')).toHaveAttribute('lang', 'de')
  await expect(page.getByRole('dialog', { name: 'Einstellungen' })).toBeVisible()
  await expect(page.getByRole('dialog').getByRole('button', { name: 'Deutsch' })).toHaveAttribute('aria-current', 'true')
  await snapshot(page, 'e2e-settings-language')
  await expect.poll(async () => (await workplace.relay.call('app_locale')).ok).toBe('de')
  await page.keyboard.press('Escape')
  await expect(page.getByRole('dialog')).toHaveCount(0)

  await page.reload()
  await expect(page.locator('html')).toHaveAttribute('lang', 'de')
  await expect(page.getByRole('button', { name: 'Neues Dokument' })).toBeVisible()
  await expect(page.locator('.identity-chip .chip-role')).toHaveText('Admin')
  await expect(page.getByRole('searchbox')).toHaveAttribute('placeholder', 'Im Handbuch suchen…')
})
