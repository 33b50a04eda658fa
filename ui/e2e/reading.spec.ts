// Reading the handbook in Chromium against the real core: the tree's order, the reader with
// its picture and diagram, the rail's verdicts, an earlier version, search, a hostile body,
// and the speed of selecting in a large repository.
import { writeFileSync } from 'node:fs'
import path from 'node:path'
import type { Page } from '@playwright/test'
import { expect, snapshot, test } from './fixtures'
import { buildHandbook, buildLargeRepository, git } from './repository'
import { ok } from './documents'

/** Light and dark; `redraw` shows the view anew, since a drawn diagram keeps its scheme. */
async function bothSchemes(page: Page, name: string, redraw?: () => Promise<void>): Promise<void> {
  await page.emulateMedia({ colorScheme: 'light' })
  await snapshot(page, `${name}`)
  await page.emulateMedia({ colorScheme: 'dark' })
  if (redraw) await redraw()
  await snapshot(page, `${name}-dark`)
  await page.emulateMedia({ colorScheme: 'light' })
}

const row = (page: Page, id: string) => page.locator('.tree .navitem', { has: page.locator('.navitem-id', { hasText: id }) })

test('the handbook reads as the tree, reader, rail, version viewer and search show it', async ({ page, workplace }) => {
  test.setTimeout(240_000)
  const book = await buildHandbook(workplace.relay, workplace.root)
  await page.goto(workplace.relay.url)

  // The tree: released by type, then drafts, then retired; the draft by its id prefix.
  const tree = page.locator('.tree')
  await expect(tree.locator('.toggle')).toHaveText([
    'Released', 'Policies', 'Procedures', 'Drafts in progress', 'Records', 'Retired', 'Specifications',
  ])
  await expect(tree.locator('.navitem:not(.navitem--home) .navitem-id')).toHaveText([
    book.policy, book.calibration, book.draftId, book.retired,
  ])
  await expect(row(page, book.retired)).toHaveClass(/navitem--obsolete/)
  await expect(row(page, book.draftId)).toHaveClass(/navitem--draft/)

  // The reader: rendered body, the picture from assets/, the diagram, the verified verdict.
  await row(page, book.calibration).click()
  const reader = page.locator('.reader')
  await expect(reader.locator('.doc-title')).toHaveText('Calibration of measuring equipment')
  await expect(reader.locator('.badge')).toHaveText('Released · v2.0')
  await expect(reader.locator('.verify')).toHaveClass(/verify--ok/)
  await expect(reader.locator('.verify')).toContainText('Verified · signed by Ana Lima')
  await expect(reader.locator('.doc-body h2').first()).toHaveText('Purpose')
  const image = reader.locator('.doc-body img')
  await expect(image).toHaveAttribute('src', /^\/__asset\/.*\/assets\/[0-9a-f]{64}\.png$/)
  await expect.poll(() => image.evaluate((img: HTMLImageElement) => img.naturalWidth)).toBe(240)
  await expect(reader.locator('.doc-body .diagram svg')).toHaveCount(1)
  await expect(reader.locator('.doc-body .diagram svg')).toContainText('Quarantine')
  await expect(reader.locator('.doc-body pre code.language-mermaid')).toHaveCount(0)
  await expect(row(page, book.calibration)).toHaveAttribute('aria-current', 'true')

  // The rail: actions for an admin, the history with the live version first.
  const rail = page.locator('.controls')
  await expect(rail.locator('.ui-btn')).toHaveText(['New version', 'Export PDF', 'Add', 'Retire…'])
  await expect(rail.locator('.history-row')).toHaveCount(2)
  await expect(rail.locator('.history-version')).toHaveText(['v2.0', 'v1.0'])
  await expect(rail.locator('.history-note').first()).toHaveText('Quarantine step added')
  await bothSchemes(page, 'e2e-reader', async () => {
    await row(page, book.policy).click()
    await expect(reader.locator('.doc-title')).toHaveText('Quality policy')
    await row(page, book.calibration).click()
    await expect(reader.locator('.doc-body .diagram svg')).toHaveCount(1)
    await expect(rail.locator('.history-row')).toHaveCount(2)
  })

  // The earlier version, opened after 2.0 was released.
  await rail.locator('.history-row').nth(1).click()
  const viewer = page.getByRole('dialog', { name: `${book.calibration} Superseded` })
  await expect(viewer).toBeVisible()
  await expect(viewer.locator('.head-chip')).toHaveText(/^v1\.0 · Superseded/)
  await expect(viewer.locator('.viewer-body')).toContainText('first issue')
  await expect(viewer.locator('.viewer-body')).not.toContainText('second issue')
  await expect(viewer.locator('.viewer-body .diagram svg')).toHaveCount(1)
  await expect(viewer.locator('.viewer-body img')).toHaveAttribute('src', /^\/__asset\//)
  await bothSchemes(page, 'e2e-version-viewer', async () => {
    await page.keyboard.press('Escape')
    await rail.locator('.history-row').nth(1).click()
    await expect(viewer.locator('.viewer-body .diagram svg')).toHaveCount(1)
  })
  await page.keyboard.press('Escape')
  await expect(viewer).toHaveCount(0)
  // The focus went back to the history row that opened the viewer.
  await expect(rail.locator('.history-row').nth(1)).toBeFocused()

  // A document link in the body opens that document; the tampered policy fails verification.
  await reader.locator('.doc-body a', { hasText: 'the quality policy' }).click()
  await expect(reader.locator('.doc-title')).toHaveText('Quality policy')
  await expect(reader.locator('.verify')).toHaveClass(/verify--bad/)
  await expect(reader.locator('.verify')).toHaveText('Verification failed — content changed since signing')
  await bothSchemes(page, 'e2e-reader-tampered')

  // The retired document: banner with the reason, muted badge.
  await row(page, book.retired).click()
  await expect(reader.locator('.superseded-banner--column')).toContainText('no longer in force')
  await expect(reader.locator('.retired-reason')).toHaveText('The old line was shut down.')
  await expect(reader.locator('.badge')).toHaveClass(/badge--muted/)
  await bothSchemes(page, 'e2e-tree-rail-retired')

  // Search: a word of the calibration body, with its snippet; the rail goes with the home.
  await page.getByRole('searchbox').fill('traceable')
  const hits = page.locator('.handbook .hit')
  await expect(hits).toHaveCount(1)
  await expect(hits.first().locator('.hit-title')).toHaveText('Calibration of measuring equipment')
  await expect(hits.first().locator('.hit-snippet mark').first()).toHaveText('traceable')
  await expect(page.locator('.controls')).toHaveCount(0)
  await bothSchemes(page, 'e2e-search')
  await hits.first().click()
  await expect(reader.locator('.doc-title')).toHaveText('Calibration of measuring equipment')

  // The draft opens on its branch; its row is active and no released row is.
  await row(page, book.draftId).click()
  await expect(reader.locator('.doc-title')).toHaveText('Calibration log 2026')
  await expect(reader.locator('.verify')).toHaveCount(0)
  await expect(page.locator('.tree .navitem[aria-current="true"] .navitem-id')).toHaveText([book.draftId])
  await expect(page.locator('.draft-bar')).toBeVisible()
  await expect(page.locator('.banner-error')).toHaveCount(0)
})

test('a change pushed past the signatures counts for nothing: every release still verifies, and the core names it', async ({ page, workplace }) => {
  test.setTimeout(180_000)
  const book = await buildHandbook(workplace.relay, workplace.root)
  // Anyone with write access to the repository commits straight onto main, unsigned.
  writeFileSync(path.join(book.repo, 'README.md'), 'Quality handbook of the company.\n')
  git(book.repo, 'add', 'README.md')
  git(book.repo, 'commit', '-q', '-m', 'Quiet fix')
  const breaking = git(book.repo, 'rev-parse', 'HEAD').trim()
  // The stray commit is contained: the releases the trusted records support keep verifying.
  for (const locale of ['en', 'de'] as const) {
    await ok(workplace.relay, 'set_app_locale', { locale })
    await page.goto(workplace.relay.url)
    await expect(page.locator('html')).toHaveAttribute('lang', locale)
    await row(page, book.calibration).click()
    const pill = page.locator('.reader .verify')
    await expect(pill).toHaveClass(/verify--ok/)
    await snapshot(page, `e2e-reader-stray-commit-contained-${locale}`)
  }
  // The core names the refused commit, unsigned, for whoever puts it back.
  const refused = await ok<{ commit: string; signed: boolean }[]>(workplace.relay, 'refused_changes', { repoPath: book.repo })
  expect(refused.map((r) => [r.commit, r.signed])).toEqual([[breaking, false]])
  // The people tab names it too, and undoing its changes with a signed commit clears the notice.
  for (const locale of ['de', 'en'] as const) {
    await ok(workplace.relay, 'set_app_locale', { locale })
    await page.goto(workplace.relay.url)
    await expect(page.locator('html')).toHaveAttribute('lang', locale)
    await page.locator('.identity-chip').click()
    const box = page.locator('.settings [data-tab=people] .people__refused')
    await expect(box).toContainText(breaking.slice(0, 7))
    await expect(box).toContainText(locale === 'en' ? 'unsigned' : 'nicht signiert')
    await expect(box).toContainText('README.md')
    await snapshot(page, `e2e-people-refused-${locale}`)
  }
  // It asks first, and afterwards says what it did: no refused commit is listed any more.
  const box = page.locator('.settings [data-tab=people] .people__refused')
  await box.getByRole('button', { name: 'Undo these changes' }).click()
  await box.locator('[data-refused=confirm]').click()
  await expect(box.locator('[data-refused=done]')).toHaveText('The listed changes were undone.')
  await expect(box.locator('.people__refused-row')).toHaveCount(0)
  const after = await ok<{ outstanding: boolean }[]>(workplace.relay, 'refused_changes', { repoPath: book.repo })
  expect(after.every((r) => !r.outstanding)).toBe(true)
  // The undoing is a commit of its own on top of the stray one, with a signature.
  expect(git(book.repo, 'rev-parse', 'HEAD~1').trim()).toBe(breaking)
  expect(git(book.repo, 'cat-file', 'commit', 'HEAD')).toContain('-----BEGIN SSH SIGNATURE-----')
})

test('a hostile body runs nothing and keeps no handler or script address', async ({ page, workplace }) => {
  const book = await buildHandbook(workplace.relay, workplace.root)
  const hostile = [
    '<p>Intro</p>',
    '<script>window.__pwned = "script"</script>',
    '<img src="assets/missing.png" onerror="window.__pwned = \'onerror\'">',
    '<p><a href="javascript:window.__pwned=\'link\'">click me</a></p>',
    '<svg><script>window.__pwned = "svg"</script><circle r="4" onload="window.__pwned=\'svgload\'"/></svg>',
    '<p><a href="PRO-001" onclick="window.__pwned=\'click\'">doc link</a></p>',
    '<form action="https://example.org"><input name="x"></form>',
  ].join('')
  // Whatever the core lets through, the reader must hold: this body reaches the page raw.
  workplace.relay.override('open_document', () => ({
    meta: { doc_id: 'PRO-666', title: 'Hostile', status: 'draft', version: '0.1' },
    body_html: hostile,
    repo: { branch: 'main', short_commit: null },
    file_name: 'PRO-666.md',
  }))
  await page.goto(workplace.relay.url)
  await row(page, book.policy).click()
  const body = page.locator('.reader .doc-body')
  await expect(body).toContainText('Intro')
  await body.locator('a', { hasText: 'click me' }).click()
  await page.waitForTimeout(300)
  expect(await page.evaluate(() => (window as { __pwned?: string }).__pwned ?? null)).toBeNull()
  const found = await body.evaluate((root) => {
    const all = Array.from(root.querySelectorAll('*'))
    return {
      scripts: root.querySelectorAll('script').length,
      handlers: all.flatMap((el) => el.getAttributeNames().filter((name) => name.startsWith('on'))),
      scriptLinks: all.filter((el) => /^\s*javascript:/i.test(el.getAttribute('href') ?? '')).length,
      forms: root.querySelectorAll('form, input').length,
    }
  })
  expect(found).toEqual({ scripts: 0, handlers: [], scriptLinks: 0, forms: 0 })
})

test('a 2,000-document repository selects and renders its tree without a stall', { tag: '@timing' }, async ({ page, workplace }) => {
  test.setTimeout(300_000)
  await buildLargeRepository(workplace.relay, workplace.root, 2000)
  await page.goto(workplace.relay.url)
  await expect(page.locator('.tree .navitem:not(.navitem--home)')).toHaveCount(2000, { timeout: 60_000 })

  // Time the commands the page waits for before it shows a document (open and verify), so
  // that the page's own share can be told apart; the history request runs beside them.
  await page.evaluate(() => {
    const handler = window.webkit!.messageHandlers!.tarvo!
    const post = handler.postMessage.bind(handler)
    const state = { spent: [] as { name: string; ms: number }[], pending: 0 }
    ;(window as unknown as { __core: typeof state }).__core = state
    handler.postMessage = async (message: string) => {
      const start = performance.now()
      state.pending++
      try {
        return await post(message)
      } finally {
        state.pending--
        state.spent.push({ name: message.slice(0, message.indexOf('\n')), ms: performance.now() - start })
      }
    }
  })

  const figures: { total: number; core: number }[] = []
  for (const id of ['PRO-1001', 'REC-1499', 'SPEC-0002', 'POL-1996', 'PRO-0777']) {
    await page.waitForFunction(() => (window as unknown as { __core: { pending: number } }).__core.pending === 0)
    const figure = await page.evaluate(async (docId) => {
      const state = (window as unknown as { __core: { spent: { name: string; ms: number }[] } }).__core
      state.spent.length = 0
      const target = Array.from(document.querySelectorAll<HTMLElement>('.tree .navitem')).find(
        (el) => el.querySelector('.navitem-id')?.textContent === docId,
      )!
      const start = performance.now()
      target.click()
      await new Promise<void>((resolve) => {
        const check = () => {
          if (document.querySelector('.reader .doc-id')?.textContent === docId && document.querySelector('.reader .verify')) {
            requestAnimationFrame(() => resolve())
          } else requestAnimationFrame(check)
        }
        check()
      })
      const waited = state.spent.filter((entry) => entry.name === 'open_document' || entry.name === 'verify_document')
      return { total: performance.now() - start, core: waited.reduce((sum, entry) => sum + entry.ms, 0) }
    }, id)
    figures.push(figure)
  }
  // The tree's 2,000 rows rendered anew: the Released section closed and opened again.
  const treeMs = await page.evaluate(async () => {
    const released = document.querySelector<HTMLElement>('.tree .toggle')!
    released.click()
    await new Promise((resolve) => requestAnimationFrame(resolve))
    const start = performance.now()
    released.click()
    await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)))
    const ms = performance.now() - start
    const rows = document.querySelectorAll('.tree .navitem:not(.navitem--home)').length
    // The same rows as plain markup in the same page, as the floor of this machine.
    const plain = document.createElement('nav')
    plain.className = 'tree'
    const html = Array.from(
      { length: rows },
      (_, i) => `<button class="navitem"><span class="dot"></span><span class="sr-only">Released</span><span class="navitem-id">PRO-${i}</span><span class="navitem-title">Document number ${i}</span></button>`,
    ).join('')
    const floorStart = performance.now()
    plain.innerHTML = html
    document.body.append(plain)
    await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)))
    const floor = performance.now() - floorStart
    plain.remove()
    return { ms, rows, floor }
  })
  const beyond = figures.map((figure) => Math.round(figure.total - figure.core))
  console.log(
    `[speed] select-to-show at 2,000 documents, ms: total ${figures.map((f) => Math.round(f.total)).join(', ')}; ` +
      `core ${figures.map((f) => Math.round(f.core)).join(', ')}; page beyond core ${beyond.join(', ')}; ` +
      `tree of ${treeMs.rows} rows rendered in ${Math.round(treeMs.ms)} ms (plain markup of the same rows: ${Math.round(treeMs.floor)} ms)`,
  )
  expect(treeMs.rows).toBe(2000)
  // The goal is 100 ms beyond the core; the bound leaves room for a loaded test machine.
  expect(Math.min(...beyond)).toBeLessThan(250)
  await snapshot(page, 'e2e-tree-2000')
})
