// Writing a draft in Chromium against the real core: open the draft, type, add a table and a
// picture through the file dialog's stand-in, save (checked on the draft branch with git),
// review the changed lines and the guidance left, clear it, release (checked with git log
// and git tag); the unsaved-changes dialog on leaving; the speed of typing in a long body.
import { mkdir, mkdtemp, rm, writeFile } from 'node:fs/promises'
import { tmpdir } from 'node:os'
import path from 'node:path'
import { test as base, type Locator, type Page } from '@playwright/test'
import { artifacts, dist, expect, invoke, snapshot, type Workplace } from './fixtures'
import { startRelay, type Relay } from './relay'
import { git, picture } from './repository'

interface EditingPlace extends Workplace {
  picturePath: string
}

// The file dialog of "Image / file" answers with a picture written before the core starts.
const test = base.extend<{ workplace: EditingPlace }>({
  workplace: async ({}, use) => {
    const root = await mkdtemp(path.join(tmpdir(), 'tarvo-e2e-edit-'))
    const documents = path.join(root, 'Documents')
    await mkdir(documents)
    await mkdir(path.join(root, 'config'))
    const picturePath = path.join(root, 'calibration-label.png')
    const bytes = picture()
    await writeFile(picturePath, bytes)
    const answers = path.join(root, 'dialog-answers')
    await writeFile(answers, `${JSON.stringify([picturePath])}\n`)
    const relay = await startRelay({
      dist,
      invoke,
      configDir: path.join(root, 'config'),
      documentsDir: documents,
      invokeArgs: ['--dialog-answers', answers],
    })
    await use({ relay, root, documents, picturePath })
    await relay.close()
    await rm(root, { recursive: true, force: true })
  },
})

const TODAY = new Date().toISOString().slice(0, 10)

async function ok<T>(relay: Relay, cmd: string, args: object): Promise<T> {
  const answer = await relay.call(cmd, args)
  if (answer.error !== undefined) throw new Error(`${cmd}: ${String(answer.error)}`)
  return answer.ok as T
}

interface Ref {
  doc_id: string
  path: string
}

const FIRST_BODY = [
  '## Purpose',
  '',
  'Gauges are calibrated before use.',
  '',
  '* Check the label',
  '* Record the result',
  '',
].join('\n')

/** A released procedure with a new version in draft that still holds one guidance note, and a
 *  released policy beside it. */
async function draftInProgress(relay: Relay, root: string, body = FIRST_BODY): Promise<{ repo: string; draft: Ref; policy: Ref }> {
  const repo = path.join(root, 'Acme QMS')
  await ok(relay, 'create_repository', { path: repo, companyName: 'Acme Tools Ltd', yourName: 'Ana Lima' })
  const release = async (ref: Ref) =>
    ok(relay, 'release_document', { repoPath: repo, docPath: ref.path, releasedOn: TODAY, signedAt: Math.floor(Date.now() / 1000), changeNote: null })
  const policy = await ok<Ref>(relay, 'new_document', { path: repo, docType: 'POL', title: 'Quality policy', created: TODAY, locale: 'en' })
  await ok(relay, 'save_document', { repoPath: repo, docPath: policy.path, body: 'We measure true.\n', addresses: [] })
  await release(policy)
  const first = await ok<Ref>(relay, 'new_document', { path: repo, docType: 'PRO', title: 'Calibration', created: TODAY, locale: 'en' })
  await ok(relay, 'save_document', { repoPath: repo, docPath: first.path, body: FIRST_BODY, addresses: ['7.1.5'] })
  await release(first)
  const draft = await ok<Ref>(relay, 'start_new_version', { repoPath: repo, docPath: first.path, bump: 'minor', created: TODAY })
  await ok(relay, 'save_document', {
    repoPath: repo,
    docPath: draft.path,
    body: `${body}\n> ✎ Describe how a failed gauge is quarantined.\n`,
    addresses: ['7.1.5'],
  })
  await ok(relay, 'switch_branch', { path: repo, branch: 'main' })
  // Opening it stores it as the repository the page starts on.
  await ok(relay, 'open_repository', { path: repo })
  return { repo, draft, policy }
}

const row = (page: Page, id: string) => page.locator('.tree .navitem', { has: page.locator('.navitem-id', { hasText: id }) })
const railButton = (page: Page, name: string) => page.locator('.controls .ui-btn', { hasText: name })

async function bothSchemes(page: Page, name: string): Promise<void> {
  await page.emulateMedia({ colorScheme: 'light' })
  await snapshot(page, name)
  await page.emulateMedia({ colorScheme: 'dark' })
  await snapshot(page, `${name}-dark`)
  await page.emulateMedia({ colorScheme: 'light' })
}

/** Opens the draft from the tree and starts the editor on it. */
async function openEditor(page: Page, draftId: string): Promise<Locator> {
  await page.locator('.tree .navitem--draft', { has: page.locator('.navitem-id', { hasText: draftId }) }).click()
  await expect(page.locator('.draft-bar')).toBeVisible()
  await railButton(page, 'Edit').click()
  const surface = page.locator('.editor-surface .ProseMirror')
  await expect(surface).toBeVisible()
  return surface
}

/** Places the cursor at the end of the paragraph holding `text`. */
async function endOf(page: Page, surface: Locator, text: string): Promise<void> {
  await surface.locator('p', { hasText: text }).first().click()
  await page.keyboard.press('End')
}

test('a draft is edited, saved, reviewed and released', async ({ page, workplace }) => {
  test.setTimeout(240_000)
  const { repo, draft } = await draftInProgress(workplace.relay, workplace.root)
  const file = path.basename(draft.path)
  await page.goto(workplace.relay.url)

  const surface = await openEditor(page, draft.doc_id)
  // Opening never makes the draft dirty, though the file's "*" bullets are written as "-".
  await expect(railButton(page, 'Save draft')).toBeDisabled()
  await expect(page.locator('.controls .guidance-count')).toHaveText('✎ 1 guidance note left to replace')
  // The editor's libraries came in their own chunk, only now.
  const scripts = await page.evaluate(() => performance.getEntriesByType('resource').map((entry) => entry.name))
  expect(scripts.some((name) => /EditorPane-[\w-]+\.js$/.test(name))).toBe(true)

  // Typing.
  await endOf(page, surface, 'Gauges are calibrated')
  await page.keyboard.type(' Each one carries a label.')
  await expect(railButton(page, 'Save draft')).toBeEnabled()

  // A table at the end, filled through the keyboard.
  await endOf(page, surface, 'Describe how a failed gauge')
  await page.keyboard.press('Enter')
  await page.keyboard.press('Enter')
  await page.locator('.toolbar .tool', { hasText: 'Table' }).click()
  await page.getByRole('menuitem', { name: 'Insert table' }).click()
  await expect(surface.locator('table')).toHaveCount(1)
  await surface.locator('table th').first().click()
  await page.keyboard.type('Step')
  await page.keyboard.press('Tab')
  await page.keyboard.type('Owner')
  await page.locator('.toolbar .tool', { hasText: 'Table' }).click()
  await expect(page.getByRole('menuitem', { name: 'Delete row' })).toHaveCount(0)
  await page.keyboard.press('Escape')
  await surface.locator('table td').first().click()
  await page.keyboard.type('Calibrate')
  await page.locator('.toolbar .tool', { hasText: 'Table' }).click()
  await page.getByRole('menuitem', { name: 'Center column' }).click()
  // The cursor is back in its cell: typing adds to it and replaces nothing.
  await page.keyboard.type(' ok')
  await expect(surface.locator('table td').first()).toHaveText('Calibrate ok')
  await expect(surface.locator('table th').first()).toHaveText('Step')

  // A picture through the file dialog: stored in the draft at once, inserted as an image.
  await endOf(page, surface, 'Each one carries a label.')
  await page.keyboard.press('Enter')
  await page.locator('.toolbar .tool', { hasText: 'Image / file' }).click()
  const image = surface.locator('img.asset-image')
  await expect(image).toHaveCount(1)
  await expect.poll(() => image.evaluate((img: HTMLImageElement) => img.naturalWidth)).toBe(240)
  expect(git(repo, 'log', '--format=%s', '-1', `wip/${draft.doc_id}`)).not.toBe('')
  const src = (await image.getAttribute('src')) ?? ''
  const asset = /assets\/[0-9a-f]{64}\.png$/.exec(src)?.[0] ?? 'no asset path'
  expect(git(repo, 'ls-tree', '--name-only', '-r', `wip/${draft.doc_id}`)).toContain(asset)

  // The image bubble: medium width.
  await image.click()
  const bubble = page.getByRole('dialog', { name: 'Image settings' })
  await expect(bubble).toBeVisible()
  await bubble.getByRole('button', { name: 'M', exact: true }).click()
  await expect(bubble.getByRole('button', { name: 'M', exact: true })).toHaveAttribute('aria-pressed', 'true')
  await expect(image).toHaveCSS('width', /px$/)
  await bothSchemes(page, 'e2e-editor-bubble')
  await bubble.getByRole('button', { name: 'Done' }).click()
  await expect(bubble).toHaveCount(0)
  await bothSchemes(page, 'e2e-editor')

  // Save: the draft branch holds the Markdown as the settings write it.
  await railButton(page, 'Save draft').click()
  await expect(page.locator('.controls .saved-flag')).toHaveText('Saved')
  await expect(railButton(page, 'Save draft')).toBeDisabled()
  const saved = git(repo, 'show', `wip/${draft.doc_id}:${file}`)
  const body = saved.slice(saved.indexOf('\n---\n') + 5)
  expect(body).toContain('Gauges are calibrated before use. Each one carries a label.')
  expect(body).toContain(`![calibration-label](${asset}#w=50)`)
  expect(body).toContain('- Check the label\n- Record the result\n')
  expect(body).toContain('> ✎ Describe how a failed gauge is quarantined.')
  expect(body).toMatch(/\| +Step +\| Owner +\| +\|\n\| :-+: \| :-+ \| :-+ \|\n\| Calibrate ok \| +\| +\|\n/)
  expect(body).not.toContain('<br />')
  expect(body).not.toContain('* Check')

  // Review: the changed lines against the released version and the guidance left.
  await railButton(page, 'Review & release').click()
  const review = page.locator('.review')
  await expect(review.locator('.review-head')).toHaveText('What changed')
  await expect(review.locator('.guidance-warn')).toContainText('1 guidance note (✎) or placeholder')
  await expect(review.locator('.diff-line--add .diff-text', { hasText: 'Each one carries a label.' })).toHaveCount(1)
  await expect(review.locator('.diff-line--del .diff-text', { hasText: '* Check the label' })).toHaveCount(1)
  await expect(review.locator('.diff-line--add .diff-mark').first()).toHaveText('+')
  await expect(railButton(page, 'Approve & release')).toBeDisabled()
  await bothSchemes(page, 'e2e-review')

  // Back to the editor: the guidance goes (Backspace in the emptied quote removes it).
  await railButton(page, 'Back').click()
  await railButton(page, 'Edit').click()
  await expect(surface).toBeVisible()
  await surface.locator('blockquote p').click()
  await page.keyboard.press('End')
  await page.keyboard.press('Shift+Home')
  await page.keyboard.press('Backspace')
  await page.keyboard.press('Backspace')
  await expect(surface.locator('blockquote')).toHaveCount(0)
  await expect(page.locator('.controls .guidance-count')).toHaveCount(0)

  // Leaving with unsaved changes asks first; keeping changes nothing.
  await row(page, 'POL-001').click()
  const unsaved = page.getByRole('dialog', { name: 'Unsaved changes' })
  await expect(unsaved).toBeVisible()
  await expect(unsaved.getByRole('button', { name: 'Keep editing' })).toBeFocused()
  await bothSchemes(page, 'e2e-unsaved')
  await unsaved.getByRole('button', { name: 'Keep editing' }).click()
  await expect(unsaved).toHaveCount(0)
  await expect(surface.locator('blockquote')).toHaveCount(0)

  // Review saves first, then the release.
  await railButton(page, 'Review & release').click()
  await expect(review.locator('.guidance-warn')).toHaveCount(0)
  await page.locator('#change-note').fill('Label step added')
  await railButton(page, 'Approve & release').click()
  const reader = page.locator('.reader')
  await expect(reader.locator('.badge')).toHaveText('Released · v1.1')
  await expect(reader.locator('.verify')).toHaveClass(/verify--ok/)
  await expect(reader.locator('.doc-body')).toContainText('Each one carries a label.')
  await expect(reader.locator('.doc-body img')).toHaveAttribute('src', /\/assets\/[0-9a-f]{64}\.png$/)
  await expect(page.locator('.banner-error')).toHaveCount(0)
  expect(git(repo, 'tag', '--list', `release/${draft.doc_id}/*`).trim().split('\n')).toEqual([
    `release/${draft.doc_id}/1.0`,
    `release/${draft.doc_id}/1.1`,
  ])
  expect(git(repo, 'log', '--format=%s', '-1', 'main').trim()).toBe(`Release ${draft.doc_id} v1.1`)
  expect(git(repo, 'show', `main:${file}`)).toContain('Each one carries a label.')
  expect(git(repo, 'branch', '--list', `wip/${draft.doc_id}`).trim()).toBe('')
  await expect(page.locator('.controls .history-note').first()).toHaveText('Label step added')
})

test('leaving unsaved edits: discard shows the other document and leaves the draft as saved', async ({ page, workplace }) => {
  const { repo, draft } = await draftInProgress(workplace.relay, workplace.root)
  const file = path.basename(draft.path)
  const before = git(repo, 'show', `wip/${draft.doc_id}:${file}`)
  await page.goto(workplace.relay.url)
  const surface = await openEditor(page, draft.doc_id)
  await endOf(page, surface, 'Gauges are calibrated')
  await page.keyboard.type(' Never saved.')
  await expect(railButton(page, 'Save draft')).toBeEnabled()

  await page.locator('.draft-bar .ghost-btn').click()
  const unsaved = page.getByRole('dialog', { name: 'Unsaved changes' })
  await expect(unsaved).toBeVisible()
  await page.keyboard.press('Escape')
  await expect(unsaved).toHaveCount(0)
  await expect(surface).toContainText('Never saved.')

  await row(page, 'POL-001').click()
  await unsaved.getByRole('button', { name: 'Discard changes' }).click()
  await expect(page.locator('.reader .doc-title')).toHaveText('Quality policy')
  expect(git(repo, 'rev-parse', '--abbrev-ref', 'HEAD').trim()).toBe('main')
  expect(git(repo, 'show', `wip/${draft.doc_id}:${file}`)).toBe(before)
})

test('typing in a 50 KB body stays responsive', { tag: '@timing' }, async ({ page, workplace }) => {
  test.setTimeout(180_000)
  const paragraphs = Array.from(
    { length: 480 },
    (_, i) => `Paragraph ${i + 1}: every measuring device is identified, calibrated against a traceable standard and labelled.`,
  )
  const sections = []
  for (let i = 0; i < paragraphs.length; i += 10) sections.push(`## Section ${i / 10 + 1}\n\n${paragraphs.slice(i, i + 10).join('\n\n')}\n`)
  const long = sections.join('\n')
  expect(long.length).toBeGreaterThan(50_000)
  const { draft } = await draftInProgress(workplace.relay, workplace.root, long)
  await page.goto(workplace.relay.url)
  const surface = await openEditor(page, draft.doc_id)
  await endOf(page, surface, 'Paragraph 130:')

  // Input to paint: from the key's event time to the first frame after the text changed.
  await page.evaluate(() => {
    const samples: number[] = []
    ;(window as unknown as { inputToPaint: number[] }).inputToPaint = samples
    document.querySelector('.ProseMirror')?.addEventListener('keydown', (event) => {
      const start = event.timeStamp
      requestAnimationFrame(() => setTimeout(() => samples.push(performance.now() - start), 0))
    })
  })
  await page.keyboard.type(' The long body keeps up with typing.', { delay: 40 })
  await expect(surface).toContainText('The long body keeps up with typing.')
  const samples = await page.evaluate(() => (window as unknown as { inputToPaint: number[] }).inputToPaint)
  const sorted = [...samples].sort((a, b) => a - b)
  const median = sorted[Math.floor(sorted.length / 2)]
  const worst = sorted[sorted.length - 1]
  await mkdir(artifacts, { recursive: true })
  await writeFile(
    path.join(artifacts, 'e2e-editor-typing.json'),
    JSON.stringify({ bodyBytes: long.length, keys: samples.length, medianMs: median, worstMs: worst }, null, 2),
  )
  console.log(`typing in a ${long.length}-byte body: median ${median.toFixed(1)} ms, worst ${worst.toFixed(1)} ms input to paint over ${samples.length} keys`)
  expect(samples.length).toBeGreaterThanOrEqual(30)
  expect(median).toBeLessThan(50)
})

test('undo and redo: typing and a toolbar command are taken back and done again from the keyboard', async ({ page, workplace }) => {
  const { draft } = await draftInProgress(workplace.relay, workplace.root)
  await page.goto(workplace.relay.url)
  const surface = await openEditor(page, draft.doc_id)
  const paragraph = surface.locator('p', { hasText: 'Gauges are calibrated' })

  await endOf(page, surface, 'Gauges are calibrated')
  await page.keyboard.type(' Twice a year.')
  await expect(paragraph).toHaveText('Gauges are calibrated before use. Twice a year.')
  // Bold on the whole paragraph from the toolbar, at once after typing.
  await page.keyboard.press('Shift+Home')
  await page.locator('.toolbar .tool--bold').click()
  await expect(paragraph.locator('strong')).toHaveText('Gauges are calibrated before use. Twice a year.')

  // The toolbar command goes first, on its own; then the typing.
  await page.keyboard.press('Control+z')
  await expect(paragraph.locator('strong')).toHaveCount(0)
  await expect(paragraph).toHaveText('Gauges are calibrated before use. Twice a year.')
  await page.keyboard.press('Control+z')
  await expect(paragraph).toHaveText('Gauges are calibrated before use.')
  // Back to the text as opened: nothing is left to save.
  await expect(railButton(page, 'Save draft')).toBeDisabled()

  await page.keyboard.press('Control+Shift+z')
  await expect(paragraph).toHaveText('Gauges are calibrated before use. Twice a year.')
  await expect(railButton(page, 'Save draft')).toBeEnabled()
  await page.keyboard.press('Control+y')
  await expect(paragraph.locator('strong')).toHaveText('Gauges are calibrated before use. Twice a year.')
})

test('keeping the edits after the search field asked gives the focus back to the editor', async ({ page, workplace }) => {
  const { draft } = await draftInProgress(workplace.relay, workplace.root)
  await page.goto(workplace.relay.url)
  const surface = await openEditor(page, draft.doc_id)
  await endOf(page, surface, 'Gauges are calibrated')
  await page.keyboard.type(' Not saved yet.')

  const search = page.locator('.gs-input')
  await search.click()
  const unsaved = page.getByRole('dialog', { name: 'Unsaved changes' })
  await expect(unsaved).toBeVisible()
  await unsaved.getByRole('button', { name: 'Keep editing' }).click()
  await expect(unsaved).toHaveCount(0)
  // The focus is back in the editor, where the work is: typing goes on there, nothing asks again.
  await expect(surface).toBeFocused()
  await page.waitForTimeout(300)
  await expect(unsaved).toHaveCount(0)
  await page.keyboard.type(' Kept.')
  await expect(surface).toContainText('Not saved yet. Kept.')

  // Escape keeps editing as well; the editor takes the keyboard again afterwards.
  await surface.locator('p', { hasText: 'Not saved yet.' }).click()
  await search.click()
  await expect(unsaved).toBeVisible()
  await page.keyboard.press('Escape')
  await expect(unsaved).toHaveCount(0)
  await expect(surface).toBeFocused()
  await page.waitForTimeout(300)
  await expect(unsaved).toHaveCount(0)
  await endOf(page, surface, 'Not saved yet. Kept.')
  await page.keyboard.type(' Still here.')
  await expect(surface).toContainText('Not saved yet. Kept. Still here.')

  // Searching after all: the field asks once more, and discarding opens the handbook.
  await search.click()
  await expect(unsaved).toBeVisible()
  await unsaved.getByRole('button', { name: 'Discard changes' }).click()
  await expect(unsaved).toHaveCount(0)
  await expect(surface).toHaveCount(0)
})

test('a tag of the version made by hand is named when it stops the release, which goes through once it is gone', async ({ page, workplace }) => {
  const { repo, draft } = await draftInProgress(workplace.relay, workplace.root)
  // The guidance note replaced, so that nothing but the tag stands in the way.
  await ok(workplace.relay, 'switch_branch', { path: repo, branch: `wip/${draft.doc_id}` })
  await ok(workplace.relay, 'save_document', { repoPath: repo, docPath: draft.path, body: FIRST_BODY, addresses: ['7.1.5'] })
  await ok(workplace.relay, 'switch_branch', { path: repo, branch: 'main' })
  const tag = `release/${draft.doc_id}/1.1`
  git(repo, 'tag', tag, 'main')
  await page.goto(workplace.relay.url)

  await page.locator('.tree .navitem--draft', { has: page.locator('.navitem-id', { hasText: draft.doc_id }) }).click()
  await railButton(page, 'Review & release').click()
  await railButton(page, 'Approve & release').click()
  const banner = page.locator('.banner-error')
  await expect(banner).toContainText('This version number is already taken by a git tag that is not a release.')
  await expect(banner).toContainText(`(${tag})`)
  await bothSchemes(page, 'e2e-release-tag-in-way')
  expect(git(repo, 'rev-parse', tag).trim()).toBe(git(repo, 'rev-parse', 'main').trim())

  git(repo, 'tag', '-d', tag)
  await railButton(page, 'Approve & release').click()
  await expect(page.locator('.reader .badge')).toHaveText('Released · v1.1')
  await expect(banner).toHaveCount(0)
  expect(git(repo, 'log', '--format=%s', '-1', 'main').trim()).toBe(`Release ${draft.doc_id} v1.1`)
})
